#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

// Last: Xlib's macros would clash with the headers above.
#include "support/X11Errors.h"

// The test runner's main thread is JUCE's message thread, as in a host. X errors are ignored as a
// host ignores them, whichever test opens the process's first window.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    torvel_test::ignoreX11Errors();
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
