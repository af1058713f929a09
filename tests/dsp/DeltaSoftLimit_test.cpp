// Delta monitoring plays what the limiter removes, soft-limited by a tanh to 1 dB under the
// ceiling and brought back by the drive level when that exceeds unity. Constant programme with
// mix 0 leaves only the true-peak stages acting, so the removed part is input minus output.

#include "LimiterStageSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace stage_test;

namespace
{
float settledOutput (LimiterSettings s, float level)
{
    constexpr double rate = 48000.0;
    LimiterEngine engine;
    engine.prepare (rate, s);
    Buffers audio = silence (2, static_cast<int> (rate * 0.2));
    for (auto& ch : audio)
        std::fill (ch.begin(), ch.end(), level);
    run (engine, audio, s);
    return audio[0].back();
}
} // namespace

TEST (DeltaSoftLimit, RemovedPartIsSoftLimitedOneDecibelUnderTheCeiling)
{
    struct Case
    {
        float ceilingDb;
        float gainDb;
        float level;
    };
    const Case cases[] = {{-1.0f, 0.0f, 1.2f},  {-1.0f, 0.0f, 4.0f}, {0.0f, 0.0f, 1.5f},
                          {-3.0f, 0.0f, 0.95f}, {-3.0f, 0.0f, 8.0f}, {-1.0f, 6.0f, 0.7f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("ceiling " + std::to_string (c.ceilingDb) + " gain " + std::to_string (c.gainDb) +
                      " level " + std::to_string (c.level));
        LimiterSettings s;
        s.infra = false;
        s.mix = 0.0f;
        s.ceilingDb = c.ceilingDb;
        s.gainDb = c.gainDb;
        const float limited = settledOutput (s, c.level);
        s.delta = true;
        const float delta = settledOutput (s, c.level);

        const double drive = std::pow (10.0, c.gainDb / 20.0);
        const double k = std::pow (10.0, c.ceilingDb / 20.0) * std::pow (10.0, -1.0 / 20.0);
        const double removed = (c.level * drive - limited) / std::max (1.0, drive);
        ASSERT_GT (removed, 0.05);
        EXPECT_NEAR (delta, std::tanh (removed / k) * k, 2.0e-4);
        EXPECT_LT (delta, k);
    }
}
