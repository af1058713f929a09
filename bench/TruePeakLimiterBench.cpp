/*
 * Times one TruePeakLimiter stage over one second of stereo noise at 48 kHz, with the true-peak
 * path on (argument 1) or off (argument 0). Each iteration walks the whole second in
 * kMaxBlock-frame calls against a fixed -1 dB ceiling, and the counter turns total time into time
 * per stereo frame.
 */
#include "dsp/FirDesign.h"
#include "dsp/LimiterSettings.h"
#include "dsp/TruePeakLimiter.h"

#include <benchmark/benchmark.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <random>
#include <vector>

namespace
{
// One true-peak stage as the engine's first stage in HQ at 48 kHz, on hot stereo noise in runs of
// 64 frames. "ns_per_frame" is the cost of one stereo frame.
void BM_TruePeakStage (benchmark::State& state)
{
    // The loop below has no tail call, so this must stay a multiple of kMaxBlock.
    constexpr int kFrames = 48000;
    std::mt19937 rng (3);
    // Peaks up to 1.2 sit well above the -1 dB ceiling (about 0.89), so the limiter keeps working.
    std::uniform_real_distribution<float> dist (-1.2f, 1.2f);
    std::vector<float> source[2];
    for (auto& ch : source)
    {
        ch.resize (kFrames);
        for (auto& v : ch)
            v = dist (rng);
    }
    std::vector<float> out[2] = {std::vector<float> (kFrames), std::vector<float> (kFrames)};

    TruePeakLimiter stage;
    const auto design = designKaiserLowpass (8, 32, 0.0625, 4.5);
    // Sized for the same 72 and 576 that prepare gets below; keep them in step.
    stage.allocate (72 + 576, 1000, design, design);
    stage.releaseCoefficient = msToCoefficient (40.0, 48000.0);
    stage.prepare (72, 576, true);
    const bool truePeak = state.range (0) != 0;
    // One ceiling gain per frame of a block.
    std::vector<float> ceilings (TruePeakLimiter::kMaxBlock, dbToGain (-1.0f));

    const juce::ScopedNoDenormals noDenormals;
    for (auto _ : state)
    {
        for (int pos = 0; pos < kFrames; pos += TruePeakLimiter::kMaxBlock)
        {
            const float* in[2] = {source[0].data() + pos, source[1].data() + pos};
            float* o[2] = {out[0].data() + pos, out[1].data() + pos};
            stage.processBlock (in, o, 2, TruePeakLimiter::kMaxBlock, ceilings.data(), 1.0f, truePeak);
        }
        benchmark::DoNotOptimize (out[0].data());
        benchmark::ClobberMemory();
    }
    // Frames per iteration, multiplied by iterations and divided by time, then inverted: seconds
    // per frame.
    state.counters["ns_per_frame"] =
        benchmark::Counter (static_cast<double> (kFrames),
                            benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
} // namespace

BENCHMARK (BM_TruePeakStage)->Arg (1)->Arg (0)->Unit (benchmark::kMicrosecond);
