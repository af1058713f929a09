#pragma once

#include "editor/HostKeyboard.h"
#include "editor/TorvelPanel.h"
#include "editor/WindowVisibility.h"
#include "kit/AboutCard.h"
#include "kit/GlassOverlay.h"
#include "kit/TopBar.h"
#include "kit/VeskLookAndFeel.h"
#include "processor/TorvelProcessor.h"

#include "editor/QuickStartPanel.h"
#include "kit/PresetBrowser.h"
#include "services/EditorLink.h"
#include "services/UpdateDialogs.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

// The plug-in's window: the top bar above the skinned panel, laid out in a fixed logical space of
// 1000 x 640 px and scaled as a whole, from 0.75x to 2x, by one transform. All of it runs on the
// message thread.
class TorvelEditor : public juce::AudioProcessorEditor, public juce::ChangeListener, public juce::Timer
{
public:
    // The scaled container of the top bar, the viewport and the open overlay.
    class View : public juce::Component
    {
    public:
        View() { setOpaque (true); }
        void paint (juce::Graphics& g) override;
    };

    explicit TorvelEditor (TorvelProcessor& owner);
    ~TorvelEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void parentHierarchyChanged() override;
    bool keyPressed (const juce::KeyPress& key) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void timerCallback() override;

    // Sets the scale (clamped to 0.75 .. 2, 1 for none) and the window size; with fitToScreen a
    // scale above 1 is lowered until the window fits the display's user area. The scale is not
    // stored: callers that change it on the user's request store it in the Platform.
    void applyScale (float scale, bool fitToScreen);
    float getUiScale() const noexcept { return uiScale; }

    // Fixed logical layout and the resize limits of the window.
    void layoutChildren();

    // The MIDI-learn target and mappings shown on the panel.
    void refreshMidiLearnView();

    // Creates or deletes the tooltip window; the same value twice does nothing.
    void setTooltipsShown (bool shown);

    // Pushes the preset, bank, undo state, slot and update chip into the top bar.
    void refreshTopBar();

    // A message box titled "TORVEL" with one "OK" key; runs asynchronously.
    void showMessage (const juce::String& text);
    // Shows a dialog as the editor's own: at the editor's scale, closed with the editor (or when its
    // window is hidden), and none of its keys acting afterwards. Dialogs are made with
    // alertParent(), which gives them the editor's scale.
    void showAlert (vesk::Alert alert);
    juce::Component* alertParent() noexcept { return &view; }

    // The SAVE key: writes the current settings over the current user preset.
    void savePreset();
    // Save As and Edit on the preset metadata plate over the view.
    void showSaveAs();
    void saveAsWith (const juce::String& name, const juce::String& category, const juce::StringArray& tags,
                     const juce::String& description, bool replace);
    void showEditMeta (const juce::String& name);
    // The preset file choosers and what they do with the chosen file (an empty file: cancelled).
    void savePresetFile();
    void loadPresetFile();
    void writeChosenPresetFile (const juce::File& chosen);
    void readChosenPresetFile (const juce::File& chosen);
    // The copy key and Ctrl+Shift+C: the current slot into its partner, with the COPIED flash.
    void copySlot();
    // A click on the top bar's status chip: the update dialog while the chip shows an update.
    void statusChipClicked();
    // The main menu of the menu key and the control menu of a right click, built afresh from the
    // current state; show opens them asynchronously.
    juce::PopupMenu buildMainMenu();
    void showMainMenu();
    juce::PopupMenu buildControlMenu (const juce::String& parameterId);
    void showControlMenu (const juce::String& parameterId);

    // Removes and deletes the open overlay with its content, if any.
    void closeOverlay();

    // Opens the preset browser (true, when it is not open) or closes it (false).
    void showPresetBrowser (bool show);
    // Opens the quick start with the featured presets (true, when it is not open) or closes it.
    void showQuickStart (bool show);
    // Opens the About card with the product's information, when it is not open.
    void showAbout();

    vesk::PresetBrowser* getPresetBrowser() const noexcept { return presetBrowser; }
    skarvel::ui::QuickStartPanel* getQuickStartPanel() const noexcept { return quickStartPanel; }
    vesk::AboutCard* getAboutCard() const noexcept { return aboutCard; }
    vesk::online::EditorLink& getUpdateLink() noexcept { return link; }

    TorvelProcessor& getProcessor() noexcept { return processor; }
    View& getView() noexcept { return view; }
    vesk::TopBar& getTopBar() noexcept { return topBar; }
    skarvel::ui::TorvelPanel& getPanel() noexcept { return panel; }
    juce::Viewport& getViewport() noexcept { return viewport; }
    vesk::GlassOverlay* getOverlay() const noexcept { return overlay.get(); }
    vesk::MenuLook& getMenuLook() noexcept { return menuLook; }
    juce::TooltipWindow* getTooltipWindow() const noexcept { return tooltipWindow.get(); }
    skarvel::ui::HostKeyboard& getHostKeyboard() noexcept { return hostKeyboard; }
    skarvel::ui::WindowVisibility& getWindowVisibility() noexcept { return windowVisibility; }

private:
    // The connections of the top bar's keys and the panel's right-click and logo click.
    void connectTopBar();
    // The overlays the editor may open by itself once it stands (the quick start).
    void openStartupOverlays();
    // Shows content (of that size in pixels) on a glass card over the whole view, in place of the
    // overlay open before.
    void openOverlay (std::unique_ptr<juce::Component> content, juce::Point<int> size);
    // What the editor shows when the update checker reports: the top bar chip, the update dialog
    // and the answers to a check the user asked for.
    void connectUpdateLink();
    // The host hid the editor's window (closed it without deleting the editor) or showed it again:
    // while hidden, no menu or dialog of the editor stays on screen and none of its timers runs.
    void windowSeenChanged (bool seen);

    TorvelProcessor& processor;
    vesk::MenuLook menuLook;
    vesk::TooltipLook tooltipLook;
    View view;
    vesk::TopBar topBar;
    skarvel::ui::TorvelPanel panel;
    juce::Viewport viewport;
    std::unique_ptr<vesk::GlassOverlay> overlay;
    std::function<void (const juce::String&)> pendingMessageReceiver;
    // The content of the open overlay (at most one set, only while the overlay holds it).
    vesk::PresetBrowser* presetBrowser = nullptr;
    skarvel::ui::QuickStartPanel* quickStartPanel = nullptr;
    vesk::AboutCard* aboutCard = nullptr;
    vesk::online::EditorLink link;
    std::unique_ptr<juce::TooltipWindow> tooltipWindow;
    std::unique_ptr<juce::FileChooser> fileChooser;
    float uiScale = 1.0f;
    bool applyingScale = false;
    bool peerSeen = false;
    int timerTicks = 0;
    bool tooltipsBeforeHiding = false;
    skarvel::ui::WindowVisibility windowVisibility;
    // Last, so that it goes first: the keyboard goes back to the host while the window still stands.
    skarvel::ui::HostKeyboard hostKeyboard;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TorvelEditor)
};

// Runs function with the editor later on the message thread, only if the editor still exists then.
void postToEditor (TorvelEditor& editor, std::function<void (TorvelEditor&)> function);

// A function that, when called, runs function with the editor if the editor still exists (menu
// actions).
std::function<void()> act (TorvelEditor& editor, std::function<void (TorvelEditor&)> function);
