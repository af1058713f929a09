/*
 * Stateless helpers for the panel's readouts: smoothing, decibel conversion and text, and the
 * mirrored envelope path.
 */
#include "editor/Readouts.h"

#include <algorithm>
#include <cmath>

namespace skarvel::ui
{
float approachValue (float current, float target, double dt, double tau)
{
    // The fraction of the gap covered is 1 - e^(-dt/tau); with dt equal to tau that is about 63%.
    // tau is floored at 0.0001 s, so a zero or negative tau does not divide by zero.
    return current + (target - current) * (float) (1.0 - std::exp (-dt / std::max (tau, 0.0001)));
}

float gainToDecibels (float x)
{
    // 0.5 gives about -6.02; the floor keeps log10 away from zero and negative inputs.
    return x > 0.000001f ? 20.0f * std::log10 (x) : -120.0f;
}

juce::String noValueText()
{
    return juce::String::charToString ((juce::juce_wchar) 0x2014);
}

juce::String formatDecibels (float x, bool showPlus)
{
    if (!std::isfinite (x))
        return noValueText();

    const juce::String magnitude (std::abs (x), 1, false);
    // A value whose text reads 0.0 carries no sign, whichever side of zero it lies.
    if (magnitude.removeCharacters ("0.").isEmpty())
        return magnitude;
    // Every value reaching this point reads at least 0.1, so the sign follows x.
    if (x < -0.049f)
        return juce::String::charToString ((juce::juce_wchar) 0x2212) + magnitude;
    if (showPlus && x > 0.049f)
        return "+" + magnitude;
    return magnitude;
}

juce::String formatLoudness (float x)
{
    return x > -70.0f ? formatDecibels (x, false) : noValueText();
}

juce::Path makeHistoryPath (const std::vector<juce::Point<float>>& points, float baseline, float halfHeight)
{
    juce::Path path;
    if (points.size() < 2)
        return path;

    // Each point adds one segment to each edge; reserving space first avoids regrowth while the
    // path is built.
    path.preallocateSpace ((int) points.size() * 6 + 4);
    path.startNewSubPath (points.front().x, baseline - points.front().y * halfHeight);
    for (size_t i = 1; i < points.size(); ++i)
        path.lineTo (points[i].x, baseline - points[i].y * halfHeight);
    // Walks back from the last point to the first, so the lower edge returns to where the upper
    // edge began before the path closes.
    for (size_t i = points.size(); i-- > 0;)
        path.lineTo (points[i].x, baseline + points[i].y * halfHeight);
    path.closeSubPath();
    return path;
}
} // namespace skarvel::ui
