/*
 * Tests how the Platform of a TorvelProcessor loads, steps through, saves, renames, deletes and
 * exports presets, and what each of these paths changes: parameter values, the preset name and
 * bank, the current program, the recent list and the undo history. Each test gets a fresh settings
 * folder and a fresh processor, and SetUp stops the platform's timer. Host program changes made
 * from another thread are checked to apply only once the message loop runs, and to be dropped when
 * a state restore comes first.
 */
#include "processor/FactoryPresets.h"
#include "processor/Platform.h"
#include "processor/PresetLists.h"
#include "processor/TorvelProcessor.h"
#include "services/SettingsTestFolder.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <thread>

using skarvel::Platform;
namespace presets = skarvel::presets;

namespace
{
// A processor without audio: every load applies at once.
class PresetLoadingTest : public ::testing::Test
{
protected:
    // Declared before the processor, so the settings folder exists for the processor's whole
    // lifetime: it is built before the processor and destroyed after it.
    torvel_test::SettingsTestFolder settings;
    TorvelProcessor processor;
    // A reference into the processor; it is valid because processor is declared, and so built,
    // above it.
    Platform& platform = processor.platform;

    void SetUp() override { platform.stopTimer(); }

    // Reads a parameter in its own units rather than normalised, e.g. -14 for target after
    // Streaming Clean.
    float plain (const char* id) { return processor.apvts.getRawParameterValue (id)->load(); }

    void saveUser (const juce::String& name, float gainDb)
    {
        presets::Preset p;
        p.name = name;
        p.values.set ("gain", gainDb);
        juce::String finalName;
        // Saving without overwrite must report saved; when it does not, ASSERT_EQ in this void
        // helper returns from the helper only, and the test goes on with a fatal failure recorded.
        ASSERT_EQ (presets::saveUserPreset (p, false, finalName), presets::saved);
    }

    juce::String current() { return platform.getPresetName(); }
};
} // namespace

