/*
 * Paints the panel from skin images in a fixed back-to-front order, so each later layer covers the
 * earlier ones. The order is: the flat fill and background picture, the screen, the LED meters and
 * lit key lamps, the knobs, then the learn rings with CC labels and the value bubbles on top. The
 * paint reads shared panel state and changes none of it: activeLevel, tickCount, learnTarget,
 * learnMappings, keys, controls and knobSkins. twoX is worked out once per paint and handed to
 * every loadSkinImage call.
 */
#include "editor/TorvelPanel.h"

#include "editor/PanelKey.h"
#include "editor/PanelKnob.h"
#include "editor/SkinLayout.h"
#include "kit/BrandFonts.h"
#include "kit/KitDrawing.h"
#include "kit/Palette.h"

#include <cmath>

// The panel's skin: background, lit lamps and LEDs, knobs with their shadows, the MIDI-learn pulse,
// the CC labels and the value bubble. Only what meets the area being repainted is drawn.
namespace skarvel::ui
{
namespace
{
const juce::Colour panelFill{0xff005461};

// The amber of the learn pulse for a timer tick: about 0.7 s per period.
juce::Colour learnPulse (int tickCount)
{
    // The sine swings between -1 and 1, so the alpha runs from 0.10 to 0.80 and starts at 0.45
    // when tickCount is 0.
    const float a = 0.45f + 0.35f * std::sin (0.3f * (float) tickCount);
    return vesk::palette::amber.withAlpha (vesk::alphaByte (a));
}

void drawStretched (juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> target)
{
    // These checks keep the scale below from dividing by zero; a missing or empty image draws
    // nothing.
    if (!image.isValid() || image.getWidth() <= 0 || image.getHeight() <= 0 || target.isEmpty())
        return;
    // Scaling comes before translating, so a 100x50 image drawn into a 200x100 target at (10, 20)
    // is doubled first and then moved, and its corners meet the target's corners.
    g.drawImageTransformed (image,
                            juce::AffineTransform::scale (target.getWidth() / (float) image.getWidth(),
                                                          target.getHeight() / (float) image.getHeight())
                                .translated (target.getX(), target.getY()));
}
} // namespace

void TorvelPanel::paint (juce::Graphics& g)
{
    // The 1.01 margin keeps a scale that only rounds a little above 1 from counting as a
    // high-density display.
    const bool twoX = g.getInternalContext().getPhysicalPixelScaleFactor() > 1.01f;

    // The fill goes first so anything the background image leaves uncovered, or the whole panel
    // when that image fails to load, still shows the panel colour.
    g.fillAll (panelFill);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);

    const juce::Rectangle<float> whole (0.0f, 0.0f, (float) panelWidth, (float) panelHeight);
    if (g.clipRegionIntersects (whole.toNearestInt()))
        drawStretched (g, loadSkinImage ("bg", "jpg", twoX), whole);

    paintScreen (g);

    // Each LED's brightness is multiplied by activeLevel, so the meters dim with the active lamp:
    // 0.8 × 0.5 draws at 0.4 opacity.
    for (const auto& [meter, leds] : ledMeters)
        for (const auto& led : leds)
            drawLitPart (g, led.partName, led.brightness * activeLevel, twoX);

    for (const auto& key : keys)
    {
        // The key named "active" follows activeLevel and ignores its lit state; every other key is
        // drawn at full brightness or not at all.
        if (key->partName == "active")
            drawLitPart (g, "active", activeLevel, twoX);
        else if (key->isLit())
            drawLitPart (g, key->partName, 1.0f, twoX);
    }

    // knobSkins is read with the same index as controls, so it needs at least as many entries.
    for (size_t i = 0; i < controls.size(); ++i)
        drawKnob (g, i, twoX);

    drawLearnAndLabels (g);
    drawValueBubbles (g);
}

void TorvelPanel::drawLitPart (juce::Graphics& g, const juce::String& partName, float brightness,
                               bool twoX) const
{
    // Near-invisible lamps are skipped before any image is loaded.
    if (brightness <= 0.002f)
        return;
    const auto box = partBox (partName);
    if (!g.clipRegionIntersects (box.getSmallestIntegerContainer()))
        return;
    const auto image = loadSkinImage (partName + "_on", "png", twoX);
    if (!image.isValid())
        return;
    // Opacity is set back to 1 right after the image, or every later layer in this paint would be
    // faded too.
    g.setOpacity (juce::jlimit (0.0f, 1.0f, brightness));
    drawStretched (g, image, box);
    g.setOpacity (1.0f);
}

