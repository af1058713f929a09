/*
 * Tests the embedded brand fonts. Face indexes 0 to 6 map to a fixed family and style, each
 * typeface is created once and then shared, and makeBrandFont draws with that shared typeface,
 * turning tracking into extra kerning of the height. The generated FontData table is checked for
 * its seven file names and its lookups by resource name. The symbol face must draw every code
 * point the interface uses. The helpers judge drawings only by pixel alpha: render draws text in
 * white on a cleared image, and the other two count strong or changed pixels.
 */
#include "kit/BrandFonts.h"

#include "FontData.h"

#include <gtest/gtest.h>

namespace
{
// Renders text in white on transparent black and returns the picture.
juce::Image render (const juce::Font& font, const juce::String& text, int width = 96, int height = 64)
{
    // Passing true clears the image, so every pixel starts fully transparent and any alpha left
    // afterwards comes from the text.
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    g.setColour (juce::Colours::white);
    g.setFont (font);
    g.drawText (text, image.getBounds(), juce::Justification::centred, false);
    return image;
}

int inkedPixels (const juce::Image& image)
{
    int count = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            count += image.getPixelAt (x, y).getAlpha() > 64 ? 1 : 0;
    return count;
}

// Pixels that differ by more than a small amount between two pictures of the same size.
int differingPixels (const juce::Image& a, const juce::Image& b)
{
    int count = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            count +=
                std::abs ((int) a.getPixelAt (x, y).getAlpha() - (int) b.getPixelAt (x, y).getAlpha()) > 64
                    ? 1
                    : 0;
    return count;
}
} // namespace

TEST (BrandFonts, SevenFacesLoadFromMemoryWithTheirFamilyAndStyle)
{
    struct Face
    {
        int index;
        const char* family;
        const char* style;
    };
    const Face faces[] = {
        {0, "Barlow Condensed", "Regular"},
        {1, "Barlow Condensed", "SemiBold"},
        {2, "Barlow Condensed", "Bold"},
        {3, "Barlow Condensed", "Black"},
        {4, "Barlow", "Regular"},
        {5, "Barlow", "SemiBold"},
        {6, "Barlow", "Bold"},
    };
    for (const auto& face : faces)
    {
        auto typeface = vesk::getEmbeddedTypeface (face.index);
        ASSERT_NE (typeface, nullptr) << face.index;
        EXPECT_EQ (typeface->getName(), face.family) << face.index;
        EXPECT_EQ (typeface->getStyle(), face.style) << face.index;
        // A second lookup of the same index must return the very same typeface object.
        EXPECT_EQ (typeface.get(), vesk::getEmbeddedTypeface (face.index).get()) << "created once";
        // More than 50 strong pixels shows that the face really draws glyphs, not only that it
        // loaded.
        EXPECT_GT (inkedPixels (render (vesk::makeBrandFont (face.index, 24.0f, 0.0f), "TORVEL")), 50);
    }
}

TEST (BrandFonts, FontDataTableNamesTheSevenFiles)
{
    ASSERT_EQ (FontData::namedResourceListSize, 7);
    const char* files[] = {"BarlowCondensed-Regular.ttf",
                           "BarlowCondensed-SemiBold.ttf",
                           "BarlowCondensed-Bold.ttf",
                           "BarlowCondensed-Black.ttf",
                           "Barlow-Regular.ttf",
                           "Barlow-SemiBold.ttf",
                           "Barlow-Bold.ttf"};
    for (int i = 0; i < 7; ++i)
        EXPECT_STREQ (FontData::originalFilenames[i], files[i]);
    // Lookup is by resource name only: the file name and a name without the "_ttf" suffix both
    // give null.
    EXPECT_STREQ (FontData::getNamedResourceOriginalFilename ("BarlowBold_ttf"), "Barlow-Bold.ttf");
    EXPECT_EQ (FontData::getNamedResourceOriginalFilename ("Barlow-Bold.ttf"), nullptr);
    EXPECT_EQ (FontData::getNamedResourceOriginalFilename ("BarlowBold"), nullptr);

    int size = -1;
    // Null and empty names both return null and set size to 0, so a caller never keeps a stale
    // size.
    EXPECT_EQ (FontData::getNamedResource (nullptr, size), nullptr);
    EXPECT_EQ (size, 0);
    size = -1;
    EXPECT_EQ (FontData::getNamedResource ("", size), nullptr);
    EXPECT_EQ (size, 0);
    EXPECT_NE (FontData::getNamedResource ("BarlowCondensedBlack_ttf", size), nullptr);
    // The returned data must be larger than 50000 bytes, enough for a whole font file.
    EXPECT_GT (size, 50000);
}

