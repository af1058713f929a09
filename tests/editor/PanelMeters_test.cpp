#include "PanelTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using torvel_test::PanelFixture;

namespace
{
constexpr double tick = 1.0 / 30.0;

float linear (float db)
{
    return std::pow (10.0f, db / 20.0f);
}

// One timer tick on the injected clock, with the peaks the audio thread left since the last one.
void tickWith (PanelFixture& f, float outLeftDb, double seconds = tick)
{
    if (outLeftDb > -200.0f)
        f.processor->peakMeter.outputMax[0] = linear (outLeftDb);
    f.clockSeconds += seconds;
    f.panel->timerCallback();
}

int litCount (PanelFixture& f, const char* meter)
{
    int lit = 0;
    for (const auto& led : f.panel->getLedMeters().at (meter))
        lit += led.brightness > 0.5f ? 1 : 0;
    return lit;
}

bool isLit (PanelFixture& f, const char* meter, const char* part)
{
    for (const auto& led : f.panel->getLedMeters().at (meter))
        if (led.partName == part)
            return led.brightness > 0.5f;
    ADD_FAILURE() << part;
    return false;
}
} // namespace

// The LED table comes from the layout: four strips of 24 thresholds in dB and a width strip of 15.
TEST (PanelMeters, LedTableFromTheLayout)
{
    PanelFixture f;
    const auto& meters = f.panel->getLedMeters();
    ASSERT_EQ (meters.size(), 5u);
    for (const char* name : {"in_l", "in_r", "out_l", "out_r"})
    {
        const auto& leds = meters.at (name);
        ASSERT_EQ (leds.size(), 24u);
        EXPECT_EQ (leds.front().partName, juce::String (name) + "_led00");
        EXPECT_EQ (leds.front().threshold, -48.0f);
        EXPECT_EQ (leds[20].threshold, -1.5f);
        EXPECT_EQ (leds.back().threshold, 0.0f);
    }
    ASSERT_EQ (meters.at ("width").size(), 15u);
    EXPECT_EQ (meters.at ("width")[14].threshold, 14.0f);
}

// A steady level lights every LED whose threshold is at most 0.25 dB above it.
TEST (PanelMeters, LedCountsForSteadyLevels)
{
    struct Case
    {
        float db;
        int lit;
    };
    for (const auto& c : {Case{-60.0f, 0}, Case{-48.0f, 1}, Case{-20.0f, 7}, Case{-12.1f, 11},
                          Case{-3.0f, 19}, Case{-1.6f, 21}, Case{-0.3f, 23}, Case{0.0f, 24}, Case{3.0f, 24}})
    {
        PanelFixture f;
        for (int i = 0; i < 60; ++i)
            tickWith (f, c.db);
        EXPECT_EQ (litCount (f, "out_l"), c.lit) << c.db;
        EXPECT_EQ (litCount (f, "in_l"), 0);
        EXPECT_NEAR (f.panel->getMeterLevel (2), c.db, 0.01f);
    }
}

// The width strip lights i < 20 x width, and nothing below 0.005.
TEST (PanelMeters, WidthStrip)
{
    struct Case
    {
        float width;
        int lit;
    };
    for (const auto& c : {Case{0.004f, 0}, Case{0.03f, 1}, Case{0.3f, 6}, Case{0.5f, 10}, Case{0.69f, 14},
                          Case{0.72f, 15}, Case{1.0f, 15}})
    {
        PanelFixture f;
        f.processor->peakMeter.width = c.width;
        for (int i = 0; i < 90; ++i)
            tickWith (f, -200.0f);
        EXPECT_EQ (litCount (f, "width"), c.lit) << c.width;
    }
}

// One peak at -3 dBFS, then silence: its LED holds for one second on the meter clock and then
// follows the falling level down.
TEST (PanelMeters, PeakHoldsForOneSecond)
{
    PanelFixture f;
    tickWith (f, -3.0f);
    EXPECT_TRUE (isLit (f, "out_l", "out_l_led18"));
    EXPECT_FALSE (isLit (f, "out_l", "out_l_led19"));
    EXPECT_NEAR (f.panel->getMeterHold (2), -3.0f, 1.0e-4f);

    double elapsed = tick;
    while (elapsed < 0.95)
    {
        tickWith (f, -200.0f);
        elapsed += tick;
    }
    EXPECT_TRUE (isLit (f, "out_l", "out_l_led18"));
    EXPECT_NEAR (f.panel->getMeterHold (2), -3.0f, 1.0e-4f);
    EXPECT_LT (f.panel->getMeterLevel (2), -100.0f);
    // Only the held LED is on: the level itself has long fallen.
    EXPECT_EQ (litCount (f, "out_l"), 1);

    while (elapsed < 1.3)
    {
        tickWith (f, -200.0f);
        elapsed += tick;
    }
    EXPECT_FALSE (isLit (f, "out_l", "out_l_led18"));
    EXPECT_LT (f.panel->getMeterHold (2), -100.0f);
    EXPECT_EQ (litCount (f, "out_l"), 0);
}

