/*
 * Runs four kinds of conflicting user preset operations, from two threads and from a helper
 * process, using three shared steps per round: prepare rebuilds the user folder, side runs one
 * party's call and returns its report as text, and check asserts the outcome for both reports. The
 * helper is this same test binary, run as DISABLED_Run, with its mode, count and barrier folder
 * taken from environment variables. In race modes it meets the parent at a barrier, waits for a go
 * file for each round and hands its result back through a file that is moved into place. Other
 * modes make it save until it is killed, or delete one preset so the trash checks can look where
 * it went.
 */
#include "processor/PresetFiles.h"
#include "processor/PresetLists.h"
#include "services/AtomicFiles.h"
#include "services/SettingsHelperProcess.h"
#include "services/SettingsTestFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

// Preset file operations racing each other from two threads and from two processes: every preset
// that a call reported as saved exists with its content, and no call reports success for a change
// that is not on disk. A save killed at any point leaves the old or the new preset and nothing else
// in the listing. Deleted presets go to the desktop's trash, or are deleted where there is none.
namespace presets = skarvel::presets;

namespace
{
// The gtest name the helper process is started with; the DISABLED_ prefix keeps gtest from running
// it in a normal run.
constexpr const char* presetHelperName = "PresetHelperProcess.DISABLED_Run";

enum class Race
{
    renameOntoOneName, // A to B and C to B
    saveOneName,       // two saves of N without overwrite
    renameAgainstSave, // A to B against a save of B without overwrite
    describeAgainstRename
};

// These names also serve as the helper's mode strings, so they must match the lookup in
// DISABLED_Run.
const char* nameOf (Race race)
{
    switch (race)
    {
    case Race::renameOntoOneName:
        return "renameOntoOneName";
    case Race::saveOneName:
        return "saveOneName";
    case Race::renameAgainstSave:
        return "renameAgainstSave";
    case Race::describeAgainstRename:
        return "describeAgainstRename";
    }
    return "";
}

// Returns saveUserPreset's result code as a number string; 0 means saved, and in saveOneName
// exactly one side reports 0 and the other 1.
juce::String save (const juce::String& name, double gain, bool overwrite,
                   const juce::String& description = {})
{
    presets::Preset p;
    p.name = name;
    p.values.set ("gain", gain);
    p.meta.description = description;
    juce::String finalName;
    return juce::String (presets::saveUserPreset (p, overwrite, finalName));
}

// -1 marks a preset that cannot be read, and no gain used in these races has that value.
double gainOf (const juce::String& name)
{
    const auto p = presets::readPresetFile (presets::userPresetFileFor (name));
    return p.has_value() ? (double) p->values["gain"] : -1.0;
}

// The names, without extension, of the user preset files; checks compare them with exact arrays,
// so a leftover copy fails them.
juce::StringArray listing()
{
    juce::StringArray names;
    for (const auto& f : presets::listUserPresetFiles())
        names.add (f.getFileNameWithoutExtension());
    return names;
}

// Empties the user folder, then creates A with gain 1 for every race except saveOneName, and also
// C with gain 3 for renameOntoOneName. A failed assertion here leaves only this function, and the
// callers' HasFatalFailure check then stops the loop.
void prepare (Race race)
{
    const auto folder = presets::getUserPresetsFolder();
    folder.deleteRecursively();
    ASSERT_TRUE (folder.createDirectory());
    if (race == Race::saveOneName)
        return;
    ASSERT_EQ (save ("A", 1.0, true), "0");
    if (race == Race::renameOntoOneName)
        ASSERT_EQ (save ("C", 3.0, true), "0");
}

// The two sides of a race; each returns what its call reported.
juce::String side (Race race, int which)
{
    switch (race)
    {
    case Race::renameOntoOneName:
        // Rename reports the new name on success and an empty string on failure, as check expects.
        return presets::renameUserPreset (which == 0 ? "A" : "C", "B");
    case Race::saveOneName:
        return save ("N", which == 0 ? 1.0 : 2.0, false);
    case Race::renameAgainstSave:
        return which == 0 ? presets::renameUserPreset ("A", "B") : save ("B", 2.0, false);
    case Race::describeAgainstRename:
        if (which == 0)
        {
            presets::PresetMeta meta;
            meta.description = "described";
            // rewritePresetTags reports a bool, which is turned into 1 or 0 to fit the string
            // result.
            return presets::rewritePresetTags ("A", meta) ? "1" : "0";
        }
        return presets::renameUserPreset ("A", "B");
    }
    return {};
}

// What must hold after both sides returned.
void check (Race race, const juce::String& one, const juce::String& two, int round)
{
    // The trace adds the race, the round and both results to every failure below.
    SCOPED_TRACE (juce::String (nameOf (race)) + " round " + juce::String (round) + ": " + one + " / " + two);
    const auto names = listing();
    switch (race)
    {
    case Race::renameOntoOneName:
    {
        // Comparing the two booleans with NE passes only when exactly one side reports B.
        ASSERT_NE (one == "B", two == "B"); // exactly one rename succeeds
        // B holds the winner's gain, A's 1 if side 0 won and C's 3 otherwise, and the losing
        // preset stays under its old name; e.g. if side 0 wins, the listing is B and C.
        EXPECT_EQ (gainOf ("B"), one == "B" ? 1.0 : 3.0);
        const auto loser = one == "B" ? "C" : "A";
        EXPECT_EQ (gainOf (loser), one == "B" ? 3.0 : 1.0);
        EXPECT_EQ (names, juce::StringArray ({one == "B" ? "B" : "A", one == "B" ? "C" : "B"}));
        break;
    }
    case Race::saveOneName:
        ASSERT_TRUE ((one == "0" && two == "1") || (one == "1" && two == "0"));
        // N holds the gain of the save that reported 0: 1 from side 0 or 2 from side 1.
        EXPECT_EQ (gainOf ("N"), one == "0" ? 1.0 : 2.0);
        EXPECT_EQ (names, juce::StringArray ({"N"}));
        break;
    case Race::renameAgainstSave:
        // Either the rename wins and the save then reports 1, or the save wins, the rename reports
        // empty and A is left as it was.
        ASSERT_NE (one == "B", two == "0"); // exactly one of them
        if (one == "B")
        {
            EXPECT_EQ (two, "1");
            EXPECT_EQ (gainOf ("B"), 1.0);
            EXPECT_EQ (names, juce::StringArray ({"B"}));
        }
        else
        {
            EXPECT_EQ (one, "");
            EXPECT_EQ (gainOf ("B"), 2.0);
            EXPECT_EQ (gainOf ("A"), 1.0);
            EXPECT_EQ (names, juce::StringArray ({"A", "B"}));
        }
        break;
    case Race::describeAgainstRename:
    {
        // The tag rewrite may or may not succeed; the description is checked only when it reported
        // 1.
        ASSERT_EQ (two, "B");                         // nothing stands in the rename's way
        EXPECT_EQ (names, juce::StringArray ({"B"})); // no copy left behind
        const auto b = presets::readPresetFile (presets::userPresetFileFor ("B"));
        ASSERT_TRUE (b.has_value());
        EXPECT_EQ ((double) b->values["gain"], 1.0);
        if (one == "1")
            EXPECT_EQ (b->meta.description, "described");
        break;
    }
    }
}

constexpr Race allRaces[] = {Race::renameOntoOneName, Race::saveOneName, Race::renameAgainstSave,
                             Race::describeAgainstRename};

// Waits for a file, spinning, so that both sides start as close together as possible.
bool spinUntilExists (const juce::File& f, int timeoutMs = 20000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (!f.exists())
    {
        // Returns false once the timeout passes (20000 ms by default), so a side that never comes
        // fails the round instead of hanging it.
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        // Yielding lets the other side run while this one spins.
        std::this_thread::yield();
    }
    return true;
}

juce::File barrierOf (const torvel_test::SettingsTestFolder& settings)
{
    return settings.scratch().getChildFile ("barrier");
}
} // namespace

