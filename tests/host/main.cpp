#include "support/TemporarySettings.h"
#include "support/X11Errors.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

// The host tests' main thread is JUCE's message thread, as in a real host.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    // The modules under test keep their settings in a temporary folder of their own; like a host,
    // the test host takes X11 protocol errors as reports instead of ending the process.
    const torvel_test::TemporarySettings settings ("torvel-host-tests");
    torvel_test::ignoreX11Errors();
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
