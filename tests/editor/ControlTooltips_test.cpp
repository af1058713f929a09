/*
 * Checks the editor's tooltip lookup: known keys map to fixed texts joined by " · ", any other key
 * gives an empty string, and every parameter and the six panel keys need an upper-case label and
 * an explanation.
 */
#include "editor/ControlTooltips.h"
#include "processor/ParameterLayout.h"

#include <gtest/gtest.h>

using skarvel::ui::controlTooltip;

TEST (ControlTooltips, ExactKeysOnly)
{
    EXPECT_EQ (controlTooltip ("gain"),
               juce::String::fromUTF8 (
                   "GAIN \xc2\xb7 how hard TORVEL is driven: more loudness, the ceiling never moves"));
    EXPECT_EQ (controlTooltip ("quality"),
               juce::String::fromUTF8 (
                   "LATENCY \xc2\xb7 LIVE: low latency for tracking. HQ: full quality for mastering"));
    EXPECT_EQ (controlTooltip ("redo"), juce::String::fromUTF8 ("REDO \xc2\xb7 do it again"));
    // Matching is exact, so a change of case, a trailing space or the empty key all give an empty
    // tooltip.
    for (const auto* unknown : {"Gain", "GAIN", "gain ", "", "nothing", "snap0"})
        EXPECT_EQ (controlTooltip (unknown), "") << unknown;
    EXPECT_EQ (skarvel::ui::tooltipText ("A", "b"), juce::String::fromUTF8 ("A \xc2\xb7 b"));
}

// Every parameter and the six panel keys have a help text of the form "LABEL · explanation".
TEST (ControlTooltips, EveryControlHasItsText)
{
    juce::StringArray keys{"learn", "match", "reference", "snapshot", "undo", "redo"};
    for (const auto& parameter : skarvel::parameterIds())
        keys.add (parameter);
    // The six panel keys plus 32 parameters, so adding or removing a parameter changes this count.
    ASSERT_EQ (keys.size(), 38);
    const auto separator = juce::String::fromUTF8 (" \xc2\xb7 ");
    for (const auto& key : keys)
    {
        const auto text = controlTooltip (key);
        const auto label = text.upToFirstOccurrenceOf (separator, false, false);
        EXPECT_TRUE (text.contains (separator)) << key;
        EXPECT_FALSE (label.isEmpty()) << key;
        EXPECT_EQ (label, label.toUpperCase()) << key;
        // Needing more than five characters after the separator rules out an empty or stub
        // explanation.
        EXPECT_GT (text.fromFirstOccurrenceOf (separator, false, false).length(), 5) << key;
    }
}