// The second process: runs one side of each round of a race, or saves without end until killed,
// or deletes a preset so that the test can see where it went.
TEST (PresetHelperProcess, DISABLED_Run)
{
    const auto mode = juce::SystemStats::getEnvironmentVariable (torvel_test::helperModeVariable, {});
    // An empty mode means gtest was asked to run this test directly rather than as a helper.
    if (mode.isEmpty())
        GTEST_SKIP() << "runs only as the second process of a preset test";
    const juce::File barrier (
        juce::SystemStats::getEnvironmentVariable (torvel_test::helperFolderVariable, {}));
    const int count =
        juce::SystemStats::getEnvironmentVariable (torvel_test::helperCountVariable, "0").getIntValue();

    if (mode == "trash")
    {
        // Trash mode needs no barrier: it saves Gone, stars it, deletes it and checks that both
        // the file and the favourite are gone; the parent then looks for where the file went.
        ASSERT_EQ (save ("Gone", 1.0, true), "0");
        presets::setFavouritePresets ({"U:Gone"});
        EXPECT_TRUE (presets::deleteUserPreset ("Gone"));
        EXPECT_FALSE (presets::userPresetFileFor ("Gone").exists());
        EXPECT_TRUE (presets::getFavouritePresets().isEmpty());
        return;
    }

    ASSERT_TRUE (torvel_test::HelperProcess::meetAtBarrier (barrier));
    if (mode == "savekill")
    {
        // Large enough that a kill often lands inside a write.
        const auto description = juce::String::repeatedString ("0123456789", 30000);
        // Never returns; the parent ends the process with killNow. The gains alternate between 2
        // and 1, so the check can tell each finished write apart from the first value of 1.
        for (int i = 0;; ++i)
            save ("Victim", i % 2 == 0 ? 2.0 : 1.0, true, description);
    }

    for (const auto race : allRaces)
    {
        if (mode != nameOf (race))
            continue;
        for (int round = 0; round < count; ++round)
        {
            // Waits for the parent's go file for this round before running side 1.
            ASSERT_TRUE (spinUntilExists (barrier.getChildFile ("go-" + juce::String (round))));
            const auto result = side (race, 1);
            // The result goes to a partial file that is then moved to result-N, so the parent,
            // which waits for result-N to exist, never reads half a file; the trailing | lets an
            // empty result be told apart from a file that is not there.
            const auto partial = barrier.getChildFile ("result.partial");
            ASSERT_TRUE (partial.replaceWithText (result + "|"));
            ASSERT_TRUE (partial.moveFileTo (barrier.getChildFile ("result-" + juce::String (round))));
        }
        return;
    }
    // Reached only when no race has this mode.
    FAIL() << "unknown helper mode " << mode;
}

