/*
 * Paints the loudness screen in two regions that each have a fixed clip rectangle, so a repaint
 * that touches only one of them skips the other. The history region reads the peak meter's ring of
 * columns and draws the input and output peaks through makeHistoryPath, plus a gain-reduction
 * line. Its geometry comes from the layout's "screen" object. Peaks are scaled so that a level at
 * the ceiling parameter lands at the layout's ceiling fraction, and every history colour is faded
 * by activeLevel. The readout region draws haloed text built by readoutText from the processor's
 * atomics, each read on its own with a relaxed load.
 */
#include "editor/TorvelPanel.h"

#include "editor/Readouts.h"
#include "editor/SkinLayout.h"
#include "kit/BrandFonts.h"
#include "kit/KitDrawing.h"
#include "processor/TorvelProcessor.h"

#include <algorithm>
#include <cmath>

// The loudness screen: the scrolling history of input and output peaks mirrored about a baseline,
// the gain-reduction trace above it, and the readouts.
namespace skarvel::ui
{
namespace
{
constexpr int visibleColumns = 600;

const juce::Colour inputTrace{0xffff4a36};
const juce::Colour outputFill{0xff0b3a40};
const juce::Colour outputTrace{0xff00d4d1};
const juce::Colour readoutLevel{0xff5ff0ea};
const juce::Colour readoutTarget{0xff7fa3a8};
const juce::Colour readoutGained{0xff7ce07a};
constexpr juce::uint8 glowAlpha = 0x2e;

// Reads one number from a layout array. A missing array or an index out of range gives 0, so an
// incomplete layout draws at zero instead of failing.
float element (const juce::var& array, int index)
{
    if (const auto* values = array.getArray();
        values != nullptr && juce::isPositiveAndBelow (index, values->size()))
        return (float) values->getReference (index);
    return 0.0f;
}

// The text in its colour with a faint halo one pixel to each side.
void drawGlow (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area, juce::Colour colour,
               juce::Justification justification, bool ellipsis)
{
    // The halo goes first, as four copies shifted one pixel each way at the faint alpha, and then
    // the full-colour text on top; the reverse order would veil the text.
    g.setColour (colour.withAlpha (glowAlpha));
    for (const auto offset : {juce::Point<float> (-1.0f, 0.0f), juce::Point<float> (1.0f, 0.0f),
                              juce::Point<float> (0.0f, -1.0f), juce::Point<float> (0.0f, 1.0f)})
        g.drawText (text, area + offset, justification, ellipsis);
    g.setColour (colour);
    g.drawText (text, area, justification, ellipsis);
}

void drawGlowText (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area, float height,
                   juce::Colour colour, juce::Justification justification)
{
    g.setFont (vesk::makeBrandFont (1, height, 0.02f));
    drawGlow (g, text, area, colour, justification, false);
}
} // namespace

juce::Rectangle<int> TorvelPanel::historyArea()
{
    // The history's x span and the screen's height, with room for the outline's mitres.
    return {136, 21, 460, 178};
}

// The readouts' clip rectangle, to the right of the history; a repaint outside it draws no text.
juce::Rectangle<int> TorvelPanel::readoutArea()
{
    return {605, 21, 135, 178};
}

juce::String TorvelPanel::readoutText (const juce::String& key) const
{
    const auto& r = processor.readouts;
    // Each key selects one readout; an unknown key gives an empty string.
    if (key == "short")
        return formatLoudness (r.outputShortTerm.load (std::memory_order_relaxed));
    if (key == "integrated")
        return formatLoudness (r.outputIntegrated.load (std::memory_order_relaxed));
    if (key == "target")
        return formatDecibels (plainValue ("target"), false);
    if (key == "truepeak")
    {
        const float peak = processor.peakMeter.truePeakHold.load (std::memory_order_relaxed);
        // The first test keeps log10 away from zero. A hold at or below -70 dB, such as 0.0001
        // (-80 dB), shows the no-value text.
        if (peak > 0.000001f && 20.0f * std::log10 (peak) > -70.0f)
            return formatDecibels (20.0f * std::log10 (peak), false);
        return noValueText();
    }
    if (key == "gained")
    {
        // The gain change is shown only once the integrated output has risen above -70, so an
        // empty measurement shows no value.
        if (r.outputIntegrated.load (std::memory_order_relaxed) > -70.0f)
            return formatDecibels (r.integratedDelta.load (std::memory_order_relaxed), true);
        return noValueText();
    }
    return {};
}

void TorvelPanel::paintScreen (juce::Graphics& g)
{
    const auto& screen = getUiLayout()["screen"];
    // Without a "screen" object in the layout nothing is drawn at all.
    if (!screen.isObject())
        return;
    const auto rect = jsonRect (screen["rect"]);
    const auto& history = screen["history"];
    // The history array holds, in order, the left and right x, the baseline, the half height and
    // the ceiling fraction; absent entries read as 0.
    const float x0 = element (history, 0), x1 = element (history, 1), baseline = element (history, 2),
                halfHeight = element (history, 3), ceilingFraction = element (history, 4);
    const float readoutX = (float) screen["readouts"];

    if (g.clipRegionIntersects (historyArea()))
    {
        const auto& meter = processor.peakMeter;
        // count is the total number of columns ever written, and column i sits in slot i %
        // kHistorySize.
        const auto count = (long long) meter.columnCount.load();
        const float inLevel = plainValue ("input") + plainValue ("gain");
        // At -100 dB or below the gain is 0, so the input trace lies flat.
        const float inGain = inLevel > -100.0f ? std::pow (10.0f, inLevel / 20.0f) : 0.0f;
        const float ceiling = plainValue ("ceiling");
        const float ceilingLin = ceiling > -100.0f ? std::pow (10.0f, ceiling / 20.0f) : 0.0f;
        // s maps a linear peak so that the ceiling lands at the ceiling fraction. A -6 dB ceiling
        // (about 0.501) with a fraction of 0.8 gives s ≈ 1.6, so an output peak of 0.501 draws at
        // 0.8. The 0.001 floor keeps the division finite, and peaks are capped at 1.12 below.
        const float s = ceilingFraction / std::max (ceilingLin, 0.001f);

        std::vector<juce::Point<float>> inputPoints, outputPoints;
        inputPoints.reserve (visibleColumns);
        outputPoints.reserve (visibleColumns);
        juce::Path reduction;
        for (int j = 0; j < visibleColumns; ++j)
        {
            // Slot j shows column count - 600 + j, oldest on the left. Unwritten columns (i < 0)
            // and columns more than kHistorySize - 1 back are skipped. With count 250, only j from
            // 350 on are drawn, so a fresh history grows in from the right.
            const long long i = count - visibleColumns + j;
            if (i < 0 || i < count - (PeakMeter::kHistorySize - 1))
                continue;
            const auto& column = meter.history[(size_t) (i % PeakMeter::kHistorySize)];
            // j = 0 lands on x0 and j = 599 lands on x1.
            const float x = x0 + (x1 - x0) * (float) j / (float) (visibleColumns - 1);
            inputPoints.push_back (
                {x, std::min (column.inputPeak.load (std::memory_order_relaxed) * inGain * s, 1.12f)});
            outputPoints.push_back (
                {x, std::min (column.outputPeak.load (std::memory_order_relaxed) * s, 1.12f)});
            float y = rect.getY() + 24.0f - 3.2f * column.gainReductionDb.load (std::memory_order_relaxed);
            y = std::max (std::min (y, baseline - 0.2f * halfHeight), rect.getY() + 14.0f);
            // outputPoints gains one point for each kept column, so a size of 1 marks the first
            // one, which starts the sub-path.
            if (outputPoints.size() == 1)
                reduction.startNewSubPath (x, y);
            else
                reduction.lineTo (x, y);
        }

        const auto inputPath = makeHistoryPath (inputPoints, baseline, halfHeight);
        const auto outputPath = makeHistoryPath (outputPoints, baseline, halfHeight);
        // Every alpha is scaled by activeLevel, so the whole history dims along with it.
        const auto faded = [this] (juce::Colour colour, float alpha)
        { return colour.withAlpha (vesk::alphaByte (alpha * activeLevel)); };

        if (!inputPath.isEmpty())
        {
            g.setColour (faded (inputTrace, 0.38f));
            g.fillPath (inputPath);
        }
        if (!outputPath.isEmpty())
        {
            // The same path is filled, overlaid with a tint, and then outlined one pixel wide.
            g.setColour (faded (outputFill, 0.95f));
            g.fillPath (outputPath);
            g.setColour (faded (outputTrace, 0.42f));
            g.fillPath (outputPath);
            g.setColour (faded (outputTrace, 0.9f));
            g.strokePath (outputPath, juce::PathStrokeType (1.0f, juce::PathStrokeType::mitered,
                                                            juce::PathStrokeType::butt));
        }
        if (!reduction.isEmpty())
        {
            // A wide, faint stroke under a narrow, full one gives the line its glow.
            g.setColour (faded (inputTrace, 0.3f));
            g.strokePath (reduction, juce::PathStrokeType (3.6f, juce::PathStrokeType::curved,
                                                           juce::PathStrokeType::rounded));
            g.setColour (faded (inputTrace, 1.0f));
            g.strokePath (reduction, juce::PathStrokeType (1.3f, juce::PathStrokeType::curved,
                                                           juce::PathStrokeType::rounded));
        }
    }

    if (!g.clipRegionIntersects (readoutArea()))
        return;

    drawGlowText (g, readoutText ("short"), {readoutX + 4.0f, rect.getY() + 18.0f, 90.0f, 44.0f}, 34.0f,
                  readoutLevel, juce::Justification::centredLeft);

    // The four rows share this font, set once here, because drawGlow draws with the current font.
    g.setFont (vesk::makeBrandFont (1, 16.0f, 0.02f));
    const char* const column[] = {"integrated", "target", "truepeak", "gained"};
    const juce::Colour colours[] = {readoutLevel, readoutTarget, readoutLevel, readoutGained};
    // The rows step down 26 pixels each: row k sits at the top + 63 + 26k, so the last row is at +
    // 141. Text too long for a row is cut with an ellipsis.
    for (int k = 0; k < 4; ++k)
        drawGlow (g, readoutText (column[k]),
                  {readoutX + 58.0f, rect.getY() + 63.0f + 26.0f * (float) k, 70.0f, 22.0f}, colours[k],
                  juce::Justification::centredRight, true);
}
} // namespace skarvel::ui
