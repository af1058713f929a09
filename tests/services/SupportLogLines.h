#pragma once

#include "services/SupportLog.h"

#include <juce_core/juce_core.h>

// Lines that the log tests append from two processes at once: "<tag> <index> " and a filling, so
// that each line is long and a missing or torn line is seen.
namespace torvel_test
{
inline juce::String taggedLogText (const juce::String& tag, int index)
{
    return tag + " " + juce::String (index) + " " + juce::String::repeatedString ("x", 220) + " end";
}

inline void appendTaggedLogLines (const juce::String& tag, int count)
{
    for (int i = 0; i < count; ++i)
        vesk::support::appendLog (taggedLogText (tag, i));
}
} // namespace torvel_test
