#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The flat keys of the top bar and the symbol glyphs they draw.
namespace vesk
{
// Draws a symbol glyph centred in the area, in the symbol face (DejaVu Sans) at the given height,
// without ellipsis.
void drawSymbolGlyph (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour, const char* glyph,
                      float size);

namespace parts
{
// A flat key showing its label (the button text) or a symbol glyph. A toggle key paints its toggle
// state but never flips it itself: its owner sets it. Tooltips come from the button's own
// settable tooltip.
class ToolKey : public juce::Button
{
public:
    ToolKey (const juce::String& label, bool isToggle);

    // UTF-8 glyph drawn instead of the label, or null for the label.
    const char* glyph = nullptr;
    float glyphSize = 15.0f;
    const bool toggle;

    void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted,
                      bool shouldDrawButtonAsDown) override;
};
} // namespace parts
} // namespace vesk
