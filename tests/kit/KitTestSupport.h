#pragma once

#include "support/MessageLoop.h"
#include "support/X11Errors.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace kit_test
{
// A software renderer that notes every glyph it draws with the font it draws it in.
class GlyphRecorder : public juce::LowLevelGraphicsSoftwareRenderer
{
public:
    struct Glyph
    {
        juce::Typeface::Ptr typeface;
        int glyph;
        juce::Colour colour;
    };

    explicit GlyphRecorder (const juce::Image& target) : juce::LowLevelGraphicsSoftwareRenderer (target) {}

    void drawGlyph (int glyphNumber, const juce::AffineTransform& transform) override
    {
        glyphs.push_back ({getFont().getTypefacePtr(), glyphNumber, stack->fillType.colour});
        juce::LowLevelGraphicsSoftwareRenderer::drawGlyph (glyphNumber, transform);
    }

    std::vector<Glyph> glyphs;
};

// True when the face draws the glyph with its own outline, not with its missing-glyph shape (the
// outline it gives U+FFFF, a code point no face maps).
inline bool faceDrawsGlyph (juce::Typeface& typeface, int glyph)
{
    juce::Path missing, shape;
    typeface.getOutlineForGlyph (0xffff, missing);
    typeface.getOutlineForGlyph (glyph, shape);
    return !shape.isEmpty() && !(shape == missing);
}

// The glyphs that were drawn from a face lacking them, as "face U+XXXX" texts.
inline juce::StringArray glyphsMissingFromTheirFace (const GlyphRecorder& recorder)
{
    juce::StringArray missing;
    for (const auto& g : recorder.glyphs)
        if (g.typeface == nullptr || !faceDrawsGlyph (*g.typeface, g.glyph))
            missing.addIfNotAlreadyThere (
                (g.typeface != nullptr ? g.typeface->getName() : juce::String ("none")) + " U+" +
                juce::String::toHexString (g.glyph).toUpperCase());
    return missing;
}

// The characters drawn (glyph numbers of the embedded faces are their characters), in order.
inline juce::String drawnText (const GlyphRecorder& recorder)
{
    juce::String text;
    for (const auto& g : recorder.glyphs)
        text += juce::String::charToString ((juce::juce_wchar) g.glyph);
    return text;
}

// The characters drawn in exactly that colour, in order.
inline juce::String drawnTextIn (const GlyphRecorder& recorder, juce::Colour colour)
{
    juce::String text;
    for (const auto& g : recorder.glyphs)
        if (g.colour == colour)
            text += juce::String::charToString ((juce::juce_wchar) g.glyph);
    return text;
}

// A pixel as the image stores it (premultiplied), compared with a colour within a tolerance.
inline bool pixelIs (const juce::Image& image, int x, int y, juce::Colour colour, int tolerance = 1)
{
    const juce::Image::BitmapData data (image, x, y, 1, 1);
    const auto raw = image.getFormat() == juce::Image::ARGB
                         ? *reinterpret_cast<const juce::PixelARGB*> (data.getPixelPointer (0, 0))
                         : data.getPixelColour (0, 0).getPixelARGB();
    const auto expected = colour.getPixelARGB();
    return std::abs (raw.getRed() - expected.getRed()) <= tolerance &&
           std::abs (raw.getGreen() - expected.getGreen()) <= tolerance &&
           std::abs (raw.getBlue() - expected.getBlue()) <= tolerance &&
           std::abs (raw.getAlpha() - expected.getAlpha()) <= tolerance;
}

// Paints a component with its children into an image through a glyph recorder.
inline void paintThrough (GlyphRecorder& recorder, juce::Component& component)
{
    juce::Graphics g (recorder);
    component.paintEntireComponent (g, true);
}

// A component on the virtual display for the length of a test, with synthetic mouse input through
// its window's peer.
class OnScreen
{
public:
    // Tests that move the display's pointer place their windows where no other test's window lies
    // (the suite runs tests side by side on one display).
    explicit OnScreen (juce::Component& c, juce::Point<int> position = {100, 100}) : component (c)
    {
        component.setTopLeftPosition (position);
        torvel_test::ignoreX11Errors();
        component.addToDesktop (0);
        component.setVisible (true);
        torvel_test::runMessageLoopUntil ([this] { return component.getPeer() != nullptr; }, 1000);
        torvel_test::runMessageLoopUntil ([] { return false; }, 50);
    }
    ~OnScreen() { component.removeFromDesktop(); }

    juce::ComponentPeer& peer() { return *component.getPeer(); }

    void move (juce::Point<float> p) { send (p, juce::ModifierKeys()); }
    void press (juce::Point<float> p,
                juce::ModifierKeys::Flags button = juce::ModifierKeys::leftButtonModifier)
    {
        send (p, juce::ModifierKeys (button));
    }
    void release (juce::Point<float> p) { send (p, juce::ModifierKeys()); }
    void click (juce::Point<float> p,
                juce::ModifierKeys::Flags button = juce::ModifierKeys::leftButtonModifier)
    {
        move (p);
        press (p, button);
        release (p);
        torvel_test::runMessageLoopUntil ([] { return false; }, 10);
    }
    void leave() { move ({-50.0f, -50.0f}); }

private:
    void send (juce::Point<float> p, juce::ModifierKeys mods)
    {
        juce::ModifierKeys::currentModifiers =
            juce::ModifierKeys::currentModifiers.withoutMouseButtons().withFlags (mods.getRawFlags());
        peer().handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, p, mods,
                                 juce::MouseInputSource::defaultPressure,
                                 juce::MouseInputSource::defaultOrientation, juce::Time::currentTimeMillis());
    }

    juce::Component& component;
};
} // namespace kit_test