TEST (BrandFonts, LoadEmbeddedTypefaceFindsFilesByExactName)
{
    EXPECT_NE (vesk::loadEmbeddedTypeface ("Barlow-SemiBold.ttf"), nullptr);
    // Matching is on the exact original file name, case included; resource names are not accepted
    // here.
    EXPECT_EQ (vesk::loadEmbeddedTypeface ("barlow-semibold.ttf"), nullptr);
    EXPECT_EQ (vesk::loadEmbeddedTypeface ("BarlowSemiBold_ttf"), nullptr);
    EXPECT_EQ (vesk::loadEmbeddedTypeface (""), nullptr);
}

TEST (BrandFonts, TrackingBecomesExtraKerningOfTheHeight)
{
    const auto tracked = vesk::makeBrandFont (2, 11.5f, 0.12f);
    EXPECT_FLOAT_EQ (tracked.getHeight(), 11.5f);
    EXPECT_FLOAT_EQ (tracked.getExtraKerningFactor(), 0.12f);
    EXPECT_EQ (tracked.getTypefaceName(), "Barlow Condensed");
    EXPECT_EQ (tracked.getTypefaceStyle(), "Bold");
    for (int face = 0; face < vesk::brandFaceCount; ++face)
        for (float tracking : {0.0f, 0.05f})
            EXPECT_EQ (vesk::makeBrandFont (face, 17.0f, tracking).getTypefacePtr().get(),
                       vesk::getEmbeddedTypeface (face).get())
                << "the font draws with the embedded face itself, not a system face of that name";

    const auto plain = vesk::makeBrandFont (4, 13.0f, 0.0f);
    EXPECT_FLOAT_EQ (plain.getHeight(), 13.0f);
    EXPECT_EQ (plain.getExtraKerningFactor(), 0.0f);
    EXPECT_EQ (plain.getTypefaceName(), "Barlow");

    // Each character advances by height x tracking more.
    const auto loose = vesk::makeBrandFont (4, 20.0f, 0.1f);
    const auto tight = vesk::makeBrandFont (4, 20.0f, 0.0f);
    // Four characters at height 20 with tracking 0.1 add 4 x 20 x 0.1 = 8 pixels, checked to
    // within half a pixel.
    EXPECT_NEAR (loose.getStringWidthFloat ("ABCD") - tight.getStringWidthFloat ("ABCD"), 4 * 20.0f * 0.1f,
                 0.5f);
}

TEST (BrandFonts, SymbolFaceDrawsEverySymbolTheInterfaceUses)
{
    auto symbols = vesk::getSymbolTypeface();
    ASSERT_NE (symbols, nullptr);
    EXPECT_EQ (symbols->getName(), "DejaVu Sans");

    const auto font = vesk::makeSymbolFont (32.0f);
    // A private-use code point is in no face: what it draws is the missing-glyph box (or nothing).
    const auto missing = render (font, juce::String::charToString ((juce::juce_wchar) 0xe000));

    // For each code point the interface uses, the drawing must have more than 20 strong pixels and
    // differ from the missing-glyph picture in more than 20, so a fallback box does not pass.
    const juce::juce_wchar needed[] = {0x2605, 0x2606, 0x25b8, 0x25be, 0x21e5, 0x2192,
                                       0x2039, 0x203a, 0x27f2, 0x21b6, 0x21b7, 0x2630};
    for (auto c : needed)
    {
        const auto drawn = render (font, juce::String::charToString (c));
        EXPECT_GT (inkedPixels (drawn), 20) << std::hex << (int) c;
        EXPECT_GT (differingPixels (drawn, missing), 20) << std::hex << (int) c;
    }
}
