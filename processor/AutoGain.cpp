/*
 * Moves the gain parameter toward the target loudness in repeated timed moves, and can set the
 * target from the owned reference's integrated loudness first. startAutoGain arms the search and a
 * 250 ms timer. Each tick runs stepAutoGain, which waits for enough fresh measurement, moves gain
 * by part of the remaining gap and requests a meter reset, so the next move judges only the new
 * setting.
 */
#include "processor/TorvelProcessor.h"

#include <cmath>

// The automatic gain search and the matching of the target to the reference, on the message
// thread. The audio thread's side (meters, readouts) is in TorvelProcessor.cpp.

namespace
{
constexpr int kAutoGainPeriodMs = 250;
constexpr double kAutoGainWaitSeconds = 3.0;
// Each move closes 90% of the gap, capped at 6 dB either way; target -14 and measured -20 give a
// 5.4 dB step.
constexpr double kAutoGainStepShare = 0.9;
constexpr double kAutoGainLargestStepDb = 6.0;
constexpr double kAutoGainToleranceDb = 0.3;
// At most 10 moves are applied; the call that counts an 11th stops the search instead.
constexpr int kAutoGainMostMoves = 10;

float plainValue (const juce::RangedAudioParameter& parameter)
{
    return parameter.convertFrom0to1 (parameter.getValue());
}
} // namespace

void TorvelProcessor::startAutoGain()
{
    setSwitchParameter ("unity", false);
    autoGainRunning = true;
    autoGainSteps = 0;
    meterResetRequested = true;
    startTimer (kAutoGainPeriodMs);
}

void TorvelProcessor::stopAutoGain()
{
    autoGainRunning = false;
    stopTimer();
}

void TorvelProcessor::timerCallback()
{
    stepAutoGain();
}

bool TorvelProcessor::stepAutoGain()
{
    if (!autoGainRunning)
        return false;

    // Each move waits for 3 seconds of fresh measurement with an integrated loudness.
    const auto needed = static_cast<juce::int64> (kAutoGainWaitSeconds * preparedRate.load());
    const float measured = readouts.outputIntegrated.load();
    // Returning true keeps the timer running while the reset requested by the previous move is
    // pending or the reading is below -70.
    if (measuredSamples.load() < needed || meterResetRequested.load() || measured < -70.0f)
        return true;

    auto* targetParameter = apvts.getParameter ("target");
    auto* gainParameter = apvts.getParameter ("gain");
    if (targetParameter == nullptr || gainParameter == nullptr)
    {
        stopAutoGain();
        return false;
    }

    const double diff = static_cast<double> (plainValue (*targetParameter)) - measured;
    const float current = plainValue (*gainParameter);
    const auto& range = gainParameter->getNormalisableRange();
    const double step =
        std::clamp (kAutoGainStepShare * diff, -kAutoGainLargestStepDb, kAutoGainLargestStepDb);
    const auto next = static_cast<float> (
        std::clamp (current + step, static_cast<double> (range.start), static_cast<double> (range.end)));
    ++autoGainSteps;

    // next equals current when gain is pinned at a range end, so another move would change
    // nothing.
    if (std::abs (diff) <= kAutoGainToleranceDb || autoGainSteps > kAutoGainMostMoves || next == current)
    {
        stopAutoGain();
        return false;
    }

    setWithGesture (*gainParameter, gainParameter->convertTo0to1 (next));
    meterResetRequested = true;
    return true;
}

bool TorvelProcessor::matchTargetToReference()
{
    auto* targetParameter = apvts.getParameter ("target");
    if (ownedReference == nullptr || targetParameter == nullptr)
        return false;

    // The reference's loudness within the target's range, on its nearest 0.5 step (halves upwards).
    const auto& range = targetParameter->getNormalisableRange();
    const double clamped = std::clamp (ownedReference->integratedLufs, static_cast<double> (range.start),
                                       static_cast<double> (range.end));
    // Halves round upward: -13.3 becomes -13.5 and -13.25 becomes -13.0.
    const double snapped = std::floor (clamped * 2.0 + 0.5) / 2.0;
    setWithGesture (*targetParameter, targetParameter->convertTo0to1 (static_cast<float> (snapped)));
    startAutoGain();
    return true;
}
