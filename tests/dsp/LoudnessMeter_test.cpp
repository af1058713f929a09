/*
 * Tests the loudness meter's K-weighting design and its momentary, short-term, integrated and
 * range readings against the EBU Tech 3341 and 3342 cases and a libebur128 reference. It also
 * covers silence, the gate limits, channel counts, reset, use before prepare and non-finite
 * samples. Audio from SineWriter or a seeded noise generator is pushed through process in chunks.
 * Results are read both from the getters and from public state: block ring, histograms and filter
 * coefficients. The last tests compare the block powers with a plain double-precision filter and
 * check that chunking never changes a reading, running each check with the wide kernel allowed and
 * with the baseline kernel.
 */
#include "dsp/LoudnessMeter.h"

#include "dsp/MeterSignals.h"

#include <gtest/gtest.h>

#include <limits>
#include <numeric>
#include <string>

using namespace meter_signals;

namespace
{
// Feeds the whole signal in chunks of the given size.
void feed (LoudnessMeter& meter, const Audio& audio, int chunk, int numChannels = -1)
{
    // A negative count means every channel of the audio. Tests pass 1, 2 or 3 to see how the meter
    // treats channel counts.
    const int nc = numChannels < 0 ? audio.numChannels() : numChannels;
    for (int pos = 0; pos < audio.numFrames(); pos += chunk)
    {
        // The last chunk is cut to what remains, so lengths that are not multiples of chunk still
        // feed every frame.
        const int n = std::min (chunk, audio.numFrames() - pos);
        const auto p = audio.pointers (pos);
        meter.process (p.data(), nc, n);
    }
}

// Zero here means no momentary or short-term value was admitted to either histogram.
int64_t histogramTotal (const LoudnessMeter& m)
{
    return std::accumulate (m.momentaryCounts.begin(), m.momentaryCounts.end(), int64_t{0}) +
           std::accumulate (m.shortTermCounts.begin(), m.shortTermCounts.end(), int64_t{0});
}

struct Segment
{
    double seconds;
    double levelDbfs;
};

// A stereo tone made of consecutive segments, each with its own length in seconds and its own
// level in dBFS.
Audio stereoSine (double rate, const std::vector<Segment>& segments, double hz = 1000.0)
{
    SineWriter writer (2, rate, hz);
    for (const auto& s : segments)
        writer.add (s.seconds, s.levelDbfs);
    return writer.audio;
}
} // namespace

TEST (LoudnessMeter, KWeightingCoefficientsAt48k)
{
    LoudnessMeter m;
    m.prepare (48000.0);
    // Five coefficients per filter: b0, b1 and b2, then a1 and a2, which plainBlockPowers below
    // subtracts.
    const double shelf[] = {1.5351248595869702, -2.6916961894063807, 1.19839281085285, -1.6906592931824103,
                            0.7324807742158501};
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR (m.shelf[static_cast<size_t> (i)], shelf[i], 1e-12) << i;
    EXPECT_EQ (m.highPass[0], 1.0);
    EXPECT_EQ (m.highPass[1], -2.0);
    EXPECT_EQ (m.highPass[2], 1.0);
    EXPECT_NEAR (m.highPass[3], -1.9900474548339797, 1e-12);
    EXPECT_NEAR (m.highPass[4], 0.9900722503662099, 1e-12);
    // Blocks are 100 ms long: 4800 samples at 48 kHz and 4410 at 44.1 kHz.
    EXPECT_EQ (m.blockLength, 4800);

    LoudnessMeter at441;
    at441.prepare (44100.0);
    EXPECT_EQ (at441.blockLength, 4410);

    // A rate of 0 or below designs for 48 kHz.
    for (double bad : {0.0, -44100.0})
    {
        LoudnessMeter z;
        z.prepare (bad);
        EXPECT_EQ (z.sampleRate, 48000.0);
        EXPECT_EQ (z.shelf, m.shelf);
        EXPECT_EQ (z.highPass, m.highPass);
        EXPECT_EQ (z.blockLength, 4800);
    }
}

