/*
 * Checks the skin pictures in BinaryData against the layout JSON. The tests check that 2x pictures
 * are exactly double their 1x twins, that sizes match their layout boxes, that knob strip frames
 * sweep from end to end, and that lit parts differ visibly from unlit ones; a last test writes
 * preview PNGs. composePanel redraws the panel in layout coordinates: the background, then the lit
 * "_on" overlays, then a shadow and one strip frame for each knob. Each test ends by clearing the
 * skin image cache.
 */
#include "editor/SkinLayout.h"

#include "BinaryData.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace skarvel::ui;

namespace
{
// Gives the layout rectangle's size, rounded and placed at the origin, so it compares directly
// with an image's bounds.
juce::Rectangle<int> boxSize (const juce::var& rect)
{
    const auto r = jsonRect (rect);
    return {0, 0, juce::roundToInt (r.getWidth()), juce::roundToInt (r.getHeight())};
}

juce::Rectangle<int> doubled (juce::Rectangle<int> r)
{
    return {0, 0, 2 * r.getWidth(), 2 * r.getHeight()};
}

// Mean difference per channel between two pictures over an area.
float meanDifference (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    // Absolute red, green and blue differences are summed and averaged per channel, ignoring
    // alpha, so the result runs 0 to 255. For example, a single pixel differing by 30 in red only
    // gives 10. The area must not be empty.
    double sum = 0.0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            sum += std::abs (p.getRed() - q.getRed()) + std::abs (p.getGreen() - q.getGreen()) +
                   std::abs (p.getBlue() - q.getBlue());
        }
    return (float) (sum / (3.0 * area.getWidth() * area.getHeight()));
}

// The panel as the painter composes it: background, lit parts, knobs with shadows at their positions.
juce::Image composePanel (bool twoX, const std::function<bool (const juce::String&, const juce::var&)>& lit,
                          float knobPosition)
{
    const int scale = twoX ? 2 : 1;
    juce::Image panel (juce::Image::RGB, 1000 * scale, 600 * scale, true);
    juce::Graphics g (panel);
    // The scale transform lets every draw use 1x layout coordinates, while the 2x canvas gets the
    // 2x pictures.
    g.addTransform (juce::AffineTransform::scale ((float) scale));
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.drawImage (loadSkinImage ("bg", "jpg", twoX), {0.0f, 0.0f, 1000.0f, 600.0f});

    const auto& layout = getUiLayout();
    for (const auto& part : layout["parts"].getDynamicObject()->getProperties())
        if (lit (part.name.toString(), part.value))
            g.drawImage (loadSkinImage (part.name.toString() + "_on", "png", twoX),
                         jsonRect (part.value["box"]));

    for (const auto& knob : layout["knobs"].getDynamicObject()->getProperties())
    {
        const auto type = knob.value["type"].toString();
        const auto& t = layout["types"][juce::Identifier (type)];
        // k is this knob's radius over its type's reference radius; for example, radius 20 on a
        // type of radius 40 gives 0.5, which shrinks the type-relative rectangles to half size
        // around the centre.
        const float k = (float) knob.value["radius"] / (float) t["radius"];
        const auto centre = jsonPoint (knob.value["centre"]);
        g.drawImage (loadSkinImage (type + "_shadow", "png", twoX),
                     jsonRectAround (t["shadowRel"], centre, k));
        const auto strip = loadSkinImage (type, "png", twoX);
        const int frames = (int) t["frames"];
        // Frames are stacked vertically. The frame index is round((frames - 1) * position), so
        // with 101 frames a position of 0.3 picks frame 30.
        const int frameHeight = strip.getHeight() / frames;
        const int index = juce::roundToInt ((float) (frames - 1) * knobPosition);
        g.drawImage (strip.getClippedImage ({0, index * frameHeight, strip.getWidth(), frameHeight}),
                     jsonRectAround (t["tightRel"], centre, k));
    }
    return panel;
}

