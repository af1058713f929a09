#include "dsp/DensityStage.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace
{
// Levels over the whole range the stage meets, with silence, extremes and non-finite values.
std::vector<float> testValues()
{
    std::vector<float> v = {0.0f,
                            -0.0f,
                            1.0e-30f,
                            1.0e-12f,
                            1.41421356f,
                            1.41421368f,
                            1.0f,
                            -1.0f,
                            1.0e30f,
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN(),
                            2000.0f,
                            -2000.0f,
                            760.0f,
                            -760.0f};
    std::mt19937 rng (5);
    std::uniform_real_distribution<float> exponent (-40.0f, 10.0f);
    std::uniform_real_distribution<float> db (-300.0f, 300.0f);
    for (int i = 0; i < 4000; ++i)
    {
        v.push_back ((i % 2 == 0 ? 1.0f : -1.0f) * std::pow (2.0f, exponent (rng)));
        v.push_back (db (rng));
    }
    return v;
}

bool sameBits (float a, float b)
{
    return (a != a && b != b) || std::bit_cast<std::uint32_t> (a) == std::bit_cast<std::uint32_t> (b);
}
} // namespace

TEST (DensityRuns, ReductionRunMatchesTheCurveForEveryValue)
{
    const auto values = testValues();
    std::vector<float> thresholds (values.size());
    for (size_t j = 0; j < values.size(); ++j)
        thresholds[j] = -30.0f + static_cast<float> (j % 37);
    struct Curve
    {
        float kneeDb, slope;
    };
    for (const Curve curve : {Curve{4.0f, 0.8f}, Curve{0.0f, 0.5f}, Curve{12.0f, 0.95f}})
    {
        std::vector<float> run (values.size());
        densityReductionRun (values.data(), thresholds.data(), run.data(), static_cast<int> (values.size()),
                             curve.kneeDb, curve.slope);
        for (size_t j = 0; j < values.size(); ++j)
        {
            const float expected = softKneeGain (magnitudeToDb (std::fabs (values[j])) - thresholds[j],
                                                 curve.kneeDb, curve.slope);
            ASSERT_TRUE (sameBits (run[j], expected)) << "value " << values[j] << " knee " << curve.kneeDb;
        }
    }
}

TEST (DensityRuns, GainRunMatchesTheConversionForEveryValue)
{
    const auto values = testValues();
    std::vector<float> run (values.size());
    // Odd lengths leave a tail after the groups of four.
    for (const int n : {static_cast<int> (values.size()), 7, 3})
    {
        decibelsToGainRun (values.data(), run.data(), n);
        for (int j = 0; j < n; ++j)
            ASSERT_TRUE (
                sameBits (run[static_cast<size_t> (j)], decibelsToGain (values[static_cast<size_t> (j)])))
                << "value " << values[static_cast<size_t> (j)];
    }
}
