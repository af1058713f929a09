/*
 * Checks the limiter engine's density stage piece by piece: the soft-knee gain curve at default
 * settings, the bass-lock detector's loss at low frequencies, stereo linking, lookahead timing,
 * the lift towards a reference level, and keying from a sidechain. Each test prepares a
 * LimiterEngine at 48 kHz. It then either calls the free helpers with the engine's prepared
 * constants, or drives a DensityStage from forBlock one frame at a time through runDensity. State
 * such as channels[0].liftGainDb and mainGainReductionDb lives in the engine, so it carries over
 * from one call to the next.
 */
#include "dsp/DensityStage.h"

#include "LimiterStageSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using namespace stage_test;

namespace
{
constexpr double kRate = 48000.0;

// Runs stereo frames through the density stage of a prepared engine; returns its output.
Buffers runDensity (LimiterEngine& engine, const DensityStage& stage, const Buffers& input,
                    float* minGain = nullptr)
{
    // Starting from a copy gives the output the input's shape; every sample is then overwritten
    // frame by frame.
    Buffers out = input;
    float keyListen[2];
    // The same gain variable goes into every call, so the stage can update it across frames; its
    // value after the last frame is handed back through minGain.
    float gain = 1.0f;
    for (size_t i = 0; i < input[0].size(); ++i)
    {
        float signal[2] = {input[0][i], input[1][i]};
        // The ceiling and threshold are the ramps' current values as prepare left them; the loop
        // never ticks them.
        stage.process<2> (engine, nullptr, static_cast<int> (i), 1.0f, engine.ceilingRamp.current,
                          engine.densityThresholdRamp.current, signal, keyListen, gain);
        out[0][i] = signal[0];
        out[1][i] = signal[1];
    }
    if (minGain != nullptr)
        *minGain = gain;
    return out;
}

// The sine starts at zero phase and is sampled at kRate, so one second of tone is 48000 samples.
std::vector<float> tone (double frequency, float amplitude, int length)
{
    std::vector<float> x (static_cast<size_t> (length));
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = amplitude * static_cast<float> (std::sin (2.0 * std::numbers::pi * frequency * i / kRate));
    return x;
}
} // namespace

TEST (DensityStage, GainReductionAtTheDefaults)
{
    // Threshold -1.5 dB, knee 4 dB, ratio 6.
    LimiterEngine engine;
    engine.prepare (kRate, LimiterSettings{});
    const float threshold = engine.densityThresholdRamp.current;
    EXPECT_FLOAT_EQ (threshold, -1.5f);
    struct Case
    {
        float aboveThresholdDb, reductionDb;
    };
    // With slope 5/6 (ratio 6) and a 4 dB knee, 10 dB over gives −10·5/6 = −8.333. Inside the
    // knee, 1 dB over gives −(5/6)·(1+2)²/(2·4) = −0.9375 and 0 dB gives −0.4167. At 2 dB the
    // curve meets the straight line, −1.6667, and 2 dB or more below gives 0.
    const Case cases[] = {{10.0f, -8.3333f}, {1.0f, -0.8333f * 9.0f / 8.0f},
                          {2.0f, -1.6667f},  {-2.0f, 0.0f},
                          {-10.0f, 0.0f},    {0.0f, -0.4167f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.aboveThresholdDb);
        EXPECT_NEAR (softKneeGain (c.aboveThresholdDb, engine.densityKneeDb, engine.densitySlope),
                     c.reductionDb, 1e-3f);
    }
}

TEST (DensityStage, BassLockWeakensTheDetectorForLowFrequencies)
{
    LimiterEngine engine;
    engine.prepare (kRate, LimiterSettings{});
    struct Case
    {
        double frequency, attenuationDb;
    };
    // The detector signal is x − 0.7·smoothed x, so the most it can lose, at DC, is −20·log10(0.3)
    // ≈ 10.5 dB. At 1 kHz the smoother passes almost nothing, so almost nothing is lost.
    const Case cases[] = {{20.0, 9.4}, {40.0, 7.5}, {120.0, 2.7}, {1000.0, 0.1}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.frequency);
        const auto x = tone (c.frequency, 1.0f, static_cast<int> (kRate));
        float state = 0.0f, peak = 0.0f;
        for (size_t i = 0; i < x.size(); ++i)
        {
            state = smoothTowards (state, x[i], engine.bassLockCoefficient);
            // Only the second half of the second is measured, once the one-pole smoother has
            // settled.
            if (i > x.size() / 2)
                peak = std::max (peak, std::fabs (x[i] - 0.7f * state));
        }
        EXPECT_NEAR (-20.0 * std::log10 (peak), c.attenuationDb, 0.15);
    }
}

