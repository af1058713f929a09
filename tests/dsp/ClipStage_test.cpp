/*
 * Tests the limiter's clip stage: the two-filter infrasonic response, the knee curve clipSample,
 * the tape and tube colour curves, and whole-stage behaviour through a prepared LimiterEngine.
 * runClipStage drives ClipStage::process one base-rate frame at a time, ticking the engine's clip
 * threshold ramp before each frame so every frame sees the ramp's current value. sine builds the
 * test signals at 48 kHz. Each behaviour test prepares its own engine with chosen settings, and
 * WidthGuard prepares again between its two halves so filter and envelope state from the first
 * signal does not carry into the second.
 */
#include "dsp/ClipStage.h"

#include "LimiterStageSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using namespace stage_test;

namespace
{
constexpr double kRate = 48000.0;

// Runs a mono or stereo signal through the clip stage of a prepared engine and returns the
// stage's base-rate output per channel.
Buffers runClipStage (LimiterEngine& engine, const Buffers& input)
{
    // The stage is taken once for the whole signal, as for one long block, so settings changed on
    // the engine after this line do not reach it.
    const ClipStage stage = ClipStage::forBlock (engine);
    Buffers out = silence (static_cast<int> (input.size()), static_cast<int> (input[0].size()));
    for (size_t i = 0; i < input[0].size(); ++i)
    {
        // The ramp advances one step per base-rate frame, before the frame that uses it.
        engine.clipThresholdRamp.tick();
        ClipStage::Frame frame;
        // The channel count is a template argument, so mono and stereo take separate calls; only
        // frame.clipped is read back.
        if (input.size() == 2)
        {
            const float x[2] = {input[0][i], input[1][i]};
            stage.process<2> (engine.channels.data(), x, x, 1.0f, engine.clipThresholdRamp.current, frame);
            out[0][i] = frame.clipped[0];
            out[1][i] = frame.clipped[1];
        }
        else
        {
            const float x[1] = {input[0][i]};
            stage.process<1> (engine.channels.data(), x, x, 1.0f, engine.clipThresholdRamp.current, frame);
            out[0][i] = frame.clipped[0];
        }
    }
    return out;
}

Buffers sine (int channels, double frequency, float amplitude, double seconds)
{
    // The length truncates, so 0.05 s gives 2400 frames and 0.2 s gives 9600.
    Buffers b = silence (channels, static_cast<int> (kRate * seconds));
    for (auto& ch : b)
        for (size_t i = 0; i < ch.size(); ++i)
            ch[i] =
                amplitude * static_cast<float> (std::sin (2.0 * std::numbers::pi * frequency * i / kRate));
    return b;
}
} // namespace

TEST (ClipStage, InfraFilterResponse)
{
    struct Case
    {
        double frequency;
        double attenuationDb;
        double tolerance;
    };
    // Attenuation grows steeply below the corner: about 3 dB at 22 Hz, but 27.4 dB at 10 Hz and
    // 51.5 dB at 5 Hz, while 1 kHz passes within 0.005 dB.
    const Case cases[] = {
        {5.0, 51.5, 0.2}, {10.0, 27.4, 0.2}, {22.0, 3.0, 0.05}, {44.0, 0.02, 0.02}, {1000.0, 0.0, 0.005}};
    LimiterEngine engine;
    engine.prepare (kRate, LimiterSettings{});
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.frequency);
        // Copies of the engine's filters, reset, so each frequency starts from rest and the engine
        // itself is left untouched.
        Biquad a = engine.channels[0].infraStage1, b = engine.channels[0].infraStage2;
        a.reset();
        b.reset();
        // Power ratio over the last two seconds (whole periods of every test frequency).
        const int length = static_cast<int> (kRate * 4.0);
        double in = 0.0, out = 0.0;
        for (int i = 0; i < length; ++i)
        {
            const double x = std::sin (2.0 * std::numbers::pi * c.frequency * i / kRate);
            const double y = b.process (a.process (static_cast<float> (x)));
            // Measuring only the second half leaves the filters' settling transient out of the
            // ratio.
            if (i >= length / 2)
            {
                in += x * x;
                out += y * y;
            }
        }
        // Ten times log10 of the power ratio, negated, gives the attenuation as a positive dB
        // figure.
        EXPECT_NEAR (-10.0 * std::log10 (out / in), c.attenuationDb, c.tolerance);
    }
}

TEST (ClipStage, ClipSampleKnee)
{
    struct Case
    {
        float x, lo, hi, expected, tolerance;
    };
    const Case cases[] = {
        {0.4f, 0.5f, 1.0f, 0.4f, 0.0f},                                 // under the knee: unchanged
        {0.75f, 0.5f, 1.0f, 0.5f + 0.5f * std::tanh (0.5f), 1e-6f},     // about 0.731
        {-0.75f, 0.5f, 1.0f, -(0.5f + 0.5f * std::tanh (0.5f)), 1e-6f}, // symmetric
        {10.0f, 0.5f, 1.0f, 1.0f, 1e-6f},                               // approaches hi
        {1.5f, 0.631f, 0.631f, 0.631f, 0.0f},                           // hard knee clamps
        {-1.5f, 0.631f, 0.631f, -0.631f, 0.0f},
        {0.3f, 0.631f, 0.631f, 0.3f, 0.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.x);
        EXPECT_NEAR (clipSample (c.x, c.lo, c.hi), c.expected, c.tolerance);
        EXPECT_LE (std::fabs (clipSample (c.x, c.lo, c.hi)), c.hi);
    }
    // tanh(0.5) is about 0.462, so 0.5 + 0.5 × 0.462 gives about 0.731.
    EXPECT_NEAR (clipSample (0.75f, 0.5f, 1.0f), 0.731f, 0.001f);
    EXPECT_LT (clipSample (10.0f, 0.5f, 1.0f), 1.0f + 1e-7f);
    // With a hard knee a NaN input comes out as NaN and is not clamped to the threshold.
    EXPECT_TRUE (std::isnan (clipSample (std::nanf (""), 0.631f, 0.631f)));
}

