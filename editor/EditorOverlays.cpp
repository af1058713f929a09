// The editor's overlays (preset browser, quick start and About card on a glass card over the view),
// the quick start at the editor's opening, and its plain message box.

#include "editor/AboutInfo.h"
#include "editor/EditorScale.h"
#include "editor/TorvelEditor.h"

#include "editor/PresetCallbacks.h"
#include "editor/PresetCatalogue.h"
#include "editor/SkinLayout.h"
#include "kit/OwnedAlerts.h"
#include "processor/FactoryPresets.h"
#include "processor/PresetFiles.h"
#include "services/SettingsStore.h"
#include "services/UpdateDialogs.h"

#include <algorithm>
#include <utility>

namespace
{
// Settings keys read through setting(); a key that was never stored reads as false.
constexpr const char* keepOpenKey = "presetKeepOpen";
constexpr const char* quickStartShownKey = "quickStartShown";
constexpr const char* quickStartAtStartupKey = "quickStartAtStartup";

// The content sizes in content pixels; openOverlay scales each of them down to fit the view.
const juce::Point<int> browserSize{1560, 560};
const juce::Point<int> quickStartSize{skarvel::ui::QuickStartPanel::panelWidth,
                                      skarvel::ui::QuickStartPanel::panelHeight};

// Defaults to false, so on a fresh install the quick start counts as not yet shown and "keep open"
// starts off.
bool setting (const char* key)
{
    return vesk::settings::boolValue (key, false);
}

// The factory preset of that name loaded as the browser and the quick start do: added to the recent
// list.
void loadFactoryPreset (skarvel::Platform& platform, const juce::String& name)
{
    // The factory preset is found by its name, not by its position, so tiles and browser items
    // need no index of their own.
    platform.loadFactoryPreset (skarvel::presets::indexOfFactoryPreset (name), true);
}
} // namespace

// Only one overlay exists at a time: opening one first closes any other and clears every overlay
// pointer. The close callback is posted to the editor, so the overlay is never destroyed from
// inside its own callback.
void TorvelEditor::openOverlay (std::unique_ptr<juce::Component> content, juce::Point<int> size)
{
    closeOverlay();

    overlay = std::make_unique<vesk::GlassOverlay> (view, std::move (content), size,
                                                    [this]
                                                    {
                                                        postToEditor (*this,
                                                                      [] (TorvelEditor& editor)
                                                                      {
                                                                          editor.closeOverlay();
                                                                          if (editor.isShowing())
                                                                              editor.grabKeyboardFocus();
                                                                      });
                                                    });

    // The card, drawn at the content's own size, fits 976 x 628 view pixels; the overlay covers
    // the whole view.
    const float scale = std::min ({976.0f / static_cast<float> (std::max (1, size.x)),
                                   628.0f / static_cast<float> (std::max (1, size.y)), 0.8228571f});
    view.addAndMakeVisible (*overlay);
    // The bounds are divided by the scale so that, after the transform, the overlay covers exactly
    // 1000 x 640. With the browser at 0.6256 the bounds are 1598 x 1023.
    overlay->setBounds (0, 0, juce::roundToInt (skarvel::ui::logicalEditorWidth / scale),
                        juce::roundToInt (skarvel::ui::logicalEditorHeight / scale));
    overlay->setTransform (juce::AffineTransform::scale (scale));
    // Asks for keyboard focus only when the editor is on screen.
    overlay->toFront (isShowing());
}

void TorvelEditor::closeOverlay()
{
    // The overlay is removed from the view before it is destroyed, so the view never keeps a
    // pointer to a deleted child.
    if (overlay != nullptr)
    {
        view.removeChildComponent (overlay.get());
        overlay.reset();
    }
    // These raw pointers point into the overlay's content, which is gone now. Clearing the
    // receiver also means a later update answer is shown as a message box instead of reaching a
    // destroyed card.
    presetBrowser = nullptr;
    quickStartPanel = nullptr;
    aboutCard = nullptr;
    pendingMessageReceiver = nullptr;
}

