/*
 * Checks the engine's small building blocks against plain references: a ramp against exact linear
 * steps, a delay line against a queue, sliding minimum and maximum windows against brute-force
 * scans, a moving average against an explicit sum, and a biquad against its difference equation.
 * Random input comes from fixed-seed generators, so any failure repeats exactly. The assertions
 * stream the window length or delay together with the sample index, which pinpoints the first
 * mismatch.
 */
#include "dsp/EngineBlocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <limits>
#include <random>

TEST (LevelRamp, ReachesItsTargetExactlyAtTheEnd)
{
    LevelRamp ramp;
    // Over a 960-tick ramp from 1 to 2, each tick adds 1/960.
    ramp.setLength (960);
    ramp.current = ramp.target = 1.0f;
    ramp.setTarget (2.0f);
    for (int k = 1; k < 960; ++k)
    {
        ramp.tick();
        // The tolerance allows for rounding as steps accumulate; the strict bound below checks the
        // ramp never overshoots early.
        ASSERT_NEAR (ramp.current, 1.0f + k / 960.0f, 5e-5f) << k;
        ASSERT_LT (ramp.current, 2.0f);
    }
    // The 960th tick must land exactly on the target, not near it, and later ticks must hold it
    // there.
    ramp.tick();
    EXPECT_EQ (ramp.current, 2.0f);
    for (int k = 0; k < 10; ++k)
        ramp.tick();
    EXPECT_EQ (ramp.current, 2.0f);
}

TEST (LevelRamp, SameTargetKeepsRunningNewTargetRestartsFromCurrent)
{
    LevelRamp ramp;
    ramp.setLength (960);
    ramp.current = ramp.target = 1.0f;
    ramp.setTarget (2.0f);
    for (int k = 0; k < 480; ++k)
    {
        ramp.tick();
        // Setting the same target again mid-ramp must not restart it, so after 480 of 960 ticks
        // the value is 1.5 with 480 ticks left.
        ramp.setTarget (2.0f);
    }
    EXPECT_NEAR (ramp.current, 1.5f, 1e-5f);
    EXPECT_EQ (ramp.countdown, 480);

    // A new target restarts a full 960-tick ramp from the current 1.5.
    ramp.setTarget (0.5f);
    for (int k = 0; k < 959; ++k)
        ramp.tick();
    EXPECT_GT (ramp.current, 0.5f);
    ramp.tick();
    EXPECT_EQ (ramp.current, 0.5f);

    ramp.setTarget (0.25f);
    // jump skips the ramp: current takes the target and the countdown clears.
    ramp.jump();
    EXPECT_EQ (ramp.current, 0.25f);
    EXPECT_EQ (ramp.countdown, 0);
}

TEST (DelayLine, MatchesAQueueForEveryDelay)
{
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    for (const int d : {0, 1, 3, 17, 63})
    {
        DelayLine line;
        // A capacity of 64 allows delays up to 63, since the clamp test shows capacity 8 allowing
        // at most 7.
        line.allocate (64);
        line.setDelay (d);
        // Prefilling the queue with d zeros makes its front the sample from d pushes ago; with d =
        // 0 the output equals the input.
        std::deque<float> reference (static_cast<size_t> (d), 0.0f);
        for (int n = 0; n < 500; ++n)
        {
            const float x = dist (rng);
            reference.push_back (x);
            ASSERT_EQ (line.process (x), reference.front()) << d << " " << n;
            reference.pop_front();
        }
    }
}

TEST (DelayLine, DelayIsClampedAndResetSilences)
{
    DelayLine line;
    line.allocate (8);
    // Delay is clamped to capacity − 1 (7 here) and below at 0.
    line.setDelay (100);
    EXPECT_EQ (line.delay, 7);
    line.setDelay (-2);
    EXPECT_EQ (line.delay, 0);
    line.setDelay (3);
    // The first output at delay 3 comes from the line's initial zero content.
    EXPECT_EQ (line.process (1.0f), 0.0f);
    // Besides rewinding the write position, reset must clear the contents, so the 1.0 written
    // earlier never reappears.
    line.reset();
    EXPECT_EQ (line.writePos, 0);
    for (int n = 0; n < 8; ++n)
        EXPECT_EQ (line.process (0.0f), 0.0f);
}

