#include "EditorFixture.h"

#include "editor/PresetFileDialogs.h"
#include "kit/Palette.h"
#include "kit/PresetBrowser.h"
#include "processor/PresetFiles.h"
#include "services/UpdateDialogs.h"
#include "support/AlertWindows.h"

#include <cstdlib>
#include <functional>
#include <vector>

using namespace torvel_test;

namespace
{
// Every dialog the editor shows, each with what its acting key would do counted.
class EditorAlerts : public EditorFixture
{
protected:
    // Opens a dialog of that kind on the editor and waits until it is open.
    void openAlertOfKind (int kind)
    {
        switch (kind)
        {
        case 0:
            editor->showMessage ("The preset file could not be written.");
            break;
        case 1:
            // Saving over a preset of the same name asks first.
            if (!skarvel::presets::userPresetFileFor ("Twice").existsAsFile())
                editor->saveAsWith ("Twice", "Pop", {}, "", false);
            editor->saveAsWith ("Twice", "Pop", {}, "changed", false);
            break;
        case 2:
            editor->showAlert (vesk::makeUpdateAlert (editor->alertParent(), &editor->getMenuLook(),
                                                      {"9.0.0",
                                                       "March 2026",
                                                       "https://downloads.vesk-dsp.example/torvel-9.0.0.exe",
                                                       {"New"},
                                                       false},
                                                      [this] (const juce::String&) { ++acted; }));
            break;
        case 5:
        {
            // The browser's question before it deletes a user preset.
            editor->showPresetBrowser (true);
            vesk::PresetBrowser::Item item;
            item.name = "Gone";
            item.isUser = true;
            editor->getPresetBrowser()->confirmDelete (item);
            break;
        }
        case 4:
            editor->showAlert (vesk::makeYesNoQuestion (editor->alertParent(), &editor->getMenuLook(),
                                                        "Save preset", "Replace it?", "REPLACE", "CANCEL",
                                                        [this] { ++acted; }));
            break;
        default:
        {
            // A reference track that cannot be read: the panel's box names the reason.
            const auto file = settings.scratch().getChildFile ("not-audio.wav");
            file.replaceWithText ("not audio");
            editor->getPanel().loadReferenceFile (file, false);
            break;
        }
        }
        ASSERT_TRUE (runMessageLoopUntil ([] { return openAlert() != nullptr; }, 60000)) << kind;
    }

    // Shows the editor as its own window on the desktop, so that its keys take the keyboard focus;
    // true once the editor has it.
    bool showWithKeyboardFocus()
    {
        editor->addToDesktop (0);
        editor->setVisible (true);
        return runMessageLoopUntil (
            [this]
            {
                editor->grabKeyboardFocus();
                return editor->hasKeyboardFocus (true);
            },
            60000);
    }

    int acted = 0;
};

const char* const kinds[] = {"message box", "yes/no question", "update alert", "reference error box"};
} // namespace

// Each dialog comes at the editor's scale and is deleted with the editor, at once.
TEST_F (EditorAlerts, EveryDialogComesAtTheEditorsScaleAndClosesWithTheEditor)
{
    for (int kind = 0; kind < 4; ++kind)
    {
        SCOPED_TRACE (kinds[kind]);
        if (editor == nullptr)
            open();
        editor->applyScale (1.5f, false);
        openAlertOfKind (kind);
        auto* alert = openAlert();
        ASSERT_NE (alert, nullptr);
        EXPECT_NEAR (juce::Component::getApproximateScaleFactorForComponent (alert), 1.5f, 0.001f);
        juce::Component::SafePointer<juce::AlertWindow> window (alert);
        editor.reset();
        EXPECT_EQ (window.getComponent(), nullptr);
        settle (50);
        EXPECT_EQ (openAlert(), nullptr);
    }
}

