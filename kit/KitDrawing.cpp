/*
 * Shared drawing helpers: alpha bytes from fractions, drop and inner shadows of paths, anchored
 * text, and ShadowCache. drawInnerShadow builds on drawPathShadow. For soft shadows,
 * ShadowCache::draw calls both helpers into an offscreen image at the context's physical pixel
 * scale and afterwards only blits that image. The cache keeps at most 8 images and evicts the
 * least recently used one.
 */
#include "kit/KitDrawing.h"

#include "kit/Palette.h"
#include "kit/TextRuns.h"

#include <cmath>

namespace vesk
{
juce::uint8 alphaByte (float alpha)
{
    // Written as a negation so that NaN also gives 0.
    if (!(alpha > 0.0f))
        return 0;
    if (alpha >= 1.0f)
        return 255;
    // For example, 0.5 gives 127.5, which rounds to 128.
    return (juce::uint8) juce::roundToInt (alpha * 255.0f);
}

juce::Colour inkWithAlpha (float alpha)
{
    return palette::ink.withAlpha (alphaByte (alpha));
}

juce::Colour blackWithAlpha (float alpha)
{
    return juce::Colour (0xff000000).withAlpha (alphaByte (alpha));
}

void drawPathShadow (juce::Graphics& g, const juce::Path& path, juce::Colour colour, float dx, float dy,
                     float radius)
{
    juce::Path moved (path);
    moved.applyTransform (juce::AffineTransform::translation (dx, dy));
    if (radius <= 0.5f)
    {
        g.setColour (colour);
        g.fillPath (moved);
        return;
    }
    // The offset is zero because the path has already been moved.
    juce::DropShadow (colour, juce::roundToInt (radius), {}).drawForPath (g, moved);
}

void drawInnerShadow (juce::Graphics& g, const juce::Path& path, juce::Colour colour, float dx, float dy,
                      float radius)
{
    // The margin keeps the outer rectangle's edge, after offset and blur, away from the shape. For
    // dx 0, dy 2 and radius 6 it is 0+12+2+4 = 18.
    const float margin = std::abs (dx) + 2.0f * radius + std::abs (dy) + 4.0f;
    auto grown = path.getBounds().expanded (margin);
    juce::Path around;
    around.addRectangle (grown.getX(), grown.getY(), juce::jmax (0.0f, grown.getWidth()),
                         juce::jmax (0.0f, grown.getHeight()));
    around.addPath (path);
    // Even-odd filling turns the shape into a hole in the rectangle, so only the area around the
    // path casts the shadow.
    around.setUsingNonZeroWinding (false);

    // Restores the clip once the shadow is drawn.
    juce::Graphics::ScopedSaveState state (g);
    g.reduceClipRegion (path);
    drawPathShadow (g, around, colour, dx, dy, radius);
}

void drawTextAt (juce::Graphics& g, const juce::String& text, float x, float y, float height, int anchor,
                 const juce::Font& font, juce::Colour colour)
{
    // The width is measured first so that x can be shifted by the anchor. Any anchor other than 1
    // or 2 keeps x as the left edge.
    const float width = textRunsWidth (text, font);
    if (anchor == 1)
        x -= width * 0.5f;
    else if (anchor == 2)
        x -= width;
    g.setFont (font);
    g.setColour (colour);
    drawTextRuns (g, text, font, {x, y, width + 4.0f, height}, juce::Justification::centredLeft, false);
}

void ShadowCache::drawPathShadow (juce::Graphics& g, const juce::Path& path, juce::Colour colour, float dx,
                                  float dy, float radius)
{
    // Hard shadows are drawn directly and do not count in renderCount.
    if (radius <= 0.5f)
        vesk::drawPathShadow (g, path, colour, dx, dy, radius);
    else
        draw (g, false, path, colour, dx, dy, radius);
}

void ShadowCache::drawInnerShadow (juce::Graphics& g, const juce::Path& path, juce::Colour colour, float dx,
                                   float dy, float radius)
{
    if (radius <= 0.5f)
        vesk::drawInnerShadow (g, path, colour, dx, dy, radius);
    else
        draw (g, true, path, colour, dx, dy, radius);
}

void ShadowCache::clear()
{
    entries.clear();
}

void ShadowCache::draw (juce::Graphics& g, bool inner, const juce::Path& path, juce::Colour colour, float dx,
                        float dy, float radius)
{
    // The scale is floored at 0.01 so that the image sizes stay positive.
    const float scale = juce::jmax (0.01f, g.getInternalContext().getPhysicalPixelScaleFactor());
    // Each call stamps its entry with this counter, which is the order used for eviction.
    ++useCounter;

    Entry* found = nullptr;
    // Offset and radius must match exactly, and the path must compare equal; the scale only needs
    // to match approximately.
    for (auto& entry : entries)
        if (entry.inner == inner && entry.colour == colour && entry.dx == dx && entry.dy == dy &&
            entry.radius == radius && juce::approximatelyEqual (entry.scale, scale) && entry.path == path)
        {
            found = &entry;
            break;
        }

    if (found == nullptr)
    {
        Entry entry;
        entry.inner = inner;
        entry.path = path;
        entry.colour = colour;
        entry.dx = dx;
        entry.dy = dy;
        entry.radius = radius;
        entry.scale = scale;

        const auto bounds = path.getBounds();
        // An outer shadow needs room for its offset and blur. Bounds (0,0,100,50) with dy 8 and
        // radius 30 move to (0,8), grow by 32 and then by 1, giving (-33,-25,166,116). An inner
        // shadow stays within the path's bounds because it is clipped to the path.
        entry.area = (inner ? bounds : bounds.translated (dx, dy).expanded (std::ceil (radius) + 2.0f))
                         .getSmallestIntegerContainer()
                         .expanded (1);
        // At scale 2, the 166 x 116 area becomes a 332 x 232 image.
        const int width = juce::jmax (1, (int) std::ceil ((float) entry.area.getWidth() * scale));
        const int height = juce::jmax (1, (int) std::ceil ((float) entry.area.getHeight() * scale));
        entry.image = juce::Image (juce::Image::ARGB, width, height, true);
        {
            // Drawn at the display's pixel density: the shape, offset and blur radius are scaled.
            juce::Graphics ig (entry.image);
            juce::Path scaled (path);
            // Moves the area's top left to the origin before scaling to device pixels.
            scaled.applyTransform (
                juce::AffineTransform::translation ((float) -entry.area.getX(), (float) -entry.area.getY())
                    .scaled (scale));
            if (inner)
                vesk::drawInnerShadow (ig, scaled, colour, dx * scale, dy * scale, radius * scale);
            else
                vesk::drawPathShadow (ig, scaled, colour, dx * scale, dy * scale, radius * scale);
        }
        ++renderCount;

        // Makes room before adding, so the list never exceeds 8 entries.
        if (entries.size() >= 8)
        {
            auto oldest = entries.begin();
            for (auto it = entries.begin(); it != entries.end(); ++it)
                if (it->lastUse < oldest->lastUse)
                    oldest = it;
            entries.erase (oldest);
        }
        entries.push_back (std::move (entry));
        found = &entries.back();
    }

    found->lastUse = useCounter;
    juce::Graphics::ScopedSaveState state (g);
    // The shadow's strength comes from the alpha of the colour baked into the image.
    g.setOpacity (1.0f);
    // Maps image pixels back to logical units (332 pixels onto 166 units), then moves the image to
    // the area's origin.
    g.drawImageTransformed (
        found->image,
        juce::AffineTransform::scale ((float) found->area.getWidth() / (float) found->image.getWidth(),
                                      (float) found->area.getHeight() / (float) found->image.getHeight())
            .translated ((float) found->area.getX(), (float) found->area.getY()));
}
} // namespace vesk
