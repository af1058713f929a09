/*
 * Checks the limiter's static settings helpers against fixed tables: the latency reported for each
 * sample rate and quality flag, the quality profile and oversampling mode each flag selects, and
 * the millisecond, coefficient and decibel conversions.
 */
#include "dsp/LimiterEngine.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
struct LatencyCase
{
    double rate;
    int hq;
    int live;
};

class LatencyTable : public ::testing::TestWithParam<LatencyCase>
{
};

TEST_P (LatencyTable, FollowsRateAndQuality)
{
    const auto c = GetParam ();
    EXPECT_EQ (LimiterEngine::latencyFor (c.rate, 1), c.hq);
    EXPECT_EQ (LimiterEngine::latencyFor (c.rate, 0), c.live);
}

// At every rate the quality-1 latency exceeds the quality-0 one, and both grow with the rate.
INSTANTIATE_TEST_SUITE_P (Rates, LatencyTable,
                          ::testing::Values (LatencyCase{44100.0, 270, 118}, LatencyCase{48000.0, 289, 125},
                                             LatencyCase{88200.0, 480, 195}, LatencyCase{96000.0, 517, 209},
                                             LatencyCase{192000.0, 973, 377}));
} // namespace

TEST (LimiterSettings, QualityRowsAndOversamplingModes)
{
    EXPECT_EQ (LimiterEngine::getQualityProfile (1).oversamplingFactor, 4);
    EXPECT_EQ (LimiterEngine::getQualityProfile (2).oversamplingTaps, 32); // any nonzero value is HQ
    EXPECT_EQ (LimiterEngine::getQualityProfile (0).oversamplingTaps, 12);

    const OversamplingMode expected[4] = {{2, 12}, {4, 12}, {4, 32}, {8, 32}};
    for (int mode = 0; mode < 4; ++mode)
    {
        // Modes 2 and 3 pass quality 1 and odd modes pass true, so the expected table is the two
        // quality rows crossed with the flag.
        const auto m = oversamplingModeFor (mode >= 2 ? 1 : 0, (mode & 1) != 0);
        EXPECT_EQ (m.factor, expected[mode].factor) << mode;
        EXPECT_EQ (m.halfLength, expected[mode].halfLength) << mode;
    }
    // Only the value 1 counts as HQ for the oversampling mode.
    EXPECT_EQ (oversamplingModeFor (2, false).factor, 2);
}

TEST (LimiterSettings, TimeHelpers)
{
    EXPECT_EQ (msToSamples (3.0, 48000.0), 144);
    EXPECT_EQ (msToSamples (0.25, 44100.0), 11); // 11.025 rounds down
    EXPECT_EQ (msToSamples (0.0, 48000.0), 1);   // never below one sample
    // 1/96 ms at 48 kHz is half a sample, which still yields one.
    EXPECT_EQ (msToSamples (1.0 / 48.0 * 0.5, 48000.0), 1);
    // Zero milliseconds acts as one sample, giving exp(-1). 40 ms at 48 kHz is 1920 samples,
    // giving exp(-1/1920).
    EXPECT_FLOAT_EQ (msToCoefficient (0.0, 48000.0), static_cast<float> (std::exp (-1.0)));
    EXPECT_FLOAT_EQ (msToCoefficient (40.0, 48000.0), static_cast<float> (std::exp (-1.0 / 1920.0)));
    EXPECT_NEAR (dbToGain (-6.0f), 0.501187f, 1e-6f);
}
