#include "dsp/LimiterEngine.h"

#include <benchmark/benchmark.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kSeconds = 10;
constexpr int kBlock = 512;

// Music-like programme: chords of harmonic tones under a kick, a snare and hats on a 125 ms grid,
// peaking near full scale.
void fillProgramme (std::vector<float> (&source)[2], int length)
{
    std::mt19937 rng (2);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    const double pi = 3.14159265358979323846;
    const int beat = static_cast<int> (kRate * 0.125);
    for (auto& ch : source)
        ch.assign (static_cast<size_t> (length), 0.0f);
    for (int i = 0; i < length; ++i)
    {
        const int b = i / beat;
        const double t = (i % beat) / kRate;
        const float kick =
            b % 4 == 0 ? static_cast<float> (std::sin (2 * pi * 55 * t) * std::exp (-t * 12)) : 0.0f;
        const float snare = b % 4 == 2 ? dist (rng) * static_cast<float> (std::exp (-t * 25)) : 0.0f;
        const float hat = dist (rng) * 0.1f * static_cast<float> (std::exp (-t * 60));
        double tone = 0.0;
        for (const double f0 : {110.0, 164.81, 220.0, 277.18})
            for (int k = 1; k <= 8; ++k)
                tone += std::sin (2 * pi * k * f0 * i / kRate + k) / (k * 4.0);
        source[0][static_cast<size_t> (i)] =
            0.5f * kick + 0.3f * snare + hat + 0.1f * static_cast<float> (tone);
        source[1][static_cast<size_t> (i)] =
            0.5f * kick + 0.25f * snare - hat + 0.09f * static_cast<float> (tone);
    }
}

// Ten seconds of stereo noise (or programme) at 48 kHz through the engine in 512-sample blocks,
// the settings handed over before every block as the processor does. The "x_realtime" counter is
// the seconds of audio processed per second of processing: the cost as a multiple of real time.
void runEngine (benchmark::State& state, int highQuality, bool programme = false)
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
    if (programme)
        fillProgramme (source, length);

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
void BM_LimiterEngineProgrammeHQ (benchmark::State& state)
{
    runEngine (state, 1, true);
}
void BM_LimiterEngineProgrammeLIVE (benchmark::State& state)
{
    runEngine (state, 0, true);
}
} // namespace

BENCHMARK (BM_LimiterEngineHQ)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_LimiterEngineLIVE)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_LimiterEngineProgrammeHQ)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_LimiterEngineProgrammeLIVE)->Unit (benchmark::kMillisecond)->UseRealTime();
