#include "PanelTestSupport.h"

#include "editor/SkinLayout.h"

#include <gtest/gtest.h>

#include <cmath>

using torvel_test::PanelFixture;

namespace
{
juce::Image render (skarvel::ui::TorvelPanel& panel, float scale = 1.0f)
{
    juce::Image image (juce::Image::RGB, juce::roundToInt (1000 * scale), juce::roundToInt (600 * scale),
                       true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
    panel.paintEntireComponent (g, false);
    return image;
}

int distance (juce::Colour a, juce::Colour b)
{
    return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) +
           std::abs (a.getBlue() - b.getBlue());
}

bool differs (const juce::Image& a, const juce::Image& b, int x, int y)
{
    return distance (a.getPixelAt (x, y), b.getPixelAt (x, y)) > 12;
}

// Fills the newest count columns of the history with the same values.
void fillHistory (PanelFixture& f, int count, float inputPeak, float outputPeak, float gainReductionDb)
{
    auto& meter = f.processor->peakMeter;
    for (int i = 0; i < count; ++i)
    {
        auto& column = meter.history[(size_t) (i % PeakMeter::kHistorySize)];
        column.inputPeak = inputPeak;
        column.outputPeak = outputPeak;
        column.gainReductionDb = gainReductionDb;
    }
    meter.columnCount = count;
}
} // namespace

// The history is drawn from the processor's columns: 100 columns fill only the rightmost 100 of
// the 600 places, ending at the right edge; an output at the ceiling spans 0.8 x 62 px about the
// baseline at 120.
TEST (LoudnessScreen, HistoryFromTheProcessorsColumns)
{
    PanelFixture f;
    const auto empty = render (*f.panel);
    const float ceiling = std::pow (10.0f, -1.0f / 20.0f);
    fillHistory (f, 100, 0.0f, ceiling, 0.0f);
    const auto drawn = render (*f.panel);

    // The first drawn column sits at 140 + 452 x 500 / 599 = 517.3.
    for (const int x : {530, 560, 590})
    {
        EXPECT_TRUE (differs (drawn, empty, x, 75)) << x;
        EXPECT_TRUE (differs (drawn, empty, x, 120)) << x;
        EXPECT_TRUE (differs (drawn, empty, x, 165)) << x;
        EXPECT_FALSE (differs (drawn, empty, x, 66)) << x;
        EXPECT_FALSE (differs (drawn, empty, x, 174)) << x;
    }
    for (const int x : {150, 300, 510})
        EXPECT_FALSE (differs (drawn, empty, x, 120)) << x;
    EXPECT_FALSE (differs (drawn, empty, 598, 120));

    // Once 600 columns exist the graph spans the whole width.
    fillHistory (f, 5000, 0.0f, ceiling, 0.0f);
    const auto full = render (*f.panel);
    EXPECT_TRUE (differs (full, empty, 145, 120));
    EXPECT_TRUE (differs (full, empty, 145, 75));
}

// Louder columns are cut at 1.12 half-heights; the input envelope scales by input trim and gain.
TEST (LoudnessScreen, EnvelopeLimitsAndInputScale)
{
    PanelFixture f;
    const auto empty = render (*f.panel);
    fillHistory (f, 300, 0.0f, 4.0f, 0.0f);
    const auto loud = render (*f.panel);
    // 1.12 x 62 = 69.4 px: the envelope reaches y 50.6 and 189.4, no further (the gain-reduction
    // trace for 0 dB lies at 45).
    EXPECT_TRUE (differs (loud, empty, 500, 53));
    EXPECT_TRUE (differs (loud, empty, 500, 187));
    EXPECT_FALSE (differs (loud, empty, 500, 48));
    EXPECT_FALSE (differs (loud, empty, 500, 194));

    // An input column of 0.1 with 20 dB of gain is drawn like an output of 1.0.
    fillHistory (f, 300, 0.1f, 0.0f, 0.0f);
    const auto quiet = render (*f.panel);
    f.setPlain ("gain", 20.0f);
    const auto gained = render (*f.panel);
    EXPECT_FALSE (differs (quiet, empty, 500, 80));
    EXPECT_TRUE (differs (gained, empty, 500, 80));
    EXPECT_FALSE (differs (gained, empty, 500, 60));
}

