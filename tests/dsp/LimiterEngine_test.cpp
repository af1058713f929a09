/*
 * Exercises LimiterEngine through prepare, setParameters and process. The helper run feeds buffers
 * in host-like blocks and calls setParameters before each one, noise makes seeded input, and
 * busySettings switches on many stages. The tests cover the latency at each rate and quality,
 * bit-exact bypass, silence, invariance to how the audio is split into blocks, non-finite input,
 * the control-law values that prepare and setParameters derive, gain-ramp timing, a quality
 * switch, and channel and sample-count edges. Several tests read the engine's internal members
 * (ramps, coefficients, channel delay positions) directly, so renaming those members breaks the
 * tests.
 */
#include "dsp/LimiterEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace
{
using Buffers = std::vector<std::vector<float>>;

// The output is uniform in [−amplitude, amplitude] and depends only on the seed, so the reference
// run and the run under test start from identical input.
Buffers noise (int channels, int length, float amplitude, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-amplitude, amplitude);
    Buffers b (static_cast<size_t> (channels), std::vector<float> (static_cast<size_t> (length)));
    for (auto& ch : b)
        for (auto& v : ch)
            v = dist (rng);
    return b;
}

// Runs the whole buffer through the engine in blocks of the given sizes (the last size repeats),
// calling setParameters before every block as the processor does. `changes` maps sample positions
// to records that take effect from that block on; block boundaries are placed at those positions.
void run (LimiterEngine& engine, Buffers& audio, const Buffers* key, const LimiterSettings& settings,
          const std::vector<int>& blockSizes,
          const std::vector<std::pair<int, LimiterSettings>>& changes = {})
{
    // The length comes from audio[0], so at least one channel is needed. Changes must be given in
    // ascending order of position.
    const int length = static_cast<int> (audio[0].size());
    LimiterSettings current = settings;
    size_t nextBlock = 0;
    size_t nextChange = 0;
    for (int pos = 0; pos < length;)
    {
        // A change applies only when pos lands exactly on its position; the clamp below ends the
        // previous block there so that it does.
        if (nextChange < changes.size() && changes[nextChange].first == pos)
            current = changes[nextChange++].second;
        // The index stops at the last size, so {500, 37, 1024} gives 500, then 37, then 1024 for
        // every block after that.
        int n = blockSizes[std::min (nextBlock++, blockSizes.size() - 1)];
        n = std::min (n, length - pos);
        if (nextChange < changes.size())
            n = std::min (n, changes[nextChange].first - pos);
        // Only two channel pointers are set up; the second is null for mono, and process receives
        // audio.size() as the channel count.
        float* ptrs[2] = {audio[0].data() + pos, audio.size() > 1 ? audio[1].data() + pos : nullptr};
        const float* keyPtrs[2] = {nullptr, nullptr};
        // keyPtrs has two slots, so the key can have at most two channels.
        if (key != nullptr)
            for (size_t c = 0; c < key->size(); ++c)
                keyPtrs[c] = (*key)[c].data() + pos;
        engine.setParameters (current);
        engine.process (ptrs, static_cast<int> (audio.size()), key != nullptr ? keyPtrs : nullptr,
                        key != nullptr ? static_cast<int> (key->size()) : 0, n);
        pos += n;
    }
}

// Index of the first sample with the largest magnitude; a tie keeps the earlier index.
int peakIndex (const std::vector<float>& x)
{
    int best = 0;
    for (int i = 1; i < static_cast<int> (x.size()); ++i)
        if (std::abs (x[static_cast<size_t> (i)]) > std::abs (x[static_cast<size_t> (best)]))
            best = i;
    return best;
}

