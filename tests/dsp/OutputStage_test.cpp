/*
 * Checks the final output stage of LimiterEngine: the dither generator and level, bypass, unity
 * listening, delta, key listen, a zero mix, and that output does not depend on block size. Most
 * tests go through processed, which prepares a fresh engine each time so no state carries between
 * calls. The last test drives OutputStage directly. It compares outputRun over uneven runs with
 * output plus advance called frame by frame, including the crossfade, fade-in and dither state
 * left behind.
 */
#include "dsp/OutputStage.h"

#include "LimiterStageSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

using namespace stage_test;

namespace
{
constexpr double kRate = 48000.0;

// Audio is taken by value, processed in place by run with the given block sizes and optional key,
// and returned.
Buffers processed (const LimiterSettings& s, Buffers audio, const std::vector<int>& blocks = {512},
                   const Buffers* key = nullptr)
{
    LimiterEngine engine;
    engine.prepare (kRate, s);
    run (engine, audio, s, blocks, key);
    return audio;
}
} // namespace

TEST (OutputStage, DitherGeneratorSequence)
{
    struct Case
    {
        std::uint32_t first, second;
        float noise;
    };
    // Each noise sample takes two generator steps: after nextDitherNoise the state equals
    // nextDitherValue applied twice. The second case starts from the first case's final state.
    const Case cases[] = {{2274908837u, 358294691u, -0.38691f}, {1210119364u, 2176035992u, -0.21160f}};
    std::uint32_t state = 305419896u;
    for (const auto& c : cases)
    {
        const std::uint32_t before = state;
        EXPECT_EQ (nextDitherValue (before), c.first);
        EXPECT_EQ (nextDitherValue (c.first), c.second);
        EXPECT_NEAR (nextDitherNoise (state), c.noise, 1e-5f);
        EXPECT_EQ (state, c.second);
    }
}

TEST (OutputStage, DitherStaysWithinOneStepAndUnderTheCeiling)
{
    LimiterSettings s;
    s.ditherBits = 16;
    // Silence: the output is the dither alone, at most one 16-bit step.
    const Buffers quiet = processed (s, silence (2, 4800));
    EXPECT_GT (peakOf (quiet), 0.0f);
    // One 16-bit step is 2^-15, about 3.05e-5.
    EXPECT_LE (peakOf (quiet), std::ldexp (1.0f, -15));
    // Loud programme: the dithered output still never exceeds the ceiling.
    s.gainDb = 18.0f;
    // The bound is -1 dBFS, about 0.891, even with +18 dB of gain.
    EXPECT_LE (peakOf (processed (s, programme ("music", kRate, 0.2))), dbToGain (-1.0f));
}

TEST (OutputStage, BypassIsTheDelayedInputBitForBit)
{
    LimiterSettings s;
    s.bypass = true;
    s.gainDb = 12.0f;
    s.ditherBits = 16;
    s.delta = true;
    s.colourType = 2;
    s.colour = 7.0f;
    const Buffers input = programme ("noise", kRate, 0.1);
    // Every other option is switched on, so exact equality shows that none of gain, dither, delta
    // or colour reaches the bypassed path; samples before the latency must be zero.
    const Buffers out = processed (s, input);
    const auto latency = static_cast<size_t> (LimiterEngine::latencyFor (kRate, 1));
    for (size_t c = 0; c < 2; ++c)
        for (size_t i = 0; i < out[c].size(); ++i)
            ASSERT_EQ (out[c][i], i >= latency ? input[c][i - latency] : 0.0f);
}

TEST (OutputStage, UnityListensAtInputLevel)
{
    // The processed output divided by the drive level: gain +6 dB halves it, input -6 dB doubles it.
    struct Case
    {
        float inputDb, gainDb;
    };
    for (const auto& c : {Case{0.0f, 6.0f}, Case{-6.0f, 0.0f}})
    {
        SCOPED_TRACE (c.gainDb);
        LimiterSettings s;
        s.inputDb = c.inputDb;
        s.gainDb = c.gainDb;
        const Buffers input = programme ("music", kRate, 0.1);
        const Buffers normal = processed (s, input);
        s.unity = true;
        const Buffers unity = processed (s, input);
        // For the first case drive is 1 × 10^(6/20) ≈ 1.995; ASSERT_EQ requires the unity output
        // to equal this float division bit for bit.
        const float drive = dbToGain (c.inputDb) * dbToGain (c.gainDb);
        for (size_t i = 0; i < normal[0].size(); ++i)
            ASSERT_EQ (unity[0][i], normal[0][i] / drive);
    }
}

