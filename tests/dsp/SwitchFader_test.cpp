/*
 * Drives SwitchFader block by block on one thread to pin down its sample timing. A raised
 * requestedId fades the gain down, and reachedId then reports silence. Once appliedId matches, the
 * fader holds at zero and fades back in. FaderRun feeds constant stereo blocks and keeps the left
 * channel, so each output value reads as the gain applied to that sample. The remaining tests
 * cover the quarter-second latch, requests and applies that arrive mid-fade, a zero rate,
 * non-finite input, the one-shot snapshot and hold rounding.
 */
#include "dsp/SwitchFader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
// Runs blocks of a constant 1.0 through the fader and collects the first channel's output.
struct FaderRun
{
    SwitchFader fader;
    double rate = 48000.0;
    int blockSize = 32;
    std::vector<float> output;

    // Both channels get the same input, so the per-sample equality check requires the fader to
    // apply one gain to both; only the left channel is kept.
    void run (int numBlocks, float input = 1.0f)
    {
        std::vector<float> left ((size_t) blockSize), right ((size_t) blockSize);
        for (int b = 0; b < numBlocks; ++b)
        {
            std::fill (left.begin(), left.end(), input);
            std::fill (right.begin(), right.end(), input);
            float* channels[] = {left.data(), right.data()};
            fader.process (channels, 2, blockSize, rate, 20.0);
            for (int i = 0; i < blockSize; ++i)
            {
                EXPECT_EQ (left[(size_t) i], right[(size_t) i]);
                output.push_back (left[(size_t) i]);
            }
        }
    }

    // Gives up after 10000 blocks, so a fader that never reaches silence fails the later
    // assertions instead of looping forever.
    void runUntilReached (std::int32_t id)
    {
        for (int guard = 0; guard < 10000 && fader.reachedId.load() != id; ++guard)
            run (1);
    }
};

// Returns v.size() when value does not occur at or after from, which callers check with ASSERT_LT
// before indexing.
size_t firstIndexOf (const std::vector<float>& v, size_t from, float value)
{
    for (size_t i = from; i < v.size(); ++i)
        if (v[i] == value)
            return i;
    return v.size();
}
} // namespace

TEST (SwitchFader, OpenFaderLeavesAudioUntouched)
{
    FaderRun run;
    run.run (4, 0.25f);
    for (float x : run.output)
        EXPECT_EQ (x, 0.25f);
    EXPECT_EQ (run.fader.gain, 1.0f);
}

// Expected lengths in samples at rate; at 48000, 240 is 5 ms of fade-out, 960 is 20 ms of hold and
// 480 is 10 ms of fade-in, and at 44100 the 220.5-sample fade-out becomes 221.
struct FaderTiming
{
    double rate;
    size_t fadeOut;
    size_t hold;
    size_t fadeIn;
};

class SwitchFaderTiming : public ::testing::TestWithParam<FaderTiming>
{
};

TEST_P (SwitchFaderTiming, FadesOutHoldsAndFadesIn)
{
    const auto expected = GetParam();
    FaderRun run;
    run.rate = expected.rate;

    run.fader.requestedId.fetch_add (1);
    run.runUntilReached (1);
    // The total silent count stays far below a quarter second here, so the fader keeps waiting
    // rather than latching.
    run.run (20); // silence while the change waits

    const size_t firstZero = firstIndexOf (run.output, 0, 0.0f);
    ASSERT_LT (firstZero, run.output.size());
    // The fade-out length counts its first exact zero, since the last of its samples lands on gain
    // 0.
    EXPECT_EQ (firstZero + 1, expected.fadeOut);
    for (size_t i = 1; i <= firstZero; ++i)
        EXPECT_LT (run.output[i], run.output[i - 1]) << i;
    for (size_t i = firstZero; i < run.output.size(); ++i)
        ASSERT_EQ (run.output[i], 0.0f) << i;
    EXPECT_EQ (run.fader.reachedId.load(), 1);

    const size_t applyAt = run.output.size();
    run.fader.appliedId.store (1);
    // At 48 kHz this is (960 + 480) / 32 + 4 = 49 blocks, enough for the hold, the whole fade-in
    // and some open output.
    run.run (static_cast<int> ((expected.hold + expected.fadeIn) / 32 + 4));

    size_t holdEnd = applyAt;
    while (holdEnd < run.output.size() && run.output[holdEnd] == 0.0f)
        ++holdEnd;
    EXPECT_EQ (holdEnd - applyAt, expected.hold);

    const size_t open = firstIndexOf (run.output, holdEnd, 1.0f);
    ASSERT_LT (open, run.output.size());
    // Like the fade-out, the fade-in length counts its first sample at exactly 1.0.
    EXPECT_EQ (open - holdEnd + 1, expected.fadeIn);
    for (size_t i = holdEnd + 1; i <= open; ++i)
        EXPECT_GT (run.output[i], run.output[i - 1]) << i;
    for (size_t i = open; i < run.output.size(); ++i)
        ASSERT_EQ (run.output[i], 1.0f);
    EXPECT_EQ (run.fader.gain, 1.0f);
}

