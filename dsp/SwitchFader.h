#pragma once

#include <atomic>
#include <cstdint>

// Mutes the output without clicks while the plug-in's state changes. The message thread raises
// requestedId for every change that needs silence; the fader closes with a 5 ms raised-cosine
// ramp, publishes reachedId once the output is silent, waits until appliedId catches up (at most
// 250 ms of counted silence), holds the silence a little longer and opens again over 10 ms.
// process() runs on the audio thread only; the three ids are the only fields shared with other
// threads.
struct SwitchFader
{
    // Raised by one for each change that needs silence (message thread).
    std::atomic<std::int32_t> requestedId{0};
    // Set to requestedId once the queued changes are applied (message thread).
    std::atomic<std::int32_t> appliedId{0};
    // The requested value for which the output has reached silence (audio thread).
    std::atomic<std::int32_t> reachedId{0};

    // Everything below belongs to the audio thread.
    float gain = 1.0f;                  // ramp position, 1 = open
    std::int32_t latchedId = 0;         // a request the fader stopped waiting for
    std::int64_t silentSamples = 0;     // samples of full silence counted while waiting
    std::int32_t holdSamples = 0;       // silence still to hold before the fade-in
    std::int32_t snapshotRequested = 0; // requestedId as captured at the start of the block
    std::int32_t snapshotApplied = 0;   // appliedId captured at the same moment
    bool snapshotValid = false;         // the snapshot belongs to the current block

    static constexpr double closeMs = 5.0;
    static constexpr double openMs = 10.0;
    static constexpr double waitLimitSeconds = 0.25;

    // Applies the fade in place to the first numChannels channels. A rate of 0 or less is taken
    // as 44100 Hz.
    void process (float* const* channels, int numChannels, int numSamples, double sampleRate,
                  double holdMs) noexcept;

    // Samples of silence held before the fade-in for a hold time at a rate.
    static std::int32_t holdSamplesFor (double holdMs, double sampleRate) noexcept;
};
