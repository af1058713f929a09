#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

// Drawing helpers shared by the top bar, the tool keys, the menus and the cards.
namespace vesk
{
// The ink colour and opaque black with the alpha byte set from a fraction: 0 for alpha <= 0, 255 for
// alpha >= 1, alpha x 255 rounded in between.
juce::Colour inkWithAlpha (float alpha);
juce::Colour blackWithAlpha (float alpha);

// The alpha byte that inkWithAlpha and blackWithAlpha use.
juce::uint8 alphaByte (float alpha);

// A shadow of the path moved by (dx, dy): a hard copy in the colour for radius <= 0.5, otherwise a
// soft drop shadow of radius rounded to an integer.
void drawPathShadow (juce::Graphics& g, const juce::Path& path, juce::Colour colour, float dx, float dy,
                     float radius);

// A shadow that falls inside the path's edge: everything around the shape, moved by (dx, dy),
// shadowed as drawPathShadow does and clipped to the shape.
void drawInnerShadow (juce::Graphics& g, const juce::Path& path, juce::Colour colour, float dx, float dy,
                      float radius);

// Draws the text at x (anchor 0: left edge, 1: centre, 2: right edge) in the band (y, height),
// vertically centred and without ellipsis. Characters the font lacks come from the symbol face.
void drawTextAt (juce::Graphics& g, const juce::String& text, float x, float y, float height, int anchor,
                 const juce::Font& font, juce::Colour colour);

// Soft shadows are costly to blur, so a component that draws the same shadows on every paint keeps
// them here: each shadow is rendered once per shape, colour, offset, radius and display scale into an
// image at the display's pixel density and then only blitted. Hard shadows (radius <= 0.5) are drawn
// directly.
class ShadowCache
{
public:
    void drawPathShadow (juce::Graphics& g, const juce::Path& path, juce::Colour colour, float dx, float dy,
                         float radius);
    void drawInnerShadow (juce::Graphics& g, const juce::Path& path, juce::Colour colour, float dx, float dy,
                          float radius);

    // Forgets every image.
    void clear();

    // How many shadow images were rendered so far (a measure of reuse).
    int getRenderCount() const noexcept { return renderCount; }

private:
    struct Entry
    {
        bool inner = false;
        juce::Path path;
        juce::Colour colour;
        float dx = 0, dy = 0, radius = 0, scale = 0;
        juce::Rectangle<int> area;
        juce::Image image;
        juce::uint32 lastUse = 0;
    };

    void draw (juce::Graphics& g, bool inner, const juce::Path& path, juce::Colour colour, float dx, float dy,
               float radius);

    std::vector<Entry> entries;
    juce::uint32 useCounter = 0;
    int renderCount = 0;
};
} // namespace vesk