// EBU Tech 3341 minimum requirements (stereo 1 kHz tone cases) and their integrated loudness,
// measured against libebur128 on the same audio at both common rates.
struct Tech3341Case
{
    const char* name;
    std::vector<Segment> segments;
    double expectedIntegrated;
    double expectedLast; // momentary and short-term at the end (the last segment's level)
};

class LoudnessTech3341 : public ::testing::TestWithParam<std::tuple<int, double>>
{
};

TEST_P (LoudnessTech3341, AgreesWithReferenceMeter)
{
    // In case 3 the ungated mean is about -24.2 (60 s at -23 and 20 s at -36), so the relative
    // gate sits near -34.2. The -36 stretches fall below it, and the integrated value reads -23.
    static const Tech3341Case cases[] = {
        {"case1", {{20.0, -23.0}}, -23.0, -23.0},
        {"case2", {{20.0, -33.0}}, -33.0, -33.0},
        {"case3", {{10.0, -36.0}, {60.0, -23.0}, {10.0, -36.0}}, -23.0, -36.0},
        {"case4", {{10.0, -72.0}, {10.0, -36.0}, {60.0, -23.0}, {10.0, -36.0}, {10.0, -72.0}}, -23.0, -72.0},
        {"case5", {{20.0, -26.0}, {20.1, -20.0}, {20.0, -26.0}}, -23.0, -26.0},
    };
    // The parameter pairs a case index with a rate. Range(0, 5) below must match the five cases.
    const auto& tc = cases[std::get<0> (GetParam())];
    const double rate = std::get<1> (GetParam());
    SCOPED_TRACE (std::string (tc.name) + " at " + std::to_string (rate));

    const Audio audio = stereoSine (rate, tc.segments);
    LoudnessMeter meter;
    meter.prepare (rate);
    ReferenceMeter ref (2, rate, EBUR128_MODE_I | EBUR128_MODE_S);
    // Feed in odd chunks; compare momentary and short-term at every 100 ms boundary where the
    // reference has as many samples.
    const int block = meter.blockLength;
    int compared = 0;
    for (int pos = 0; pos < audio.numFrames(); pos += block)
    {
        const int n = std::min (block, audio.numFrames() - pos);
        // Each block is split into a third and the rest, so blocks complete inside a process call.
        // The reference takes each block whole.
        const int half = n / 3;
        auto p = audio.pointers (pos);
        meter.process (p.data(), 2, half);
        p = audio.pointers (pos + half);
        meter.process (p.data(), 2, n - half);
        ref.add (audio, pos, n);
        // Compares only after a whole block, on every seventh block, once 3 s have passed, so both
        // short-term windows are full.
        if (n == block && (pos / block) % 7 == 6 && pos + block >= static_cast<int> (3.0 * rate))
        {
            const double refM = ref.momentary();
            const double refS = ref.shortTerm();
            // Only windows above -69 are compared, so the -72 dBFS stretches of case 4 are left
            // out.
            if (refM > -69.0)
            {
                EXPECT_NEAR (meter.momentary, refM, 0.05) << "at " << pos;
            }
            if (refS > -69.0)
            {
                EXPECT_NEAR (meter.shortTerm, refS, 0.05) << "at " << pos;
            }
            ++compared;
        }
    }
    // The shortest cases, 20 s, give 24 comparisons: blocks 34, 41 and so on up to 195.
    EXPECT_GT (compared, 20);
    EXPECT_NEAR (meter.getIntegratedLoudness(), ref.integrated(), 0.05);
    EXPECT_NEAR (meter.getIntegratedLoudness(), tc.expectedIntegrated, 0.1);
    // The last reading equals the final segment's level because every case ends with at least 10 s
    // at that level, longer than either window.
    EXPECT_NEAR (meter.momentary, tc.expectedLast, 0.1);
    EXPECT_NEAR (meter.shortTerm, tc.expectedLast, 0.1);
}

// Five cases at two rates give ten instances.
INSTANTIATE_TEST_SUITE_P (Cases, LoudnessTech3341,
                          ::testing::Combine (::testing::Range (0, 5), ::testing::Values (44100.0, 48000.0)));