TEST (SlidingWindows, DocumentedSequences)
{
    SlidingMinimum minimum;
    minimum.allocate (5);
    minimum.setLength (3);
    std::vector<float> got;
    // Windows of length 3 over this input are {5}, {5,4}, {5,4,6}, {4,6,7} and {6,7,8}; at the
    // start, a window covers only what has been pushed so far.
    for (const float v : {5.0f, 4.0f, 6.0f, 7.0f, 8.0f})
        got.push_back (minimum.push (v));
    EXPECT_EQ (got, (std::vector<float>{5, 4, 4, 4, 6}));

    SlidingMaximum maximum;
    maximum.allocate (4);
    maximum.setLength (2);
    got.clear();
    for (const float v : {1.0f, 3.0f, 2.0f, 0.0f})
        got.push_back (maximum.push (v));
    EXPECT_EQ (got, (std::vector<float>{1, 3, 3, 2}));
}

// Brute force over random data with many repeated values (quantised), several window lengths and
// the ring wrapping many times.
TEST (SlidingWindows, MatchBruteForceOnRandomData)
{
    std::mt19937 rng (5);
    std::uniform_int_distribution<int> dist (-8, 8);
    for (const int length : {1, 2, 3, 7, 40, 129})
    {
        SlidingMinimum minimum;
        SlidingMaximum maximum;
        // A capacity of length + 2 is needed, because the clamp test shows capacity 10 allowing at
        // most length 8.
        minimum.allocate (length + 2);
        maximum.allocate (length + 2);
        minimum.setLength (length);
        maximum.setLength (length);
        std::vector<float> values;
        for (int n = 0; n < 3000; ++n)
        {
            // Quarter steps in [−2, 2] give only 17 distinct values, so ties are frequent.
            const float v = static_cast<float> (dist (rng)) * 0.25f;
            values.push_back (v);
            // The brute-force window is the last min(length, count) values.
            const auto first = values.end() - std::min<long> (length, static_cast<long> (values.size()));
            ASSERT_EQ (minimum.push (v), *std::min_element (first, values.end())) << length << " " << n;
            ASSERT_EQ (maximum.push (v), *std::max_element (first, values.end())) << length << " " << n;
        }
    }
}

TEST (SlidingWindows, RunsMatchSinglePushes)
{
    // Runs of any length, across block ends and in place, give what one push at a time gives.
    std::mt19937 rng (8);
    std::uniform_real_distribution<float> dist (-10.0f, 10.0f);
    std::uniform_int_distribution<int> runLength (1, 100);
    for (const int length : {1, 2, 7, 64, 65, 1000})
    {
        SlidingMinimum single, runs;
        single.allocate (length + 2);
        runs.allocate (length + 2);
        single.setLength (length);
        runs.setLength (length);
        for (int pos = 0; pos < 5000;)
        {
            const int n = runLength (rng);
            std::vector<float> in (static_cast<size_t> (n)), expected (in.size());
            for (size_t k = 0; k < in.size(); ++k)
            {
                // NaN appears at positions 5, 42 and 79 of each run, so runs cross it at varied
                // offsets.
                in[k] = k % 37 == 5 ? std::numeric_limits<float>::quiet_NaN() : dist (rng);
                expected[k] = single.push (in[k]);
            }
            // The same pointer is passed as input and output, so the run is processed in place.
            runs.pushRun (in.data(), in.data(), n);
            ASSERT_EQ (in, expected) << length << " " << pos;
            pos += n;
        }
        // Equal counters show both windows advanced by the same number of values.
        EXPECT_EQ (runs.counter, single.counter);
    }
}

TEST (SlidingWindows, NaNNeverEntersTheResultAndResetEmpties)
{
    SlidingMinimum minimum;
    minimum.allocate (6);
    minimum.setLength (4);
    std::vector<float> got;
    for (const float v : {3.0f, std::numeric_limits<float>::quiet_NaN(), 2.0f, 5.0f, 6.0f, 7.0f, 8.0f})
        got.push_back (minimum.push (v));
    // The NaN is skipped, so the second window {3, NaN} yields 3. The last window of length 4,
    // {5,6,7,8}, yields 5 once the 2 has left.
    EXPECT_EQ (got, (std::vector<float>{3, 3, 2, 2, 2, 2, 5}));
    minimum.reset();
    // After reset the window holds only the new value.
    EXPECT_EQ (minimum.push (9.0f), 9.0f);
}

