#pragma once

#include "processor/FactoryPresets.h"
#include "processor/PresetLists.h"
#include "services/SettingsStore.h"
#include "support/HelperProcessEnvironment.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

// A second process for the settings tests: the test program starts itself again running only the
// disabled helper test, which reads what to do from the environment. The two processes meet at a
// barrier of files in a scratch folder so that their writes overlap.
namespace torvel_test
{
inline constexpr const char* helperTestName = "SettingsHelperProcess.DISABLED_Run";

// Saves until none of this process's changes is left unsaved: a save fails when it does not get the
// settings lock in time (another process holds it; on a busy machine for long). Gives up after two
// minutes; true when everything is on disk.
inline bool saveUntilWritten()
{
    const auto giveUpAt = juce::Time::getMillisecondCounterHiRes() + 120000.0;
    while (!vesk::settings::save())
    {
        if (juce::Time::getMillisecondCounterHiRes() > giveUpAt)
            return false;
        juce::Thread::sleep (10);
    }
    return true;
}

// Sets keys "<tag>Key<i>" for i from first to count - 1, one by one, then saves what is left
// unsaved. A write that does not get the lock in time fails and keeps its value, which a later write
// takes to the file. Returns how many writes failed.
inline int writeOwnKeys (const juce::String& tag, int count, int first = 0)
{
    int failed = 0;
    for (int i = first; i < count; ++i)
        if (!vesk::settings::setValue (tag + "Key" + juce::String (i), i))
            ++failed;
    EXPECT_TRUE (saveUntilWritten()) << tag;
    return failed;
}

// The key of the list that addListItem changes.
inline constexpr const char* itemListKey = "items";

// Adds item to the comma-separated list "items" through a change of the values on disk, as the
// preset lists are changed; true when it is on disk.
inline bool addListItem (const juce::String& item)
{
    return vesk::settings::modify (
        [item] (juce::PropertiesFile& values)
        {
            auto list = juce::StringArray::fromTokens (values.getValue (itemListKey), ",", {});
            list.add (item);
            values.setValue (itemListKey, list.joinIntoString (","));
        });
}

// Holds the settings lock as another process's write does, for the life of the object.
class SettingsLockHeld
{
public:
    explicit SettingsLockHeld (const juce::File& settings)
    {
        settings.getParentDirectory().createDirectory();
        descriptor = ::open (settings.withFileExtension (".lock").getFullPathName().toRawUTF8(),
                             O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        held = descriptor >= 0 && ::flock (descriptor, LOCK_EX) == 0;
    }
    ~SettingsLockHeld()
    {
        if (descriptor >= 0)
            ::close (descriptor);
    }
    bool isHeld() const { return held; }

private:
    int descriptor = -1;
    bool held = false;
    JUCE_DECLARE_NON_COPYABLE (SettingsLockHeld)
};

// What a write of the settings file killed half-way leaves beside it: a temporary file of the
// write's pattern, named for this process, holding the start of the file. Made while the process
// holds the settings lock, as the write did.
inline juce::File leaveUnfinishedWrite (const juce::File& settings)
{
    const auto partial = settings.getSiblingFile (
        ".partial-" + juce::String::toHexString (static_cast<juce::int64> (::getpid())) + "-1-" +
        juce::String::toHexString (juce::Time::getHighResolutionTicks()) + ".tmp");
    EXPECT_TRUE (partial.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES countId"));
    return partial;
}

// The factory presets that the process with this tag hides: odd indices for "parent", even ones for
// the other.
inline juce::StringArray namesToHide (const juce::String& tag)
{
    juce::StringArray names;
    const auto& bank = skarvel::presets::getFactoryPresets();
    for (size_t i = 1; i < bank.size(); ++i)
        if ((i % 2 == 1) == (tag == "parent"))
            names.add (bank[i].name);
    return names;
}

// Adds favourites "U:<tag>-<i>" the way the browser's star does (read the list, add, set it), hides
// this process's share of the factory presets, loads presets into the recent list, and halfway
// removes the favourite "U:<tag>-old".
inline void changeOwnListEntries (const juce::String& tag, int count)
{
    namespace presets = skarvel::presets;
    const auto hide = namesToHide (tag);
    for (int i = 0; i < count; ++i)
    {
        auto favourites = presets::getFavouritePresets();
        favourites.add ("U:" + tag + "-" + juce::String (i));
        if (i == count / 2)
            favourites.removeString ("U:" + tag + "-old");
        presets::setFavouritePresets (favourites);

        if (i < hide.size())
            presets::setFactoryPresetHidden (hide[i], true);
        presets::addRecentPreset (true, tag + "-" + juce::String (i));
    }
}

// Starts the helper process and lets it go at the same moment as this one.
class HelperProcess
{
public:
    // testName: the disabled test that the helper runs (the settings helper unless given).
    HelperProcess (const juce::String& mode, int count, const juce::File& barrierFolder,
                   const char* testName = helperTestName)
        : barrier (barrierFolder)
    {
        barrier.createDirectory();
        setenv (helperModeVariable, mode.toRawUTF8(), 1);
        setenv (helperFolderVariable, barrier.getFullPathName().toRawUTF8(), 1);
        setenv (helperCountVariable, juce::String (count).toRawUTF8(), 1);
        const auto exe = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
        started = process.start (juce::StringArray{exe.getFullPathName(),
                                                   juce::String ("--gtest_filter=") + testName,
                                                   "--gtest_also_run_disabled_tests"},
                                 juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr);
        unsetenv (helperModeVariable);
        unsetenv (helperFolderVariable);
        unsetenv (helperCountVariable);
    }

    ~HelperProcess()
    {
        if (process.isRunning())
            process.kill();
    }

    // Ends the helper at once, wherever it is (as a crash or a killed host would).
    void killNow() { process.kill(); }

    // Kills the helper and waits until it has ended (and the system has released what it held).
    bool killAndWait()
    {
        process.kill();
        return process.waitForProcessToFinish (60000);
    }

    // Waits until the helper has made the file name in the barrier folder (tellParent).
    bool waitForHelper (const juce::String& name) const { return waitForFile (barrier.getChildFile (name)); }

    // Called in the helper: makes the file name that waitForHelper waits for.
    static bool tellParent (const juce::File& folder, const juce::String& name)
    {
        return folder.getChildFile (name).create().wasOk();
    }

    // Waits until the helper is ready, then lets both processes start.
    bool startTogether()
    {
        if (!started || !waitForFile (barrier.getChildFile ("ready")))
            return false;
        return barrier.getChildFile ("go").create().wasOk();
    }

    // Waits for the helper's end; its output goes into output. True when it passed.
    bool finish (juce::String& output)
    {
        output = process.readAllProcessOutput();
        process.waitForProcessToFinish (60000);
        return !process.isRunning() && process.getExitCode() == 0;
    }

    // Called in the helper: tells the other process it is ready and waits for the start.
    static bool meetAtBarrier (const juce::File& folder)
    {
        return folder.getChildFile ("ready").create().wasOk() && waitForFile (folder.getChildFile ("go"));
    }

private:
    // Waits for the file for up to two minutes: far longer than a process takes to start on a busy
    // machine.
    static bool waitForFile (const juce::File& f)
    {
        const auto giveUpAt = juce::Time::getMillisecondCounterHiRes() + 120000.0;
        while (!f.exists() && juce::Time::getMillisecondCounterHiRes() < giveUpAt)
            juce::Thread::sleep (1);
        return f.exists();
    }

    juce::File barrier;
    juce::ChildProcess process;
    bool started = false;
};
} // namespace torvel_test
