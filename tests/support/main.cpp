#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include "support/X11Errors.h"

// The test runner's main thread is JUCE's message thread, as in a host.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    torvel_test::ignoreX11Errors(); // tests open windows on a bare virtual display, as a host would
    return RUN_ALL_TESTS();
}
