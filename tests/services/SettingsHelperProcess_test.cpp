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
    else if (mode == "additem")
        EXPECT_TRUE (torvel_test::addListItem ("child"));
    else
        FAIL() << "unknown helper mode " << mode;
}