// Named for the concurrency tests, which the test command also runs under ThreadSanitizer.
TEST (PresetConcurrency, RacesFromTwoThreads)
{
    torvel_test::SettingsTestFolder settings;
    constexpr int rounds = 40;
    for (const auto race : allRaces)
        for (int round = 0; round < rounds; ++round)
        {
            prepare (race);
            // Both threads decrement the counter and then spin until it reaches zero, so the two
            // calls start as close together as the scheduler allows.
            std::atomic<int> waiting{2};
            juce::String results[2];
            auto run = [&] (int which)
            {
                --waiting;
                while (waiting.load() > 0)
                    std::this_thread::yield();
                results[which] = side (race, which);
            };
            // Side 1 runs on a new thread and side 0 on this one.
            std::thread other (run, 1);
            run (0);
            other.join();
            check (race, results[0], results[1], round);
            // A fatal failure in prepare or check ends the whole test, not just that round.
            if (::testing::Test::HasFatalFailure())
                return;
        }
}

TEST (PresetRaces, TwoProcesses)
{
    torvel_test::SettingsTestFolder settings;
    constexpr int rounds = 25;
    for (const auto race : allRaces)
    {
        const auto barrier = barrierOf (settings);
        // The barrier folder is cleared for each race, so the go and result files from the
        // previous race are not seen.
        barrier.deleteRecursively();
        torvel_test::HelperProcess helper (nameOf (race), rounds, barrier, presetHelperName);
        ASSERT_TRUE (helper.startTogether());
        for (int round = 0; round < rounds; ++round)
        {
            prepare (race);
            // The go file releases the helper's side for this round, and this process runs its own
            // side at once.
            ASSERT_TRUE (barrier.getChildFile ("go-" + juce::String (round)).create().wasOk());
            const auto mine = side (race, 0);
            const auto resultFile = barrier.getChildFile ("result-" + juce::String (round));
            ASSERT_TRUE (spinUntilExists (resultFile)) << nameOf (race) << " round " << round;
            // Cuts at the last | to get the helper's result back, an empty result included.
            const auto theirs = resultFile.loadFileAsString().upToLastOccurrenceOf ("|", false, false);
            check (race, mine, theirs, round);
            if (::testing::Test::HasFatalFailure())
                return;
        }
        juce::String output;
        // The helper must exit cleanly after its rounds; its output is shown when it does not.
        ASSERT_TRUE (helper.finish (output)) << output;
    }
}