// Tech 3341 cases 9 and 12-style constancy: a tone switching between -20 and -30 dBFS with a
// duty cycle that keeps the window's power at -23 LUFS.
TEST (LoudnessMeter, ShortTermAndMomentaryHoldSteadyOnSwitchedTone)
{
    struct Row
    {
        // loud and quiet are durations in seconds at -20 and -30 dBFS. One period of 1.34 + 1.66 s
        // fills the 3 s window with (1.34 × 0.01 + 1.66 × 0.001) / 3 ≈ 0.00502 of power, which is
        // -23. One period of 0.18 + 0.22 s fills the 0.4 s window the same way.
        double loud, quiet;
        int repeats;
        bool shortTermWindow;
    };
    for (const double rate : {44100.0, 48000.0})
        for (const Row row : {Row{1.34, 1.66, 5, true}, Row{0.18, 0.22, 25, false}})
        {
            SineWriter w (2, rate, 1000.0);
            for (int i = 0; i < row.repeats; ++i)
                w.add (row.loud, -20.0).add (row.quiet, -30.0);
            LoudnessMeter meter;
            meter.prepare (rate);
            ReferenceMeter ref (2, rate, EBUR128_MODE_S);
            // The windows are full after 3 s (short-term) or 0.4 s (momentary).
            const int settle = static_cast<int> ((row.shortTermWindow ? 3.0 : 0.4) * rate);
            // The period in samples: 3 s is 144000 at 48 kHz, and 0.4 s is 19200.
            const int period = static_cast<int> (std::lround ((row.loud + row.quiet) * rate));
            for (int pos = 0; pos + meter.blockLength <= w.audio.numFrames(); pos += meter.blockLength)
            {
                const auto p = w.audio.pointers (pos);
                meter.process (p.data(), 2, meter.blockLength);
                ref.add (w.audio, pos, meter.blockLength);
                const int end = pos + meter.blockLength;
                // Whole periods inside the window give exactly -23 LUFS.
                if (end >= settle && (end % period) == 0)
                {
                    const double value = row.shortTermWindow ? meter.shortTerm : meter.momentary;
                    EXPECT_NEAR (value, -23.0, 0.1) << rate << " " << end;
                }
                // Between those points the reading moves away from -23, so it is only checked
                // against the reference.
                if (end >= settle)
                {
                    EXPECT_NEAR (row.shortTermWindow ? meter.shortTerm : meter.momentary,
                                 row.shortTermWindow ? ref.shortTerm() : ref.momentary(), 0.05);
                }
            }
        }
}

// EBU Tech 3342 loudness range cases 1 to 4 (stereo 1 kHz tones, 20 s per level).
class LoudnessTech3342 : public ::testing::TestWithParam<std::tuple<int, double>>
{
};

TEST_P (LoudnessTech3342, LoudnessRangeAgreesWithReferenceMeter)
{
    struct Row
    {
        std::vector<double> levels;
        double expected;
    };
    // Each level lasts 20 s. In row 4 the short-term mean is about -26.7, so the -20 LU gate near
    // -46.7 drops the -50 parts. The 10th and 95th percentiles then land on -35 and -20, giving
    // 15.
    static const Row rows[] = {
        {{-20.0, -30.0}, 10.0},
        {{-20.0, -15.0}, 5.0},
        {{-40.0, -20.0}, 20.0},
        {{-50.0, -35.0, -20.0, -35.0, -50.0}, 15.0},
    };
    const auto& row = rows[std::get<0> (GetParam())];
    const double rate = std::get<1> (GetParam());
    SineWriter w (2, rate, 1000.0);
    for (double level : row.levels)
        w.add (20.0, level);
    LoudnessMeter meter;
    meter.prepare (rate);
    ReferenceMeter ref (2, rate, EBUR128_MODE_LRA);
    // The 1024-frame chunks do not divide the block length, while the reference takes the whole
    // signal at once.
    feed (meter, w.audio, 1024);
    ref.add (w.audio, 0, w.audio.numFrames());
    EXPECT_NEAR (meter.getLoudnessRange(), ref.range(), 0.2);
    EXPECT_NEAR (meter.getLoudnessRange(), row.expected, 1.0);
}

INSTANTIATE_TEST_SUITE_P (Cases, LoudnessTech3342,
                          ::testing::Combine (::testing::Range (0, 4), ::testing::Values (44100.0, 48000.0)));

