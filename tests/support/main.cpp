#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include "support/X11Errors.h"

// The test runner's main thread is JUCE's message thread, as in a host.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    // Like a host, the runner takes X11 errors of windows on a bare display as reports.
    torvel_test::ignoreX11Errors();
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