// A key pressed just before the editor goes does not act once it has gone: the answer that would
// arrive afterwards is dropped.
TEST_F (EditorAlerts, NoKeyActsAfterTheEditorHasGone)
{
    for (int kind : {4, 2})
    {
        SCOPED_TRACE (kind);
        if (editor == nullptr)
            open();
        acted = 0;
        openAlertOfKind (kind);
        // The acting key (REPLACE, DOWNLOAD) ends the window's modal state; its answer is delivered
        // later on the message thread, and the editor is closed before that.
        openAlert()->exitModalState (1);
        editor.reset();
        settle (100);
        EXPECT_EQ (acted, 0);
        EXPECT_EQ (openAlert(), nullptr);
    }
    // The same key with the editor still there acts (the preset is saved over, the link opens).
    open();
    openAlertOfKind (2);
    openAlert()->exitModalState (1);
    EXPECT_TRUE (runMessageLoopUntil ([this] { return acted == 1; }));
}

// The reference and preset file choosers show their dialog inside the editor's view, under their
// titles and at the editor's scale, so that no click on the host can put it behind the host's
// windows; it goes with the editor.
TEST_F (EditorAlerts, FileChoosersOpenInsideTheEditorWithTheirTitles)
{
    const struct
    {
        const char* title;
        std::function<void (TorvelEditor&)> open;
    } choosers[] = {
        {"Load a reference track", [] (TorvelEditor& e) { e.getPanel().chooseReference (false); }},
        {"Save preset file", [] (TorvelEditor& e) { e.savePresetFile(); }},
        {"Load preset file", [] (TorvelEditor& e) { e.loadPresetFile(); }},
    };
    for (const auto& chooser : choosers)
    {
        SCOPED_TRACE (chooser.title);
        if (editor == nullptr)
            open();
        editor->applyScale (1.5f, false);
        chooser.open (*editor);
        ASSERT_TRUE (runMessageLoopUntil ([] { return openChooserDialog() != nullptr; }, 60000));
        auto* dialog = openChooserDialog();
        EXPECT_EQ (dialog->getParentComponent(), &editor->getView()) << "a window of its own";
        EXPECT_FALSE (dialog->isOnDesktop());
        EXPECT_EQ (dialog->getName(), chooser.title);
        EXPECT_TRUE (editor->getView().getLocalBounds().contains (dialog->getBoundsInParent()));
        EXPECT_NEAR (juce::Component::getApproximateScaleFactorForComponent (dialog), 1.5f, 0.001f);

        juce::Component::SafePointer<juce::Component> shown (dialog);
        editor.reset();
        EXPECT_EQ (shown.getComponent(), nullptr);
        EXPECT_TRUE (runMessageLoopUntil (
            [] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; }, 60000));
    }
}

namespace
{
// The area of the warning icon's pixels (its red-orange, over the box's neutral colours) in a
// drawing of the alert, empty when none.
juce::Rectangle<int> warningIconPixels (const juce::Image& image)
{
    juce::Rectangle<int> found;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto p = image.getPixelAt (x, y);
            if (p.getRed() - p.getBlue() > 40 && p.getRed() - p.getGreen() > 30)
                found = found.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1)
                                        : found.getUnion (juce::Rectangle<int> (x, y, 1, 1));
        }
    return found;
}
} // namespace