INSTANTIATE_TEST_SUITE_P (FaderRates, SwitchFaderTiming,
                          ::testing::Values (FaderTiming{44100.0, 221, 882, 441},
                                             FaderTiming{48000.0, 240, 960, 480},
                                             FaderTiming{96000.0, 480, 1920, 960}));

TEST (SwitchFader, FadeFollowsARaisedCosine)
{
    FaderRun run;
    run.fader.requestedId.fetch_add (1);
    run.run (8);
    // Halfway through the 240-sample fade-out the gain is 0.5 and the weight is 0.5 as well.
    EXPECT_NEAR (run.output[119], 0.5f, 1.0e-5f);
    // Sample i of the fade-out has gain 0.5 − 0.5·cos(π·(1 − (i+1)/240)); at i = 59 that is about
    // 0.854, and at i = 239 it is exactly 0.
    EXPECT_NEAR (run.output[59], 0.5f - 0.5f * std::cos (3.14159265f * 0.75f), 1.0e-5f);
}

TEST (SwitchFader, LatchesAfterAQuarterSecondOfCountedSilence)
{
    FaderRun run;
    run.blockSize = 480;
    run.fader.requestedId.fetch_add (1);

    // The fade-out ends inside block 0; blocks 0 to 24 count 12000 silent samples, which is not
    // yet more than 12000, so the fader still waits.
    run.run (25);
    EXPECT_EQ (run.fader.latchedId, 0);
    EXPECT_EQ (run.fader.gain, 0.0f);

    run.run (1); // 12480 samples: latched
    EXPECT_EQ (run.fader.latchedId, 1);
    // The first block is silent from sample 240 on, and no sample up to the latch leaks through.
    for (size_t i = 240; i < run.output.size(); ++i)
        ASSERT_EQ (run.output[i], 0.0f);

    const size_t latchedAt = run.output.size();
    run.run (4);
    // 960 samples of hold, then 480 of fade-in, then open for good while the request stays.
    for (size_t i = latchedAt; i < latchedAt + 960; ++i)
        ASSERT_EQ (run.output[i], 0.0f);
    EXPECT_GT (run.output[latchedAt + 960], 0.0f);
    EXPECT_EQ (run.output[latchedAt + 960 + 479], 1.0f);
    EXPECT_EQ (run.fader.gain, 1.0f);
    EXPECT_EQ (run.fader.silentSamples, 0);

    // The request is still unapplied, yet once latched the fader stays open.
    const size_t before = run.output.size();
    run.run (2);
    for (size_t i = before; i < run.output.size(); ++i)
        ASSERT_EQ (run.output[i], 1.0f);
}

TEST (SwitchFader, ChangeAppliedDuringTheFadeOutOpensAtOnceWithoutHold)
{
    FaderRun run;
    run.blockSize = 100;
    run.fader.requestedId.fetch_add (1);
    run.run (1);
    const float reached = run.output.back();
    ASSERT_GT (reached, 0.0f);
    ASSERT_LT (reached, 1.0f);

    run.fader.appliedId.store (1);
    run.run (6);
    // The first sample after the apply already climbs from the gain reached, so no zero-gain hold
    // comes before the reopening.
    EXPECT_GT (run.output[100], reached);
    for (size_t i = 101; i < run.output.size(); ++i)
        EXPECT_GE (run.output[i], run.output[i - 1]);
    EXPECT_EQ (run.output.back(), 1.0f);
    EXPECT_EQ (run.fader.reachedId.load(), 0); // silence was never reached
}

