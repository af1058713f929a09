#include "dsp/LoudnessMeter.h"
#include "dsp/PeakMeter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kSeconds = 10;
constexpr int kBlock = 512;

std::vector<std::vector<float>> stereoNoise()
{
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
    std::vector<std::vector<float>> source (2, std::vector<float> (static_cast<size_t> (kRate) * kSeconds));
    for (auto& ch : source)
        for (auto& v : ch)
            v = dist (rng);
    return source;
}

// The "x_realtime" counter is the seconds of audio measured per second of processing.
void setRealTimeCounter (benchmark::State& state)
{
    state.counters["x_realtime"] =
        benchmark::Counter (static_cast<double> (state.iterations()) * kSeconds, benchmark::Counter::kIsRate);
}

// Ten seconds of stereo noise at 48 kHz through one loudness meter in 512-sample blocks.
void loudnessMeter (benchmark::State& state)
{
    const auto source = stereoNoise();
    LoudnessMeter meter;
    meter.prepare (kRate);
    for (auto _ : state)
    {
        for (size_t pos = 0; pos < source[0].size(); pos += kBlock)
        {
            const float* ch[] = {source[0].data() + pos, source[1].data() + pos};
            meter.process (ch, 2, static_cast<int> (std::min<size_t> (kBlock, source[0].size() - pos)));
        }
        benchmark::DoNotOptimize (meter.momentary);
    }
    setRealTimeCounter (state);
}

// The readouts the processor takes every 250 ms (input and output integrated loudness, output
// loudness range) from meters whose histograms hold five minutes of noise swept over 40 dB.
void loudnessReadouts (benchmark::State& state)
{
    LoudnessMeter meter;
    meter.prepare (kRate);
    std::mt19937 rng (5);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
    std::vector<float> left (kBlock), right (kBlock);
    const auto total = static_cast<size_t> (kRate) * 300;
    for (size_t pos = 0; pos < total; pos += kBlock)
    {
        const double phase = static_cast<double> (pos) / kRate;
        const auto gain =
            static_cast<float> (std::pow (10.0, (-40.0 + 20.0 * (1.0 + std::sin (phase * 0.37))) / 20.0));
        for (int i = 0; i < kBlock; ++i)
        {
            left[static_cast<size_t> (i)] = gain * dist (rng);
            right[static_cast<size_t> (i)] = gain * dist (rng);
        }
        const float* ch[] = {left.data(), right.data()};
        meter.process (ch, 2, kBlock);
    }
    for (auto _ : state)
    {
        benchmark::DoNotOptimize (meter.getIntegratedLoudness());
        benchmark::DoNotOptimize (meter.getIntegratedLoudness());
        benchmark::DoNotOptimize (meter.getLoudnessRange());
    }
}

// The same audio through the peak meter's input and output side (sample peaks, 4x true peak,
// width and history), as the processor runs it every block.
void peakMeter (benchmark::State& state)
{
    const auto source = stereoNoise();
    auto meter = std::make_unique<PeakMeter>();
    meter->prepare (kRate);
    for (auto _ : state)
    {
        for (size_t pos = 0; pos < source[0].size(); pos += kBlock)
        {
            const float* ch[] = {source[0].data() + pos, source[1].data() + pos};
            const int n = static_cast<int> (std::min<size_t> (kBlock, source[0].size() - pos));
            meter->processInput (ch, 2, n);
            meter->processOutput (ch, 2, n, -1.0f);
        }
        benchmark::DoNotOptimize (meter->truePeakHold.load());
    }
    setRealTimeCounter (state);
}
} // namespace

BENCHMARK (loudnessMeter)->Unit (benchmark::kMillisecond);
BENCHMARK (loudnessReadouts)->Unit (benchmark::kMicrosecond);
BENCHMARK (peakMeter)->Unit (benchmark::kMillisecond);
