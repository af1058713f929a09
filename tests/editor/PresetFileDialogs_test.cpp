/*
 * Tests the editor's preset dialogs: the save-as details plate, the messages that saving,
 * replacing and exporting give, loading of files that are not presets, and the folders the file
 * choosers start in. The fixture swaps the global chooser launcher for a lambda that records each
 * request and keeps the last completion callback in `pending`. A test answers a chooser by calling
 * `pending` with a file. Alerts are read with `alertText` and answered with `answer`, and any
 * still open are dismissed in TearDown before the launcher is restored. `openPlate` finds the
 * details plate among the view's children.
 */
#include "EditorFixture.h"

#include "editor/PresetFileDialogs.h"
#include "processor/FactoryPresets.h"
#include "processor/PresetFiles.h"
#include "support/AlertWindows.h"

#include <optional>

namespace presets = skarvel::presets;
using skarvel::ui::PresetChooserRequest;
using torvel_test::alertButtonTexts;
using torvel_test::answer;
using torvel_test::openAlert;
using torvel_test::settle;
using vesk::PresetMetaPlate;

namespace
{
// The message of the open message box or question (its description is the title, ". " and the
// message), or "" when none is open.
juce::String alertText()
{
    // With both flags false the "<title>. " prefix itself is dropped and the match is
    // case-sensitive, so only the message part is returned.
    auto* window = openAlert();
    return window != nullptr
               ? window->getDescription().fromFirstOccurrenceOf (window->getName() + ". ", false, false)
               : juce::String();
}

class PresetFileDialogsTest : public torvel_test::EditorFixture
{
protected:
    void SetUp() override
    {
        EditorFixture::SetUp();
        // The launcher is a process-wide reference. It is saved here so TearDown can put it back,
        // because the lambda below captures this fixture and must not outlive it.
        savedLauncher = skarvel::ui::presetChooserLauncher();
        skarvel::ui::presetChooserLauncher() = [this] (juce::FileChooser&,
                                                       const PresetChooserRequest& request,
                                                       std::function<void (const juce::File&)> onChosen)
        {
            // Every request is kept for the start-folder checks, but only the latest callback is,
            // so each new chooser replaces the one before.
            requests.push_back (request);
            pending = std::move (onChosen);
        };
    }

    void TearDown() override
    {
        // Every alert still open is dismissed so none outlives the editor; settle then lets queued
        // callbacks run before the launcher and editor go.
        while (openAlert() != nullptr)
            openAlert()->exitModalState (0);
        settle (20);
        skarvel::ui::presetChooserLauncher() = savedLauncher;
        EditorFixture::TearDown();
    }

    // A plate that is closing counts as gone, so right after save or close this returns nullptr
    // even while the old plate is still a child.
    PresetMetaPlate* openPlate() const
    {
        for (auto* child : editor->getView().getChildren())
            if (auto* plate = dynamic_cast<PresetMetaPlate*> (child); plate != nullptr && !plate->isClosing())
                return plate;
        return nullptr;
    }

    juce::File folder() const { return presets::getUserPresetsFolder(); }

    skarvel::ui::PresetChooserLauncher savedLauncher;
    std::vector<PresetChooserRequest> requests;
    std::function<void (const juce::File&)> pending;
};
} // namespace

