#include "dsp/OutputStage.h"

#include "LimiterStageSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

using namespace stage_test;

namespace
{
constexpr double kRate = 48000.0;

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
    EXPECT_LE (peakOf (quiet), std::ldexp (1.0f, -15));
    // Loud programme: the dithered output still never exceeds the ceiling.
    s.gainDb = 18.0f;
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
    EXPECT_LT (peakOf (processed (s, quiet), 2000), 0.075f * 0.001f);

    // Heavy limiting: the removed peaks, never louder than 1 dB under the ceiling.
    s.gainDb = 24.0f;
    const Buffers loud = processed (s, programme ("drums", kRate, 0.2));
    EXPECT_GT (peakOf (loud), 0.1f);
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
    std::mt19937 rng (9);
    std::uniform_int_distribution<int> size (1, 700);
    std::vector<int> blocks (400);
    for (auto& b : blocks)
        b = size (rng);
    EXPECT_EQ (processed (s, input, blocks, &key), whole);
}