void TorvelEditor::showPresetBrowser (bool show)
{
    // Hiding closes the overlay only when it is the browser, so a hide request leaves the quick
    // start or the About card open.
    if (!show)
    {
        if (presetBrowser != nullptr)
            closeOverlay();
        return;
    }
    if (presetBrowser != nullptr)
        return;

    auto callbacks = skarvel::ui::presetCallbacks (processor);
    auto& platform = processor.platform;
    callbacks.load = [&platform] (const vesk::PresetBrowser::Item& item)
    {
        // A user item with an empty name loads nothing.
        if (item.isUser)
        {
            if (item.name.isNotEmpty())
                platform.loadPresetFile (skarvel::presets::userPresetFileFor (item.name));
            return;
        }
        loadFactoryPreset (platform, item.name);
    };
    callbacks.close = [this]
    {
        postToEditor (*this,
                      [] (TorvelEditor& editor)
                      {
                          if (editor.presetBrowser != nullptr)
                              editor.closeOverlay();
                      });
    };
    callbacks.editMeta = [this] (const vesk::PresetBrowser::Item& item) { showEditMeta (item.name); };
    callbacks.saveAs = [this] { showSaveAs(); };
    callbacks.getKeepOpen = [] { return setting (keepOpenKey); };
    callbacks.setKeepOpen = [] (bool on) { vesk::settings::setValue (keepOpenKey, on); };

    auto browser = std::make_unique<vesk::PresetBrowser> (callbacks);
    auto* browserPointer = browser.get();
    openOverlay (std::move (browser), browserSize);
    // Set after openOverlay, because openOverlay's closeOverlay clears presetBrowser.
    presetBrowser = browserPointer;
    if (presetBrowser->isShowing())
        presetBrowser->grabKeyboardFocus();
}

void TorvelEditor::showQuickStart (bool show)
{
    if (!show)
    {
        if (quickStartPanel != nullptr)
            closeOverlay();
        return;
    }
    const auto& featured = skarvel::presets::getFeaturedPresets();
    // With no featured presets there is nothing to show, and the call does nothing.
    if (quickStartPanel != nullptr || featured.empty())
        return;

    const auto catalogue = skarvel::presets::buildPresetCatalogue (processor);
    const auto current = processor.platform.getPresetName();
    std::vector<skarvel::ui::QuickStartPanel::Tile> tiles;
    auto selected = -1;
    for (const auto& entry : featured)
    {
        juce::String summary;
        // If more than one factory row has the entry's name, the last one gives the summary; with
        // no match the summary stays empty.
        for (const auto& row : catalogue)
            if (!row.isUser && row.name == entry.name)
                summary = skarvel::presets::presetSummaryLine (row);
        // The first tile that matches the current preset is selected; with no match, std::max
        // below selects tile 0.
        if (selected < 0 && entry.name == current)
            selected = static_cast<int> (tiles.size());
        tiles.push_back ({entry.label, entry.description, summary, entry.name});
    }

    skarvel::ui::QuickStartPanel::Callbacks callbacks;
    auto& platform = processor.platform;
    callbacks.loadPreset = [&platform] (const juce::String& name) { loadFactoryPreset (platform, name); };
    // Posted, so the quick start is closed outside its own button handler before the browser
    // opens.
    callbacks.browseAll = [this]
    {
        postToEditor (*this,
                      [] (TorvelEditor& editor)
                      {
                          editor.closeOverlay();
                          editor.showPresetBrowser (true);
                      });
    };
    callbacks.close = [this]
    {
        postToEditor (*this,
                      [] (TorvelEditor& editor)
                      {
                          if (editor.quickStartPanel != nullptr)
                              editor.closeOverlay();
                      });
    };
    callbacks.getShowAtStartup = [] { return setting (quickStartAtStartupKey); };
    callbacks.setShowAtStartup = [] (bool on) { vesk::settings::setValue (quickStartAtStartupKey, on); };

    auto panel = std::make_unique<skarvel::ui::QuickStartPanel> (
        std::move (tiles), std::max (selected, 0), std::move (callbacks),
        skarvel::ui::embeddedDrawable ("wordmark-dark.svg"));
    auto* panelPointer = panel.get();
    openOverlay (std::move (panel), quickStartSize);
    quickStartPanel = panelPointer;
    if (quickStartPanel->isShowing())
        quickStartPanel->grabKeyboardFocus();
}