// Categories must be "User" followed by the factory categories. parseTags must lowercase, drop
// '#', split on ';' and ',' and keep the first of any duplicate, so "#Warm; loud,warm" gives warm,
// loud.
TEST (PresetPlateOptions, CategoriesParserAndEveryFactoryTagOnce)
{
    const auto options = skarvel::ui::plateOptions();
    juce::StringArray categories ("User");
    categories.addArray (presets::getFactoryCategories());
    EXPECT_EQ (options.categories, categories);
    ASSERT_TRUE (options.parseTags != nullptr);
    EXPECT_EQ (options.parseTags ("#Warm; loud,warm"), juce::StringArray ("warm", "loud"));

    juce::StringArray all;
    for (const auto& preset : presets::getFactoryPresets())
        all.addArray (preset.tags);
    // The raw list must be longer than knownTags, so the count check below only means something
    // when factory presets share tags.
    EXPECT_GT (all.size(), options.knownTags.size());
    EXPECT_EQ (options.knownTags.size(),
               [&]
               {
                   // removeDuplicates (false) compares case-sensitively, so knownTags must hold
                   // each distinct tag exactly once.
                   all.removeDuplicates (false);
                   return all.size();
               }());
    int streaming = 0;
    for (const auto& tag : options.knownTags)
        streaming += tag == "streaming" ? 1 : 0;
    EXPECT_EQ (streaming, 1);
    // Adjacent pairs are compared ignoring case, so knownTags must be in case-insensitive
    // ascending order.
    for (int i = 1; i < options.knownTags.size(); ++i)
        EXPECT_LE (options.knownTags[i - 1].compareIgnoreCase (options.knownTags[i]), 0);
}

TEST_F (PresetFileDialogsTest, SaveAsOpensThePlateOverTheViewWithMyPreset)
{
    editor->showSaveAs();
    auto* plate = openPlate();
    ASSERT_NE (plate, nullptr);
    EXPECT_TRUE (plate->isNewPreset());
    EXPECT_EQ (plate->getNameBox().getText(), "My preset");
    EXPECT_EQ (plate->getWidth(), 900);
    EXPECT_EQ (plate->getHeight(), 576);

    // SAVE on the plate stores the preset under the typed name.
    plate->getNameBox().setText ("Bright bus");
    // A successful save writes the user file, makes it the current user preset and raises no
    // alert.
    plate->save();
    EXPECT_TRUE (presets::userPresetFileFor ("Bright bus").existsAsFile());
    EXPECT_EQ (processor.platform.getPresetName(), "Bright bus");
    EXPECT_EQ (processor.platform.getPresetBank(), skarvel::Platform::user);
    EXPECT_EQ (alertText(), "");
}

TEST_F (PresetFileDialogsTest, SaveResultsGiveTheirMessages)
{
    // The arguments are name, category, tags, description and a flag; the first save creates the
    // file quietly.
    editor->saveAsWith ("Warm bus", "Pop", {"warm"}, "First", false);
    const auto file = presets::userPresetFileFor ("Warm bus");
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_EQ (alertText(), "");

    // 1: the question names the cleaned name; CANCEL leaves the file, REPLACE writes it.
    const auto before = file.loadFileAsString();
    // The trailing period is cleaned away, so "Warm bus." lands on the existing "Warm bus" file
    // and the question names the cleaned name.
    editor->saveAsWith ("Warm bus.", "Rock", {"loud"}, "Second", false);
    EXPECT_EQ (alertText(), "A preset named \"Warm bus\" exists. Replace it?");
    EXPECT_EQ (alertButtonTexts (*openAlert()), juce::StringArray ("REPLACE", "CANCEL"));
    answer ("CANCEL");
    settle();
    EXPECT_EQ (openAlert(), nullptr);
    EXPECT_EQ (file.loadFileAsString(), before);

    editor->saveAsWith ("Warm bus.", "Rock", {"loud"}, "Second", false);
    // After REPLACE the file must hold the second call's category and description, and no alert
    // may remain.
    answer ("REPLACE");
    const auto replaced = presets::readPresetFile (file);
    ASSERT_TRUE (replaced.has_value());
    EXPECT_EQ (replaced->meta.category, "Rock");
    EXPECT_EQ (replaced->meta.description, "Second");
    EXPECT_EQ (openAlert(), nullptr);

    // 2 and 3.
    const struct
    {
        const char* name;
        bool folderBlocked;
        const char* message;
    } cases[] = {
        {"   ", false, "Please give the preset a name a file can have."},
        {"con", false, "Please give the preset a name a file can have."},
        {"Blocked", true, "The preset could not be saved: the presets folder is not writable."},
    };
    // Blank and "con" (a device name reserved on Windows) are rejected as file names; "Blocked"
    // runs with the presets folder replaced by a plain file.
    for (const auto& c : cases)
    {
        if (c.folderBlocked)
        {
            // A file where the folder belongs: no rights to write there, even for an administrator.
            ASSERT_TRUE (folder().deleteRecursively());
            ASSERT_TRUE (folder().replaceWithText ("not a folder"));
        }
        editor->saveAsWith (c.name, "User", {}, "", false);
        EXPECT_EQ (alertText(), c.message) << c.name;
        // Each message is dismissed with OK before the next case, so alertText reads only that
        // case's message.
        answer ("OK");
    }
}