TEST (LoudnessMeter, FullScaleSineInOneOfTwoChannels)
{
    SineWriter w (2, 48000.0, 997.0);
    w.add (4.0, 0.0);
    // With the right channel silenced, only one channel's power counts. Stereo tones read at their
    // dBFS level (as in the Tech 3341 cases), so a 0 dBFS tone in one channel reads 10 log10(0.5)
    // ≈ -3.01.
    std::fill (w.audio.channels[1].begin(), w.audio.channels[1].end(), 0.0f);
    LoudnessMeter meter;
    meter.prepare (48000.0);
    feed (meter, w.audio, 512);
    EXPECT_NEAR (meter.momentary, -3.01, 0.01);
    EXPECT_NEAR (meter.shortTerm, -3.01, 0.01);
    EXPECT_NEAR (meter.getIntegratedLoudness(), -3.01, 0.01);
}

TEST (LoudnessMeter, SilenceHasNoValues)
{
    Audio silence;
    silence.channels.assign (2, std::vector<float> (48000 * 4, 0.0f));
    LoudnessMeter meter;
    meter.prepare (48000.0);
    feed (meter, silence, 480);
    // ringFill still rises on silence, so blocks are counted while momentary and short-term stay
    // at the empty reading of -200.
    EXPECT_EQ (meter.ringFill, LoudnessMeter::kRingSize);
    EXPECT_EQ (meter.momentary, -200.0);
    EXPECT_EQ (meter.shortTerm, -200.0);
    EXPECT_EQ (histogramTotal (meter), 0);
    EXPECT_EQ (meter.getIntegratedLoudness(), -200.0);
    // An empty range reads 0, unlike the -200 of the other readings.
    EXPECT_EQ (meter.getLoudnessRange(), 0.0);
}

TEST (LoudnessMeter, WindowsFillAfterResetAndNotBefore)
{
    const Audio audio = stereoSine (48000.0, {{4.0, -20.0}});
    LoudnessMeter meter;
    meter.prepare (48000.0);
    feed (meter, audio, 4800);
    ASSERT_GT (meter.momentary, -21.0);
    meter.reset();
    EXPECT_EQ (meter.momentary, -200.0);
    EXPECT_EQ (meter.getIntegratedLoudness(), -200.0);
    EXPECT_EQ (meter.getLoudnessRange(), 0.0);
    EXPECT_EQ (meter.shelf[0], 1.5351248595869702); // the design survives a reset

    // 100 ms blocks: momentary needs four, short-term thirty.
    for (int block = 1; block <= 30; ++block)
    {
        const auto p = audio.pointers ((block - 1) * 4800);
        meter.process (p.data(), 2, 4800);
        if (block < 4)
            EXPECT_EQ (meter.momentary, -200.0) << block;
        else
            EXPECT_NEAR (meter.momentary, -20.0, 0.1) << block;
        // The range stays 0 until short-term values exist, since it is computed from the
        // short-term histogram alone.
        if (block < 30)
        {
            EXPECT_EQ (meter.shortTerm, -200.0) << block;
            EXPECT_EQ (meter.getLoudnessRange(), 0.0) << block;
        }
    }
    EXPECT_NEAR (meter.shortTerm, -20.0, 0.1);
}

TEST (LoudnessMeter, GateLimitsKeepValuesOutOfTheHistograms)
{
    // Levels at or below -70 LUFS and at or above +10 LUFS still show as momentary and short-term
    // values but never enter the gated statistics.
    for (const double level : {-75.0, -71.0, 12.0})
    {
        const Audio audio = stereoSine (48000.0, {{3.5, level}});
        LoudnessMeter meter;
        meter.prepare (48000.0);
        feed (meter, audio, 2000);
        EXPECT_NEAR (meter.momentary, level, 0.1) << level;
        EXPECT_NEAR (meter.shortTerm, level, 0.1) << level;
        EXPECT_EQ (histogramTotal (meter), 0) << level;
        EXPECT_EQ (meter.getIntegratedLoudness(), -200.0) << level;
        EXPECT_EQ (meter.getLoudnessRange(), 0.0) << level;
    }
    // Bins are 0.05 LU wide starting at -70. -23 falls in (−23 + 70) / 0.05 = 940, and 9.99 falls
    // in the last bin, 1599. The limits -70 and +10 themselves map to -1, outside the histogram.
    EXPECT_EQ (LoudnessMeter::binOf (-70.0), -1);
    EXPECT_EQ (LoudnessMeter::binOf (10.0), -1);
    EXPECT_EQ (LoudnessMeter::binOf (-69.99), 0);
    EXPECT_EQ (LoudnessMeter::binOf (9.99), 1599);
    EXPECT_EQ (LoudnessMeter::binOf (-23.0), 940);
}

