#include "EditorFixture.h"

#include "editor/PresetFileDialogs.h"
#include "processor/PresetFiles.h"
#include "services/UpdateDialogs.h"
#include "support/AlertWindows.h"

#include <functional>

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
