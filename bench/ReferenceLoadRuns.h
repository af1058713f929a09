#pragma once

#include "dsp/ReferenceTrackLoader.h"
#include "tests/support/ResidentMemory.h"
#include "tests/support/ThreadCount.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace reference_bench
{
// Loads the file at a 48 kHz host once per iteration. "peak_mb" is the process's peak resident
// memory during the loads, "grown_mb" how far it rose above the resident memory before them (run one
// benchmark per process for figures that earlier ones do not colour); the label says what the load
// came to. "read_mb" is what the loads read of files, per load.
inline void measureLoad (benchmark::State& state, const juce::File& file)
{
    const double before = torvel_test::residentMb();
    torvel_test::resetPeakResident();
    const auto thread = torvel_test::currentThreadId();
    const auto readBefore = torvel_test::bytesReadByThread (thread);
    juce::String outcome;
    for (auto _ : state)
    {
        juce::String error;
        auto track = loadReferenceTrack (file, 48000.0, error, 600.0);
        outcome = track != nullptr
                      ? "loaded " + juce::String (track->audio.getNumSamples() / 48000.0, 2) + " s"
                      : error;
        benchmark::DoNotOptimize (track.get());
    }
    const double peak = torvel_test::peakResidentMb();
    state.counters["peak_mb"] = peak;
    state.counters["grown_mb"] = peak - before;
    state.counters["read_mb"] =
        static_cast<double> (torvel_test::bytesReadByThread (thread) - readBefore) /
        (1048576.0 * static_cast<double> (std::max<benchmark::IterationCount> (1, state.iterations())));
    state.SetLabel (outcome.toStdString());
}

// Loads the file on a thread of its own, asks the load to stop delayMs after it started (as the
// processor's reference job asks when the processor goes) and gives the time in ms from the
// request to the load's return.
inline double stopTimeOfLoad (const juce::File& file, int delayMs)
{
    std::atomic<bool> stop{false};
    std::thread loader (
        [&]
        {
            juce::String error;
            auto track = loadReferenceTrack (file, 48000.0, error, 600.0, {&stop, 600.0});
            benchmark::DoNotOptimize (track.get());
        });
    std::this_thread::sleep_for (std::chrono::milliseconds (delayMs));
    const double asked = juce::Time::getMillisecondCounterHiRes();
    stop = true;
    loader.join();
    return juce::Time::getMillisecondCounterHiRes() - asked;
}
} // namespace reference_bench