TEST (PresetRaces, ASaveKilledAtAnyPointLeavesTheOldOrTheNewPreset)
{
    torvel_test::SettingsTestFolder settings;
    // Victim starts with gain 1, and the helper writes 2 or 1, so any readable Victim must hold
    // one of these two.
    ASSERT_EQ (save ("Victim", 1.0, true), "0");
    const auto folder = presets::getUserPresetsFolder();
    // A fixed seed makes the kill times the same from run to run.
    juce::Random random (20261214);
    int leftovers = 0;
    constexpr int kills = 15;
    for (int round = 0; round < kills; ++round)
    {
        const auto barrier = barrierOf (settings).getChildFile (juce::String (round));
        torvel_test::HelperProcess helper ("savekill", 0, barrier, presetHelperName);
        ASSERT_TRUE (helper.startTogether());
        // The kill comes between 5 and 64 ms after the start.
        juce::Thread::sleep (5 + random.nextInt (60));
        helper.killNow();
        juce::Thread::sleep (20); // the killed process's lock and files are let go

        EXPECT_EQ (listing(), juce::StringArray ({"Victim"})) << round;
        const auto gain = gainOf ("Victim");
        EXPECT_TRUE (gain == 1.0 || gain == 2.0) << round << ": " << gain;
        // Partial files left by a killed write are counted rather than treated as failures; they
        // may stay until the next write.
        for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "*"))
            leftovers += vesk::files::isPartialFileName (f.getFileName()) ? 1 : 0;
    }

    // What a killed write left is cleared by the next write in the folder.
    ASSERT_EQ (save ("Next", 4.0, false), "0");
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "*"))
        EXPECT_TRUE (f.getFileName() == "Victim.torvel" || f.getFileName() == "Next.torvel")
            << f.getFileName();
    // The count is recorded as a test property only.
    RecordProperty ("leftoverPartialFiles", leftovers);
}

TEST (PresetTrash, DeletedPresetsGoToTheTrashOrAreDeletedWhereThereIsNone)
{
    struct Case
    {
        // The case label used in failure messages.
        const char* name;
        std::function<std::optional<juce::String> (const torvel_test::SettingsTestFolder&)> dataHome;
        // Each case gives how the data home is set and where the trash has to be, or an empty File
        // when none can be used.
        std::function<juce::File (const torvel_test::SettingsTestFolder&)> trash; // invalid: none
    };
    // Three cases: XDG_DATA_HOME set, so the trash is under it; unset, so the trash is under the
    // home's .local/share; or set beneath the blocker file, so no trash folder can be made and the
    // preset is simply deleted.
    const Case cases[] = {
        {"XDG_DATA_HOME", [] (const auto& s) { return s.scratch().getChildFile ("data").getFullPathName(); },
         [] (const auto& s) { return s.scratch().getChildFile ("data/Trash"); }},
        {"home", [] (const auto&) { return std::optional<juce::String>(); },
         [] (const auto& s) { return s.home().getChildFile (".local/share/Trash"); }},
        {"no trash",
         [] (const auto& s) { return s.scratch().getChildFile ("blocker/data").getFullPathName(); },
         [] (const auto&) { return juce::File(); }},
    };
    for (const auto& c : cases)
    {
        torvel_test::SettingsTestFolder settings;
        // blocker is a plain file, so no folder path beneath it can be created.
        ASSERT_TRUE (settings.scratch().getChildFile ("blocker").replaceWithText ("a file in the way"));
        const auto dataHome = c.dataHome (settings);
        // The variables are set only around starting the helper so that it inherits them, and
        // cleared again right after for this process.
        setenv ("TORVEL_TRASH_FROM_ENVIRONMENT", "1", 1);
        if (dataHome)
            setenv ("XDG_DATA_HOME", dataHome->toRawUTF8(), 1);
        else
            unsetenv ("XDG_DATA_HOME");
        torvel_test::HelperProcess helper ("trash", 0, barrierOf (settings), presetHelperName);
        unsetenv ("TORVEL_TRASH_FROM_ENVIRONMENT");
        unsetenv ("XDG_DATA_HOME");
        juce::String output;
        ASSERT_TRUE (helper.finish (output)) << c.name << "\n" << output;

        const auto original = presets::userPresetFileFor ("Gone");
        EXPECT_FALSE (original.exists()) << c.name;
        const auto trash = c.trash (settings);
        // An empty path marks the no-trash case, in which nothing may appear at either trash
        // location.
        if (trash.getFullPathName().isEmpty())
        {
            EXPECT_FALSE (settings.scratch().getChildFile ("data").exists()) << c.name;
            EXPECT_FALSE (settings.home().getChildFile (".local/share/Trash").exists()) << c.name;
            continue;
        }
        // The file with the record the desktop needs to put it back.
        EXPECT_TRUE (trash.getChildFile ("files/Gone.torvel").existsAsFile()) << c.name;
        const auto info = trash.getChildFile ("info/Gone.torvel.trashinfo").loadFileAsString();
        EXPECT_TRUE (info.contains ("[Trash Info]")) << c.name;
        EXPECT_TRUE (info.contains ("Path=")) << c.name;
        // The Path line must name the preset's place in the Presets folder, so the desktop can put
        // it back there.
        EXPECT_TRUE (info.contains ("Presets/Gone.torvel")) << c.name;
    }
}