// The chooser's question before it writes over a file draws its warning triangle whole, inside the
// column the box keeps for it beside the text, and no larger than the title and two lines of text.
TEST_F (EditorAlerts, TheFileExistsQuestionDrawsItsWarningWholeBesideItsText)
{
    const auto existing = skarvel::ui::presetChooserStartFolder().getChildFile (
        juce::File::createLegalFileName (editor->getProcessor().platform.getPresetName()) +
        skarvel::presets::presetFileExtension);
    ASSERT_TRUE (existing.replaceWithText ("<not a preset/>"));
    for (const float scale : {1.0f, 1.5f})
    {
        SCOPED_TRACE (scale);
        editor->applyScale (scale, false);
        editor->savePresetFile();
        ASSERT_TRUE (runMessageLoopUntil ([] { return openChooserDialog() != nullptr; }, 60000));
        juce::TextButton* save = nullptr;
        std::function<void (juce::Component&)> findSave = [&] (juce::Component& c)
        {
            for (auto* child : c.getChildren())
            {
                if (auto* button = dynamic_cast<juce::TextButton*> (child);
                    button != nullptr && button->getButtonText() == "Save")
                    save = button;
                findSave (*child);
            }
        };
        findSave (*openChooserDialog());
        ASSERT_NE (save, nullptr);
        save->triggerClick();
        ASSERT_TRUE (runMessageLoopUntil (
            [] { return openAlert() != nullptr && openAlert()->getName() == "File already exists"; }, 60000));
        auto* alert = openAlert();
        settle (50);

        // Drawn as the screen shows it, at the scale the window comes at; measured in the window's units.
        const auto shownScale = juce::Component::getApproximateScaleFactorForComponent (alert);
        const auto drawing = alert->createComponentSnapshot (alert->getLocalBounds(), true, shownScale);
        const auto icon = (warningIconPixels (drawing).toFloat() / shownScale).getSmallestIntegerContainer();
        ASSERT_FALSE (icon.isEmpty()) << "a warning triangle is drawn";
        EXPECT_GE (icon.getX(), 8) << icon.toString() << " is cut at the box's left edge";
        EXPECT_GE (icon.getY(), 8) << icon.toString() << " is cut at the box's top edge";
        EXPECT_LE (icon.getRight(), 80) << icon.toString() << " reaches into the text";
        EXPECT_LE (icon.getHeight(), 64) << icon.toString() << " is taller than the title and two lines";
        EXPECT_GE (icon.getHeight(), 24) << icon.toString();

        answer ("Cancel");
        editor.reset();
        ASSERT_TRUE (runMessageLoopUntil (
            [] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; }, 60000));
        open();
    }
}

namespace
{
// How many pixels of the area of a drawing carry the accent colour (the focus ring's; nothing else
// of a box or its keys is drawn in it).
int accentPixels (const juce::Image& image, juce::Rectangle<int> area)
{
    const auto accent = vesk::palette::accent;
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto p = image.getPixelAt (x, y);
            if (std::abs (p.getRed() - accent.getRed()) < 40 &&
                std::abs (p.getGreen() - accent.getGreen()) < 40 &&
                std::abs (p.getBlue() - accent.getBlue()) < 40)
                ++count;
        }
    return count;
}

// How many pixels of the area differ clearly between two drawings of the same size.
int differingPixels (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            if (std::abs (p.getRed() - q.getRed()) + std::abs (p.getGreen() - q.getGreen()) +
                    std::abs (p.getBlue() - q.getBlue()) >
                60)
                ++count;
        }
    return count;
}

} // namespace

