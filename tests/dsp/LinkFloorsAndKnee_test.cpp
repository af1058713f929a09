// Steady-state checks of the width guard's link floors (the main gain stage and the true-peak
// stages) and of where the clipper's soft knee starts. Constant (DC) programme with the infra
// filter off settles every envelope, so each channel's gain reads as output over input.

#include "LimiterStageSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

using namespace stage_test;

namespace
{
constexpr double kRate = 48000.0;

// Runs constant left and right levels for 0.4 s and returns the settled output gains.
std::pair<float, float> settledGains (const LimiterSettings& s, float left, float right)
{
    LimiterEngine engine;
    engine.prepare (kRate, s);
    Buffers audio = silence (2, static_cast<int> (kRate * 0.4));
    std::fill (audio[0].begin(), audio[0].end(), left);
    std::fill (audio[1].begin(), audio[1].end(), right);
    run (engine, audio, s);
    return {audio[0].back() / left, audio[1].back() / right};
}

struct LinkCase
{
    bool widthGuard;
    bool splitLink;
    float link;
    float expectedShare; // share of the loud channel's reduction the quiet channel receives
};

std::string linkName (const LinkCase& c)
{
    return std::string (c.widthGuard ? "guard" : "noguard") + (c.splitLink ? " split" : "") + " link " +
           std::to_string (c.link);
}
} // namespace

// The compressor alone: a loud left channel at 0.8 against a quiet right one at 0.05, density
// 10, drive 0 so the clipper stays out, and everything under the ceiling so the true-peak stages
// stay out. The quiet channel takes the link's share of the loud one's reduction in dB; the
// width guard raises the link to at least 0.9. Split link leaves the main stage alone.
TEST (LinkFloorsAndKnee, MainStageLinkAndItsWidthGuardFloor)
{
    const LinkCase cases[] = {
        {true, false, 0.0f, 0.9f},  {true, false, 0.5f, 0.9f},  {true, false, 1.0f, 1.0f},
        {false, false, 0.0f, 0.0f}, {false, false, 0.5f, 0.5f}, {true, true, 0.0f, 0.9f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (linkName (c));
        LimiterSettings s;
        s.infra = false;
        s.bassLock = false;
        s.drive = 0.0f;
        s.density = 10.0f;
        s.widthGuard = c.widthGuard;
        s.splitLink = c.splitLink;
        s.link = c.link;
        const auto [leftGain, rightGain] = settledGains (s, 0.8f, 0.05f);
        const float leftDb = toDb (leftGain);
        ASSERT_LT (leftDb, -2.0f); // the compressor acts on the loud channel
        EXPECT_NEAR (toDb (rightGain), c.expectedShare * leftDb, 0.02f);
    }
}

// The true-peak stages alone (mix 0 keeps the clipper and compressor out): a left channel at 2.0
// against a right one at 0.1. Split link unlinks the stages whatever the link says; the width
// guard raises their link to at least 0.7. The share is linear in gain: 1 + (gLeft - 1) x link.
TEST (LinkFloorsAndKnee, TruePeakStageLinkSplitLinkAndWidthGuardFloor)
{
    const LinkCase cases[] = {
        {true, false, 0.0f, 0.7f},  {true, false, 0.5f, 0.7f},  {true, false, 0.8f, 0.8f},
        {false, false, 0.0f, 0.0f}, {false, false, 0.5f, 0.5f}, {false, true, 1.0f, 0.0f},
        {true, true, 1.0f, 0.7f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (linkName (c));
        LimiterSettings s;
        s.infra = false;
        s.mix = 0.0f;
        s.widthGuard = c.widthGuard;
        s.splitLink = c.splitLink;
        s.link = c.link;
        const auto [leftGain, rightGain] = settledGains (s, 2.0f, 0.1f);
        ASSERT_LT (leftGain, 0.5f);
        EXPECT_NEAR ((1.0f - rightGain) / (1.0f - leftGain), c.expectedShare, 0.005f);
    }
}

// The soft knee starts at 0.6 of the clip threshold unless the programme's envelope sits higher,
// and bends towards the threshold (or the knee start over 0.6, when that is higher) with a tanh.
// Density 0 and levels under the ceiling leave the rest of the chain out.
TEST (LinkFloorsAndKnee, SoftKneeStartsAtSixTenthsOfTheClipThreshold)
{
    struct KneeCase
    {
        float drive;
        float ceilingDb;
        float level;
    };
    const KneeCase cases[] = {
        {10.0f, -1.0f, 0.30f}, {10.0f, -1.0f, 0.50f}, {10.0f, -1.0f, 0.62f}, {10.0f, -1.0f, 1.2f},
        {9.0f, -1.0f, 0.60f},  {8.0f, -3.0f, 0.65f},  {10.0f, 0.0f, 0.60f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("drive " + std::to_string (c.drive) + " ceiling " + std::to_string (c.ceilingDb) +
                      " level " + std::to_string (c.level));
        LimiterSettings s;
        s.infra = false;
        s.density = 0.0f;
        s.drive = c.drive;
        s.ceilingDb = c.ceilingDb;
        const auto [gain, unused] = settledGains (s, c.level, c.level);
        (void) unused;

        const double threshold =
            std::pow (10.0, (std::min (c.ceilingDb, 0.0f) + 12.0 - 1.5 * c.drive) / 20.0);
        const double envelope = std::clamp ((10.0 - c.drive) * 0.25, 0.0, 1.0) * 1.19 * c.level;
        const double thr = std::max (envelope, threshold);
        const double lo = std::min (std::max (envelope, 0.6 * threshold), 0.999 * thr);
        const double hi = std::max (lo / 0.6, thr);
        const double expected =
            c.level <= lo ? c.level : lo + (hi - lo) * std::tanh ((c.level - lo) / (hi - lo));
        EXPECT_NEAR (gain * c.level, expected, 1.5e-3);
    }
}
