#include "dsp/ReferenceTrackLoader.h"
#include "processor/TorvelProcessor.h"
#include "services/SupportLog.h"
#include "services/SystemInfo.h"

#include <cmath>

// The message thread's side of the automatic gain search, the reference track and the listening
// switches. The audio thread's side (meters, readouts, reference playback) is in
// TorvelProcessor.cpp.

namespace
{
constexpr int kAutoGainPeriodMs = 250;
constexpr double kAutoGainWaitSeconds = 3.0;
constexpr double kAutoGainStepShare = 0.9;
constexpr double kAutoGainLargestStepDb = 6.0;
constexpr double kAutoGainToleranceDb = 0.3;
constexpr int kAutoGainMostMoves = 10;
constexpr double kReferenceSeconds = 600.0;

void setWithGesture (juce::RangedAudioParameter& parameter, float normalised)
{
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost (normalised);
    parameter.endChangeGesture();
}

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
    const double snapped = std::floor (clamped * 2.0 + 0.5) / 2.0;
    setWithGesture (*targetParameter, targetParameter->convertTo0to1 (static_cast<float> (snapped)));
    startAutoGain();
    return true;
}

juce::String TorvelProcessor::loadReference (const juce::File& file)
{
    juce::String error;
    auto track = loadReferenceTrack (file, preparedRate.load(), error, kReferenceSeconds);
    if (track == nullptr)
    {
        const auto failure = error.isNotEmpty() ? error : juce::String (reference_loader::kCannotReadText);
        vesk::support::postLog (
            "Reference not loaded: " + vesk::support::shortenPath (file.getFullPathName()) + ": " + failure);
        return failure;
    }
    referenceFile = file;
    referenceFileTime = file.getLastModificationTime();
    handOverReference (std::move (track));
    // The host may have changed the rate while the file was read.
    if (std::abs (ownedReference->sampleRate - preparedRate.load()) >= 0.5)
        triggerAsyncUpdate();
    return {};
}

void TorvelProcessor::refreshReferenceRate()
{
    const double rate = preparedRate.load();
    if (ownedReference == nullptr || std::abs (ownedReference->sampleRate - rate) < 0.5)
        return;

    // Read the file again when it is unchanged (as good as a fresh load at this rate), else
    // resample the audio held.
    std::unique_ptr<ReferenceTrack> track;
    if (referenceFile.existsAsFile() && referenceFile.getLastModificationTime() == referenceFileTime)
    {
        juce::String error;
        track = loadReferenceTrack (referenceFile, rate, error, kReferenceSeconds);
    }
    if (track == nullptr)
        track = reference_loader::resampled (*ownedReference, rate);
    if (track != nullptr)
        handOverReference (std::move (track));
}

void TorvelProcessor::setSwitchParameter (const juce::String& parameterId, bool on)
{
    auto* parameter = apvts.getParameter (parameterId);
    if (parameter == nullptr || (parameter->getValue() >= 0.5f) == on)
        return;
    setWithGesture (*parameter, on ? 1.0f : 0.0f);
}

void TorvelProcessor::clearAuditionModes()
{
    for (const auto* id : {"delta", "unity", "keyListen"})
        setSwitchParameter (id, false);
    referenceListen = false;
}