// The key of a box or question that has the keyboard focus (the one Return presses) is drawn ringed
// in the accent colour, at every scale of the editor; the other keys are not, and Tab moves the ring
// on to the next key with the focus, round to the first again.
TEST_F (EditorAlerts, TheFocusedKeyIsRingedAndTheRingMovesWithTab)
{
    // The editor as its own window on the desktop, so that its keys take the keyboard focus.
    ASSERT_TRUE (showWithKeyboardFocus());
    const auto press = [this] (int keyCode) { editor->getPeer()->handleKeyPress (juce::KeyPress (keyCode)); };
    const struct
    {
        const char* name;
        int kind;
    } alerts[] = {
        {"message box", 0},     {"replace question", 1},          {"update alert", 2},
        {"yes/no question", 4}, {"browser's delete question", 5},
    };
    for (const float scale : {1.0f, 1.5f, 2.0f})
        for (const auto& alert : alerts)
        {
            SCOPED_TRACE (juce::String (alert.name) + " at " + juce::String (juce::roundToInt (scale * 100)) +
                          " %");
            editor->applyScale (scale, false);
            openAlertOfKind (alert.kind);
            auto* window = openAlert();
            ASSERT_NE (window, nullptr);
            const auto keys = alertButtons (*window);
            ASSERT_FALSE (keys.empty());
            const auto focusedKey = [&keys]
            {
                for (size_t i = 0; i < keys.size(); ++i)
                    if (keys[i]->hasKeyboardFocus (false))
                        return static_cast<int> (i);
                return -1;
            };
            ASSERT_TRUE (runMessageLoopUntil ([&] { return focusedKey() >= 0; }, 30000));
            EXPECT_EQ (focusedKey(), 0) << "the default key has the focus first";

            // Drawn as the screen shows it, at the scale the window comes at.
            const auto shownScale = juce::Component::getApproximateScaleFactorForComponent (window);
            EXPECT_NEAR (shownScale, scale, 0.001f);
            const auto areaOf = [&] (const juce::Button* key)
            { return (key->getBoundsInParent().toFloat() * shownScale).getSmallestIntegerContainer(); };
            const auto count = static_cast<int> (keys.size());
            // Each key drawn with the focus on it, and with the focus on another key.
            std::vector<juce::Image> focusedDrawing (keys.size()), unfocusedDrawing (keys.size());
            for (int step = 0; step <= count; ++step)
            {
                SCOPED_TRACE ("after " + juce::String (step) + " Tab");
                const auto expected = step % count;
                EXPECT_EQ (focusedKey(), expected);
                const auto drawing =
                    window->createComponentSnapshot (window->getLocalBounds(), true, shownScale);
                for (int i = 0; i < count; ++i)
                {
                    const auto* key = keys[static_cast<size_t> (i)];
                    const auto area = areaOf (key);
                    const auto ring = accentPixels (drawing, area);
                    // A ring of the accent colour round the key, two of the key's pixels wide: at
                    // least one line of pixels all round it at that scale.
                    const auto perimeter = juce::roundToInt (2.0f * (area.getWidth() + area.getHeight()));
                    if (i == expected)
                    {
                        EXPECT_GE (ring, perimeter) << key->getButtonText() << " has the focus and no ring";
                        focusedDrawing[static_cast<size_t> (i)] = drawing.getClippedImage (area);
                    }
                    else
                    {
                        EXPECT_EQ (ring, 0)
                            << key->getButtonText() << " is drawn with a ring without the focus";
                        unfocusedDrawing[static_cast<size_t> (i)] = drawing.getClippedImage (area);
                    }
                }
                if (step < count)
                    press (juce::KeyPress::tabKey);
            }
            // The same key with and without the focus looks different along its whole edge.
            if (count > 1)
                for (int i = 0; i < count; ++i)
                {
                    const auto& with = focusedDrawing[static_cast<size_t> (i)];
                    const auto& without = unfocusedDrawing[static_cast<size_t> (i)];
                    ASSERT_TRUE (with.isValid() && without.isValid());
                    EXPECT_GE (differingPixels (with, without, with.getBounds()),
                               with.getWidth() + with.getHeight())
                        << keys[static_cast<size_t> (i)]->getButtonText();
                }

            press (juce::KeyPress::escapeKey);
            ASSERT_TRUE (runMessageLoopUntil ([] { return openAlert() == nullptr; }, 30000));
            editor->showPresetBrowser (false);
        }
}

// A question whose keys have lost the keyboard focus (a focus change while it opened) still treats
// its default key as the one focused: Tab moves to the next key, and Return then presses that key,
// never the default one that Tab was meant to leave.
TEST_F (EditorAlerts, TabFromAQuestionWithNoFocusedKeyLeavesTheDefaultKey)
{
    ASSERT_TRUE (showWithKeyboardFocus());
    const auto press = [this] (const juce::KeyPress& key) { editor->getPeer()->handleKeyPress (key); };
    const struct
    {
        const char* name;
        juce::ModifierKeys modifiers;
        bool acts;
    } cases[] = {
        {"Tab", {}, false},
        {"Shift+Tab", juce::ModifierKeys::shiftModifier, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        acted = 0;
        openAlertOfKind (4);
        auto* window = openAlert();
        ASSERT_NE (window, nullptr);
        const auto keys = alertButtons (*window);
        ASSERT_EQ (keys.size(), 2u);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return keys[0]->hasKeyboardFocus (false); }, 30000));
        juce::Component::unfocusAllComponents();
        ASSERT_FALSE (keys[0]->hasKeyboardFocus (false) || keys[1]->hasKeyboardFocus (false));

        press (juce::KeyPress (juce::KeyPress::tabKey, c.modifiers, 0));
        EXPECT_TRUE (keys[1]->hasKeyboardFocus (false)) << "the key after the default one has the focus";
        press (juce::KeyPress (juce::KeyPress::returnKey));
        ASSERT_TRUE (runMessageLoopUntil ([] { return openAlert() == nullptr; }, 30000));
        settle (50);
        EXPECT_EQ (acted, 0) << "Return pressed the default key";
    }
}
