/*
 * Tests the readout texts: table checks for formatDecibels and formatLoudness, then a panel
 * fixture's readoutText for each readout key against values set directly on the processor. `minus`
 * and `dash` are built from code points so the expectations match the typographic characters the
 * formatter uses rather than ASCII ones.
 */
#include "editor/Readouts.h"

#include "PanelTestSupport.h"

#include <gtest/gtest.h>

using namespace skarvel::ui;

namespace
{
const juce::String minus = juce::String::charToString ((juce::juce_wchar) 0x2212);
const juce::String dash = juce::String::charToString ((juce::juce_wchar) 0x2014);

struct DecibelCase
{
    float value;
    bool showPlus;
    juce::String text;
};
} // namespace

// One decimal, U+2212 for negative values, "+" only when asked, and never a signed zero.
TEST (PanelReadouts, FormatDecibelsTable)
{
    // Values round to one decimal before the sign is chosen: ±0.04 and ±0.0495 print "0.0", while
    // ±0.06 print with a sign as 0.1. A tie like -14.25 prints 14.2, not 14.3.
    const DecibelCase cases[] = {
        {1.5f, true, "+1.5"},
        {1.5f, false, "1.5"},
        {-2.0f, true, minus + "2.0"},
        {-9.0f, false, minus + "9.0"},
        {-0.04f, false, "0.0"},
        {0.04f, true, "0.0"},
        {-0.0495f, false, "0.0"},
        {0.0495f, true, "0.0"},
        {-0.06f, false, minus + "0.1"},
        {0.06f, true, "+0.1"},
        {0.0f, true, "0.0"},
        {-0.0f, true, "0.0"},
        {-14.25f, false, minus + "14.2"},
        {120.0f, true, "+120.0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ (formatDecibels (c.value, c.showPlus), c.text) << c.value << " plus " << c.showPlus;
    // Values with no finite number behind them show the dash.
    EXPECT_EQ (formatDecibels (std::numeric_limits<float>::quiet_NaN(), true), dash);
    EXPECT_EQ (formatDecibels (std::numeric_limits<float>::infinity(), true), dash);
}

// Loudness shows a dash at -70 and below, and for the -200 of "no value yet".
TEST (PanelReadouts, FormatLoudnessTable)
{
    EXPECT_EQ (formatLoudness (-14.0f), minus + "14.0");
    // -69.96 still prints, as −70.0, because the cut-off is checked on the value, not on its
    // rounded text.
    EXPECT_EQ (formatLoudness (-69.96f), minus + "70.0");
    EXPECT_EQ (formatLoudness (-70.0f), dash);
    EXPECT_EQ (formatLoudness (-200.0f), dash);
    EXPECT_EQ (formatLoudness (std::numeric_limits<float>::quiet_NaN()), dash);
}

// The screen's readouts from the processor's values: the texts +1.5, −2.0, −9.0, — and 0.0.
TEST (PanelReadouts, ReadoutTextsFromTheProcessor)
{
    torvel_test::PanelFixture f;
    auto& r = f.processor->readouts;
    auto& panel = *f.panel;

    // Nothing measured yet.
    EXPECT_EQ (panel.readoutText ("short"), dash);
    EXPECT_EQ (panel.readoutText ("integrated"), dash);
    EXPECT_EQ (panel.readoutText ("truepeak"), dash);
    EXPECT_EQ (panel.readoutText ("gained"), dash);
    EXPECT_EQ (panel.readoutText ("target"), minus + "9.0");
    // Changes to the processor's readouts show up on the next readoutText call, with no refresh
    // needed.
    EXPECT_EQ (panel.readoutText ("other"), "");

    r.outputIntegrated = -10.5f;
    r.outputShortTerm = -8.04f;
    r.integratedDelta = 1.5f;
    EXPECT_EQ (panel.readoutText ("integrated"), minus + "10.5");
    EXPECT_EQ (panel.readoutText ("short"), minus + "8.0");
    EXPECT_EQ (panel.readoutText ("gained"), "+1.5");
    r.integratedDelta = -2.0f;
    EXPECT_EQ (panel.readoutText ("gained"), minus + "2.0");
    r.integratedDelta = -0.03f;
    EXPECT_EQ (panel.readoutText ("gained"), "0.0");

    // The true-peak hold is a linear gain shown in dB: 1.0 gives 0.0, 10^(-1.2/20) gives −1.2, and
    // a level 75 dB down gives the dash.
    f.processor->peakMeter.truePeakHold = 1.0f;
    EXPECT_EQ (panel.readoutText ("truepeak"), "0.0");
    f.processor->peakMeter.truePeakHold = std::pow (10.0f, -1.2f / 20.0f);
    EXPECT_EQ (panel.readoutText ("truepeak"), minus + "1.2");
    f.processor->peakMeter.truePeakHold = std::pow (10.0f, -75.0f / 20.0f);
    EXPECT_EQ (panel.readoutText ("truepeak"), dash);

    // The target readout follows the parameter's plain value.
    f.setPlain ("target", -14.5f);
    EXPECT_EQ (panel.readoutText ("target"), minus + "14.5");
}
