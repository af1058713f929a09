#include "dsp/SwitchFader.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

// One faded change after another on a stereo 512-sample stream at 48 kHz: fade-out, silence
// until the change is applied, hold, fade-in; "x_realtime" is seconds of audio per second of work.
void fadedChanges (benchmark::State& state)
{
    SwitchFader fader;
    std::vector<float> left (kBlock, 0.5f), right (kBlock, 0.5f);
    float* channels[] = {left.data(), right.data()};
    std::int64_t samples = 0;
    int block = 0;
    for (auto _ : state)
    {
        if (block % 8 == 0)
            fader.requestedId.fetch_add (1);
        if (block % 8 == 2)
            fader.appliedId.store (fader.requestedId.load());
        fader.process (channels, 2, kBlock, kRate, 20.0);
        benchmark::DoNotOptimize (left.data());
        samples += kBlock;
        ++block;
    }
    state.counters["x_realtime"] =
        benchmark::Counter (static_cast<double> (samples) / kRate, benchmark::Counter::kIsRate);
}

// The open fader: the usual case, which touches no sample.
void openFader (benchmark::State& state)
{
    SwitchFader fader;
    std::vector<float> left (kBlock, 0.5f), right (kBlock, 0.5f);
    float* channels[] = {left.data(), right.data()};
    std::int64_t samples = 0;
    for (auto _ : state)
    {
        fader.process (channels, 2, kBlock, kRate, 20.0);
        benchmark::DoNotOptimize (left.data());
        samples += kBlock;
    }
    state.counters["x_realtime"] =
        benchmark::Counter (static_cast<double> (samples) / kRate, benchmark::Counter::kIsRate);
}
} // namespace

BENCHMARK (fadedChanges);
BENCHMARK (openFader);
