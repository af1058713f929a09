// The time constants of the density stage, the lift and the tube colour's DC blocker, checked
// against their published millisecond figures at several rates, and the lift followed sample by
// sample against a model of its rules: 300 ms level, 400 ms rise, 150 ms fall, half the distance
// to 18 dB under the ceiling, at most 6 dB, nothing for programme 40 dB under that reference.

#include "LimiterStageSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

using namespace stage_test;

namespace
{
float coefficientFor (double ms, double rate)
{
    return static_cast<float> (std::exp (-1.0 / std::max (1.0, ms * 0.001 * rate)));
}
} // namespace

TEST (DensityModel, FixedTimeConstantsFollowTheirMillisecondFigures)
{
    constexpr double pi = std::numbers::pi;
    for (const double rate : {44100.0, 48000.0, 96000.0, 192000.0})
    {
        SCOPED_TRACE (std::to_string (rate));
        LimiterEngine engine;
        engine.prepare (rate, LimiterSettings{});
        const struct
        {
            const char* name;
            float actual;
            float expected;
        } rows[] = {
            {"slow attack 80 ms", engine.slowAttackCoefficient, coefficientFor (80.0, rate)},
            {"punch fast 8 ms", engine.punchFastCoefficient, coefficientFor (8.0, rate)},
            {"punch slow 15 ms", engine.punchSlowCoefficient, coefficientFor (15.0, rate)},
            {"lift level 300 ms", engine.liftMeanSquareCoefficient, coefficientFor (300.0, rate)},
            {"lift rise 400 ms", engine.liftRiseCoefficient, coefficientFor (400.0, rate)},
            {"lift fall 150 ms", engine.liftFallCoefficient, coefficientFor (150.0, rate)},
            {"tube DC pole 8 Hz", engine.tubeDcCoefficient, static_cast<float> (1.0 - 2.0 * pi * 8.0 / rate)},
            {"bass lock 120 Hz", engine.bassLockCoefficient,
             static_cast<float> (std::exp (-2.0 * pi * 120.0 / rate))},
        };
        for (const auto& row : rows)
            EXPECT_NEAR (row.actual, row.expected, 2.0e-7f) << row.name;
    }
}

// Constant programme stepping through levels: lifted from -30 dB, released when it gets loud,
// lifted again, lifted fully as it fades until its level crosses the silence gate and the lift
// falls away, then lifted again just above the gate. The engine's lift state follows a model of
// the published rules within a few hundredths of a dB throughout.
TEST (DensityModel, LiftRisesFallsAndGatesLikeItsModel)
{
    for (const double rate : {48000.0, 96000.0})
    {
        SCOPED_TRACE (std::to_string (rate));
        LimiterSettings s;
        s.infra = false;
        s.drive = 0.0f;
        s.density = 0.0f;
        s.lift = 10.0f;
        LimiterEngine engine;
        engine.prepare (rate, s);

        const struct
        {
            double seconds;
            float levelDb;
        } segments[] = {{1.2, -30.0f}, {0.5, -10.0f}, {0.8, -30.0f}, {3.5, -66.0f}, {1.0, -57.0f}};

        const double msCoefficient = coefficientFor (300.0, rate);
        const double riseCoefficient = coefficientFor (400.0, rate);
        const double fallCoefficient = coefficientFor (150.0, rate);
        const double refDb = -1.0 - 18.0;
        double meanSquare = 0.0;
        double liftDb = 0.0;
        double largestError = 0.0;
        float largestLift = 0.0f;
        std::vector<float> segmentEnds;

        constexpr int block = 480;
        Buffers audio = silence (2, block);
        for (const auto& segment : segments)
        {
            const float x = dbToGain (segment.levelDb);
            const int blocks = static_cast<int> (segment.seconds * rate / block);
            for (int b = 0; b < blocks; ++b)
            {
                for (auto& ch : audio)
                    std::fill (ch.begin(), ch.end(), x);
                run (engine, audio, s, {block});
                for (int i = 0; i < block; ++i)
                {
                    meanSquare = (meanSquare - double (x) * x) * msCoefficient + double (x) * x;
                    const double levelDb = 20.0 * std::log10 (std::max (1.0e-12, std::sqrt (meanSquare)));
                    double want = std::clamp ((refDb - levelDb) * 0.5, 0.0, 6.0);
                    if (levelDb < refDb - 40.0)
                        want = 0.0;
                    liftDb = (liftDb - want) * (want > liftDb ? riseCoefficient : fallCoefficient) + want;
                }
                const float actual = engine.channels[0].liftGainDb;
                largestError = std::max (largestError, std::fabs (actual - liftDb));
                largestLift = std::max (largestLift, actual);
            }
            segmentEnds.push_back (engine.channels[0].liftGainDb);
        }
        EXPECT_GT (largestLift, 5.9f);
        EXPECT_LT (segmentEnds[3], 0.5f); // gated
        EXPECT_GT (segmentEnds[4], 4.0f); // lifted again just above the gate
        EXPECT_LT (largestError, 0.03) << "largest difference from the model in dB";
    }
}