TEST (ClipStage, ColourCurves)
{
    EXPECT_NEAR (tapeShape (0.5f), std::tanh (0.75f) / 1.5f, 1e-7f);
    EXPECT_NEAR (tubeShape (0.5f), 0.5f + 0.05f - 0.00625f, 1e-7f);
    // Both half-waves carry the same +0.05 lift, the offset that TubeOffsetIsRemovedByTheDcBlocker
    // expects the DC blocker to take away.
    EXPECT_NEAR (tubeShape (-0.5f), -0.5f + 0.05f + 0.00625f, 1e-7f); // both half-waves lifted
}

TEST (ClipStage, HardKneeAtFullDriveClampsEveryOversampledValue)
{
    LimiterSettings s;
    s.drive = 10.0f;
    s.softKnee = false;
    LimiterEngine engine;
    engine.prepare (kRate, s);
    const float threshold = engine.clipThresholdRamp.current;
    // At drive 10 the threshold is -4 dB, 10^(-4/20), about 0.631.
    EXPECT_NEAR (threshold, std::pow (10.0f, -4.0f / 20.0f), 1e-6f);

    ClipStage stage = ClipStage::forBlock (engine);
    float values[4] = {2.0f, -0.9f, 0.5f, -3.0f};
    // Equal lo and hi make the knee hard: 2.0, -0.9 and -3.0 clamp exactly to ±threshold, while
    // 0.5 lies below it and is unchanged.
    stage.clipAndColour (values, threshold, threshold);
    EXPECT_EQ (values[0], threshold);
    EXPECT_EQ (values[1], -threshold);
    EXPECT_EQ (values[2], 0.5f);
    EXPECT_EQ (values[3], -threshold);
}

TEST (ClipStage, AdaptiveThresholdSparesSustainedMaterialAtLowDrive)
{
    // Defaults: a steady sine with peaks at 2.0 lifts its envelope to 2.38, above the fixed
    // threshold of about 1.496, so it is not clipped. At drive 10 it is clipped towards 0.631.
    for (const float drive : {5.0f, 10.0f})
    {
        LimiterSettings s;
        s.drive = drive;
        LimiterEngine engine;
        engine.prepare (kRate, s);
        const Buffers out = runClipStage (engine, sine (1, 1000.0, 2.0f, 0.2));
        // 0.1 s at 48 kHz is 4800 frames.
        const float peak = peakOf (out, static_cast<size_t> (kRate * 0.1));
        if (drive == 5.0f)
            EXPECT_NEAR (peak, 2.0f, 0.01f);
        else
            EXPECT_NEAR (peak, 0.631f, 0.04f);
    }
}

TEST (ClipStage, WidthGuardClipsBothChannelsByOneFactor)
{
    LimiterSettings s;
    s.drive = 10.0f;
    LimiterEngine engine;
    engine.prepare (kRate, s);

    // Left alone: the silent right channel stays silent.
    Buffers input = sine (2, 997.0, 1.5f, 0.05);
    std::fill (input[1].begin(), input[1].end(), 0.0f);
    Buffers out = runClipStage (engine, input);
    EXPECT_EQ (peakOf ({out[1]}), 0.0f);
    EXPECT_LT (peakOf ({out[0]}), 1.0f);

    // Correlated: the right channel keeps its ratio to the left.
    engine.prepare (kRate, s);
    input = sine (2, 997.0, 1.5f, 0.05);
    for (auto& v : input[1])
        v *= 0.5f;
    out = runClipStage (engine, input);
    for (size_t i = 100; i < out[0].size(); ++i)
        ASSERT_NEAR (out[1][i], 0.5f * out[0][i], 1e-5f);
}

TEST (ClipStage, TubeOffsetIsRemovedByTheDcBlocker)
{
    LimiterSettings s;
    s.colourType = 2;
    s.colour = 10.0f;
    LimiterEngine engine;
    engine.prepare (kRate, s);
    // Colour 10 with the tube type maps to an amount of 0.6.
    EXPECT_NEAR (engine.colourAmount, 0.6f, 1e-6f);
    const Buffers out = runClipStage (engine, sine (1, 100.0, 0.9f, 0.5));
    // The tube curve's even term produces an offset in the first moments; 100 ms later it is gone.
    auto meanOver = [&] (double from, double to)
    {
        double sum = 0.0;
        const auto a = static_cast<size_t> (from * kRate), b = static_cast<size_t> (to * kRate);
        for (size_t i = a; i < b; ++i)
            sum += out[0][i];
        return sum / static_cast<double> (b - a);
    };
    // The first 20 ms (960 frames) still carries the offset; the window from 0.4 to 0.5 s (4800
    // frames) must be near zero.
    EXPECT_GT (std::fabs (meanOver (0.0, 0.02)), 0.01);
    EXPECT_LT (std::fabs (meanOver (0.4, 0.5)), 0.002);
}

TEST (ClipStage, ColourNeedsAnAmount)
{
    LimiterSettings s;
    s.colourType = 1;
    s.colour = 0.0f;
    LimiterEngine engine;
    engine.prepare (kRate, s);
    const ClipStage stage = ClipStage::forBlock (engine);
    // A colour type alone is not enough: at an amount of 0 neither curve is switched on.
    EXPECT_FALSE (stage.tapeOn);
    EXPECT_FALSE (stage.tubeOn);
}
