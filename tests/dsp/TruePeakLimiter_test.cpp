#include "dsp/TruePeakLimiter.h"

#include "LimiterStageSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

using namespace stage_test;

namespace
{
constexpr double kRate = 48000.0;

// A stage prepared as the engine's first stage in HQ at 48 kHz.
TruePeakLimiter makeStage (int lookahead = 72, int hold = 576)
{
    TruePeakLimiter stage;
    const auto design = designKaiserLowpass (8, 32, 0.0625, 4.5);
    stage.allocate (lookahead + 576, 400, design, design);
    stage.releaseCoefficient = msToCoefficient (40.0, kRate);
    stage.prepare (lookahead, hold, true);
    return stage;
}

// Runs stereo frames through a stage; returns the output and the smallest gain per frame.
Buffers runStage (TruePeakLimiter& stage, const Buffers& input, float ceiling, float link, bool truePeak,
                  std::vector<float>* gains = nullptr)
{
    Buffers out = silence (2, static_cast<int> (input[0].size()));
    for (size_t i = 0; i < input[0].size(); ++i)
    {
        const float in[2] = {input[0][i], input[1][i]};
        float o[2];
        const float g = stage.process (in, o, 2, ceiling, link, truePeak);
        if (gains != nullptr)
            gains->push_back (g);
        out[0][i] = o[0];
        out[1][i] = o[1];
    }
    return out;
}
} // namespace

TEST (TruePeakLimiter, StageDelays)
{
    struct Case
    {
        int highQuality, stage1Delay, stage2Delay;
    };
    for (const auto& c : {Case{1, 87, 27}, Case{0, 39, 27}})
    {
        LimiterSettings s;
        s.highQuality = c.highQuality;
        LimiterEngine engine;
        engine.prepare (kRate, s);
        EXPECT_EQ (engine.stage1.getDelaySamples(), c.stage1Delay);
        EXPECT_EQ (engine.stage2.getDelaySamples(), c.stage2Delay);
        EXPECT_EQ (engine.stage1.highQuality, c.highQuality == 1);

        // An impulse under the ceiling comes out of each stage after that delay, unchanged.
        for (TruePeakLimiter* stage : {&engine.stage1, &engine.stage2})
        {
            Buffers input = silence (2, 200);
            input[0][10] = 0.5f;
            const Buffers out = runStage (*stage, input, 1.0f, 1.0f, true);
            EXPECT_EQ (out[0][10 + static_cast<size_t> (stage->getDelaySamples())], 0.5f);
        }
    }
}

TEST (TruePeakLimiter, SamplePeaksOnlyWithTruePeakOff)
{
    const float ceiling = dbToGain (-1.0f);
    TruePeakLimiter stage = makeStage();
    Buffers square = silence (2, 4800);
    for (size_t i = 0; i < square[0].size(); ++i)
        square[0][i] = square[1][i] = (i / 24) % 2 == 0 ? 1.0f : -1.0f;
    const Buffers out = runStage (stage, square, ceiling, 1.0f, false);
    EXPECT_LE (peakOf (out), ceiling);
    EXPECT_GT (peakOf (out), ceiling * 0.99f);
}

TEST (TruePeakLimiter, QuarterRateSineIsReducedByItsTruePeak)
{
    // Samples at 0.707, true peak 1.0: no sample exceeds the ceiling, yet the gain falls to about
    // ceiling / 1.0.
    const float ceiling = dbToGain (-1.0f);
    Buffers input = silence (2, 4800);
    for (size_t i = 0; i < input[0].size(); ++i)
        input[0][i] = input[1][i] = static_cast<float> (std::sin (std::numbers::pi * (0.5 * i + 0.25)));
    for (const bool truePeak : {false, true})
    {
        TruePeakLimiter stage = makeStage();
        std::vector<float> gains;
        runStage (stage, input, ceiling, 1.0f, truePeak, &gains);
        if (truePeak)
            EXPECT_NEAR (gains.back(), ceiling, 0.01f * ceiling);
        else
            EXPECT_EQ (gains.back(), 1.0f);
    }
}

TEST (TruePeakLimiter, ReturnsExactlyOneWhileNothingIsLimited)
{
    TruePeakLimiter stage = makeStage();
    Buffers input = programme ("music", kRate, 0.1);
    for (auto& ch : input)
        for (auto& v : ch)
            v *= 0.5f;
    std::vector<float> gains;
    const Buffers out = runStage (stage, input, 1.0f, 1.0f, true, &gains);
    for (const float g : gains)
        ASSERT_EQ (g, 1.0f);
    // The audio is only delayed.
    for (size_t i = 87; i < out[0].size(); ++i)
        ASSERT_EQ (out[0][i], input[0][i - 87]);
}

