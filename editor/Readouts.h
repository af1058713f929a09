#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

// The panel's number texts and the small helpers of its meter animation and screen.
namespace skarvel::ui
{
// Moves current towards target as a first-order lag of time constant tau seconds over dt seconds.
float approachValue (float current, float target, double dt, double tau);

// 20 log10 x for x above 0.000001, else -120.
float gainToDecibels (float x);

// One decimal; the minus sign U+2212 for values below zero and "+" (with showPlus) for values above
// zero; a value whose text rounds to 0.0 shows "0.0" without a sign. "—" (U+2014) for a value that
// is not a finite number.
juce::String formatDecibels (float x, bool showPlus);

// A loudness in LUFS: formatDecibels without a plus above -70, else "—" (no value yet).
juce::String formatLoudness (float x);

// The text shown where a readout has no value: U+2014.
juce::String noValueText();

// An envelope mirrored about the baseline through the points (x, level in half-heights): along the
// upper edges left to right, back along the lower edges, closed. Empty for fewer than two points.
juce::Path makeHistoryPath (const std::vector<juce::Point<float>>& points, float baseline, float halfHeight);
} // namespace skarvel::ui
