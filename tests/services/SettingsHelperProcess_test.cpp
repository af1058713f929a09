#include "services/SettingsHelperProcess.h"
#include "services/SettingsTestFolder.h"
#include "services/SupportLogLines.h"

#include <juce_events/juce_events.h>

// The second process of the settings tests. It runs only when a settings test starts it (with the
// environment telling it what to do); the HOME and XDG_CONFIG_HOME it inherits point at that test's
// temporary folder.
TEST (SettingsHelperProcess, DISABLED_Run)
{
    const auto mode = juce::SystemStats::getEnvironmentVariable (torvel_test::helperModeVariable, {});
    if (mode.isEmpty())
        GTEST_SKIP() << "runs only as the second process of a settings test";

    const juce::File barrier (
        juce::SystemStats::getEnvironmentVariable (torvel_test::helperFolderVariable, {}));
    const int count =
        juce::SystemStats::getEnvironmentVariable (torvel_test::helperCountVariable, "0").getIntValue();

    if (mode == "shutdown")
    {
        const auto settings = vesk::settings::settingsFile();
        auto changeElsewhere = [&settings] (const char* value)
        {
            juce::StringPairArray changed (false);
            changed.set ("fromElsewhere", value);
            torvel_test::writeSettingsByHand (settings, changed);
        };
        auto seen = [] { return vesk::settings::file()->getValue ("fromElsewhere", "none"); };

        // Without a message manager the store is made but nothing releases it at shutdown.
        juce::MessageManager::deleteInstance();
        EXPECT_EQ (seen(), "none");
        changeElsewhere ("1");
        juce::DeletedAtShutdown::deleteAll();
        EXPECT_EQ (seen(), "none");

        // Once a message manager exists, the next use registers the releaser and the framework's
        // shutdown releases the store; the next use reads the file again.
        juce::MessageManager::getInstance();
        EXPECT_EQ (seen(), "none");
        changeElsewhere ("2");
        juce::DeletedAtShutdown::deleteAll();
        EXPECT_EQ (seen(), "2");

        // And again after the store was made anew.
        changeElsewhere ("3");
        juce::DeletedAtShutdown::deleteAll();
        EXPECT_EQ (seen(), "3");
        return;
    }

    ASSERT_TRUE (torvel_test::HelperProcess::meetAtBarrier (barrier));
    if (mode == "keys")
        torvel_test::writeOwnKeys ("child", count);
    else if (mode == "lists")
        torvel_test::changeOwnListEntries ("child", count);
    else if (mode == "log")
        torvel_test::appendTaggedLogLines ("child", count);
    else if (mode == "setkey")
        EXPECT_TRUE (vesk::settings::setValue ("sequence", count));
    else if (mode == "setother")
        EXPECT_TRUE (vesk::settings::setValue ("other", count));
    else if (mode == "killedwriter")
    {
        // A writer killed half-way: it holds the settings lock and has begun its temporary file when
        // the parent kills it (it waits for that, up to two minutes, for a file that never comes).
        torvel_test::SettingsLockHeld held (vesk::settings::settingsFile());
        ASSERT_TRUE (held.isHeld());
        torvel_test::leaveUnfinishedWrite (vesk::settings::settingsFile());
        ASSERT_TRUE (torvel_test::HelperProcess::tellParent (barrier, "writing"));
        const auto never = barrier.getChildFile ("never");
        const auto giveUpAt = juce::Time::getMillisecondCounterHiRes() + 120000.0;
        while (!never.exists() && juce::Time::getMillisecondCounterHiRes() < giveUpAt)
            juce::Thread::sleep (5);
        FAIL() << "the parent did not kill this writer";
    }
    else if (mode == "additem")
        EXPECT_TRUE (torvel_test::addListItem ("child"));
    else
        FAIL() << "unknown helper mode " << mode;
}