// Angle (degrees, 0 up, clockwise) of the bright index on a knob frame, from its teal pixels.
double pointerAngle (const juce::Image& frame, juce::Point<float> centre)
{
    double sx = 0.0, sy = 0.0;
    for (int y = 0; y < frame.getHeight(); ++y)
        for (int x = 0; x < frame.getWidth(); ++x)
        {
            const auto p = frame.getPixelAt (x, y);
            // Only opaque pixels whose green and blue each exceed red by more than 35 count, which
            // picks out the teal index mark.
            if (p.getAlpha() > 200 && p.getGreen() > 120 && p.getGreen() - p.getRed() > 35
                && p.getBlue() - p.getRed() > 35)
            {
                sx += x + 0.5 - centre.x;
                sy += y + 0.5 - centre.y;
            }
        }
    // The centroid offset is fed to atan2 with y negated because image y grows downward, so
    // straight up gives 0 and right gives 90.
    return juce::radiansToDegrees (std::atan2 (sx, -sy));
}
} // namespace

TEST (SkinArt, EveryTwoXPictureIsExactlyTwiceItsOneXTwin)
{
    int pairs = 0;
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        const juce::String file (BinaryData::originalFilenames[i]);
        // Only "_1x." names are visited, and each is split into the base and extension that
        // loadSkinImage takes, so every pair is counted once.
        if (!file.contains ("_1x."))
            continue;
        const auto base = file.upToFirstOccurrenceOf ("_1x.", false, false);
        const auto extension = file.fromFirstOccurrenceOf ("_1x.", false, false);
        const auto one = loadSkinImage (base, extension, false);
        const auto two = loadSkinImage (base, extension, true);
        ASSERT_TRUE (one.isValid()) << file;
        ASSERT_TRUE (two.isValid()) << file;
        EXPECT_EQ (two.getWidth(), 2 * one.getWidth()) << file;
        EXPECT_EQ (two.getHeight(), 2 * one.getHeight()) << file;
        ++pairs;
    }
    EXPECT_EQ (pairs, 164); // 163 PNG pairs and the background
    clearSkinImageCache();
}

TEST (SkinArt, EveryPictureMatchesItsBoxInTheLayout)
{
    const auto& layout = getUiLayout();
    for (bool twoX : {false, true})
    {
        const auto fit = [twoX] (juce::Rectangle<int> r) { return twoX ? doubled (r) : r; };
        EXPECT_EQ (loadSkinImage ("bg", "jpg", twoX).getBounds(), fit ({0, 0, 1000, 600}));

        for (const auto& part : layout["parts"].getDynamicObject()->getProperties())
            EXPECT_EQ (loadSkinImage (part.name.toString() + "_on", "png", twoX).getBounds(),
                       fit (boxSize (part.value["box"])))
                << part.name.toString() << (twoX ? " 2x" : " 1x");

        for (const auto& type : layout["types"].getDynamicObject()->getProperties())
        {
            const auto name = type.name.toString();
            const auto frame = boxSize (type.value["tightRel"]);
            const int frames = (int) type.value["frames"];
            // A knob strip is one tight frame wide and frames tight frames tall; its shadow
            // matches shadowRel.
            EXPECT_EQ (loadSkinImage (name, "png", twoX).getBounds(),
                       fit ({0, 0, frame.getWidth(), frame.getHeight() * frames}))
                << name;
            EXPECT_EQ (loadSkinImage (name + "_shadow", "png", twoX).getBounds(),
                       fit (boxSize (type.value["shadowRel"])))
                << name;
        }
    }
    EXPECT_EQ (loadSkinImage ("knob_big", "png", false).getBounds(), juce::Rectangle<int> (0, 0, 80, 10240));
    EXPECT_EQ (loadSkinImage ("knob_small", "png", false).getBounds(),
               juce::Rectangle<int> (0, 0, 55, 7040));
    clearSkinImageCache();
}