TEST (LoudnessMeter, MonoReadsThreeDecibelsBelowDualMonoAndThirdChannelIsIgnored)
{
    SineWriter w (3, 48000.0, 1000.0);
    w.add (3.0, -20.0);
    // A loud, different third channel must not count.
    for (auto& s : w.audio.channels[2])
        s = s * 3.0f;

    LoudnessMeter mono, dual, triple;
    for (auto* m : {&mono, &dual, &triple})
        m->prepare (48000.0);
    // Mono sums one channel's power and dual sums two equal ones, so dual reads 10 log10(2) =
    // 3.0103 dB higher.
    feed (mono, w.audio, 777, 1);
    feed (dual, w.audio, 777, 2);
    feed (triple, w.audio, 777, 3);
    EXPECT_NEAR (dual.momentary - mono.momentary, 3.0103, 0.001);
    EXPECT_NEAR (dual.getIntegratedLoudness() - mono.getIntegratedLoudness(), 3.0103, 0.06);
    // Exact equality shows that channels past the second add nothing.
    EXPECT_EQ (triple.momentary, dual.momentary);
    EXPECT_EQ (triple.shortTerm, dual.shortTerm);
}

TEST (LoudnessMeter, OneLongCallCompletesSeveralBlocksInOrder)
{
    const Audio audio = stereoSine (48000.0, {{1.0, -30.0}, {2.5, -10.0}});
    LoudnessMeter whole, pieces;
    whole.prepare (48000.0);
    pieces.prepare (48000.0);
    // One call with every frame against calls of one block each. Matching histograms mean the
    // blocks completed inside a single call are handled in order.
    feed (whole, audio, audio.numFrames());
    feed (pieces, audio, 4800);
    // 3.5 s is 35 blocks, yet ringFill stops at 30, the short-term window's length in blocks.
    EXPECT_EQ (whole.ringFill, 30);
    EXPECT_NEAR (whole.momentary, pieces.momentary, 1e-9);
    EXPECT_NEAR (whole.shortTerm, pieces.shortTerm, 1e-9);
    EXPECT_EQ (whole.momentaryCounts, pieces.momentaryCounts);
    EXPECT_EQ (whole.shortTermCounts, pieces.shortTermCounts);
}

TEST (LoudnessMeter, UnpreparedMeterMeasuresNothingAndStaysInBounds)
{
    const Audio audio = stereoSine (48000.0, {{1.0, -10.0}});
    LoudnessMeter meter;
    // Before prepare, process records no block, and getMeanOfLastBlocks over an empty ring returns
    // 0.
    feed (meter, audio, 4800);
    EXPECT_TRUE (meter.blockRing.empty());
    EXPECT_EQ (meter.blockCount, 0);
    EXPECT_EQ (meter.momentary, -200.0);
    EXPECT_EQ (meter.getIntegratedLoudness(), -200.0);
    EXPECT_EQ (meter.getMeanOfLastBlocks (4), 0.0);

    // Once prepared it measures normally.
    meter.prepare (48000.0);
    // A later prepare makes the same meter work without any other call.
    feed (meter, audio, 4800);
    EXPECT_NEAR (meter.momentary, -10.0, 0.1);
}

TEST (LoudnessMeter, NonFiniteSamplesDoNotPoisonTheMeter)
{
    const Audio audio = stereoSine (48000.0, {{3.0, -20.0}});
    Audio faulty = audio;
    // One NaN and one infinity. The readings still match the clean tone, and plainBlockPowers
    // below, which replaces non-finite samples with zero, matches the meter's block powers.
    faulty.channels[0][1000] = std::numeric_limits<float>::quiet_NaN();
    faulty.channels[1][2000] = std::numeric_limits<float>::infinity();
    LoudnessMeter meter;
    meter.prepare (48000.0);
    feed (meter, faulty, 512);
    EXPECT_NEAR (meter.momentary, -20.0, 0.1);
    EXPECT_NEAR (meter.getIntegratedLoudness(), -20.0, 0.1);
}