TEST (OutputStage, DeltaIsWhatTheLimiterRemoves)
{
    // A quiet signal that nothing limits: silence, apart from filter ripple.
    LimiterSettings s;
    s.delta = true;
    Buffers quiet = silence (2, static_cast<int> (kRate * 0.2));
    for (size_t i = 0; i < quiet[0].size(); ++i)
        quiet[0][i] = quiet[1][i] =
            0.05f * static_cast<float> (std::sin (0.13 * i) + 0.5 * std::sin (0.9 * i));
    // The signal peaks at no more than 0.075, so the bound of 7.5e-5 sits 60 dB below it.
    EXPECT_LT (peakOf (processed (s, quiet), 2000), 0.075f * 0.001f);

    // Heavy limiting: the removed peaks, never louder than 1 dB under the ceiling.
    s.gainDb = 24.0f;
    const Buffers loud = processed (s, programme ("drums", kRate, 0.2));
    EXPECT_GT (peakOf (loud), 0.1f);
    // 10^-0.05 is a further -1 dB, so the bound is about 0.891 × 0.891 ≈ 0.794, roughly -2 dBFS.
    EXPECT_LE (peakOf (loud), dbToGain (-1.0f) * std::pow (10.0f, -0.05f));
}

TEST (OutputStage, KeyListenNeedsAKey)
{
    const Buffers input = programme ("music", kRate, 0.1);
    LimiterSettings s;
    const Buffers reference = processed (s, input);
    s.keyListen = true;
    EXPECT_EQ (processed (s, input), reference); // no external key: nothing changes

    // With a key connected the output is the key, delayed by the latency.
    s.extKey = true;
    const Buffers key = programme ("noise", kRate, 0.1, 11);
    const Buffers listened = processed (s, input, {512}, &key);
    const auto latency = static_cast<size_t> (LimiterEngine::latencyFor (kRate, 1));
    // Only channel 1 is compared, from the latency onward.
    for (size_t i = latency; i < listened[0].size(); ++i)
        ASSERT_EQ (listened[1][i], key[1][i - latency]);
}

TEST (OutputStage, MixZeroIsLimitedByTheTruePeakStagesOnly)
{
    LimiterSettings s;
    s.mix = 0.0f;
    s.gainDb = 12.0f;
    s.infra = false;
    const Buffers input = programme ("music", kRate, 0.2);
    const Buffers out = processed (s, input);
    EXPECT_LE (peakOf (out), dbToGain (-1.0f));
    // Quiet stretches pass with the drive level only: no clipper, no compressor in the path.
    LimiterSettings quiet = s;
    Buffers soft = input;
    // Scaling by 0.02 is about -34 dB; below, these samples must come out as input × 10^(12/20) ≈
    // 3.98, delayed by the latency, within 1e-6.
    for (auto& ch : soft)
        for (auto& v : ch)
            v *= 0.02f;
    const Buffers softOut = processed (quiet, soft);
    const auto latency = static_cast<size_t> (LimiterEngine::latencyFor (kRate, 1));
    for (size_t i = latency; i < softOut[0].size(); ++i)
        ASSERT_NEAR (softOut[0][i], soft[0][i - latency] * dbToGain (12.0f), 1e-6f);
}

TEST (OutputStage, BlockSizesDoNotChangeTheOutput)
{
    // Every stage on: lift, punch, tube colour, mid/side, key, dither, delta; random block sizes give
    // bit-identical output.
    LimiterSettings s;
    s.gainDb = 9.0f;
    s.lift = 6.0f;
    s.punch = 5.0f;
    s.colourType = 2;
    s.colour = 5.0f;
    s.midSide = true;
    s.extKey = true;
    s.ditherBits = 24;
    s.delta = true;
    s.style = 2;
    const Buffers input = programme ("music", kRate, 0.3);
    const Buffers key = programme ("drums", kRate, 0.3, 5);
    const Buffers whole = processed (s, input, {static_cast<int> (input[0].size())}, &key);
    // A fixed seed keeps the 400 random block sizes of 1 to 700 frames the same on every run.
    std::mt19937 rng (9);
    std::uniform_int_distribution<int> size (1, 700);
    std::vector<int> blocks (400);
    for (auto& b : blocks)
        b = size (rng);
    // Buffers are compared with ==, so the two outputs must match exactly.
    EXPECT_EQ (processed (s, input, blocks, &key), whole);
}