TEST (SkinArt, KnobFramesSweepFromLowestToHighest)
{
    const auto& types = getUiLayout()["types"];
    for (const char* type : {"knob_big", "knob_small"})
        for (bool twoX : {false, true})
        {
            const auto strip = loadSkinImage (type, "png", twoX);
            const int frames = (int) types[type]["frames"];
            const int h = strip.getHeight() / frames;
            const float s = twoX ? 2.0f : 1.0f;
            const auto tight = jsonRect (types[type]["tightRel"]);
            // tightRel is placed relative to the knob centre, so minus its top-left is the centre
            // inside a frame, doubled at 2x.
            const juce::Point<float> centre (-tight.getX() * s, -tight.getY() * s);
            auto frame = [&] (int i) { return strip.getClippedImage ({0, i * h, strip.getWidth(), h}); };

            // The first frame must point at -135 degrees, the last at +135 and the middle one on
            // the straight line between them, each within 4 degrees.
            EXPECT_NEAR (pointerAngle (frame (0), centre), -135.0, 4.0) << type;
            EXPECT_NEAR (pointerAngle (frame (frames - 1), centre), 135.0, 4.0) << type;
            EXPECT_NEAR (pointerAngle (frame (frames / 2), centre),
                         270.0 * (frames / 2) / (frames - 1) - 135.0, 4.0)
                << type;
        }
    clearSkinImageCache();
}

TEST (SkinArt, LitPartsStandOutFromTheirUnlitBackground)
{
    for (bool twoX : {false, true})
    {
        // The panel is composed with nothing lit and with everything lit, and each part's box is
        // compared between the two.
        const auto unlit = composePanel (
            twoX, [] (const juce::String&, const juce::var&) { return false; }, 0.0f);
        const auto lit = composePanel (
            twoX, [] (const juce::String&, const juce::var&) { return true; }, 0.0f);
        const int s = twoX ? 2 : 1;
        for (const auto& part : getUiLayout()["parts"].getDynamicObject()->getProperties())
        {
            const auto area = (jsonRect (part.value["box"]) * (float) s).getSmallestIntegerContainer();
            // LED boxes overlap their neighbours, so each LED is judged alone below.
            if (part.value.hasProperty ("meter"))
                continue;
            EXPECT_GT (meanDifference (unlit, lit, area), 12.0f) << part.name.toString();
        }
        for (const auto& part : getUiLayout()["parts"].getDynamicObject()->getProperties())
        {
            if (!part.value.hasProperty ("meter"))
                continue;
            const auto name = part.name.toString();
            // Each meter LED is lit alone and must differ from unlit by more than 20 over its box.
            const auto one = composePanel (
                twoX, [&] (const juce::String& n, const juce::var&) { return n == name; }, 0.0f);
            const auto area = (jsonRect (part.value["box"]) * (float) s).getSmallestIntegerContainer();
            EXPECT_GT (meanDifference (unlit, one, area), 20.0f) << name;
        }
    }
    clearSkinImageCache();
}

TEST (SkinArt, WritesAPreviewOfTheComposedSkin)
{
    // Keys lit on every other part, level meters up to -6 dB, width 0.45, knobs at 0.3.
    int n = 0;
    // Parts with "db" light at -6 and below, parts with "i" light when below 9, and the rest
    // alternate in property order through the counter n.
    const auto lit = [&n] (const juce::String&, const juce::var& part)
    {
        if (part.hasProperty ("db"))
            return (float) part["db"] <= -6.0f;
        if (part.hasProperty ("i"))
            return (int) part["i"] < 9;
        return n++ % 2 == 0;
    };
    const auto folder =
        juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory();
    for (bool twoX : {false, true})
    {
        // n is reset so the 2x preview lights the same parts as the 1x one.
        n = 0;
        const auto preview = composePanel (twoX, lit, 0.3f);
        const auto file = folder.getChildFile (twoX ? "skin_preview_2x.png" : "skin_preview_1x.png");
        // The old preview is deleted first so the stream writes a fresh file, and reading it back
        // checks the PNG holds the whole picture.
        file.deleteFile();
        {
            juce::FileOutputStream out (file);
            ASSERT_TRUE (out.openedOk());
            ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (preview, out));
        }
        const auto back = juce::ImageFileFormat::loadFrom (file);
        EXPECT_EQ (back.getBounds(), preview.getBounds());
        std::cout << "skin preview: " << file.getFullPathName() << "\n";
    }
    clearSkinImageCache();
}