namespace
{
// Noise with a slow level sweep and a few faulty samples, so that every stretch of the signal
// carries different values.
Audio sweptNoise (double rate, double seconds, int numChannels)
{
    Audio audio;
    audio.sampleRate = rate;
    const auto frames = static_cast<size_t> (seconds * rate);
    uint32_t seed = 12345u;
    for (int c = 0; c < numChannels; ++c)
    {
        std::vector<float> ch (frames);
        for (size_t i = 0; i < frames; ++i)
        {
            // A linear congruential generator. The top 24 bits divided by 2^24, minus 0.5, give
            // noise in [-0.5, 0.5).
            seed = seed * 1664525u + 1013904223u;
            const double noise = static_cast<double> (seed >> 8) / 16777216.0 - 0.5;
            // The level sweeps -40 ± 35 dB with the sine of time in seconds, so successive blocks
            // differ in level.
            const double level = dbToLinear (-40.0 + 35.0 * std::sin (static_cast<double> (i) / rate));
            ch[i] = static_cast<float> (noise * level);
        }
        audio.channels.push_back (std::move (ch));
    }
    // A NaN a third of the way into the first channel and minus infinity halfway through the last
    // channel.
    audio.channels[0][frames / 3] = std::numeric_limits<float>::quiet_NaN();
    audio.channels[static_cast<size_t> (numChannels - 1)][frames / 2] =
        -std::numeric_limits<float>::infinity();
    return audio;
}

// The block powers written the plain way: each channel's sample through both direct-form-I stages
// in double, one sample after another.
std::vector<double> plainBlockPowers (const LoudnessMeter& design, const Audio& audio, int numChannels)
{
    std::vector<double> powers;
    // Per channel, slots 0 to 3 are the shelf's two inputs and two outputs, and slots 4 to 7 are
    // the high-pass's.
    double state[2][8] = {};
    double sum = 0.0;
    int count = 0;
    // Direct form I: h holds the last two inputs, then the last two outputs. The feedback terms a1
    // and a2 are subtracted.
    const auto step = [] (const std::array<double, 5>& c, double* h, double x)
    {
        const double y = c[0] * x + c[1] * h[0] + c[2] * h[1] - c[3] * h[2] - c[4] * h[3];
        h[1] = h[0];
        h[0] = x;
        h[3] = h[2];
        h[2] = y;
        return y;
    };
    for (int i = 0; i < audio.numFrames(); ++i)
    {
        // Only the first two channels are summed, as the meter does (triple equals dual above).
        for (int c = 0; c < std::min (numChannels, 2); ++c)
        {
            double x = audio.channels[static_cast<size_t> (c)][static_cast<size_t> (i)];
            if (!std::isfinite (x))
                x = 0.0;
            // The shelf output feeds the high-pass. Channel powers are added with no per-channel
            // weight.
            const double w = step (design.highPass, state[c] + 4, step (design.shelf, state[c], x));
            sum += w * w;
        }
        // Only whole blocks are recorded; a trailing partial block is dropped.
        if (++count == design.blockLength)
        {
            powers.push_back (sum / design.blockLength);
            sum = 0.0;
            count = 0;
        }
    }
    return powers;
}
// Runs a check once with the AVX2/FMA kernel allowed and once with the baseline kernel.
template <typename Check>
void withEachKernel (Check check)
{
    // allowWideKernels is a static switch. It is restored to true after the loop so later tests
    // start from that value.
    for (const bool wide : {true, false})
    {
        SCOPED_TRACE (wide ? "wide kernel allowed" : "baseline kernel");
        LoudnessMeter::allowWideKernels = wide;
        check();
    }
    LoudnessMeter::allowWideKernels = true;
}
} // namespace