TEST_F (PresetFileDialogsTest, ExportAddsTheExtensionAndAsksBeforeReplacing)
{
    const auto dir = settings.scratch().getChildFile ("exports");
    ASSERT_TRUE (dir.createDirectory());

    // A name without an extension gets ".torvel", no bare file is written, and the preset name is
    // the file name without extension.
    editor->writeChosenPresetFile (dir.getChildFile ("mix"));
    const auto written = dir.getChildFile ("mix.torvel");
    ASSERT_TRUE (written.existsAsFile());
    EXPECT_FALSE (dir.getChildFile ("mix").exists());
    EXPECT_EQ (presets::readPresetFile (written)->name, "mix");

    editor->writeChosenPresetFile (dir.getChildFile ("Loud.torvel"));
    EXPECT_EQ (presets::readPresetFile (dir.getChildFile ("Loud.torvel"))->name, "Loud");
    EXPECT_EQ (alertText(), "");

    // Another extension becomes the preset extension: "Bus.txt" writes Bus.torvel, named "Bus".
    editor->writeChosenPresetFile (dir.getChildFile ("Bus.txt"));
    EXPECT_FALSE (dir.getChildFile ("Bus.txt").exists());
    EXPECT_FALSE (dir.getChildFile ("Bus.txt.torvel").exists());
    ASSERT_TRUE (dir.getChildFile ("Bus.torvel").existsAsFile());
    EXPECT_EQ (presets::readPresetFile (dir.getChildFile ("Bus.torvel"))->name, "Bus");
    EXPECT_EQ (alertText(), "");

    // "mix" again lands on the existing mix.torvel: asked first; CANCEL leaves it, REPLACE writes.
    ASSERT_TRUE (written.replaceWithText ("<old/>"));
    editor->writeChosenPresetFile (dir.getChildFile ("mix"));
    EXPECT_EQ (alertText(), "A file named \"mix.torvel\" exists. Replace it?");
    answer ("CANCEL");
    EXPECT_EQ (written.loadFileAsString(), "<old/>");

    editor->writeChosenPresetFile (dir.getChildFile ("mix"));
    // REPLACE writes a preset that reads back as one.
    answer ("REPLACE");
    EXPECT_TRUE (presets::readPresetFile (written).has_value());
    EXPECT_EQ (alertText(), "");

    // So does "mix.txt", which lands on the same file.
    ASSERT_TRUE (written.replaceWithText ("<old/>"));
    editor->writeChosenPresetFile (dir.getChildFile ("mix.txt"));
    EXPECT_EQ (alertText(), "A file named \"mix.torvel\" exists. Replace it?");
    answer ("CANCEL");
    EXPECT_EQ (written.loadFileAsString(), "<old/>");
    EXPECT_FALSE (dir.getChildFile ("mix.txt.torvel").exists());

    // A folder that cannot be written.
    editor->writeChosenPresetFile (dir.getChildFile ("missing/deeper/x"));
    EXPECT_EQ (alertText(), "The preset file could not be written.");
}