TEST (TruePeakLimiter, LinkDecidesWhetherAPeakReducesBothChannels)
{
    const float ceiling = dbToGain (-1.0f);
    Buffers input = silence (2, 2000);
    for (size_t i = 0; i < input[0].size(); ++i)
    {
        input[0][i] = 0.3f * static_cast<float> (std::sin (0.05 * i));
        input[1][i] = 0.3f * static_cast<float> (std::sin (0.07 * i));
    }
    input[0][500] = 2.0f;
    for (const float link : {0.0f, 1.0f})
    {
        SCOPED_TRACE (link);
        TruePeakLimiter stage = makeStage();
        const Buffers out = runStage (stage, input, ceiling, link, true);
        const size_t at = 500 + 87;
        EXPECT_LE (std::fabs (out[0][at]), ceiling);
        const float rightGain = out[1][at] / input[1][500];
        if (link == 1.0f)
            EXPECT_NEAR (rightGain, out[0][at] / 2.0f, 0.01f);
        else
            EXPECT_FLOAT_EQ (rightGain, 1.0f);
    }
}

TEST (TruePeakLimiter, ReleasesWithItsTimeConstantAfterTheHold)
{
    // One frame at twice the ceiling: the gain stays down for lookahead + hold, then recovers with
    // the 40 ms release (after one time constant 63 % of the way back).
    const float ceiling = 0.5f;
    TruePeakLimiter stage = makeStage();
    Buffers input = silence (2, 20000);
    input[0][100] = 1.0f;
    std::vector<float> gains;
    runStage (stage, input, ceiling, 1.0f, false, &gains);
    const size_t detected = 100 + 16;
    EXPECT_NEAR (gains[detected + 72 + 576 - 1], 0.5f, 1e-4f);
    const size_t released = detected + 72 + 576 + 1920 + 72;
    EXPECT_NEAR (gains[released], 1.0f - 0.5f * std::exp (-1.0f), 0.02f);
}

TEST (TruePeakLimiter, HighBandTermCoversContentUnderNyquist)
{
    // A tone at 0.48 of the rate: the interpolator alone under-reads its peaks; with the high-band
    // term the stage output's true peak stays under the ceiling.
    const float ceiling = dbToGain (-1.0f);
    Buffers input = silence (2, 9600);
    for (size_t i = 0; i < 9000; ++i)
        input[0][i] = input[1][i] = static_cast<float> (std::cos (2.0 * std::numbers::pi * 0.48 * i + 0.3));
    for (const float scale : {0.0f, TruePeakLimiter::kHighBandScale})
    {
        SCOPED_TRACE (scale);
        TruePeakLimiter stage = makeStage();
        stage.highBandScale = scale;
        const Buffers out = runStage (stage, input, ceiling, 1.0f, true);
        if (scale > 0.0f)
            EXPECT_LE (referenceTruePeak (out), ceiling);
        else
            EXPECT_GT (referenceTruePeak (out), ceiling);
    }
}

TEST (TruePeakLimiter, BandTermsCostBrightTonesLittleExtraReduction)
{
    // Steady tones at 0 dBFS, limited to -1 dBTP by one stage at 48 kHz: the band terms (the
    // envelope of the band under Nyquist and the weak upper band) add no reduction below 11 kHz
    // and, between 13 and 20 kHz, no more than these measured bounds (0.17 to 0.35 dB).
    const float ceiling = dbToGain (-1.0f);
    struct Case
    {
        double hz;
        double maxExtraDb;
    };
    const Case cases[] = {{1000.0, 0.01},  {8000.0, 0.01},  {11000.0, 0.05}, {13000.0, 0.21},
                          {15000.0, 0.38}, {17000.0, 0.38}, {19000.0, 0.31}, {20000.0, 0.20}};
    for (const auto& c : cases)
    {
        Buffers input = silence (2, 24000);
        for (size_t i = 0; i < input[0].size(); ++i)
            input[0][i] = input[1][i] =
                static_cast<float> (std::sin (2.0 * std::numbers::pi * c.hz / kRate * i));

        // The gain the stage settles at, over the last 200 ms.
        const auto steadyGain = [&] (float highScale, float upperScale)
        {
            TruePeakLimiter stage = makeStage();
            stage.highBandScale = highScale;
            stage.upperBandScale = upperScale;
            std::vector<float> gains;
            runStage (stage, input, ceiling, 1.0f, true, &gains);
            return *std::min_element (gains.end() - 9600, gains.end());
        };
        const float without = steadyGain (0.0f, 0.0f);
        const float with = steadyGain (TruePeakLimiter::kHighBandScale, TruePeakLimiter::kUpperBandScale);
        const double extraDb = 20.0 * std::log10 (static_cast<double> (without) / with);
        EXPECT_LE (extraDb, c.maxExtraDb) << c.hz;
        EXPECT_GE (extraDb, -0.01) << c.hz;
    }
}

