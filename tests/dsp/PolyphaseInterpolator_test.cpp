/*
 * Checks the polyphase interpolator and decimator against direct arithmetic on filters from
 * designOversamplingFilter. It covers how load spreads a prototype across the phases, how push
 * fills the history after a reset, that interpolate and decimate equal a zero-stuffed and a plain
 * convolution, that constant input passes at unity, and that an up-and-down round trip delays by
 * the half-length. The convolution tests run twice, with allowWideKernels off and then on, because
 * that static flag decides which kernels run; each test that changes it sets it back to true.
 */
#include "dsp/FirDesign.h"
#include "dsp/PolyphaseInterpolator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace
{
struct Mode
{
    int factor;
    int halfLength;
};

// Each mode is loaded with halfLength + 1 taps per phase, so {4, 32} gives 4 phases of 33 taps and
// {2, 12} gives 2 phases of 13.
constexpr Mode kModes[] = {{2, 12}, {4, 12}, {4, 32}, {8, 32}};

// Sum of a few sines up to `highest` cycles per base sample.
std::vector<float> bandLimitedSignal (int length, double highest)
{
    std::vector<float> x (static_cast<size_t> (length));
    // Two fixed low frequencies plus three tied to the highest, each at amplitude 0.18, so the sum
    // of the five stays within plus or minus 0.9; each sine also gets its own phase offset of 0.7
    // x i.
    const double freqs[] = {0.013, 0.071, 0.4 * highest, 0.8 * highest, highest};
    for (int n = 0; n < length; ++n)
    {
        double v = 0.0;
        for (size_t i = 0; i < std::size (freqs); ++i)
            v += 0.18 * std::sin (2.0 * std::numbers::pi * freqs[i] * n + 0.7 * static_cast<double> (i));
        x[static_cast<size_t> (n)] = static_cast<float> (v);
    }
    return x;
}
} // namespace

TEST (PolyphaseInterpolator, DefaultRecord)
{
    const PolyphaseInterpolator p;
    EXPECT_TRUE (p.coefficients.empty());
    EXPECT_TRUE (p.history.empty());
    EXPECT_EQ (p.phases, 1);
    EXPECT_EQ (p.taps, 1);
    EXPECT_EQ (p.writePos, 0);
}

TEST (PolyphaseInterpolator, LoadSpreadsThePrototypeOverThePhases)
{
    const auto h = designOversamplingFilter (4, 32);
    PolyphaseInterpolator p;
    p.load (h, 4, 33);
    EXPECT_EQ (p.phases, 4);
    EXPECT_EQ (p.taps, 33);
    for (int phase = 0; phase < 4; ++phase)
        for (int k = 0; k < 33; ++k)
        {
            // Phase p takes every factor-th prototype value starting at p, scaled by the factor:
            // for phase 1, tap 2 is 4 x h[9]. Indices past the end of the prototype count as zero.
            const size_t index = static_cast<size_t> (k * 4 + phase);
            const float expected = index < h.size() ? static_cast<float> (4.0 * h[index]) : 0.0f;
            EXPECT_EQ (p.coefficient (phase, k), expected) << phase << " " << k;
        }
    // These expectations need the prototype to end exactly at index 128, so only phase 0 reaches a
    // 33rd tap (4 x 32 + 0), while phases 1 to 3 would read indices 129 to 131.
    EXPECT_NE (p.coefficient (0, 32), 0.0f);
    for (int phase = 1; phase < 4; ++phase)
        EXPECT_EQ (p.coefficient (phase, 32), 0.0f);
}

TEST (PolyphaseInterpolator, PushAfterResetWritesTheLastSlotAndMirrors)
{
    PolyphaseInterpolator p;
    p.load (designOversamplingFilter (2, 12), 2, 13);
    p.push (0.5f);
    p.reset();
    // After reset, the first push lands in slot taps - 1, here 12. historyAt then counts back from
    // the newest value, so the 0.5 pushed before the reset is gone and position 3 still reads
    // zero.
    p.push (1.0f);
    EXPECT_EQ (p.writePos, 12);
    p.push (2.0f);
    p.push (3.0f);
    EXPECT_EQ (p.historyAt (0), 3.0f);
    EXPECT_EQ (p.historyAt (1), 2.0f);
    EXPECT_EQ (p.historyAt (2), 1.0f);
    EXPECT_EQ (p.historyAt (3), 0.0f);
}