TEST_F (PresetFileDialogsTest, ExportIntoThePresetsFolderMakesTheCurrentUserPreset)
{
    // A file exported into the user presets folder becomes the current preset in the user bank,
    // named after the file.
    ASSERT_TRUE (folder().createDirectory());
    editor->writeChosenPresetFile (folder().getChildFile ("Shared"));
    EXPECT_TRUE (folder().getChildFile ("Shared.torvel").existsAsFile());
    EXPECT_EQ (processor.platform.getPresetName(), "Shared");
    EXPECT_EQ (processor.platform.getPresetBank(), skarvel::Platform::user);
}

TEST_F (PresetFileDialogsTest, LoadingANonPresetFileChangesNothing)
{
    // The drive value and the preset identity are taken after a change, so any load that alters
    // state would show up.
    drag ("drive", 4.0f);
    const auto drive = plain ("drive");
    const auto identity = processor.platform.getIdentity();

    const auto dir = settings.scratch();
    const auto notPreset = dir.getChildFile ("other.torvel");
    const auto garbage = dir.getChildFile ("garbage.torvel");
    ASSERT_TRUE (notPreset.replaceWithText ("<SOMETHINGELSE drive=\"1\"/>"));
    ASSERT_TRUE (garbage.replaceWithText ("\x01\x02 not xml"));
    // A wrong root element, non-XML bytes and a missing file must all give the same message and
    // leave drive, name and bank as they were.
    for (const auto& file : {notPreset, garbage, dir.getChildFile ("absent.torvel")})
    {
        editor->readChosenPresetFile (file);
        EXPECT_EQ (alertText(), "This is not a TORVEL preset file.") << file.getFileName();
        answer ("OK");
        EXPECT_EQ (plain ("drive"), drive);
        EXPECT_EQ (processor.platform.getPresetName(), identity.name);
        EXPECT_EQ (processor.platform.getPresetBank(), identity.bank);
    }

    // A real preset file loads as a bank file.
    editor->writeChosenPresetFile (dir.getChildFile ("good"));
    drag ("drive", 0.0f);
    editor->readChosenPresetFile (dir.getChildFile ("good.torvel"));
    EXPECT_EQ (alertText(), "");
    EXPECT_EQ (plain ("drive"), drive);
    EXPECT_EQ (processor.platform.getPresetBank(), skarvel::Platform::file);
}

TEST_F (PresetFileDialogsTest, ChoosersStartInThePresetsOrDocumentsFolder)
{
    // No presets folder and no Documents folder: the home folder.
    editor->savePresetFile();
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].title, "Save preset file");
    EXPECT_EQ (requests[0].pattern, "*.torvel");
    EXPECT_EQ (requests[0].start, settings.home().getChildFile ("Default.torvel"));
    EXPECT_EQ (requests[0].flags, juce::FileBrowserComponent::saveMode |
                                      juce::FileBrowserComponent::canSelectFiles |
                                      juce::FileBrowserComponent::warnAboutOverwriting);

    ASSERT_TRUE (settings.home().getChildFile ("Documents").createDirectory());
    // Loading starts in the folder itself, with no file name, and only opens files.
    editor->loadPresetFile();
    ASSERT_EQ (requests.size(), 2u);
    EXPECT_EQ (requests[1].title, "Load preset file");
    EXPECT_EQ (requests[1].start, settings.home().getChildFile ("Documents"));
    EXPECT_EQ (requests[1].flags,
               juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles);

    ASSERT_TRUE (folder().createDirectory());
    // Once the presets folder exists, saving starts at Default.torvel inside it.
    editor->savePresetFile();
    EXPECT_EQ (requests.back().start, folder().getChildFile ("Default.torvel"));

    // The chosen file arrives through the callback; a cancelled choice does nothing.
    pending (juce::File());
    EXPECT_EQ (alertText(), "");
    EXPECT_TRUE (presets::listUserPresetFiles().isEmpty());
    // A real choice goes down the export path, so "Picked" becomes Picked.torvel.
    pending (folder().getChildFile ("Picked"));
    EXPECT_TRUE (folder().getChildFile ("Picked.torvel").existsAsFile());

    // A choice that arrives after the editor went is ignored.
    editor->savePresetFile();
    // The callback is copied before the editor is destroyed; calling the copy afterwards must
    // write nothing.
    auto late = pending;
    editor.reset();
    late (folder().getChildFile ("Late"));
    EXPECT_FALSE (folder().getChildFile ("Late.torvel").exists());
}