// The weighting measures what the plain per-sample filters measure, to rounding, for one, two
// and three channels and with either kernel.
TEST (LoudnessMeter, BlockPowersMatchPlainPerSampleFilters)
{
    withEachKernel (
        []
        {
            for (const double rate : {44100.0, 48000.0, 96000.0})
                for (const int numChannels : {1, 2, 3})
                {
                    SCOPED_TRACE (std::to_string (rate) + " Hz, " + std::to_string (numChannels) +
                                  " channels");
                    // 3.55 s gives 35 whole blocks at each rate, enough to fill the ring.
                    const Audio audio = sweptNoise (rate, 3.55, numChannels);
                    LoudnessMeter meter;
                    meter.prepare (rate);
                    // Chunks of 333 frames never line up with blocks, so blocks complete in the
                    // middle of calls.
                    feed (meter, audio, 333);
                    const auto plain = plainBlockPowers (meter, audio, numChannels);
                    ASSERT_EQ (meter.ringFill, LoudnessMeter::kRingSize);
                    ASSERT_GE (plain.size(), static_cast<size_t> (LoudnessMeter::kRingSize));
                    // The ring is read backwards from ringIndex: k = 1 is the newest block and is
                    // matched to the last plain power.
                    for (int k = 1; k <= LoudnessMeter::kRingSize; ++k)
                    {
                        const double expected = plain[plain.size() - static_cast<size_t> (k)];
                        const double got = meter.blockRing[static_cast<size_t> (
                            (meter.ringIndex - k + LoudnessMeter::kRingSize) % LoudnessMeter::kRingSize)];
                        // The tolerance is relative to each block's power, because the swept
                        // levels span about 70 dB.
                        EXPECT_NEAR (got, expected, 1e-10 * expected) << k;
                    }
                }
        });
}

// The same audio split into any sequence of block sizes gives identical readings, bit for bit.
TEST (LoudnessMeter, ReadingsDoNotDependOnHowTheAudioIsSplit)
{
    withEachKernel (
        []
        {
            for (const double rate : {44100.0, 48000.0})
            {
                const Audio audio = sweptNoise (rate, 4.2, 2);
                LoudnessMeter whole;
                whole.prepare (rate);
                feed (whole, audio, audio.numFrames());

                uint32_t seed = 99u;
                const auto randomSize = [&seed]
                {
                    seed = seed * 1664525u + 1013904223u;
                    return 1 + static_cast<int> ((seed >> 16) % 2100u);
                };
                // Chunk 0 stands for random sizes from 1 to 2100. 4801 straddles a block boundary
                // at 48 kHz.
                for (const int chunk : {1, 3, 7, 64, 512, 4801, 0})
                {
                    SCOPED_TRACE (std::to_string (rate) + " Hz, chunk " + std::to_string (chunk));
                    LoudnessMeter split;
                    split.prepare (rate);
                    for (int pos = 0; pos < audio.numFrames();)
                    {
                        const int n = std::min (chunk > 0 ? chunk : randomSize(), audio.numFrames() - pos);
                        const auto p = audio.pointers (pos);
                        split.process (p.data(), 2, n);
                        pos += n;
                    }
                    // Exact equality, down to filter state and the energy per bin, so no reading
                    // may depend on where the calls split.
                    EXPECT_EQ (split.momentary, whole.momentary);
                    EXPECT_EQ (split.shortTerm, whole.shortTerm);
                    EXPECT_EQ (split.blockRing, whole.blockRing);
                    EXPECT_EQ (split.channelState, whole.channelState);
                    EXPECT_EQ (split.momentaryCounts, whole.momentaryCounts);
                    EXPECT_EQ (split.momentaryEnergy, whole.momentaryEnergy);
                    EXPECT_EQ (split.shortTermCounts, whole.shortTermCounts);
                    EXPECT_EQ (split.getIntegratedLoudness(), whole.getIntegratedLoudness());
                    EXPECT_EQ (split.getLoudnessRange(), whole.getLoudnessRange());
                }
            }
        });
}