// Interpolation against the textbook definition: zero-stuff the input and convolve with L x h.
class PolyphaseKernels : public ::testing::TestWithParam<bool>
{
protected:
    // allowWideKernels is static and outlives the test, so TearDown puts it back to true for the
    // tests that follow.
    void SetUp() override { PolyphaseInterpolator::allowWideKernels = GetParam(); }
    void TearDown() override { PolyphaseInterpolator::allowWideKernels = true; }
};

TEST_P (PolyphaseKernels, InterpolateMatchesZeroStuffedConvolution)
{
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    // Beyond kModes, {3, 7} adds a factor that is not a power of two and {8, 12} pairs the largest
    // factor with the short half-length.
    for (const Mode m : {Mode{2, 12}, Mode{4, 12}, Mode{4, 32}, Mode{8, 32}, Mode{3, 7}, Mode{8, 12}})
    {
        const auto h = designOversamplingFilter (m.factor, m.halfLength);
        PolyphaseInterpolator p;
        p.load (h, m.factor, m.halfLength + 1);

        std::vector<float> input (300);
        for (auto& v : input)
            v = dist (rng);
        std::vector<float> out (static_cast<size_t> (m.factor));
        for (int n = 0; n < static_cast<int> (input.size()); ++n)
        {
            p.push (input[static_cast<size_t> (n)]);
            p.interpolate (out.data());
            for (int phase = 0; phase < m.factor; ++phase)
            {
                // Oversampled output index n x L + phase.
                double expected = 0.0;
                for (int j = 0; j < static_cast<int> (h.size()); ++j)
                {
                    // Only positions that are multiples of the factor carry input after
                    // zero-stuffing. For example, with factor 4, n = 2, phase 1 and tap j = 5, up
                    // is 4, which reads input[1].
                    const int up = n * m.factor + phase - j;
                    if (up >= 0 && up % m.factor == 0)
                        expected += m.factor * h[static_cast<size_t> (j)] *
                                    input[static_cast<size_t> (up / m.factor)];
                }
                ASSERT_NEAR (out[static_cast<size_t> (phase)], expected, 2e-6) << m.factor << " " << n;
            }
        }
    }
}

TEST (PolyphaseInterpolator, ConstantInputGivesThePhaseSumsAndUnityAfterDecimation)
{
    for (const Mode m : kModes)
    {
        const auto h = designOversamplingFilter (m.factor, m.halfLength);
        PolyphaseInterpolator up, down;
        up.load (h, m.factor, m.halfLength + 1);
        // loadDecimator takes the full prototype length as its tap count, unlike load, which
        // divides it over the phases.
        down.loadDecimator (h, m.factor);
        EXPECT_EQ (down.taps, static_cast<int> (h.size()));
        std::vector<float> out (static_cast<size_t> (m.factor));
        const std::vector<float> ones (static_cast<size_t> (m.factor), 1.0f);
        float decimated = 0.0f;
        for (int n = 0; n < 100; ++n)
        {
            up.push (1.0f);
            up.interpolate (out.data());
            // After 100 periods every tap line is full of ones, so each phase output is its
            // coefficient sum and the decimated value is the sum of h; both must be close to 1.
            decimated = down.decimate (ones.data());
        }
        for (int phase = 0; phase < m.factor; ++phase)
        {
            float phaseSum = 0.0f;
            for (int k = 0; k < up.taps; ++k)
                phaseSum += up.coefficient (phase, k);
            EXPECT_NEAR (out[static_cast<size_t> (phase)], phaseSum, 1e-5f);
            EXPECT_NEAR (out[static_cast<size_t> (phase)], 1.0f, 2e-3f);
        }
        EXPECT_NEAR (decimated, 1.0f, 1e-5f);
    }
}