// The run-wise output gives the same values, crossfade positions and dither state as output and
// advance frame by frame, through bypass and delta crossfades, the fade-in, dither, unity and key
// listen, with runs of 64 and of odd lengths.
TEST (OutputStage, RunMatchesFrameByFrame)
{
    // Each case sets which crossfades and options are active and where the fade-in starts: 0
    // begins it, 0.3 is part way, and 1.0 is used for the settled cases.
    struct Case
    {
        const char* name;
        bool bypass, delta, unity, keyListen;
        int ditherBits;
        float fadeIn;
    };
    const Case cases[] = {
        {"at rest", false, false, false, false, 0, 1.0f},
        {"bypass rising", true, false, false, false, 0, 1.0f},
        {"delta rising", false, true, false, false, 0, 1.0f},
        {"fade-in", false, false, false, false, 0, 0.0f},
        {"dither", false, false, false, false, 16, 1.0f},
        {"unity", false, false, true, false, 0, 1.0f},
        {"key listen", false, false, false, true, 0, 1.0f},
        {"everything", true, true, true, false, 24, 0.3f},
    };
    std::mt19937 rng (17);
    std::uniform_real_distribution<float> dist (-1.5f, 1.5f);
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        LimiterSettings s;
        s.gainDb = 4.0f;
        s.unity = c.unity;
        s.keyListen = c.keyListen;
        s.ditherBits = c.ditherBits;
        LimiterEngine frameWise, runWise;
        for (LimiterEngine* e : {&frameWise, &runWise})
        {
            e->prepare (kRate, s);
            // bypass and delta are set after prepare, so the fades begin from their prepared
            // values and must move during the run, which the case names call rising.
            e->settings.bypass = c.bypass;
            e->settings.delta = c.delta;
            e->fadeIn = c.fadeIn;
        }
        // One stage, built from frameWise, serves both engines, so any difference must come from
        // the run-wise path.
        const OutputStage stage = OutputStage::forBlock (frameWise, true, std::pow (10.0f, -0.05f));

        constexpr int length = 3000;
        // Values span ±1.5, beyond full scale.
        std::vector<float> signals[4][2]; // limited, dry, deltaRef, key per channel
        for (auto& signal : signals)
            for (auto& channel : signal)
            {
                channel.resize (length);
                for (auto& v : channel)
                    v = dist (rng);
            }
        signals[0][1][5] = std::numeric_limits<float>::quiet_NaN(); // never reaches the output
        std::vector<float> drive (length), inverseDrive (length), ceiling (length);
        for (int j = 0; j < length; ++j)
        {
            // Drive swings between 0.5 and 1.5; inverseDrive is 1 / max(1, drive), so a drive of
            // 1.5 gives about 0.667 and a drive of 0.5 gives 1.
            drive[static_cast<size_t> (j)] = 1.0f + 0.5f * std::sin (0.01f * static_cast<float> (j));
            inverseDrive[static_cast<size_t> (j)] = 1.0f / std::max (1.0f, drive[static_cast<size_t> (j)]);
            // The ceiling falls linearly from 0.9 towards 0.8 across the signal.
            ceiling[static_cast<size_t> (j)] = 0.9f - 0.1f * static_cast<float> (j) / length;
        }

        std::vector<float> expected[2] = {std::vector<float> (length), std::vector<float> (length)};
        for (size_t j = 0; j < length; ++j)
        {
            for (size_t ch = 0; ch < 2; ++ch)
                expected[ch][j] =
                    stage.output (frameWise, signals[0][ch][j], signals[1][ch][j], signals[2][ch][j],
                                  signals[3][ch][j], drive[j], inverseDrive[j], ceiling[j]);
            // advance runs once per frame, after both channels, so both channels of a frame see
            // the same fade and dither state.
            OutputStage::advance (frameWise);
        }

        std::vector<float> actual[2] = {std::vector<float> (length), std::vector<float> (length)};
        // Run lengths cycle through these six, with the last cut to what is left, so runs start at
        // many offsets and the 1 and 5 runs test very short runs.
        const int runs[] = {64, 1, 37, 64, 200, 5};
        size_t next = 0;
        for (int at = 0; at < length;)
        {
            const int n = std::min (runs[next++ % std::size (runs)], length - at);
            OutputStage::RunInputs in;
            for (size_t ch = 0; ch < 2; ++ch)
            {
                in.limited[ch] = signals[0][ch].data() + at;
                in.dry[ch] = signals[1][ch].data() + at;
                in.deltaRef[ch] = signals[2][ch].data() + at;
                in.keyListen[ch] = signals[3][ch].data() + at;
                in.out[ch] = actual[ch].data() + at;
            }
            in.driveLevel = drive.data() + at;
            in.inverseDriveLevel = inverseDrive.data() + at;
            in.ceiling = ceiling.data() + at;
            stage.outputRun<2> (runWise, in, n);
            at += n;
        }

        for (size_t ch = 0; ch < 2; ++ch)
            ASSERT_EQ (std::memcmp (actual[ch].data(), expected[ch].data(), length * sizeof (float)), 0);
        // Channel 1 frame 5 held a NaN in the limited input; the output there must still be finite
        // in every case.
        EXPECT_TRUE (std::isfinite (actual[1][5]));
        // After the last frame, both engines must have left their fades, fade-in and dither state
        // at the same values.
        EXPECT_EQ (runWise.bypassFade, frameWise.bypassFade);
        EXPECT_EQ (runWise.deltaFade, frameWise.deltaFade);
        EXPECT_EQ (runWise.fadeIn, frameWise.fadeIn);
        EXPECT_EQ (runWise.ditherState, frameWise.ditherState);
    }
}