TEST (DensityStage, LinkSharesTheDeepestReduction)
{
    // A loud left channel and a quiet right one: with link 1 the right channel is reduced like the
    // left, with link 0 it passes at unity.
    const int length = static_cast<int> (kRate * 0.3);
    // The left tone peaks at +6 dB and the right at about −26 dB, far below the −1.5 dB threshold.
    const Buffers input{tone (500.0, 2.0f, length), tone (700.0, 0.05f, length)};
    for (const float link : {0.0f, 1.0f})
    {
        SCOPED_TRACE (link);
        LimiterSettings s;
        s.bassLock = false;
        LimiterEngine engine;
        engine.prepare (kRate, s);
        const DensityStage stage = DensityStage::forBlock (engine, 2, false, 0, link, 0.0f, 0.0f);
        const Buffers out = runDensity (engine, stage, input);
        // The stage's output lags its input by lookaheadSamples − 1 samples, so the input is read
        // that far back to compare the same waveform.
        const size_t delay = static_cast<size_t> (engine.lookaheadSamples - 1);
        // Only the last 2000 of the 14400 samples are measured, after the reduction has settled.
        const size_t from = static_cast<size_t> (length) - 2000;
        float leftIn = 0, leftOut = 0, rightIn = 0, rightOut = 0;
        for (size_t i = from; i < out[0].size(); ++i)
        {
            leftIn = std::max (leftIn, std::fabs (input[0][i - delay]));
            leftOut = std::max (leftOut, std::fabs (out[0][i]));
            rightIn = std::max (rightIn, std::fabs (input[1][i - delay]));
            rightOut = std::max (rightOut, std::fabs (out[1][i]));
        }
        EXPECT_LT (leftOut / leftIn, 0.5f);
        if (link == 1.0f)
            EXPECT_NEAR (rightOut / rightIn, leftOut / leftIn, 0.02f);
        else
            EXPECT_NEAR (rightOut / rightIn, 1.0f, 1e-3f);
    }
}

TEST (DensityStage, LookaheadHasTheGainDownWhenThePeakPasses)
{
    // A single full-scale sample in silence leaves the main delay (L - 1 samples) exactly when the
    // moving average has taken in L reduced gains.
    LimiterSettings s;
    s.bassLock = false;
    LimiterEngine engine;
    engine.prepare (kRate, s);
    const DensityStage stage = DensityStage::forBlock (engine, 2, false, 0, 1.0f, 0.0f, 0.0f);
    Buffers input = silence (2, 2000);
    // A single full-scale sample at frame 100 is the only non-zero input.
    input[0][100] = 1.0f;
    float minGain = 1.0f;
    const Buffers out = runDensity (engine, stage, input, &minGain);
    // A 0 dB peak is 1.5 dB over the −1.5 dB threshold, so the expected gain is the knee curve at
    // 1.5 dB, converted to linear.
    const float expected =
        decibelsToGain (softKneeGain (0.0f + 1.5f, engine.densityKneeDb, engine.densitySlope));
    const size_t arrival = 100 + static_cast<size_t> (engine.lookaheadSamples - 1);
    EXPECT_NEAR (out[0][arrival], expected, 1e-5f);
    EXPECT_NEAR (minGain, expected, 1e-5f);
    // Silence elsewhere must stay exactly zero whatever gain is applied, so only the arrival frame
    // can differ.
    for (size_t i = 0; i < out[0].size(); ++i)
        if (i != arrival)
            ASSERT_EQ (out[0][i], 0.0f);
}

TEST (DensityStage, LiftRaisesQuietProgrammeTowardsTheReference)
{
    // Programme at -30 dB RMS with the ceiling at -1: the reference is -19 dB, so the lift wants
    // (−19 − (−30)) / 2 = 5.5 dB, within the 6 dB of lift 10.
    LimiterEngine engine;
    engine.prepare (kRate, LimiterSettings{});
    const DensityStage stage = DensityStage::forBlock (engine, 2, false, 0, 1.0f, 0.0f, 6.0f);
    // Multiplying by √2 makes the sine's RMS −30 dB.
    const float amplitude = std::pow (10.0f, -30.0f / 20.0f) * std::sqrt (2.0f);
    // Four seconds gives the lift time to settle before its gain is read.
    const auto x = tone (440.0, amplitude, static_cast<int> (kRate * 4.0));
    for (const float v : x)
    {
        float frame[2] = {v, v};
        stage.lift<2> (engine, engine.ceilingRamp.current, frame);
    }
    EXPECT_NEAR (engine.channels[0].liftGainDb, 5.5f, 0.1f);

    // Near silence (more than 40 dB under the reference) is never lifted.
    const DensityStage quiet = DensityStage::forBlock (engine, 2, false, 0, 1.0f, 0.0f, 6.0f);
    for (int i = 0; i < static_cast<int> (kRate * 4.0); ++i)
    {
        // 1e-5 is −100 dB, well over 40 dB under the −19 dB reference.
        float frame[2] = {1e-5f, 1e-5f};
        quiet.lift<2> (engine, engine.ceilingRamp.current, frame);
    }
    EXPECT_NEAR (engine.channels[0].liftGainDb, 0.0f, 0.01f);
}

TEST (DensityStage, SidechainKeyDrivesTheReduction)
{
    // A loud key compresses a quiet main signal; without the key the signal passes at unity.
    const int length = static_cast<int> (kRate * 0.2);
    const Buffers main{tone (300.0, 0.05f, length), tone (300.0, 0.05f, length)};
    // The key is a single channel at 80 Hz that peaks at +12 dB, while the main signal sits near
    // −26 dB.
    const Buffers key{tone (80.0, 4.0f, length)};
    for (const bool useKey : {false, true})
    {
        SCOPED_TRACE (useKey);
        LimiterSettings s;
        s.extKey = true;
        LimiterEngine engine;
        engine.prepare (kRate, s);
        Buffers audio = main;
        run (engine, audio, s, {256}, useKey ? &key : nullptr);
        // The engine is processed in 256-frame blocks. Reduction deeper than −3 dB must appear
        // exactly when a key buffer is passed.
        EXPECT_EQ (engine.mainGainReductionDb < -3.0f, useKey);
    }
}
