#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include <X11/Xlib.h>

namespace
{
// Like a host, the test host takes X11 protocol errors as reports instead of ending the process.
int reportOnly (Display*, XErrorEvent*)
{
    return 0;
}

// The modules under test keep their settings in a temporary folder of their own, where update
// checks are switched off: no test reaches the user's files or the network.
struct TemporarySettings
{
    TemporarySettings()
    {
        root.createDirectory();
        const auto config = root.getChildFile ("config");
        const auto file = config.getChildFile ("Vesk DSP/TORVEL/settings.xml");
        file.create();
        file.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                              "  <VALUE name=\"checkForUpdates\" val=\"0\"/>\n"
                              "  <VALUE name=\"quickStartShown\" val=\"1\"/>\n</PROPERTIES>\n");
        root.getChildFile ("home").createDirectory();
        setenv ("HOME", root.getChildFile ("home").getFullPathName().toRawUTF8(), 1);
        setenv ("XDG_CONFIG_HOME", config.getFullPathName().toRawUTF8(), 1);
    }
    ~TemporarySettings() { root.deleteRecursively(); }

    juce::File root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getNonexistentChildFile ("torvel-host-tests", "");
};
} // namespace

// The host tests' main thread is JUCE's message thread, as in a real host.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    const TemporarySettings settings;
    XSetErrorHandler (&reportOnly);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS ();
}