// One up-and-down pass delays a band-limited signal by exactly the half-length in base samples,
// whatever the factor.
TEST (PolyphaseInterpolator, RoundTripReturnsTheSignalDelayedByTheHalfLength)
{
    for (const Mode m : kModes)
    {
        // The short LIVE filters have a wider transition band: their flat pass band ends lower.
        const bool longFilter = m.halfLength == 32;
        // 0.35 and 0.25 cycles per base sample keep every component of the signal inside the
        // filter's flat pass band.
        const auto x = bandLimitedSignal (2000, longFilter ? 0.35 : 0.25);
        const auto h = designOversamplingFilter (m.factor, m.halfLength);
        PolyphaseInterpolator up, down;
        up.load (h, m.factor, m.halfLength + 1);
        down.loadDecimator (h, m.factor);

        std::vector<float> sub (static_cast<size_t> (m.factor));
        std::vector<float> y (x.size());
        for (size_t n = 0; n < x.size(); ++n)
        {
            up.push (x[n]);
            up.interpolate (sub.data());
            y[n] = down.decimate (sub.data());
        }

        // Find the best-matching delay and check it is the half-length with a small residual.
        int bestDelay = -1;
        double bestError = 1e9;
        // Tries delays up to three half-lengths and scores each by its largest error from sample
        // 200 on, which skips the start-up while the tap lines still hold zeros.
        for (int d = 0; d < 3 * m.halfLength; ++d)
        {
            double err = 0.0;
            for (size_t n = 200; n < x.size(); ++n)
                err = std::max (err, std::abs (static_cast<double> (y[n]) - x[n - static_cast<size_t> (d)]));
            if (err < bestError)
            {
                bestError = err;
                bestDelay = d;
            }
        }
        EXPECT_EQ (bestDelay, m.halfLength) << "factor " << m.factor;
        EXPECT_LT (bestError, longFilter ? 1e-3 : 2e-3) << "factor " << m.factor;

        // An impulse peaks exactly at the half-length as well.
        up.reset();
        down.reset();
        int peakAt = -1;
        float peak = 0.0f;
        // Four half-lengths give the impulse response room to rise past its largest value and fall
        // again.
        for (int n = 0; n < 4 * m.halfLength; ++n)
        {
            up.push (n == 0 ? 1.0f : 0.0f);
            up.interpolate (sub.data());
            const float v = down.decimate (sub.data());
            if (std::abs (v) > peak)
            {
                peak = std::abs (v);
                peakAt = n;
            }
        }
        EXPECT_EQ (peakAt, m.halfLength) << "factor " << m.factor;
    }
}

TEST_P (PolyphaseKernels, DecimateMatchesDirectConvolution)
{
    std::mt19937 rng (11);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    for (const Mode m : {Mode{2, 12}, Mode{4, 12}, Mode{4, 32}, Mode{8, 32}, Mode{3, 7}})
    {
        const auto h = designOversamplingFilter (m.factor, m.halfLength);
        PolyphaseInterpolator down;
        down.loadDecimator (h, m.factor);
        std::vector<float> stream;
        std::vector<float> sub (static_cast<size_t> (m.factor));
        for (int n = 0; n < 100; ++n)
        {
            for (auto& v : sub)
                v = dist (rng);
            stream.insert (stream.end(), sub.begin(), sub.end());
            const float y = down.decimate (sub.data());
            // The output is taken right after the first sub-sample of this period entered.
            const int newest = n * m.factor;
            double expected = 0.0;
            for (int k = 0; k < static_cast<int> (h.size()) && newest - k >= 0; ++k)
                expected += h[static_cast<size_t> (k)] * stream[static_cast<size_t> (newest - k)];
            ASSERT_NEAR (y, expected, 1e-6) << m.factor << " " << n;
        }
    }
}

// Runs each PolyphaseKernels test once with wide kernels disabled and once with them enabled.
INSTANTIATE_TEST_SUITE_P (BaselineAndWide, PolyphaseKernels, ::testing::Values (false, true));