TEST (SwitchFader, TwoRequestsInARowActAsOneLongerFade)
{
    FaderRun run;
    run.fader.requestedId.fetch_add (1);
    run.runUntilReached (1);
    run.fader.requestedId.fetch_add (1);
    run.run (4);
    EXPECT_EQ (run.fader.reachedId.load(), 2);

    run.fader.appliedId.store (1); // the first change alone does not open
    run.run (40);
    EXPECT_EQ (run.output.back(), 0.0f);

    run.fader.appliedId.store (2);
    const size_t applyAt = run.output.size();
    run.run (60);
    // Applying the second id starts the usual 960-sample hold, counted from the first block after
    // the store.
    EXPECT_EQ (run.output[applyAt + 959], 0.0f);
    EXPECT_GT (run.output[applyAt + 960], 0.0f);
    EXPECT_EQ (run.output.back(), 1.0f);
}

TEST (SwitchFader, NewRequestDuringTheFadeInClosesFromTheCurrentGain)
{
    FaderRun run;
    run.fader.requestedId.fetch_add (1);
    run.runUntilReached (1);
    run.fader.appliedId.store (1);
    run.run (32); // hold (960) and part of the fade-in (64 samples)
    const float opened = run.output.back();
    ASSERT_GT (opened, 0.0f);
    ASSERT_LT (opened, 1.0f);

    run.fader.requestedId.fetch_add (1);
    const size_t closeAt = run.output.size();
    run.run (1);
    // A new request starts its fade-out from the partly open gain instead of jumping to another
    // level.
    EXPECT_LT (run.output[closeAt], opened);
    EXPECT_GT (run.output[closeAt], 0.0f);
}

TEST (SwitchFader, ZeroRateBehavesAs44100)
{
    FaderRun zero;
    zero.rate = 0.0;
    FaderRun reference;
    reference.rate = 44100.0;
    for (auto* run : {&zero, &reference})
    {
        run->fader.requestedId.fetch_add (1);
        run->run (20);
        run->fader.appliedId.store (1);
        run->run (60);
    }
    // The outputs match sample for sample, so a zero rate gives the 44100 fade-out, hold and
    // fade-in lengths.
    EXPECT_EQ (zero.output, reference.output);
}

TEST (SwitchFader, UsesTheBlockSnapshotOnce)
{
    FaderRun run;
    run.fader.requestedId.store (5);
    run.fader.appliedId.store (5);
    // The snapshot disagrees with the live ids, which are equal.
    run.fader.snapshotRequested = 6;
    run.fader.snapshotApplied = 5;
    run.fader.snapshotValid = true;
    run.run (1);
    EXPECT_LT (run.output.back(), 1.0f); // the snapshot asked for a fade
    // One process call consumes the snapshot, and later blocks read the live ids.
    EXPECT_FALSE (run.fader.snapshotValid);

    run.run (10); // the live ids are equal again: it opens
    EXPECT_EQ (run.output.back(), 1.0f);
}

TEST (SwitchFader, SilenceNeverPassesNonFiniteSamples)
{
    FaderRun run;
    run.fader.requestedId.fetch_add (1);
    run.runUntilReached (1);
    run.run (2, std::numeric_limits<float>::quiet_NaN());
    run.fader.appliedId.store (1);
    run.run (4, std::numeric_limits<float>::infinity()); // inside the hold
    // Zero times NaN or infinity is NaN, so an exact 0.0 here means silent and held samples are
    // written as zero rather than scaled by the gain.
    for (size_t i = 240; i < run.output.size(); ++i)
        ASSERT_EQ (run.output[i], 0.0f) << i;
}

TEST (SwitchFader, HoldSamplesRoundUpWithoutDecimalNoise)
{
    // 20 ms at 44100 Hz is exactly 882 samples, so rounding up must not add a sample from
    // floating-point error; 0.01 ms at 48 kHz is 0.48 samples and rounds up to 1.
    EXPECT_EQ (SwitchFader::holdSamplesFor (20.0, 44100.0), 882);
    EXPECT_EQ (SwitchFader::holdSamplesFor (20.0, 48000.0), 960);
    // A zero rate counts as 44100, and negative or NaN durations give no hold at all.
    EXPECT_EQ (SwitchFader::holdSamplesFor (20.0, 0.0), 882);
    EXPECT_EQ (SwitchFader::holdSamplesFor (0.01, 48000.0), 1);
    EXPECT_EQ (SwitchFader::holdSamplesFor (-5.0, 48000.0), 0);
    EXPECT_EQ (SwitchFader::holdSamplesFor (std::numeric_limits<double>::quiet_NaN(), 48000.0), 0);
}
