/*
 * Paints the top bar's flat keys. Each key draws its toggle fill or hover outline, then dims its
 * content when disabled, and draws that content as a symbol glyph through text runs or as its
 * label in the brand face.
 */
#include "kit/ToolKeys.h"

#include "kit/BrandFonts.h"
#include "kit/KitDrawing.h"
#include "kit/Palette.h"
#include "kit/TextRuns.h"

namespace vesk
{
void drawSymbolGlyph (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour, const char* glyph,
                      float size)
{
    if (glyph == nullptr)
        return;
    const auto font = makeSymbolFont (size);
    g.setColour (colour);
    g.setFont (font);
    drawTextRuns (g, juce::String::fromUTF8 (glyph), font, area, juce::Justification::centred, false);
}

namespace parts
{
ToolKey::ToolKey (const juce::String& label, bool isToggle) : juce::Button (label), toggle (isToggle)
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    // A click leaves the keyboard focus where it was, so the window's shortcuts keep working and
    // Return does not click the key again.
    setMouseClickGrabsKeyboardFocus (false);
}

void ToolKey::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    const bool enabled = isEnabled();
    auto content = palette::keyText;

    // A toggled key fills with keyOn and draws white content. Only an untoggled key shows the
    // hover outline.
    if (toggle && getToggleState())
    {
        g.setColour (palette::keyOn);
        g.fillRoundedRectangle (0.0f, 0.0f, w, h, 3.0f);
        content = palette::white;
    }
    else if (shouldDrawButtonAsHighlighted && enabled)
    {
        g.setColour (palette::keyOutline);
        g.drawRoundedRectangle (0.5f, 0.5f, w - 1.0f, h - 1.0f, 3.0f, 1.0f);
    }

    // A disabled key keeps 35% of its content alpha: an opaque 255 becomes roundToInt (89.25) =
    // 89.
    if (!enabled)
        content =
            content.withAlpha ((juce::uint8) juce::jmin (255, juce::roundToInt (content.getAlpha() * 0.35f)));

    // Pressing an enabled key shifts only its content down one pixel; the fill and outline stay
    // put.
    const float offset = shouldDrawButtonAsDown && enabled ? 1.0f : 0.0f;
    if (glyph != nullptr)
        drawSymbolGlyph (g, {0.0f, offset, w, h}, content, glyph, glyphSize);
    else
        drawTextAt (g, getButtonText(), w / 2.0f, offset, h, 1, makeBrandFont (1, 11.0f, 0.08f), content);
}
} // namespace parts
} // namespace vesk
