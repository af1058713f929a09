#include "support/X11Errors.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

// The test runner's main thread is JUCE's message thread, as in a host; like a host, it takes X
// errors of windows on a bare display as reports.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    torvel_test::ignoreX11Errors();
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