// A busy record: most switches on, so that a block-size dependency anywhere would show.
LimiterSettings busySettings()
{
    LimiterSettings s;
    s.inputDb = 3.0f;
    s.gainDb = 9.0f;
    s.ceilingDb = -0.3f;
    s.drive = 7.5f;
    s.density = 8.0f;
    s.release = 2.0f;
    s.link = 0.4f;
    s.splitLink = true;
    s.midSide = true;
    s.mix = 0.8f;
    s.punch = 5.0f;
    s.lift = 6.0f;
    s.colour = 7.0f;
    s.colourType = 2;
    s.style = 2;
    s.ditherBits = 16;
    s.delta = false;
    return s;
}

struct RateQuality
{
    double rate;
    int quality;
};
} // namespace

class EngineLatency : public ::testing::TestWithParam<RateQuality>
{
};

// An impulse under the ceiling comes out exactly latencyFor (rate, quality) samples later, and the
// engine reports the same latency.
TEST_P (EngineLatency, ImpulseArrivesAfterTheLatency)
{
    const auto [rate, quality] = GetParam();
    LimiterSettings s;
    s.highQuality = quality;
    LimiterEngine engine;
    engine.prepare (rate, s);
    const int latency = LimiterEngine::latencyFor (rate, quality);
    EXPECT_EQ (engine.getLatencySamples(), latency);

    // The impulse sits at 100, so the buffer leaves 300 samples after its expected arrival.
    Buffers audio (2, std::vector<float> (static_cast<size_t> (latency + 400), 0.0f));
    audio[0][100] = 0.5f;
    audio[1][100] = -0.25f;
    run (engine, audio, nullptr, s, {256});
    EXPECT_EQ (peakIndex (audio[0]), 100 + latency);
    EXPECT_EQ (peakIndex (audio[1]), 100 + latency);
    // The oversampling filters band-limit the impulse, which lowers its peak a little.
    const float left = audio[0][static_cast<size_t> (100 + latency)];
    const float right = audio[1][static_cast<size_t> (100 + latency)];
    // The lower bound allows the band-limiting to take up to a quarter off the peak.
    EXPECT_GT (left, 0.5f * 0.75f);
    EXPECT_LE (left, 0.5f);
    // The right impulse is minus half the left one, so at this level both channels must pass the
    // same linear path.
    EXPECT_NEAR (right, -0.5f * left, 1e-6f);
}

INSTANTIATE_TEST_SUITE_P (RatesAndQualities, EngineLatency,
                          ::testing::Values (RateQuality{44100, 1}, RateQuality{44100, 0},
                                             RateQuality{48000, 1}, RateQuality{48000, 0},
                                             RateQuality{96000, 1}, RateQuality{96000, 0},
                                             RateQuality{192000, 1}, RateQuality{192000, 0}));

TEST (LimiterEngine, LatencyTable)
{
    struct Row
    {
        double rate;
        int hq, live;
    };
    for (const Row r : {Row{44100, 270, 118}, Row{48000, 289, 125}, Row{88200, 480, 195},
                        Row{96000, 517, 209}, Row{192000, 973, 377}})
    {
        EXPECT_EQ (LimiterEngine::latencyFor (r.rate, 1), r.hq);
        EXPECT_EQ (LimiterEngine::latencyFor (r.rate, 0), r.live);
    }
}

// With bypass on the output is the raw input delayed by the latency, bit for bit, whatever else is
// set.
TEST (LimiterEngine, BypassIsTheInputDelayedBitForBit)
{
    for (const int quality : {1, 0})
    {
        LimiterSettings s = busySettings();
        s.bypass = true;
        s.highQuality = quality;
        LimiterEngine engine;
        engine.prepare (48000, s);
        const int latency = engine.getLatencySamples();
        const Buffers input = noise (2, 6000, 1.5f, 21);
        Buffers audio = input;
        run (engine, audio, nullptr, s, {500, 37, 1024});
        for (size_t c = 0; c < 2; ++c)
            for (size_t i = 0; i < audio[c].size(); ++i)
            {
                // The first latency samples must be exact zeros from the empty delay. The input
                // peaks at 1.5, above full scale, so bypass must not clip or limit it either.
                const float expected =
                    i >= static_cast<size_t> (latency) ? input[c][i - static_cast<size_t> (latency)] : 0.0f;
                // memcmp compares bit patterns, so −0 against +0 would also fail.
                ASSERT_EQ (std::memcmp (&audio[c][i], &expected, sizeof (float)), 0) << c << " " << i;
            }
    }
}

