/*
 * Loads the brand typefaces from font files and provides drawing helpers: painting at a scale into
 * a new image, a soft coloured shadow built from an image's alpha, text in a rectangle, and
 * conversion of a path into SVG path data. Faces::load fills the seven typeface slots that
 * Faces::font later reads. blurredShadow copies the mask's alpha into a float buffer, blurs it in
 * place with repeated row and column box passes, then writes a coloured image back out.
 */
#include "SkinArtStyle.h"

#include <vector>

namespace skinart
{
// Stops at the first file that cannot be read or turned into a typeface and returns false; slots
// filled before that keep their typefaces.
bool Faces::load (const juce::File& fontFolder)
{
    static const char* const files[] = {"BarlowCondensed-Regular.ttf",
                                        "BarlowCondensed-SemiBold.ttf",
                                        "BarlowCondensed-Bold.ttf",
                                        "BarlowCondensed-Black.ttf",
                                        "Barlow-Regular.ttf",
                                        "Barlow-SemiBold.ttf",
                                        "Barlow-Bold.ttf"};
    // The count 7 matches both the file list and the faces array, so index i names the same face
    // in each.
    for (int i = 0; i < 7; ++i)
    {
        juce::MemoryBlock data;
        if (!fontFolder.getChildFile (files[i]).loadFileAsData (data))
            return false;
        faces[i] = juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize());
        if (faces[i] == nullptr)
            return false;
    }
    return true;
}

juce::Font Faces::font (int index, float height, float tracking) const
{
    // The index is clamped to 0..6, so out-of-range requests get the first or last face instead of
    // reading past the array. For example, index 9 gives the Barlow-Bold face.
    juce::Font f (faces[juce::jlimit (0, 6, index)]);
    f.setHeight (height);
    f.setExtraKerningFactor (tracking);
    return f;
}

juce::Image paintScaled (int w, int h, float scale, bool opaque,
                         const std::function<void (juce::Graphics&)>& painter)
{
    // The pixel size is the logical size times scale, rounded: 100 x 40 at scale 2.5 gives 250 x
    // 100. The final true clears the image first.
    juce::Image image (opaque ? juce::Image::RGB : juce::Image::ARGB, juce::roundToInt ((float) w * scale),
                       juce::roundToInt ((float) h * scale), true);
    juce::Graphics g (image);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    // The transform lets the painter work in logical units while the output lands at the scaled
    // resolution.
    g.addTransform (juce::AffineTransform::scale (scale));
    painter (g);
    return image;
}

namespace
{
// Box-filters every row (horizontal) or every column in place with a running sum over 2*radius+1
// samples. Samples past either end count as zero, but the divisor stays the full window, so values
// fade towards the borders. For example, radius 1 on the row [0,3,0] gives [1,1,1].
void boxPass (std::vector<float>& data, int w, int h, int radius, bool horizontal)
{
    if (radius < 1)
        return;
    const int length = horizontal ? w : h;
    const int lines = horizontal ? h : w;
    // The line is copied first because results are written back into data while the running sum
    // still needs the original values.
    std::vector<float> line ((size_t) length);
    const float norm = 1.0f / (float) (2 * radius + 1);
    for (int l = 0; l < lines; ++l)
    {
        auto at = [&] (int i) -> float&
        { return horizontal ? data[(size_t) (l * w + i)] : data[(size_t) (i * w + l)]; };
        for (int i = 0; i < length; ++i)
            line[(size_t) i] = at (i);
        float sum = 0.0f;
        for (int i = -radius; i <= radius; ++i)
            sum += (i >= 0 && i < length) ? line[(size_t) i] : 0.0f;
        for (int i = 0; i < length; ++i)
        {
            at (i) = sum * norm;
            const int out = i - radius;
            const int in = i + radius + 1;
            if (out >= 0)
                sum -= line[(size_t) out];
            if (in < length)
                sum += line[(size_t) in];
        }
    }
}
} // namespace

juce::Image blurredShadow (const juce::Image& mask, float radiusPixels, juce::Colour colour, float strength)
{
    const int w = mask.getWidth();
    const int h = mask.getHeight();
    std::vector<float> alpha ((size_t) (w * h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            alpha[(size_t) (y * w + x)] = mask.getPixelAt (x, y).getFloatAlpha();

    // Three box passes approximate a Gaussian of this radius.
    const int box = juce::jmax (1, juce::roundToInt (radiusPixels * 0.58f));
    // With radiusPixels 10 the box radius is round(5.8) = 6, so each pass averages 13 samples. Any
    // radius below about 0.87 still gets a box radius of 1.
    for (int pass = 0; pass < 3; ++pass)
    {
        boxPass (alpha, w, h, box, true);
        boxPass (alpha, w, h, box, false);
    }

    juce::Image out (juce::Image::ARGB, w, h, true);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            // The blurred alpha is scaled by strength and clamped to 0..1, so a strength above 1
            // fills the shadow's core until it saturates. The colour's own alpha then multiplies
            // on top.
            const float a = juce::jlimit (0.0f, 1.0f, alpha[(size_t) (y * w + x)] * strength);
            out.setPixelAt (x, y, colour.withAlpha (a * colour.getFloatAlpha()));
        }
    return out;
}

void drawText (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
               const juce::Font& font, juce::Colour colour, juce::Justification justification)
{
    g.setFont (font);
    g.setColour (colour);
    g.drawText (text, area, justification, false);
}

juce::String svgPathData (const juce::Path& path)
{
    // Formats with two decimals, then trims trailing zeros and a bare point: 3.50 becomes "3.5",
    // 4.00 becomes "4", and 0 becomes "0".
    auto n = [] (float v) { return juce::String (v, 2).trimCharactersAtEnd ("0").trimCharactersAtEnd ("."); };
    juce::String d;
    juce::Path::Iterator it (path);
    // Each element appends its command letter straight after the previous numbers, with no
    // separator before the letter, as in "M0 0L10 5Z".
    while (it.next())
    {
        switch (it.elementType)
        {
        case juce::Path::Iterator::startNewSubPath:
            d << "M" << n (it.x1) << " " << n (it.y1);
            break;
        case juce::Path::Iterator::lineTo:
            d << "L" << n (it.x1) << " " << n (it.y1);
            break;
        case juce::Path::Iterator::quadraticTo:
            d << "Q" << n (it.x1) << " " << n (it.y1) << " " << n (it.x2) << " " << n (it.y2);
            break;
        case juce::Path::Iterator::cubicTo:
            d << "C" << n (it.x1) << " " << n (it.y1) << " " << n (it.x2) << " " << n (it.y2) << " "
              << n (it.x3) << " " << n (it.y3);
            break;
        case juce::Path::Iterator::closePath:
            d << "Z";
            break;
        default:
            break;
        }
    }
    return d;
}
} // namespace skinart
