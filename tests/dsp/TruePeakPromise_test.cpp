// The limiter's promise on generated programme: every output sample at or below the ceiling and,
// with true-peak detection on, the output's true peak at or below the ceiling as read by an
// ITU-R BS.1770-4 meter (libebur128) and by a long 8x interpolator.

#include "LimiterStageSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace stage_test;

namespace
{
struct PromiseCase
{
    double rate;
    int highQuality;
};

class TruePeakPromise : public ::testing::TestWithParam<PromiseCase>
{
};

std::string caseName (const ::testing::TestParamInfo<PromiseCase>& info)
{
    return std::to_string (static_cast<int> (info.param.rate)) +
           (info.param.highQuality == 1 ? "_HQ" : "_LIVE");
}
} // namespace

TEST_P (TruePeakPromise, OutputStaysUnderTheCeilingOnEveryProgramme)
{
    const auto [rate, quality] = GetParam();
    const float ceiling = dbToGain (-1.0f);

    for (const auto& kind : programmeKinds())
    {
        const Buffers source = programme (kind, rate, 0.3);
        for (const float gainDb : {0.0f, 12.0f, 24.0f})
        {
            SCOPED_TRACE (kind + " gain " + std::to_string (gainDb));
            LimiterSettings s;
            s.highQuality = quality;
            s.gainDb = gainDb;
            LimiterEngine engine;
            engine.prepare (rate, s);
            Buffers audio = source;
            run (engine, audio, s);

            for (const auto& ch : audio)
                for (const float v : ch)
                    ASSERT_TRUE (std::isfinite (v));
            EXPECT_LE (peakOf (audio), ceiling);
            EXPECT_LE (ebur128TruePeak (audio, rate), ceiling)
                << "libebur128 dBTP " << toDb (ebur128TruePeak (audio, rate));
            EXPECT_LE (referenceTruePeak (audio), ceiling)
                << "reference dBTP " << toDb (referenceTruePeak (audio));
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Rates, TruePeakPromise,
                          ::testing::Values (PromiseCase{44100.0, 1}, PromiseCase{44100.0, 0},
                                             PromiseCase{48000.0, 1}, PromiseCase{48000.0, 0},
                                             PromiseCase{96000.0, 1}, PromiseCase{96000.0, 0}),
                          caseName);

// The stages alone, fed the raw programme 12 dB hot (no clipper or compressor in front, mix at 0
// keeps the processed path out), still hold the ceiling: the detection itself keeps the promise.
TEST (TruePeakPromise, TheStagesAloneHoldTheCeilingOnFullBandMaterial)
{
    const float ceiling = dbToGain (-1.0f);
    for (const double rate : {44100.0, 96000.0})
        for (const char* kind : {"noise", "clipped", "drums"})
        {
            SCOPED_TRACE (std::string (kind) + " at " + std::to_string (rate));
            LimiterSettings s;
            s.gainDb = 12.0f;
            s.mix = 0.0f;
            s.infra = false;
            LimiterEngine engine;
            engine.prepare (rate, s);
            Buffers audio = programme (kind, rate, 0.3);
            run (engine, audio, s);
            EXPECT_LE (ebur128TruePeak (audio, rate), ceiling);
            EXPECT_LE (referenceTruePeak (audio), ceiling);
        }
}