TEST_F (PresetLoadingTest, FactoryLoadSetsValuesIdentityProgramAndRecent)
{
    // Index 1 is Streaming Clean; a factory load sets the program number to that index on both the
    // platform and the processor.
    ASSERT_TRUE (platform.loadFactoryPreset (1, true));
    EXPECT_EQ (current(), "Streaming Clean");
    EXPECT_EQ (platform.getPresetBank(), Platform::factory);
    EXPECT_EQ (platform.getCurrentProgram(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 1);
    EXPECT_FLOAT_EQ (plain ("target"), -14.0f);
    EXPECT_FLOAT_EQ (plain ("density"), 4.0f);
    EXPECT_EQ (presets::getRecentPresets(), juce::StringArray ({"F:Streaming Clean"}));
    // The whole load is one undo step named after the preset.
    EXPECT_EQ (processor.undoManager.getUndoDescription(), "Preset: Streaming Clean");

    // 37 is past the last index and -1 before the first, and lookup by name is case-sensitive.
    EXPECT_FALSE (platform.loadFactoryPreset (37, true));
    EXPECT_FALSE (platform.loadFactoryPreset (-1, true));
    EXPECT_FALSE (platform.loadFactoryPresetByName ("streaming clean"));
    EXPECT_TRUE (platform.loadFactoryPresetByName ("Pop Loud"));
    // Pop Loud is index 6.
    EXPECT_EQ (platform.getCurrentProgram(), 6);

    ASSERT_TRUE (platform.resetToDefault());
    EXPECT_EQ (current(), "Default");
    EXPECT_FLOAT_EQ (plain ("target"), -9.0f);
    // Reset loads Default without adding a recent entry, so only the two earlier loads are listed.
    EXPECT_EQ (presets::getRecentPresets().size(), 2); // Default adds nothing
}

TEST_F (PresetLoadingTest, LoadsLeaveNonPresetParametersAlone)
{
    // Quality is set to 0 and preview to its top value (normalised 1, plain 2) first, so the test
    // can see that the load leaves them alone.
    processor.apvts.getParameter ("quality")->setValueNotifyingHost (0.0f);
    processor.apvts.getParameter ("preview")->setValueNotifyingHost (1.0f);
    settings.scratch()
        .getChildFile ("Outside.torvel")
        .replaceWithText ("<TORVELPRESET bypass=\"1\" quality=\"1\" gain=\"2\" presetName=\"\"/>");
    // The file sets bypass, quality and gain, but only gain changes, because bypass and quality
    // are not taken from a preset.
    ASSERT_TRUE (platform.loadPresetFile (settings.scratch().getChildFile ("Outside.torvel")));
    EXPECT_FLOAT_EQ (plain ("bypass"), 0.0f);
    EXPECT_FLOAT_EQ (plain ("quality"), 0.0f);
    EXPECT_FLOAT_EQ (plain ("preview"), 2.0f);
    EXPECT_FLOAT_EQ (plain ("gain"), 2.0f);
    // A file from elsewhere with an empty name loads under its file name, bank file, no recent.
    EXPECT_EQ (current(), "Outside");
    EXPECT_EQ (platform.getPresetBank(), Platform::file);
    // A load from a file is not a factory program, so the program reads 0.
    EXPECT_EQ (platform.getCurrentProgram(), 0);
    EXPECT_TRUE (presets::getRecentPresets().isEmpty());
}

TEST_F (PresetLoadingTest, UserPresetLoadsByName)
{
    saveUser ("Mine", 6.0f);
    ASSERT_TRUE (platform.loadUserPreset ("Mine"));
    EXPECT_EQ (current(), "Mine");
    EXPECT_EQ (platform.getPresetBank(), Platform::user);
    EXPECT_FLOAT_EQ (plain ("gain"), 6.0f);
    EXPECT_EQ (presets::getRecentPresets(), juce::StringArray ({"U:Mine"}));
    // Empty and unknown names fail, and so does a name containing ../.
    EXPECT_FALSE (platform.loadUserPreset (""));
    EXPECT_FALSE (platform.loadUserPreset ("Nope"));
    EXPECT_FALSE (platform.loadUserPreset ("../settings"));
}

TEST_F (PresetLoadingTest, SteppingWithoutUserFiles)
{
    // With no user presets the list is the factory bank in order, and it wraps: one step back from
    // Default reaches the last preset, Peak Catcher.
    platform.step (-1);
    EXPECT_EQ (current(), "Peak Catcher");
    platform.step (1);
    EXPECT_EQ (current(), "Default");
    platform.step (1);
    EXPECT_EQ (current(), "Streaming Clean");
    // A step of 2 passes over one preset.
    platform.step (2);
    EXPECT_EQ (current(), "Codec Safe");
    // A step of 0 leaves the current preset as it is.
    platform.step (0);
    EXPECT_EQ (current(), "Codec Safe");
    EXPECT_EQ (presets::getRecentPresets()[0], "F:Codec Safe");
}

TEST_F (PresetLoadingTest, SteppingThroughUserFiles)
{
    // User presets come after the factory ones, so stepping back from Default reaches the last
    // user preset, Zed, and then Pop Loud.
    saveUser ("Pop Loud", 1.0f); // named like a factory preset
    saveUser ("Zed", 2.0f);
    platform.step (-1);
    EXPECT_EQ (current(), "Zed");
    EXPECT_EQ (platform.getPresetBank(), Platform::user);
    platform.step (-1);
    EXPECT_EQ (current(), "Pop Loud");
    EXPECT_EQ (platform.getPresetBank(), Platform::user);
    EXPECT_FLOAT_EQ (plain ("gain"), 1.0f);
    platform.step (1);
    // From the user Pop Loud, one step reaches Zed and the next one wraps to Default.
    platform.step (1); // wraps to the first entry
    EXPECT_EQ (current(), "Default");

    // The factory Pop Loud, which has the same name as a user preset, steps to its factory
    // neighbour Pop Open, so the bank decides the position as well as the name.
    ASSERT_TRUE (platform.loadFactoryPresetByName ("Pop Loud"));
    platform.step (1);
    EXPECT_EQ (current(), "Pop Open");
    EXPECT_EQ (platform.getPresetBank(), Platform::factory);
}

TEST_F (PresetLoadingTest, HiddenCurrentPresetStepsToTheEnds)
{
    ASSERT_TRUE (platform.loadFactoryPresetByName ("Jazz Room"));
    presets::setFactoryPresetHidden ("Jazz Room", true);
    // Once the current preset is hidden, a step forward goes to the first entry and a step back to
    // the last.
    platform.step (1);
    EXPECT_EQ (current(), "Default");
    ASSERT_TRUE (platform.loadFactoryPresetByName ("Jazz Room"));
    platform.step (-1);
    EXPECT_EQ (current(), "Peak Catcher");

    // With hidden presets shown, Jazz Room is in the list again and a step forward reaches its
    // neighbour Piano Solo.
    presets::setShowHiddenPresets (true);
    ASSERT_TRUE (platform.loadFactoryPresetByName ("Jazz Room"));
    platform.step (1);
    EXPECT_EQ (current(), "Piano Solo");
}

TEST_F (PresetLoadingTest, HostProgramsLoadWithoutRecentEntries)
{
    // Out-of-range programs are ignored, which leaves Default.
    processor.setCurrentProgram (37);
    processor.setCurrentProgram (-1);
    EXPECT_EQ (current(), "Default");

    processor.setCurrentProgram (3);
    EXPECT_EQ (current(), "Codec Safe");
    EXPECT_EQ (processor.getCurrentProgram(), 3);
    // Program changes from the host add no recent entries.
    EXPECT_TRUE (presets::getRecentPresets().isEmpty());

    // A program change from another thread does not apply at once; the name stays the same until
    // the message loop runs the load.
    std::thread worker ([this] { processor.setCurrentProgram (5); });
    worker.join();
    EXPECT_EQ (current(), "Codec Safe");
    ASSERT_TRUE (torvel_test::runMessageLoopUntil ([this] { return current() == "Video Platform"; }));
    EXPECT_EQ (processor.getCurrentProgram(), 5);

    // A restore that arrives before the asynchronous load cancels it.
    juce::MemoryBlock state;
    // The state is captured while Video Platform is current; restoring it after a threaded request
    // for program 7 cancels that request.
    processor.getStateInformation (state);
    std::thread later ([this] { processor.setCurrentProgram (7); });
    later.join();
    processor.setStateInformation (state.getData(), (int) state.getSize());
    // The predicate never holds, so the loop runs for its whole timeout of 100.
    torvel_test::runMessageLoopUntil ([] { return false; }, 100);
    EXPECT_EQ (current(), "Video Platform");
}

TEST_F (PresetLoadingTest, TheSameProgramAgainKeepsTheUsersEdits)
{
    // Hosts often set the current program again (on opening a project, on a program list refresh):
    // that must not reload the preset over the user's changes.
    processor.setCurrentProgram (6);
    ASSERT_EQ (current(), "Pop Loud");
    auto* gain = processor.apvts.getParameter ("gain");
    gain->setValueNotifyingHost (gain->convertTo0to1 (7.5f));

    // Setting the same program again, directly and from another thread, must keep the edited gain
    // of 7.5.
    processor.setCurrentProgram (6);
    std::thread host ([this] { processor.setCurrentProgram (6); });
    host.join();
    torvel_test::runMessageLoopUntil ([] { return false; }, 100);
    EXPECT_EQ (current(), "Pop Loud");
    EXPECT_EQ (processor.getCurrentProgram(), 6);
    EXPECT_FLOAT_EQ (plain ("gain"), 7.5f);

    // Another program still loads.
    processor.setCurrentProgram (7);
    EXPECT_EQ (current(), "Pop Open");
    // Pop Open sets gain to 0, which replaces the edit.
    EXPECT_FLOAT_EQ (plain ("gain"), 0.0f);
}

TEST_F (PresetLoadingTest, UserPresetOperationsKeepTheIdentity)
{
    presets::PresetMeta meta;
    meta.category = "Rock";
    // With nothing loaded from a named preset, a preset made from the current state is called My
    // preset.
    EXPECT_EQ (platform.makeCurrentPreset().name, "My preset");
    // The name is trimmed and a trailing dot is dropped, so " Song A. " is saved as Song A.
    ASSERT_EQ (platform.saveUserPreset (" Song A. ", meta, false), presets::saved);
    EXPECT_EQ (current(), "Song A");
    EXPECT_EQ (platform.getPresetBank(), Platform::user);
    EXPECT_EQ (platform.makeCurrentPreset().meta.category, "Rock");

    processor.apvts.getParameter ("drive")->setValueNotifyingHost (1.0f);
    // Saving the current user preset writes the new drive under the same name and keeps its
    // category; drive at normalised 1 reads 10 in the file.
    EXPECT_EQ (platform.saveCurrentUserPreset(), presets::saved);
    EXPECT_DOUBLE_EQ (
        (double) presets::readPresetFile (presets::userPresetFileFor ("Song A"))->values["drive"], 10.0);
    EXPECT_EQ (presets::readPresetFile (presets::userPresetFileFor ("Song A"))->meta.category, "Rock");

    ASSERT_TRUE (platform.renameUserPreset ("Song A", "Song B"));
    EXPECT_EQ (current(), "Song B");
    ASSERT_TRUE (platform.deleteUserPreset ("Song B"));
    // After the delete the name stays, but the bank becomes file, so a save of the current user
    // preset reports invalidName.
    EXPECT_EQ (current(), "Song B");
    EXPECT_EQ (platform.getPresetBank(), Platform::file);
    EXPECT_EQ (platform.saveCurrentUserPreset(), presets::invalidName);

    ASSERT_TRUE (platform.loadFactoryPresetByName ("Rock Wall"));
    const auto made = platform.makeCurrentPreset();
    EXPECT_EQ (made.name, "Rock Wall");
    EXPECT_EQ (made.meta.category, "Rock");
    // A preset made from a factory load carries its category, and bypass is never one of its
    // values.
    EXPECT_FALSE (made.values.contains ("bypass"));
}

TEST_F (PresetLoadingTest, ExportNeverOverwritesAnUnchosenFile)
{
    const auto chosen = settings.scratch().getChildFile ("name.txt");
    // Export forces the .torvel extension: choosing name.txt writes name.torvel and never creates
    // name.txt.
    ASSERT_TRUE (platform.exportPresetFile (chosen));
    const auto written = settings.scratch().getChildFile ("name.torvel");
    ASSERT_TRUE (written.existsAsFile());
    EXPECT_FALSE (chosen.exists());
    EXPECT_EQ (presets::readPresetFile (written)->name, "name");
    // The export is outside the user folder, so the current preset is still Default.
    EXPECT_EQ (current(), "Default"); // outside the user folder: identity unchanged

    const auto before = written.loadFileAsString();
    processor.apvts.getParameter ("gain")->setValueNotifyingHost (0.5f);
    // Choosing name.txt again would overwrite name.torvel, a file the user did not choose, so the
    // export is refused and the file keeps its content.
    EXPECT_FALSE (platform.exportPresetFile (chosen));
    EXPECT_EQ (written.loadFileAsString(), before);
    EXPECT_TRUE (platform.exportPresetFile (written)); // chosen as it is: the user agreed
    EXPECT_NE (written.loadFileAsString(), before);

    presets::getUserPresetsFolder().createDirectory();
    // An export into the user folder makes that file the current user preset.
    ASSERT_TRUE (platform.exportPresetFile (presets::getUserPresetsFolder().getChildFile ("Shared")));
    EXPECT_EQ (current(), "Shared");
    EXPECT_EQ (platform.getPresetBank(), Platform::user);
}

TEST_F (PresetLoadingTest, DescribeSendsAChangeMessage)
{
    // Counts change messages; ChangeBroadcaster delivers them asynchronously, so the message loop
    // has to run before the count rises.
    struct Listener : juce::ChangeListener
    {
        int count = 0;
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    } listener;
    platform.changeBroadcaster.addChangeListener (&listener);
    presets::PresetMeta meta;
    meta.tags = {"a"};
    // Even a failed update of a missing preset's meta sends a change message.
    EXPECT_FALSE (platform.setUserPresetMeta ("Missing", meta));
    EXPECT_TRUE (torvel_test::runMessageLoopUntil ([&] { return listener.count > 0; }));
    platform.changeBroadcaster.removeChangeListener (&listener);
}

TEST_F (PresetLoadingTest, ALoadIsOneNamedUndoTransaction)
{
    ASSERT_TRUE (platform.loadFactoryPresetByName ("Club Master"));
    EXPECT_EQ (processor.undoManager.getUndoDescription(), "Preset: Club Master");
    EXPECT_TRUE (Platform::isPresetTransactionName (processor.undoManager.getUndoDescription()));
    // The name check is case-sensitive, so a lower-case preset: prefix does not match.
    EXPECT_FALSE (Platform::isPresetTransactionName ("preset: x"));

    // Undo restores Default's name, program 0 and drive 5 together.
    ASSERT_TRUE (processor.undoManager.undo());
    EXPECT_EQ (current(), "Default");
    EXPECT_EQ (platform.getCurrentProgram(), 0);
    EXPECT_FLOAT_EQ (plain ("drive"), 5.0f);
    ASSERT_TRUE (processor.undoManager.redo());
    EXPECT_EQ (current(), "Club Master");
    // Club Master is program 11 with drive 7.
    EXPECT_EQ (platform.getCurrentProgram(), 11);
    EXPECT_FLOAT_EQ (plain ("drive"), 7.0f);

    // The same values under the same name record nothing.
    processor.undoManager.clearUndoHistory();
    ASSERT_TRUE (platform.loadFactoryPresetByName ("Club Master"));
    EXPECT_FALSE (processor.undoManager.canUndo());
}