TEST (SlidingWindows, SuffixMinimaMatchThePlainBackwardScan)
{
    // The scan four values at a time gives what the one-value scan gives, bit for bit: NaN never
    // wins, and of equal values (+0 and -0) the later one is kept.
    std::mt19937 rng (5);
    std::uniform_int_distribution<int> pick (0, 5);
    const float choices[] = {1.0f, -2.0f, 0.0f, -0.0f, std::numeric_limits<float>::quiet_NaN(), 0.5f};
    for (int length = 0; length <= 13; ++length)
        for (int trial = 0; trial < 40; ++trial)
        {
            std::vector<float> values (static_cast<size_t> (length));
            for (auto& v : values)
                v = choices[pick (rng)];
            // The result has length + 1 entries; the last is +∞, the minimum of an empty suffix.
            std::vector<float> expected (values.size() + 1), got (values.size() + 1);
            float run = std::numeric_limits<float>::infinity();
            expected[values.size()] = run;
            for (int j = length - 1; j >= 0; --j)
            {
                // The strict < keeps the running value on ties and rejects NaN, since every
                // comparison with NaN is false.
                run = values[static_cast<size_t> (j)] < run ? values[static_cast<size_t> (j)] : run;
                expected[static_cast<size_t> (j)] = run;
            }
            suffixMinima (values.data(), got.data(), length);
            for (size_t j = 0; j < got.size(); ++j)
                ASSERT_EQ (std::signbit (got[j]), std::signbit (expected[j])) << length << " " << j;
            ASSERT_EQ (got, expected) << length;
        }
}

TEST (SlidingWindows, LengthIsClampedToTheCapacity)
{
    SlidingMinimum minimum;
    minimum.allocate (10);
    minimum.setLength (50);
    // Capacity 10 allows at most length 8, and a length of 0 is raised to 1.
    EXPECT_EQ (minimum.length, 8);
    minimum.setLength (0);
    EXPECT_EQ (minimum.length, 1);
}

TEST (MovingAverage, StartsAtUnityAndFollowsTheDocumentedSequence)
{
    MovingAverage average;
    average.allocate (4);
    average.setLength (4);
    // The window starts full of ones, so each zero pushed lowers the mean of 4 by 1/4.
    EXPECT_EQ (average.push (0.0f), 0.75f);
    EXPECT_EQ (average.push (0.0f), 0.5f);
    EXPECT_EQ (average.push (0.0f), 0.25f);
    EXPECT_EQ (average.push (0.0f), 0.0f);
}

TEST (MovingAverage, MatchesBruteForceAcrossTheResum)
{
    std::mt19937 rng (9);
    std::uniform_real_distribution<float> dist (0.0f, 1.0f);
    for (const int length : {1, 5, 144})
    {
        MovingAverage average;
        average.allocate (200);
        average.setLength (length);
        // The reference window also starts at ones, matching the average's initial state.
        std::vector<float> window (static_cast<size_t> (length), 1.0f);
        size_t pos = 0;
        for (int n = 0; n < 70000; ++n)
        {
            const float g = dist (rng);
            window[pos] = g;
            pos = (pos + 1) % window.size();
            double sum = 0.0;
            // Summing the brute-force window only every 97th push, and throughout the tail, keeps
            // the check cheap while still covering the end of the run.
            if (n % 97 == 0 || n > 65530)
            {
                for (const float w : window)
                    sum += w;
                ASSERT_NEAR (average.push (g), sum / length, 1e-5) << length << " " << n;
            }
            else
                average.push (g);
        }
        // The expected count requires pushCount to have been lowered by kResumInterval once within
        // the 70000 pushes.
        EXPECT_EQ (average.pushCount, 70000 - MovingAverage::kResumInterval);
    }
}

TEST (Biquad, IdentityByDefaultAndTransposedDirectFormTwo)
{
    Biquad identity;
    for (const float x : {1.0f, -0.5f, 0.25f})
        EXPECT_EQ (identity.process (x), x);

    // These values are b0 = 0.2, b1 = 0.3, b2 = 0.1, a1 = −0.4, a2 = 0.2, followed by zeroed
    // states z1 and z2.
    Biquad f{0.2f, 0.3f, 0.1f, -0.4f, 0.2f, 0.0f, 0.0f};
    std::mt19937 rng (1);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (int n = 0; n < 200; ++n)
    {
        const float x = dist (rng);
        // The feedback terms enter with their signs flipped: a1 = −0.4 becomes +0.4·y1, and a2 =
        // 0.2 becomes −0.2·y2.
        const double expected = 0.2 * x + 0.3 * x1 + 0.1 * x2 + 0.4 * y1 - 0.2 * y2;
        const float y = f.process (x);
        ASSERT_NEAR (y, expected, 1e-5);
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
    }
    f.reset();
    EXPECT_EQ (f.z1, 0.0f);
    EXPECT_EQ (f.z2, 0.0f);
}