TEST (LimiterEngine, SilenceInGivesSilenceOut)
{
    for (const int quality : {1, 0})
    {
        LimiterSettings s;
        s.highQuality = quality;
        LimiterEngine engine;
        engine.prepare (48000, s);
        // 100 ms at 48 kHz, in blocks of 480.
        Buffers audio (2, std::vector<float> (4800, 0.0f));
        run (engine, audio, nullptr, s, {480});
        for (const auto& ch : audio)
            for (const float v : ch)
                ASSERT_EQ (v, 0.0f);
        // The meters must read exactly zero, not just a small value.
        EXPECT_EQ (engine.truePeakGainReductionDb, 0.0f);
        EXPECT_EQ (engine.mainGainReductionDb, 0.0f);
    }
}

// Any split of the same audio into blocks of random sizes from 1 to 4096 gives bit-identical output,
// including across settings changes made at the same sample positions and a quality switch.
TEST (LimiterEngine, RandomBlockSplitsAreBitIdentical)
{
    const LimiterSettings s = busySettings();
    LimiterSettings louder = s;
    louder.gainDb = 15.0f;
    louder.mix = 0.3f;
    LimiterSettings live = louder;
    live.highQuality = 0;
    live.midSide = false;
    // At 7000 the gain rises and the mix drops; at 15000 the quality switches to LIVE and mid/side
    // turns off, so the splits must also match across a restart.
    const std::vector<std::pair<int, LimiterSettings>> changes = {{7000, louder}, {15000, live}};

    const Buffers input = noise (2, 24000, 0.9f, 5);
    const Buffers key = noise (1, 24000, 0.5f, 6);
    LimiterSettings keyed = s;
    keyed.extKey = true;

    for (const bool useKey : {false, true})
    {
        const LimiterSettings base = useKey ? keyed : s;
        LimiterEngine reference;
        reference.prepare (48000, base);
        Buffers expected = input;
        // One block size of 24000, split by the changes into blocks of 7000, 8000 and 9000.
        run (reference, expected, useKey ? &key : nullptr, base, {24000}, changes);

        std::mt19937 rng (99);
        std::uniform_int_distribution<int> size (1, 4096);
        for (int trial = 0; trial < 3; ++trial)
        {
            std::vector<int> sizes;
            for (int k = 0; k < 200; ++k)
                sizes.push_back (trial == 0 ? 1 + k % 3 : size (rng));
            LimiterEngine engine;
            engine.prepare (48000, base);
            Buffers audio = input;
            run (engine, audio, useKey ? &key : nullptr, base, sizes, changes);
            for (size_t c = 0; c < 2; ++c)
                ASSERT_EQ (
                    std::memcmp (audio[c].data(), expected[c].data(), audio[c].size() * sizeof (float)), 0)
                    << "channel " << c << " trial " << trial << " key " << useKey;
        }
    }
}