void TorvelPanel::drawKnob (juce::Graphics& g, size_t index, bool twoX) const
{
    const auto& skin = knobSkins[index];
    // An empty type means the control has no skin and this method draws nothing for it.
    if (skin.type.isEmpty())
        return;

    // The shadow is drawn before the frame so the knob covers it, and it is drawn even when the
    // knob itself lies outside the clip.
    if (g.clipRegionIntersects (skin.shadow.getSmallestIntegerContainer()))
        drawStretched (g, loadSkinImage (skin.type + "_shadow", "png", twoX), skin.shadow);

    if (!g.clipRegionIntersects (skin.frame.getSmallestIntegerContainer()))
        return;
    const auto strip = loadSkinImage (skin.type, "png", twoX);
    if (!strip.isValid())
        return;
    // The strip stacks its frames vertically: a 3200 px strip with 64 frames gives 50 px frames,
    // and frame 10 starts at y = 500.
    const int frameHeight = strip.getHeight() / skin.frames;
    if (frameHeight <= 0)
        return;
    const int frame = knobFrame (index);
    drawStretched (g, strip.getClippedImage ({0, frame * frameHeight, strip.getWidth(), frameHeight}),
                   skin.frame);
}

void TorvelPanel::drawLearnAndLabels (juce::Graphics& g)
{
    // The pulse is worked out once per paint, so every ring in one repaint has the same alpha.
    const auto pulse = learnPulse (tickCount);
    for (const auto& control : controls)
    {
        const auto bounds = control->getBounds();
        // Checking for an empty learnTarget first keeps a control with an empty parameterId from
        // matching while nothing is being learned.
        if (learnTarget.isNotEmpty() && learnTarget == control->parameterId)
        {
            g.setColour (pulse);
            const auto ring = bounds.toFloat().expanded (4.0f);
            // The ring sits 4 px outside the control, drawn with a 2 px stroke.
            g.drawEllipse (
                ring.withSize (std::max (0.0f, ring.getWidth()), std::max (0.0f, ring.getHeight())), 2.0f);
        }
        // Each mapping to this parameter draws its label in the same 12 px strip starting 2 px
        // above the control's bottom, so several mappings draw over one another.
        for (const auto& mapping : learnMappings)
        {
            if (mapping.paramID != control->parameterId)
                continue;
            g.setColour (vesk::palette::accent);
            g.setFont (vesk::makeBrandFont (1, 10.0f, 0.06f));
            g.drawText ("CC " + juce::String (mapping.cc),
                        juce::Rectangle<int> (bounds.getX(), bounds.getBottom() - 2, bounds.getWidth(), 12),
                        juce::Justification::centred, true);
        }
    }

    if (learnTarget.isEmpty())
        return;
    // Keys are matched on tooltipKey, not on a parameter id.
    for (const auto& key : keys)
        if (key->tooltipKey == learnTarget)
        {
            g.setColour (pulse);
            g.drawRoundedRectangle (key->getBounds().toFloat().expanded (2.0f), 3.0f, 2.0f);
        }
}

void TorvelPanel::drawValueBubbles (juce::Graphics& g)
{
    for (const auto& control : controls)
    {
        // A bubble shows only while the control is hovered or moved and has a parameter.
        if (!(control->hovering || control->moved) || control->parameter == nullptr)
            continue;
        const auto text = control->parameter->getCurrentValueAsText();
        const auto font = vesk::makeBrandFont (1, 11.0f, 0.04f);
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (font, text, 0.0f, 0.0f);
        // The width is the text width plus 6 px on each side. The 15 px bubble is centred over the
        // control and ends 2 px above its top (y − 17 + 15).
        const float w = glyphs.getBoundingBox (0, -1, true).getWidth() + 12.0f;
        const auto bounds = control->getBounds().toFloat();
        const juce::Rectangle<float> bubble (bounds.getX() + bounds.getWidth() / 2.0f - w / 2.0f,
                                             bounds.getY() - 17.0f, w, 15.0f);
        g.setColour (vesk::palette::ink.withAlpha ((juce::uint8) 0xeb));
        g.fillRoundedRectangle (bubble, 3.0f);
        g.setColour (juce::Colours::white);
        g.setFont (font);
        g.drawText (text, bubble, juce::Justification::centred, true);
    }
}
} // namespace skarvel::ui