// A new peak restarts the hold; a higher hold is not lowered by a smaller peak.
TEST (PanelMeters, HoldRestartsOnEveryHigherPeak)
{
    PanelFixture f;
    tickWith (f, -6.0f);
    for (int i = 0; i < 20; ++i)
        tickWith (f, -200.0f);
    tickWith (f, -12.0f);
    EXPECT_NEAR (f.panel->getMeterHold (2), -6.0f, 1.0e-4f);
    for (int i = 0; i < 15; ++i)
        tickWith (f, -200.0f);
    // 36 ticks (1.2 s) after the -6 peak its hold has gone; the -12 peak never held on its own.
    EXPECT_FALSE (isLit (f, "out_l", "out_l_led15"));
    tickWith (f, -1.0f);
    EXPECT_NEAR (f.panel->getMeterHold (2), -1.0f, 1.0e-4f);
    EXPECT_TRUE (isLit (f, "out_l", "out_l_led21"));
}

// The clock: the first tick is 1/30 s, a stall counts as at most 0.1 s; with bypass on the power
// lamp falls to about 5 % in 0.18 s.
TEST (PanelMeters, ClockStepsAndPowerLamp)
{
    PanelFixture f;
    f.setPlain ("bypass", 1.0f);
    tickWith (f, -200.0f, 5.0);
    EXPECT_NEAR (f.panel->getActiveLevel(), std::exp (-(1.0 / 30.0) / 0.06), 1.0e-5);
    tickWith (f, -200.0f, 2.0);
    EXPECT_NEAR (f.panel->getActiveLevel(), std::exp (-(1.0 / 30.0 + 0.1) / 0.06), 1.0e-5);

    PanelFixture g;
    g.setPlain ("bypass", 1.0f);
    for (int i = 0; i < 6; ++i)
        tickWith (g, -200.0f, 0.03);
    EXPECT_NEAR (g.panel->getActiveLevel(), 0.05f, 0.005f);
    EXPECT_EQ (g.panel->getTickCount(), 6);

    g.setPlain ("bypass", 0.0f);
    for (int i = 0; i < 30; ++i)
        tickWith (g, -200.0f);
    EXPECT_GT (g.panel->getActiveLevel(), 0.999f);
}

// Every peak the audio thread leaves is taken by exactly one tick.
TEST (PanelMeters, PeaksAreTakenOnce)
{
    PanelFixture f;
    f.processor->peakMeter.inputMax[1] = 0.5f;
    f.processor->peakMeter.outputMax[1] = 0.25f;
    f.panel->advanceMeters (tick);
    EXPECT_EQ (f.processor->peakMeter.inputMax[1].load(), 0.0f);
    EXPECT_EQ (f.processor->peakMeter.outputMax[1].load(), 0.0f);
    EXPECT_NEAR (f.panel->getMeterHold (1), -6.02f, 0.01f);
    EXPECT_NEAR (f.panel->getMeterHold (3), -12.04f, 0.01f);
}

// A tick repaints only what changed: the LEDs that moved, a new history column, changed readouts.
TEST (PanelMeters, OnlyChangedAreasAreRepainted)
{
    PanelFixture f;
    for (int i = 0; i < 3; ++i)
        tickWith (f, -200.0f);
    EXPECT_TRUE (f.panel->getLastTickAreas().isEmpty());

    // A new history column marks the history only.
    f.processor->peakMeter.columnCount = 1;
    tickWith (f, -200.0f);
    EXPECT_EQ (f.panel->getLastTickAreas().getBounds(), skarvel::ui::TorvelPanel::historyArea());

    // A readout that changes its text marks the readout column only; the same text marks nothing.
    f.processor->readouts.outputShortTerm = -12.0f;
    tickWith (f, -200.0f);
    EXPECT_EQ (f.panel->getLastTickAreas().getBounds(), skarvel::ui::TorvelPanel::readoutArea());
    f.processor->readouts.outputShortTerm = -12.01f;
    tickWith (f, -200.0f);
    EXPECT_TRUE (f.panel->getLastTickAreas().isEmpty());

    // A peak on the left input marks boxes of that strip only, among them the LED at -3.
    f.processor->peakMeter.inputMax[0] = linear (-3.0f);
    tickWith (f, -200.0f);
    const auto& areas = f.panel->getLastTickAreas();
    const auto led = f.panel->getLedMeters().at ("in_l")[18];
    EXPECT_EQ (led.area, juce::Rectangle<int> (786, 66, 10, 7));
    EXPECT_TRUE (areas.containsRectangle (led.area));
    EXPECT_TRUE (juce::Rectangle<int> (786, 42, 10, 118).contains (areas.getBounds()));
}