// The gated readouts walk only the filled part of the histograms; they equal the plain walk over
// all 1600 bins, bit for bit, also after a reset and refill at other levels.
TEST (LoudnessMeter, GatedReadoutsMatchThePlainWalkOverAllBins)
{
    // The absolute-gated count and energy over all bins give the mean. A relative gate 10 LU below
    // it picks the first bin to keep. The result is the energy mean from that bin up, less the
    // 0.691 K-weighting offset.
    const auto plainIntegrated = [] (const LoudnessMeter& m)
    {
        int64_t n = 0;
        double e = 0.0;
        for (int i = 0; i < LoudnessMeter::kNumBins; ++i)
        {
            n += m.momentaryCounts[static_cast<size_t> (i)];
            e += m.momentaryEnergy[static_cast<size_t> (i)];
        }
        if (n == 0)
            return -200.0;
        const double gate = 10.0 * std::log10 (e / static_cast<double> (n)) - 0.691 - 10.0;
        // The gate's bin, clamped to 0 when the gate lies below -70.
        const int k = std::max (0, static_cast<int> (std::floor ((gate + 70.0) / 0.05)));
        int64_t gn = 0;
        double ge = 0.0;
        for (int i = k; i < LoudnessMeter::kNumBins; ++i)
        {
            gn += m.momentaryCounts[static_cast<size_t> (i)];
            ge += m.momentaryEnergy[static_cast<size_t> (i)];
        }
        return gn > 0 ? 10.0 * std::log10 (ge / static_cast<double> (gn)) - 0.691 : -200.0;
    };
    // The range uses bin centres rather than stored energy and a gate 20 LU below the mean. It
    // takes the 10th and 95th percentiles by cumulative count, rounded up: 200 gated values give
    // thresholds of 20 and 190.
    const auto plainRange = [] (const LoudnessMeter& m)
    {
        const auto centre = [] (int i) { return (i + 0.5) * 0.05 - 70.0; };
        int64_t n = 0;
        double p = 0.0;
        for (int i = 0; i < LoudnessMeter::kNumBins; ++i)
            if (const auto c = m.shortTermCounts[static_cast<size_t> (i)]; c > 0)
            {
                n += c;
                p += static_cast<double> (c) * std::pow (10.0, (centre (i) + 0.691) / 10.0);
            }
        if (n == 0)
            return 0.0;
        const double gate = 10.0 * std::log10 (p / static_cast<double> (n)) - 0.691 - 20.0;
        const int k = std::max (0, static_cast<int> (std::floor ((gate + 70.0) / 0.05)));
        int64_t gated = 0;
        for (int i = k; i < LoudnessMeter::kNumBins; ++i)
            gated += m.shortTermCounts[static_cast<size_t> (i)];
        const auto high = static_cast<int64_t> (std::ceil (0.95 * static_cast<double> (gated)));
        const auto low = static_cast<int64_t> (std::ceil (0.10 * static_cast<double> (gated)));
        double lowPoint = 0.0, highPoint = 0.0;
        bool lowFound = false;
        int64_t running = 0;
        for (int i = k; i < LoudnessMeter::kNumBins; ++i)
        {
            running += m.shortTermCounts[static_cast<size_t> (i)];
            if (!lowFound && running >= low)
            {
                lowPoint = centre (i);
                lowFound = true;
            }
            if (running >= high)
            {
                highPoint = centre (i);
                break;
            }
        }
        // Percentile points from centres are at most one bin apart from the true values, and a
        // negative difference reads as 0.
        return std::max (0.0, highPoint - lowPoint);
    };

    LoudnessMeter meter;
    meter.prepare (48000.0);
    for (const auto& levels :
         {std::vector<double>{-40.0, -18.0, -31.0, -9.0}, std::vector<double>{-55.0, -47.0}})
    {
        SineWriter w (2, 48000.0, 440.0);
        for (const double level : levels)
            w.add (4.0, level);
        // The same meter is reset and refilled at different levels, so the readouts must not see
        // what was filled before the reset.
        meter.reset();
        feed (meter, w.audio, 1000);
        ASSERT_GT (histogramTotal (meter), 0);
        EXPECT_EQ (meter.getIntegratedLoudness(), plainIntegrated (meter));
        EXPECT_EQ (meter.getLoudnessRange(), plainRange (meter));
        // A range above 1 LU shows the percentile walk runs over spread-out levels, not a single
        // bin.
        EXPECT_GT (meter.getLoudnessRange(), 1.0);
    }
}