TEST (LimiterEngine, NonFiniteInputNeverReachesTheOutputOrTheState)
{
    LimiterSettings s;
    LimiterEngine engine;
    engine.prepare (48000, s);
    Buffers audio = noise (2, 4000, 0.5f, 3);
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(), 3.0e38f, -3.0e38f};
    // Samples 1000 to 1499 alternate between channels and cycle through NaN, both infinities and
    // ±3e38, which is finite but near the float limit.
    for (size_t i = 0; i < 500; ++i)
        audio[i % 2][1000 + i] = bad[i % std::size (bad)];
    Buffers key = noise (1, 4000, 0.5f, 4);
    key[0][50] = std::numeric_limits<float>::quiet_NaN();
    s.extKey = true;
    // The settings themselves are non-finite as well.
    s.gainDb = std::numeric_limits<float>::infinity();
    s.ceilingDb = std::numeric_limits<float>::quiet_NaN();
    s.holdScale = std::numeric_limits<float>::quiet_NaN();
    run (engine, audio, &key, s, {333});
    for (const auto& ch : audio)
        for (const float v : ch)
            ASSERT_TRUE (std::isfinite (v));
    EXPECT_TRUE (std::isfinite (engine.truePeakGainReductionDb));
    EXPECT_TRUE (std::isfinite (engine.mainGainReductionDb));

    // Afterwards silence decays towards silence: nothing non-finite stayed in the state.
    Buffers silence (2, std::vector<float> (48000, 0.0f));
    // One second of silence with the default settings; the last 1000 samples must have decayed
    // below 1e-4.
    run (engine, silence, nullptr, LimiterSettings{}, {512});
    for (const auto& ch : silence)
    {
        for (const float v : ch)
            ASSERT_TRUE (std::isfinite (v));
        for (size_t i = 47000; i < ch.size(); ++i)
            ASSERT_LT (std::abs (ch[i]), 1e-4f) << i;
    }
}

TEST (LimiterEngine, ControlLawAtTheDefaults)
{
    LimiterEngine engine;
    engine.prepare (48000, LimiterSettings{});
    EXPECT_FLOAT_EQ (engine.ceilingRamp.current, dbToGain (-1.0f));
    EXPECT_NEAR (20.0f * std::log10 (engine.clipThresholdRamp.current), 3.5f, 1e-4f);
    EXPECT_FLOAT_EQ (engine.densityThresholdRamp.current, -1.5f);
    EXPECT_NEAR (engine.densitySlope, 1.0f - 1.0f / 6.0f, 1e-6f);
    EXPECT_EQ (engine.densityKneeDb, 4.0f);
    // p = 30^0.4 · 10 ≈ 38.98 ms. The release uses p, the slow release 4p (about 155.9 ms) and the
    // smoothing 0.35p (about 13.6 ms); exact equality requires the engine to pass the same double
    // to msToCoefficient.
    const double p = std::pow (30.0, 0.4) * 10.0;
    EXPECT_NEAR (p, 38.98, 0.01);
    EXPECT_EQ (engine.releaseCoefficient, msToCoefficient (p, 48000));
    EXPECT_EQ (engine.slowReleaseCoefficient, msToCoefficient (4.0 * p, 48000));
    EXPECT_EQ (engine.smoothingCoefficient, msToCoefficient (0.35 * p, 48000));
    EXPECT_EQ (engine.truePeakReleaseCoefficient, msToCoefficient (40.0, 48000));
    // The two stage ceilings sit 0.05 dB and 0.02 dB below the −1 dB ceiling.
    EXPECT_NEAR (20.0f * std::log10 (engine.ceilingRamp.current * engine.stage1CeilingFactor), -1.05f, 1e-4f);
    EXPECT_NEAR (20.0f * std::log10 (engine.ceilingRamp.current * engine.stage2CeilingFactor), -1.02f, 1e-4f);
    EXPECT_EQ (engine.colourAmount, 0.0f);
    EXPECT_EQ (engine.ditherStep, 0.0f);
    // At 48 kHz, 144 samples is 3 ms, 960 is 20 ms and 576 is 12 ms.
    EXPECT_EQ (engine.lookaheadSamples, 144);
    EXPECT_EQ (engine.holdSamples, 960);
    EXPECT_EQ (engine.truePeakHoldSamples, 576);
    EXPECT_EQ (engine.activeFactor, 4);
    EXPECT_EQ (engine.activeHalfLength, 32);
    EXPECT_EQ (engine.oversamplingMode, 2);
    EXPECT_EQ (engine.ditherState, 305419896u);
}