namespace
{
// Bright noise with a tone at a quarter of the rate, hot enough to be limited all the time.
Buffers hotNoise (int frames)
{
    Buffers input = silence (2, frames);
    unsigned seed = 7;
    for (size_t i = 0; i < input[0].size(); ++i)
        for (auto& ch : input)
        {
            seed = seed * 1664525u + 1013904223u;
            ch[i] = 1.6f * (static_cast<float> (seed >> 8) / 16777216.0f - 0.5f) +
                    0.5f * static_cast<float> (std::sin (0.25 * std::numbers::pi * i + 0.8));
        }
    return input;
}

// The stage's output for runs of uneven length.
Buffers runInRuns (TruePeakLimiter& stage, const Buffers& input, float ceiling)
{
    Buffers out = silence (2, static_cast<int> (input[0].size()));
    const std::vector<float> ceilingRun (TruePeakLimiter::kMaxBlock, ceiling);
    for (size_t start = 0, run = 1; start < input[0].size(); start += run, run = run % 64 + 13)
    {
        const int n = static_cast<int> (std::min (run, input[0].size() - start));
        const float* in[2] = {input[0].data() + start, input[1].data() + start};
        float* o[2] = {out[0].data() + start, out[1].data() + start};
        stage.processBlock (in, o, 2, n, ceilingRun.data(), 1.0f, true);
    }
    return out;
}

// Both outputs agree up to rounding, and the stage limited most of the time.
void expectSameLimiting (const Buffers& input, const Buffers& a, const Buffers& b)
{
    int limited = 0;
    for (int c = 0; c < 2; ++c)
        for (size_t i = 0; i < input[0].size(); ++i)
        {
            ASSERT_NEAR (a[c][i], b[c][i], 2e-5f) << "frame " << i;
            limited += std::fabs (b[c][i]) < std::fabs (input[c][i > 87 ? i - 87 : 0]) * 0.99f;
        }
    EXPECT_GT (limited, 1000); // the signal was limited, so the detectors were exercised
}
} // namespace

TEST (TruePeakLimiter, DetectorKernelsAgree)
{
    // The portable detector and the one for this processor's vector unit differ only by rounding;
    // both are fed in runs of uneven length, which must not matter either.
    const Buffers input = hotNoise (6000);
    Buffers outputs[2];
    for (const bool wide : {false, true})
    {
        PolyphaseInterpolator::allowWideKernels = wide;
        TruePeakLimiter stage = makeStage();
        PolyphaseInterpolator::allowWideKernels = true;
        outputs[wide ? 1 : 0] = runInRuns (stage, input, dbToGain (-1.0f));
    }
    expectSameLimiting (input, outputs[0], outputs[1]);
}

TEST (TruePeakLimiter, FoldedDetectorMatchesDirectSums)
{
    // The symmetric designs are folded about their centres; the direct sums over all taps give the
    // same gains up to rounding.
    const Buffers input = hotNoise (6000);
    TruePeakLimiter folded = makeStage();
    EXPECT_TRUE (folded.foldable[0] && folded.foldable[1]);
    TruePeakLimiter direct = makeStage();
    direct.foldable = {false, false};
    const float ceiling = dbToGain (-1.0f);
    expectSameLimiting (input, runInRuns (folded, input, ceiling), runInRuns (direct, input, ceiling));

    // A design that is not symmetric is not folded.
    TruePeakLimiter skewed;
    auto design = designKaiserLowpass (8, 32, 0.0625, 4.5);
    design[3] *= 1.01;
    skewed.allocate (100, 400, design, design);
    EXPECT_FALSE (skewed.foldable[0] || skewed.foldable[1]);
}