// The gain-reduction trace sits 24 px below the screen's top for 0 dB, 3.2 px lower per dB, and
// never below baseline - 0.2 x half-height (107.6).
TEST (LoudnessScreen, GainReductionTrace)
{
    PanelFixture f;
    const auto empty = render (*f.panel);
    fillHistory (f, 300, 0.0f, 0.0f, -5.0f);
    const auto light = render (*f.panel);
    EXPECT_TRUE (differs (light, empty, 500, 61));
    EXPECT_FALSE (differs (light, empty, 500, 45));
    EXPECT_FALSE (differs (light, empty, 500, 66));

    fillHistory (f, 300, 0.0f, 0.0f, -30.0f);
    const auto heavy = render (*f.panel);
    EXPECT_TRUE (differs (heavy, empty, 500, 107));
    EXPECT_FALSE (differs (heavy, empty, 500, 112));
    EXPECT_FALSE (differs (heavy, empty, 500, 141));
}

// With bypass on the traces fade out with the power lamp; the readouts stay.
TEST (LoudnessScreen, TracesFadeWithBypass)
{
    PanelFixture f;
    f.processor->readouts.outputShortTerm = -9.0f;
    const auto before = render (*f.panel);
    fillHistory (f, 300, 0.5f, 0.5f, -6.0f);
    f.setPlain ("bypass", 1.0f);
    for (int i = 0; i < 60; ++i)
        f.panel->advanceMeters (1.0 / 30.0);
    const auto bypassed = render (*f.panel);
    for (const int y : {64, 80, 120, 160})
        EXPECT_FALSE (differs (bypassed, before, 500, y)) << y;
}

// The short-term readout and the column of four are drawn in the readout area.
TEST (LoudnessScreen, ReadoutsAreDrawn)
{
    PanelFixture f;
    const auto dashes = render (*f.panel);
    f.processor->readouts.outputShortTerm = -8.8f;
    f.processor->readouts.outputIntegrated = -10.5f;
    f.processor->readouts.integratedDelta = 1.5f;
    const auto values = render (*f.panel);
    const auto area = skarvel::ui::TorvelPanel::readoutArea();
    int changed = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            changed += differs (values, dashes, x, y) ? 1 : 0;
    EXPECT_GT (changed, 200);
    // Nothing outside the readout area changed.
    for (const auto& at :
         {juce::Point<int> (500, 120), juce::Point<int> (800, 100), juce::Point<int> (250, 340)})
        EXPECT_FALSE (differs (values, dashes, at.x, at.y));
}

// Knobs show the frame of their position; the learn target pulses and CC labels sit below knobs.
TEST (LoudnessScreen, KnobFramesAndLearnMarks)
{
    PanelFixture f;
    const auto low = render (*f.panel);
    f.setPlain ("gain", 24.0f);
    const auto high = render (*f.panel);
    int changedInGain = 0;
    for (int y = 301; y < 381; ++y)
        for (int x = 210; x < 290; ++x)
            changedInGain += differs (high, low, x, y) ? 1 : 0;
    EXPECT_GT (changedInGain, 100);
    EXPECT_FALSE (differs (high, low, 475, 340));

    f.panel->setMidiLearnState ("drive", {{7, "drive"}});
    const auto learning = render (*f.panel);
    const auto drive = f.control ("drive").getBounds();
    int ring = 0;
    for (int x = drive.getX() - 4; x < drive.getRight() + 4; ++x)
        ring += differs (learning, high, x, drive.getCentreY() - drive.getHeight() / 2 - 4) ? 1 : 0;
    EXPECT_GT (ring, 0);
    int label = 0;
    for (int y = drive.getBottom() - 2; y < drive.getBottom() + 10; ++y)
        for (int x = drive.getX(); x < drive.getRight(); ++x)
            label += differs (learning, high, x, y) ? 1 : 0;
    EXPECT_GT (label, 10);
}

// Painted at twice the size, the panel takes the 2x pictures.
TEST (LoudnessScreen, TwoTimesPicturesAtTwiceTheScale)
{
    PanelFixture f;
    skarvel::ui::clearSkinImageCache();
    render (*f.panel, 1.0f);
    auto& cache = skarvel::ui::skinImageCache();
    EXPECT_EQ (cache.count ("bg_1x.jpg"), 1u);
    EXPECT_EQ (cache.count ("bg_2x.jpg"), 0u);
    const auto big = render (*f.panel, 2.0f);
    EXPECT_EQ (cache.count ("bg_2x.jpg"), 1u);
    EXPECT_EQ (cache.count ("knob_big_2x.png"), 1u);
    EXPECT_EQ (big.getWidth(), 2000);
}
