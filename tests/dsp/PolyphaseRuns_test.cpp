#include "dsp/FirDesign.h"
#include "dsp/PolyphaseInterpolator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

// The run-wise interpolation and decimation against the sample-wise record, and their invariance
// under any split of the signal into runs; with the wide kernels on and off.
namespace
{
struct Mode
{
    int factor;
    int halfLength;
};

// The engine's four modes, then phase counts that only the generic kernels serve.
constexpr Mode kRunModes[] = {{2, 12}, {4, 12}, {4, 32}, {8, 32}, {3, 7}, {8, 12}};

std::vector<float> noise (int length, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    std::vector<float> x (static_cast<size_t> (length));
    for (auto& v : x)
        v = dist (rng);
    return x;
}

// Run lengths from 1 to 150 (longer than one internal run) until `length` is covered.
std::vector<int> randomSplit (int length, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_int_distribution<int> size (1, 150);
    std::vector<int> runs;
    for (int done = 0; done < length;)
    {
        const int n = std::min (size (rng), length - done);
        runs.push_back (n);
        done += n;
    }
    return runs;
}

// Phase-major interpolation of x in runs: out[p x length + i].
std::vector<float> interpolateInRuns (PolyphaseInterpolator& p, const std::vector<float>& x,
                                      const std::vector<int>& runs)
{
    const int length = static_cast<int> (x.size());
    std::vector<float> out (static_cast<size_t> (p.phases * length));
    int at = 0;
    for (const int n : runs)
    {
        p.interpolateRun (x.data() + at, n, out.data() + at, length);
        at += n;
    }
    return out;
}

// Decimation in runs of a phase-major sub-sample signal (sub-sample p of period i at
// in[p x length + i]).
std::vector<float> decimateInRuns (PolyphaseInterpolator& p, const std::vector<float>& in, int length,
                                   const std::vector<int>& runs)
{
    std::vector<float> out (static_cast<size_t> (length));
    int at = 0;
    for (const int n : runs)
    {
        p.decimateRun (in.data() + at, length, n, out.data() + at);
        at += n;
    }
    return out;
}

class PolyphaseRuns : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override { PolyphaseInterpolator::allowWideKernels = GetParam(); }
    void TearDown() override { PolyphaseInterpolator::allowWideKernels = true; }
};
} // namespace

TEST_P (PolyphaseRuns, InterpolationMatchesSampleBySampleAndIgnoresTheSplit)
{
    constexpr int length = 700;
    const auto x = noise (length, 3);
    for (const Mode m : kRunModes)
    {
        SCOPED_TRACE (testing::Message() << "factor " << m.factor << " half-length " << m.halfLength);
        const auto h = designOversamplingFilter (m.factor, m.halfLength);
        PolyphaseInterpolator sampleWise, whole, split;
        for (PolyphaseInterpolator* p : {&sampleWise, &whole, &split})
            p->load (h, m.factor, m.halfLength + 1);

        const auto a = interpolateInRuns (whole, x, {length});
        const auto b = interpolateInRuns (split, x, randomSplit (length, 5));
        ASSERT_EQ (std::memcmp (a.data(), b.data(), a.size() * sizeof (float)), 0);

        std::vector<float> frame (static_cast<size_t> (m.factor));
        for (int i = 0; i < length; ++i)
        {
            sampleWise.push (x[static_cast<size_t> (i)]);
            sampleWise.interpolate (frame.data());
            for (int p = 0; p < m.factor; ++p)
                ASSERT_NEAR (a[static_cast<size_t> (p * length + i)], frame[static_cast<size_t> (p)], 2e-6f)
                    << "input " << i << " phase " << p;
        }
    }
}