// Constant programme switched on at once: the auto release's slow envelope moves towards the
// held reduction with its 80 ms attack, the punch's slow envelope follows the fast one with 15 ms,
// and the tube colour's DC blocker lets the shaped constant decay with its 8 Hz pole. Each state
// closes its remaining distance to where it settles by the published factor per sample.
TEST (DensityModel, EnvelopesCloseTheirDistanceWithTheirTimeConstants)
{
    constexpr double pi = std::numbers::pi;
    struct Row
    {
        const char* name;
        float level;
        float density;
        float punch;
        int colourType;
        float LimiterEngine::ChannelState::*field;
        double fromMs;
        double toMs;
        double (*factorPerSample) (double rate);
    };
    const Row rows[] = {
        {"slow attack", 0.8f, 10.0f, 0.0f, 0, &LimiterEngine::ChannelState::slowEnvelopeDb, 40.0, 120.0,
         [] (double r) { return std::exp (-1.0 / (0.08 * r)); }},
        {"punch slow", 0.8f, 10.0f, 10.0f, 0, &LimiterEngine::ChannelState::punchSlowDb, 10.0, 25.0,
         [] (double r) { return std::exp (-1.0 / (0.015 * r)); }},
        {"tube DC pole", 0.5f, 0.0f, 0.0f, 2, &LimiterEngine::ChannelState::tubeDcOutput, 20.0, 60.0,
         [] (double r) { return 1.0 - 2.0 * pi * 8.0 / r; }},
    };
    for (const double rate : {48000.0, 96000.0})
        for (const auto& row : rows)
        {
            SCOPED_TRACE (std::string (row.name) + " at " + std::to_string (rate));
            LimiterSettings s;
            s.infra = false;
            s.bassLock = false;
            s.drive = 0.0f;
            s.density = row.density;
            s.punch = row.punch;
            s.colourType = row.colourType;
            s.colour = 10.0f;
            LimiterEngine engine;
            engine.prepare (rate, s);

            const int block = static_cast<int> (rate / 1000.0); // one millisecond
            Buffers audio = silence (2, block);
            std::vector<double> trace;
            for (int ms = 0; ms < 1000; ++ms)
            {
                for (auto& ch : audio)
                    std::fill (ch.begin(), ch.end(), row.level);
                run (engine, audio, s, {block});
                trace.push_back (engine.channels[0].*row.field);
            }
            const double settled = row.colourType == 2 ? 0.0 : trace.back();
            const double from = trace[static_cast<size_t> (row.fromMs) - 1] - settled;
            const double to = trace[static_cast<size_t> (row.toMs) - 1] - settled;
            ASSERT_GT (std::fabs (from), 0.05);
            const double expected =
                std::pow (row.factorPerSample (rate), (row.toMs - row.fromMs) * 0.001 * rate);
            EXPECT_NEAR (to / from, expected, 0.01 * expected);
        }
}