TEST (LimiterEngine, ControlLawEdgeCases)
{
    LimiterEngine engine;
    engine.prepare (48000, LimiterSettings{});

    LimiterSettings bus;
    bus.style = 4;
    bus.density = 0.0f;
    engine.setParameters (bus);
    // Style 4 with density 0 gives a slope of 1/3, that is a ratio of 1.5.
    EXPECT_NEAR (engine.densitySlope, 1.0f - 1.0f / 1.5f, 1e-6f);

    LimiterSettings s;
    s.ceilingDb = 0.5f;
    s.truePeak = false;
    s.ditherBits = 16;
    s.colourType = 1;
    s.colour = 0.0f;
    s.release = 10.0f;
    engine.setParameters (s);
    // A ceiling above 0 dB is held to unity gain; with true peak off, both stage factors are 1.
    EXPECT_EQ (engine.ceilingRamp.target, 1.0f);
    EXPECT_EQ (engine.stage1CeilingFactor, 1.0f);
    EXPECT_EQ (engine.stage2CeilingFactor, 1.0f);
    // The dither step is 2^(1 − bits): 16 bits gives 2^−15 and 24 bits gives 2^−23.
    EXPECT_EQ (engine.ditherStep, std::ldexp (1.0f, -15));
    EXPECT_EQ (engine.colourAmount, 0.0f);
    // Release 10 maps to 300 ms; release 0 below maps to 13 ms, and style 3 sets an 80 ms
    // true-peak release.
    EXPECT_EQ (engine.releaseCoefficient, msToCoefficient (300.0, 48000));

    s.ceilingDb = -3.0f;
    s.colour = 10.0f;
    s.colourType = 2;
    s.ditherBits = 24;
    s.release = 0.0f;
    s.style = 3;
    engine.setParameters (s);
    EXPECT_FLOAT_EQ (engine.ceilingRamp.target, dbToGain (-3.0f));
    EXPECT_FLOAT_EQ (engine.colourAmount, 0.6f);
    EXPECT_EQ (engine.ditherStep, std::ldexp (1.0f, -23));
    EXPECT_EQ (engine.releaseCoefficient, msToCoefficient (13.0, 48000));
    EXPECT_EQ (engine.truePeakReleaseCoefficient, msToCoefficient (80.0, 48000));
}

// A gain change ramps linearly over 20 ms; a second change during the ramp restarts it from the
// current value.
TEST (LimiterEngine, GainRampsOverTwentyMilliseconds)
{
    LimiterSettings s;
    LimiterEngine engine;
    engine.prepare (48000, s);
    Buffers audio (2, std::vector<float> (960, 0.0f));
    s.gainDb = 6.0f;
    // 960 samples is the whole 20 ms ramp at 48 kHz, so the ramp lands exactly on its target.
    run (engine, audio, nullptr, s, {480});
    EXPECT_EQ (engine.gainRamp.current, dbToGain (6.0f));

    audio.assign (2, std::vector<float> (480, 0.0f));
    s.gainDb = 0.0f;
    // 480 samples is half the ramp back to 0 dB, so the value is midway on a linear path.
    run (engine, audio, nullptr, s, {240});
    const float halfway = engine.gainRamp.current;
    EXPECT_NEAR (halfway, dbToGain (6.0f) + (1.0f - dbToGain (6.0f)) * 0.5f, 1e-4f);
    s.gainDb = 12.0f;
    audio.assign (2, std::vector<float> (959, 0.0f));
    // After the restart, 959 samples of a 960-sample ramp fall one short of the target; the single
    // sample after them reaches it exactly.
    run (engine, audio, nullptr, s, {959});
    EXPECT_LT (engine.gainRamp.current, dbToGain (12.0f));
    audio.assign (2, std::vector<float> (1, 0.0f));
    run (engine, audio, nullptr, s, {1});
    EXPECT_EQ (engine.gainRamp.current, dbToGain (12.0f));
}

