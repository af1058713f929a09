#include "services/SettingsHelperProcess.h"
#include "services/SettingsTestFolder.h"

#include <juce_events/juce_events.h>

// The second process of the settings tests. It runs only when a settings test starts it (with the
// environment telling it what to do); the HOME and XDG_CONFIG_HOME it inherits point at that test's
// temporary folder.
TEST (SettingsHelperProcess, DISABLED_Run)
{
    const auto mode = juce::SystemStats::getEnvironmentVariable (torvel_test::helperModeVariable, {});
    if (mode.isEmpty ())
        GTEST_SKIP () << "runs only as the second process of a settings test";

    const juce::File barrier (
        juce::SystemStats::getEnvironmentVariable (torvel_test::helperFolderVariable, {}));
    const int count =
        juce::SystemStats::getEnvironmentVariable (torvel_test::helperCountVariable, "0").getIntValue ();

    if (mode == "shutdown")
    {
        // The framework's shutdown releases the store; the next use reads the file again.
        ASSERT_TRUE (vesk::settings::setValue ("before", "1"));
        juce::StringPairArray changed (false);
        changed.set ("before", "1");
        changed.set ("fromElsewhere", "2");
        torvel_test::writeSettingsByHand (vesk::settings::settingsFile (), changed);
        EXPECT_EQ (vesk::settings::file ()->getValue ("fromElsewhere", "none"), "none");

        juce::DeletedAtShutdown::deleteAll ();
        EXPECT_EQ (vesk::settings::file ()->getValue ("fromElsewhere", "none"), "2");
        EXPECT_EQ (vesk::settings::file ()->getValue ("before", "none"), "1");
        return;
    }

    ASSERT_TRUE (torvel_test::HelperProcess::meetAtBarrier (barrier));
    if (mode == "keys")
        torvel_test::writeOwnKeys ("child", count);
    else if (mode == "lists")
        torvel_test::changeOwnListEntries ("child", count);
    else
        FAIL () << "unknown helper mode " << mode;
}
