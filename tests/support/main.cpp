#include <juce_events/juce_events.h>

#include <gio/gio.h>

#include <gtest/gtest.h>

#include "support/HelperProcessEnvironment.h"
#include "support/X11Errors.h"

#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>

namespace
{
// Deleted presets go to the desktop's trash through GIO, which takes the home and data folders once
// per process. They are pointed at a folder of this run before anything asks, so that no test ever
// reaches the user's own trash or leaves files in another test's folder. A helper process that
// tests the trash itself (TORVEL_TRASH_FROM_ENVIRONMENT) takes them from the environment instead.
// The second process of a two-process test makes its folder inside that test's scratch folder,
// which the test removes: a helper killed on purpose leaves nothing behind.
juce::File isolateTheTrash()
{
    if (std::getenv ("TORVEL_TRASH_FROM_ENVIRONMENT") != nullptr)
        return {};
    const char* helperFolder = std::getenv (torvel_test::helperFolderVariable);
    const auto base = helperFolder != nullptr ? juce::File (juce::String::fromUTF8 (helperFolder))
                                              : juce::File::getSpecialLocation (juce::File::tempDirectory);
    const auto folder =
        base.getChildFile ("torvel-tests-" + juce::String (juce::Time::currentTimeMillis()) + "-" +
                           juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
    folder.getChildFile ("data").createDirectory();

    auto saved = [] (const char* name) -> std::optional<std::string>
    {
        const char* value = std::getenv (name);
        return value != nullptr ? std::optional<std::string> (value) : std::nullopt;
    };
    const auto home = saved ("HOME");
    const auto data = saved ("XDG_DATA_HOME");
    setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_DATA_HOME", folder.getChildFile ("data").getFullPathName().toRawUTF8(), 1);
    g_get_home_dir();
    g_get_user_data_dir();
    for (const auto& [name, value] : {std::pair{"HOME", home}, std::pair{"XDG_DATA_HOME", data}})
        if (value)
            setenv (name, value->c_str(), 1);
        else
            unsetenv (name);
    return folder;
}
} // namespace

// The test runner's main thread is JUCE's message thread, as in a host; like a host, it takes X
// errors of windows on a bare display as reports, whichever test opens the process's first window.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    torvel_test::ignoreX11Errors();
    // The loopback servers of the network tests write to clients that may hang up first; like a
    // host, the runner takes that as a failed write, not as a signal that ends the process.
    std::signal (SIGPIPE, SIG_IGN);
    const auto trashFolder = isolateTheTrash();
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }
    if (trashFolder.getFullPathName().isNotEmpty())
        trashFolder.deleteRecursively();
    return result;
}