void TorvelEditor::showAbout()
{
    // Only an open card blocks this; a browser or quick start that is open is replaced by the
    // card.
    if (aboutCard != nullptr)
        return;
    auto info = skarvel::ui::aboutInfo();
    // The card's check is asked by the user: its answer comes back to the card through the
    // pending receiver (or, once the card is closed, as a message box).
    info.checkForUpdates = [this] (std::function<void (const juce::String&)> receiver)
    {
        // Only the latest receiver is kept: a second check made before the first answer arrives
        // replaces it.
        pendingMessageReceiver = std::move (receiver);
        link.checkNow();
    };
    auto card = std::make_unique<vesk::AboutCard> (info);
    auto* cardPointer = card.get();
    openOverlay (std::move (card), {960, 420});
    aboutCard = cardPointer;
}

void TorvelEditor::openStartupOverlays()
{
    // The quick start opens on the first opening ever, and on every opening while the user asks
    // for it, unless another overlay was opened before the posted call arrives.
    const auto shown = setting (quickStartShownKey);
    // Example: on the first opening "shown" is false, so the quick start opens whatever the
    // startup setting says. After that it opens only while quickStartAtStartup is true.
    const auto open = !shown || setting (quickStartAtStartupKey);
    // The flag is stored before the posted call runs, so this opening counts as the first even if
    // another overlay then stops the quick start.
    if (!shown)
        vesk::settings::setValue (quickStartShownKey, true);
    if (open && !skarvel::presets::getFeaturedPresets().empty())
        postToEditor (*this,
                      [] (TorvelEditor& editor)
                      {
                          if (editor.overlay == nullptr)
                              editor.showQuickStart (true);
                      });
}

void TorvelEditor::showMessage (const juce::String& text)
{
    // alertParent() gives the owner of the box; the editor's menu look is applied to it.
    auto window =
        std::make_unique<juce::AlertWindow> ("TORVEL", text, juce::MessageBoxIconType::NoIcon, alertParent());
    window->setLookAndFeel (&menuLook);
    // The single OK button answers both Escape and Return, so either key closes the box.
    window->addButton ("OK", 0, juce::KeyPress (juce::KeyPress::escapeKey),
                       juce::KeyPress (juce::KeyPress::returnKey));
    vesk::showAlertOf (*this, std::move (window));
}

void TorvelEditor::showAlert (vesk::Alert alert)
{
    vesk::showAlertOf (*this, std::move (alert.window), std::move (alert.onResult));
}

void TorvelEditor::connectUpdateLink()
{
    // The About card's rows are refreshed only while the card is open.
    link.onUpdateStateChanged = [this]
    {
        refreshTopBar();
        if (aboutCard != nullptr)
            aboutCard->refreshRows();
    };
    link.onUpdateAvailable = [this] (const vesk::online::UpdateInfo& info)
    {
        // A card that asked for the check hears the answer; the update dialog opens in every case.
        if (auto receiver = std::exchange (pendingMessageReceiver, nullptr))
            receiver ("Version " + info.latest + " is available.");
        showAlert (vesk::makeUpdateAlert (alertParent(), &menuLook, info));
    };
    link.onCheckMessage = [this] (const juce::String& text)
    {
        if (auto receiver = std::exchange (pendingMessageReceiver, nullptr))
            receiver (text);
        else
            showMessage (text);
    };
}
