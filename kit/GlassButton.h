#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Keys and fields drawn on the glass cards, and the process-wide glass theme (message thread only).
namespace vesk
{
// Fill of primary glass keys; the palette's accent until set.
juce::Colour getGlassAccent();
void setGlassAccent (juce::Colour colour);

// Opacity of the card tint, 0.55 until set; stored clamped to 0..1.
void setGlassOpacity (float opacity);
float glassOpacity();

// Text colour on the glass accent.
juce::Colour textOnGlassAccent();

// A rounded glass key: primary keys in the glass accent, plain keys in a light ink wash; selected
// plain keys darker. Disabled keys fade to 40 %; the text drops by a pixel while down.
void drawGlassKey (juce::Graphics& g, juce::Rectangle<float> area, const juce::String& text, bool highlighted,
                   bool down, bool enabled, bool primary, bool selected, float fontSize);

// A text field on glass: brand font, transparent background and outline, card text colours and the
// placeholder in muted text; left indent 32 with room for an icon the owner draws, else 10.
void styleTextField (juce::TextEditor& editor, const juce::String& placeholder, bool leadingIcon);

// The inset well behind a field on glass.
void drawInsetField (juce::Graphics& g, juce::Rectangle<float> area);

// A key on glass that draws itself with drawGlassKey (font size 14). Its tooltip is the button's own.
// It never takes the keyboard focus (by click or Tab): the card it sits on keeps its keys.
class GlassButton : public juce::Button
{
public:
    explicit GlassButton (const juce::String& text);

    bool primary = false;
    bool selected = false;

    void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted,
                      bool shouldDrawButtonAsDown) override;
};
} // namespace vesk