// Switching to LIVE while audio runs restarts the state: the input from that block on comes out
// 125 samples late and the output fades in over 10 ms.
TEST (LimiterEngine, QualitySwitchRestartsWithAFadeIn)
{
    LimiterSettings s;
    LimiterEngine engine;
    engine.prepare (48000, s);
    Buffers warmup = noise (2, 2000, 0.3f, 8);
    run (engine, warmup, nullptr, s, {512});

    s.highQuality = 0;
    Buffers audio (2, std::vector<float> (1000, 0.0f));
    // One impulse at 0 passes through the fade-in and the other, at 600, comes out after it.
    audio[0][0] = 0.5f;
    audio[0][600] = 0.5f;
    run (engine, audio, nullptr, s, {1000});
    EXPECT_EQ (engine.getLatencySamples(), 125);
    EXPECT_EQ (engine.activeFactor, 2);
    EXPECT_EQ (engine.oversamplingMode, 0);
    // Silence fills the gap up to the filters' pre-ringing (the LIVE half-length of 12 samples).
    for (size_t i = 0; i < 125 - 12; ++i)
        ASSERT_EQ (audio[0][i], 0.0f) << i;
    const std::vector<float> firstPart (audio[0].begin(), audio[0].begin() + 400);
    EXPECT_EQ (peakIndex (firstPart), 125);
    // The same impulse after the fade-in shows the unfaded level.
    EXPECT_NEAR (audio[0][125], audio[0][725] * 125.0f / 480.0f, 1e-3f);
    EXPECT_GT (audio[0][725], 0.4f);
}

TEST (LimiterEngine, ChannelAndSampleCountEdges)
{
    LimiterEngine engine;
    engine.prepare (48000, LimiterSettings{});
    // The meters are preset so the test can see which calls reset them: zero channels leaves the
    // meters and the audio alone, while one channel with zero samples resets both meters to 0.
    engine.truePeakGainReductionDb = -3.0f;
    engine.mainGainReductionDb = -2.0f;
    float x[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    float* ptr[1] = {x};
    engine.process (ptr, 0, nullptr, 0, 4);
    EXPECT_EQ (engine.truePeakGainReductionDb, -3.0f);
    EXPECT_EQ (engine.mainGainReductionDb, -2.0f);
    EXPECT_EQ (x[0], 0.1f);
    engine.process (ptr, 1, nullptr, 0, 0);
    EXPECT_EQ (engine.truePeakGainReductionDb, 0.0f);
    EXPECT_EQ (engine.mainGainReductionDb, 0.0f);

    // One channel never touches the second channel's state.
    const int before = engine.channels[1].dryDelay.writePos;
    engine.process (ptr, 1, nullptr, 0, 4);
    EXPECT_EQ (engine.channels[1].dryDelay.writePos, before);
    // The 0-sample call moved nothing, so channel 0's write position goes from its prepared start
    // to 4.
    EXPECT_EQ (engine.channels[0].dryDelay.writePos, 4);

    // More than two channels are cut to two.
    float a[3] = {}, b[3] = {}, c[3] = {5.0f, 5.0f, 5.0f};
    float* three[3] = {a, b, c};
    engine.process (three, 3, nullptr, 0, 3);
    // The third channel's samples must keep their value of 5.
    EXPECT_EQ (c[0], 5.0f);
}

TEST (LimiterEngine, ProcessBeforePrepareLeavesTheAudioAlone)
{
    LimiterEngine engine;
    engine.setParameters (LimiterSettings{});
    float x[3] = {0.1f, 0.2f, 0.3f};
    float* ptr[1] = {x};
    // Without prepare, process must leave the samples unchanged.
    engine.process (ptr, 1, nullptr, 0, 3);
    EXPECT_EQ (x[2], 0.3f);
}