TEST_F (PresetFileDialogsTest, EditKeepsThePlateOpenWhenTheDetailsCannotBeWritten)
{
    editor->saveAsWith ("Edited", "Pop", {"warm"}, "Old", false);
    // Editing a name with no user file opens no plate.
    editor->showEditMeta ("Missing");
    EXPECT_EQ (openPlate(), nullptr);

    // The edit plate is not a new preset and is filled from the file: tags are preloaded, the
    // description is replaced, the tag is appended and the category is kept; success closes the
    // plate.
    editor->showEditMeta ("Edited");
    auto* plate = openPlate();
    ASSERT_NE (plate, nullptr);
    EXPECT_FALSE (plate->isNewPreset());
    EXPECT_EQ (plate->getTags(), juce::StringArray ("warm"));
    plate->getDescriptionBox().setText ("New words");
    plate->addTags ("airy");
    plate->save();
    EXPECT_EQ (openPlate(), nullptr);
    auto edited = presets::readPresetFile (presets::userPresetFileFor ("Edited"));
    ASSERT_TRUE (edited.has_value());
    EXPECT_EQ (edited->meta.description, "New words");
    EXPECT_EQ (edited->meta.tags, juce::StringArray ("warm", "airy"));
    EXPECT_EQ (edited->meta.category, "Pop");

    // The file goes away behind the plate's back: the plate stays with the message.
    editor->showEditMeta ("Edited");
    plate = openPlate();
    ASSERT_NE (plate, nullptr);
    const auto file = presets::userPresetFileFor ("Edited");
    // A directory where the file was makes the write fail, so the plate must stay open and not
    // closing, with the message shown.
    ASSERT_TRUE (file.deleteFile());
    ASSERT_TRUE (file.createDirectory());
    plate->save();
    EXPECT_EQ (openPlate(), plate);
    EXPECT_FALSE (plate->isClosing());
    EXPECT_EQ (alertText(), "The preset could not be saved: the presets folder is not writable.");
}

TEST_F (PresetFileDialogsTest, PlateGoesWithTheEditor)
{
    editor->showSaveAs();
    // SafePointer turns null when its component is deleted, so destroying the editor must delete
    // the plate with it; settle runs whatever was queued.
    juce::Component::SafePointer<PresetMetaPlate> plate (openPlate());
    ASSERT_NE (plate, nullptr);
    editor.reset();
    EXPECT_EQ (plate, nullptr);
    settle();
}

TEST_F (PresetFileDialogsTest, SaveKeyOpensSaveAsWhenThereIsNoUserFileToWrite)
{
    // The factory "Default".
    editor->savePreset();
    ASSERT_NE (openPlate(), nullptr);
    EXPECT_EQ (openPlate()->getNameBox().getText(), "My preset");
    openPlate()->close();

    // A user preset whose file went away is not written anew.
    editor->saveAsWith ("Gone", "User", {}, "", false);
    ASSERT_TRUE (presets::userPresetFileFor ("Gone").deleteFile());
    // A user preset whose file was deleted is not written anew; the plate opens instead.
    editor->savePreset();
    ASSERT_NE (openPlate(), nullptr);
    EXPECT_FALSE (presets::userPresetFileFor ("Gone").exists());
    openPlate()->close();

    // The SAVE AS key.
    settle();
    editor->getTopBar().onSaveAs();
    EXPECT_NE (openPlate(), nullptr);
}
