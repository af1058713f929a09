/*
 * Provides the shared glass-key look: a process-wide accent colour and opacity setting, the key
 * painter, and styling for text editors and inset field backgrounds. drawGlassKey paints either an
 * accent-filled primary key or a translucent ink key, then its centred label. GlassButton insets
 * its bounds by one pixel and passes its own primary and selected flags to drawGlassKey. The
 * accent is read on every paint, so a setGlassAccent call shows on the next repaint.
 */
#include "kit/GlassButton.h"

#include "kit/BrandFonts.h"
#include "kit/KitDrawing.h"
#include "kit/Palette.h"
#include "kit/TextRuns.h"

namespace vesk
{
namespace
{
juce::Colour& glassAccentValue()
{
    // The static is initialised from palette::accent on the first call, and setGlassAccent assigns
    // through the same reference.
    static juce::Colour accent = palette::accent;
    return accent;
}

float glassOpacityValue = 0.55f;

juce::uint8 scaledAlpha (int alpha, float factor)
{
    return (juce::uint8) juce::jlimit (0, 255, juce::roundToInt ((float) alpha * factor));
}
} // namespace

juce::Colour getGlassAccent()
{
    return glassAccentValue();
}

void setGlassAccent (juce::Colour colour)
{
    glassAccentValue() = colour;
}

void setGlassOpacity (float opacity)
{
    // Clamped to 0..1. A value of 1.5 gives 1; negative values give 0, and so does NaN, because
    // the comparison fails.
    glassOpacityValue = opacity > 0.0f ? juce::jmin (1.0f, opacity) : 0.0f;
}

float glassOpacity()
{
    return glassOpacityValue;
}

juce::Colour textOnGlassAccent()
{
    return palette::white;
}

void drawGlassKey (juce::Graphics& g, juce::Rectangle<float> area, const juce::String& text, bool highlighted,
                   bool down, bool enabled, bool primary, bool selected, float fontSize)
{
    // Disabled keys draw at 40%: the fill alpha, the outline and the label are all scaled by o.
    const float o = enabled ? 1.0f : 0.4f;
    const float x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    juce::Colour textColour;

    if (primary)
    {
        const auto accent = getGlassAccent();
        int channels[3] = {accent.getRed(), accent.getGreen(), accent.getBlue()};
        for (auto& c : channels)
        {
            // This is the same channel arithmetic as AboutCard::Key. For example, 200 becomes 255
            // - 55/1.12 = 205 when highlighted, and then 205/1.15 = 178 when also down.
            if (highlighted)
                c = (int) (255.0 - (255.0 - c) / 1.12);
            if (down)
                c = (int) (c / 1.15);
        }
        g.setColour (juce::Colour ((juce::uint8) channels[0], (juce::uint8) channels[1],
                                   (juce::uint8) channels[2], scaledAlpha (accent.getAlpha(), o)));
        g.fillRoundedRectangle (area, 6.0f);
        // Only the outline colour is set in each branch; one drawRoundedRectangle after the
        // branches draws it for both.
        g.setColour (inkWithAlpha (0.18f * o));
        textColour = textOnGlassAccent();
    }
    else
    {
        // The fill alpha is 0.16 when selected, otherwise 0.10 when highlighted, otherwise 0.06,
        // times o. Pressing changes only the label's position, not the fill.
        g.setColour (inkWithAlpha ((selected ? 0.16f : highlighted ? 0.10f : 0.06f) * o));
        g.fillRoundedRectangle (area, 6.0f);
        g.setColour (inkWithAlpha ((selected ? 0.32f : 0.18f) * o));
        textColour = selected ? palette::cardText : palette::cardText.withAlpha ((juce::uint8) 0xe0);
    }
    g.drawRoundedRectangle (x + 0.5f, y + 0.5f, juce::jmax (0.0f, w - 1.0f), juce::jmax (0.0f, h - 1.0f),
                            6.0f, 1.0f);

    const auto font = makeBrandFont (2, fontSize, 0.08f);
    // The label alpha is the text colour's own alpha times o, so a disabled unselected key's 0xe0
    // becomes 90.
    g.setColour (textColour.withAlpha (scaledAlpha (textColour.getAlpha(), o)));
    g.setFont (font);
    // A pressed key's label moves down one pixel.
    drawTextRuns (g, text, font, {x, down ? y + 1.0f : y, w, h}, juce::Justification::centred, false);
}

void styleTextField (juce::TextEditor& editor, const juce::String& placeholder, bool leadingIcon)
{
    const auto font = makeBrandFont (1, 15.0f, 0.02f);
    editor.setFont (font);
    // setFont covers only text entered afterwards; applyFontToAllText also restyles text already
    // in the editor.
    editor.applyFontToAllText (font);
    editor.setTextToShowWhenEmpty (placeholder, palette::cardTextMuted);
    const juce::Colour transparent (0x00000000);
    editor.setColour (juce::TextEditor::backgroundColourId, transparent);
    editor.setColour (juce::TextEditor::textColourId, palette::cardText);
    editor.setColour (juce::TextEditor::highlightColourId, palette::ink.withAlpha ((juce::uint8) 0x33));
    editor.setColour (juce::CaretComponent::caretColourId, palette::cardText);
    editor.setColour (juce::TextEditor::outlineColourId, transparent);
    editor.setColour (juce::TextEditor::focusedOutlineColourId, transparent);
    // With leadingIcon set, the left indent is 32 px instead of 10; the top indent is 7 px.
    editor.setIndents (leadingIcon ? 32 : 10, 7);
}

void drawInsetField (juce::Graphics& g, juce::Rectangle<float> area)
{
    // A rounded field fill with a 1 px ink outline, inset by half a pixel so it stays within the
    // area.
    g.setColour (palette::cardField.withAlpha ((juce::uint8) 0x8c));
    g.fillRoundedRectangle (area, 6.0f);
    g.setColour (palette::ink.withAlpha ((juce::uint8) 0x1a));
    g.drawRoundedRectangle (area.getX() + 0.5f, area.getY() + 0.5f, juce::jmax (0.0f, area.getWidth() - 1.0f),
                            juce::jmax (0.0f, area.getHeight() - 1.0f), 6.0f, 1.0f);
}

GlassButton::GlassButton (const juce::String& text) : juce::Button (text)
{
    // A click leaves the keyboard focus with the card, whose keys (Return, Escape, the arrows) then
    // keep working: a focused key would take Return for a click of its own.
    setWantsKeyboardFocus (false);
    setMouseClickGrabsKeyboardFocus (false);
}

void GlassButton::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted,
                               bool shouldDrawButtonAsDown)
{
    const auto bounds = getLocalBounds().toFloat();
    // Uses the same one-pixel inset as AboutCard::Key, so both kinds of key draw at the same size
    // inside equal bounds.
    const juce::Rectangle<float> inner (bounds.getX() + 1.0f, bounds.getY() + 1.0f,
                                        juce::jmax (0.0f, bounds.getWidth() - 2.0f),
                                        juce::jmax (0.0f, bounds.getHeight() - 2.0f));
    drawGlassKey (g, inner, getButtonText(), shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown,
                  isEnabled(), primary, selected, 14.0f);
}
} // namespace vesk
