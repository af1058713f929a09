#include "dsp/LimiterEngine.h"

#include <benchmark/benchmark.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <random>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kSeconds = 10;
constexpr int kBlock = 512;

// Ten seconds of stereo noise at 48 kHz through the engine in 512-sample blocks, the settings
// handed over before every block as the processor does. The "x_realtime" counter is the seconds
// of audio processed per second of processing: the cost as a multiple of real time.
void runEngine (benchmark::State& state, int highQuality)
{
    const int length = static_cast<int> (kRate) * kSeconds;
    std::mt19937 rng (1);
    std::uniform_real_distribution<float> dist (-0.7f, 0.7f);
    std::vector<float> source[2];
    for (auto& ch : source)
    {
        ch.resize (static_cast<size_t> (length));
        for (auto& v : ch)
            v = dist (rng);
    }

    LimiterSettings settings;
    settings.highQuality = highQuality;
    settings.gainDb = 6.0f;
    LimiterEngine engine;
    engine.prepare (kRate, settings);
    std::vector<float> work[2] = {source[0], source[1]};

    // The processor runs every block with denormals flushed; so does the benchmark.
    const juce::ScopedNoDenormals noDenormals;
    for (auto _ : state)
    {
        state.PauseTiming();
        work[0] = source[0];
        work[1] = source[1];
        state.ResumeTiming();
        for (int pos = 0; pos < length; pos += kBlock)
        {
            const int n = std::min (kBlock, length - pos);
            float* ptrs[2] = {work[0].data() + pos, work[1].data() + pos};
            engine.setParameters (settings);
            engine.process (ptrs, 2, nullptr, 0, n);
        }
        benchmark::DoNotOptimize (work[0].data());
        benchmark::ClobberMemory();
    }
    state.counters["x_realtime"] =
        benchmark::Counter (static_cast<double> (kSeconds), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_LimiterEngineHQ (benchmark::State& state)
{
    runEngine (state, 1);
}
void BM_LimiterEngineLIVE (benchmark::State& state)
{
    runEngine (state, 0);
}
} // namespace

BENCHMARK (BM_LimiterEngineHQ)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_LimiterEngineLIVE)->Unit (benchmark::kMillisecond)->UseRealTime();