TEST_P (PolyphaseRuns, DecimationMatchesSampleBySampleAndIgnoresTheSplit)
{
    constexpr int length = 700;
    for (const Mode m : kRunModes)
    {
        SCOPED_TRACE (testing::Message() << "factor " << m.factor << " half-length " << m.halfLength);
        const auto h = designOversamplingFilter (m.factor, m.halfLength);
        const auto sub = noise (m.factor * length, 9); // phase-major
        PolyphaseInterpolator sampleWise, whole, split;
        for (PolyphaseInterpolator* p : {&sampleWise, &whole, &split})
            p->loadDecimator (h, m.factor);

        const auto a = decimateInRuns (whole, sub, length, {length});
        const auto b = decimateInRuns (split, sub, length, randomSplit (length, 6));
        ASSERT_EQ (std::memcmp (a.data(), b.data(), a.size() * sizeof (float)), 0);

        std::vector<float> frame (static_cast<size_t> (m.factor));
        for (int i = 0; i < length; ++i)
        {
            for (int p = 0; p < m.factor; ++p)
                frame[static_cast<size_t> (p)] = sub[static_cast<size_t> (p * length + i)];
            ASSERT_NEAR (a[static_cast<size_t> (i)], sampleWise.decimate (frame.data()), 2e-6f)
                << "period " << i;
        }
    }
}

TEST_P (PolyphaseRuns, ResetClearsTheRunHistory)
{
    const auto h = designOversamplingFilter (4, 32);
    PolyphaseInterpolator up, down;
    up.load (h, 4, 33);
    down.loadDecimator (h, 4);
    const auto x = noise (100, 4);
    std::vector<float> sub (4 * 100), y (100);
    up.interpolateRun (x.data(), 100, sub.data(), 100);
    down.decimateRun (sub.data(), 100, 100, y.data());
    up.reset();
    down.reset();

    // After the reset an impulse comes back as if nothing had gone before: each phase gives its
    // taps, then silence; the round trip gives what a fresh pair gives.
    std::vector<float> impulse (100, 0.0f);
    impulse[0] = 1.0f;
    up.interpolateRun (impulse.data(), 100, sub.data(), 100);
    for (int p = 0; p < 4; ++p)
        for (int i = 0; i < 100; ++i)
            ASSERT_EQ (sub[static_cast<size_t> (p * 100 + i)], up.coefficient (p, i)) << p << " " << i;
    down.decimateRun (sub.data(), 100, 100, y.data());

    // The same as a freshly loaded pair.
    PolyphaseInterpolator freshUp, freshDown;
    freshUp.load (h, 4, 33);
    freshDown.loadDecimator (h, 4);
    std::vector<float> freshSub (4 * 100), freshY (100);
    freshUp.interpolateRun (impulse.data(), 100, freshSub.data(), 100);
    freshDown.decimateRun (freshSub.data(), 100, 100, freshY.data());
    EXPECT_EQ (y, freshY);
}

// The wide kernels and the portable ones agree up to rounding.
TEST (PolyphaseRuns, WideAndPortableKernelsAgree)
{
    constexpr int length = 300;
    const auto x = noise (length, 8);
    for (const Mode m : kRunModes)
    {
        const auto h = designOversamplingFilter (m.factor, m.halfLength);
        std::vector<float> results[2];
        for (int wide = 0; wide < 2; ++wide)
        {
            PolyphaseInterpolator::allowWideKernels = wide == 1;
            PolyphaseInterpolator up, down;
            up.load (h, m.factor, m.halfLength + 1);
            down.loadDecimator (h, m.factor);
            const auto sub = interpolateInRuns (up, x, {length});
            results[wide] = decimateInRuns (down, sub, length, {length});
        }
        PolyphaseInterpolator::allowWideKernels = true;
        for (int i = 0; i < length; ++i)
            ASSERT_NEAR (results[0][static_cast<size_t> (i)], results[1][static_cast<size_t> (i)], 2e-6f)
                << m.factor << " " << i;
    }
}

INSTANTIATE_TEST_SUITE_P (WideKernels, PolyphaseRuns, ::testing::Bool());
