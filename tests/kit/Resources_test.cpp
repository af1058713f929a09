/*
 * Checks the embedded resources against the source tree. It covers the rule that turns file names
 * into resource names, the full set of embedded files compared byte for byte with their sources,
 * lookups that must miss, and the SVG logos, which must contain and render their colours.
 * expectedAssetNames rebuilds the file list from the skin's naming patterns, and sourceFileOf
 * finds each file under resources. The logo test also writes preview PNGs next to the test
 * executable.
 */
#include "kit/Resources.h"

#include "BinaryData.h"
#include "FontData.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <set>

namespace
{
// Every file name the module embeds, built from the naming of the skin.
std::set<juce::String> expectedAssetNames()
{
    // Each call of pair adds a 1x and a 2x PNG for one base name.
    std::set<juce::String> names;
    auto pair = [&names] (const juce::String& base)
    {
        names.insert (base + "_1x.png");
        names.insert (base + "_2x.png");
    };
    for (const char* meter : {"in_l", "in_r", "out_l", "out_r"})
        for (int i = 0; i < 24; ++i)
            pair (juce::String (meter) + "_led" + juce::String (i).paddedLeft ('0', 2) + "_on");
    // Indices are zero-padded to two digits, so meter names run from in_l_led00_on to
    // out_r_led23_on.
    for (int i = 0; i < 15; ++i)
        pair ("width_led" + juce::String (i).paddedLeft ('0', 2) + "_on");
    for (const char* knob : {"knob_big", "knob_big_shadow", "knob_small", "knob_small_shadow"})
        pair (knob);
    // 48 lamps, each with 1x and 2x files.
    for (const char* lamp :
         {"active",  "autorel", "basslock", "bypass",  "codec0",  "codec1",   "codec2",   "ctype0",
          "ctype1",  "ctype2",  "delta",    "dither0", "dither1", "dither2",  "infra0",   "infra1",
          "key0",    "key1",    "key2",     "knee0",   "knee1",   "learn",    "link0",    "link1",
          "link2",   "link3",   "match",    "mode0",   "mode1",   "preview0", "preview1", "preview2",
          "ref0",    "ref1",    "render0",  "render1", "snap0",   "snap1",    "snap2",    "snap3",
          "stereo0", "stereo1", "tp0",      "tp1",     "undo0",   "undo1",    "unity",    "width"})
        pair (juce::String (lamp) + "_on");
    // These eight files are embedded without a 1x/2x pair.
    for (const char* other :
         {"bg_1x.jpg", "bg_2x.jpg", "monogram-dark.svg", "wordmark-dark.svg", "monogram-cream.svg",
          "wordmark-cream.svg", "vesk-horizontal.svg", "ui_layout.json"})
        names.insert (other);
    return names;
}

juce::File sourceFileOf (const juce::String& fileName)
{
    // TORVEL_SOURCE_DIR is set at build time. The skin, logos and resources root are searched in
    // that order, the first file found wins, and an empty File means none was found.
    const auto resources = juce::File (TORVEL_SOURCE_DIR).getChildFile ("resources");
    for (const char* folder : {"skin", "logos", "."})
        if (auto f = resources.getChildFile (folder).getChildFile (fileName); f.existsAsFile())
            return f;
    return {};
}
} // namespace

TEST (Resources, ResourceNamesFollowTheNamingRule)
{
    // Hyphens are dropped and the dot before the extension becomes an underscore, while existing
    // underscores stay.
    const std::pair<const char*, const char*> table[] = {
        {"Barlow-Bold.ttf", "BarlowBold_ttf"},
        {"wordmark-dark.svg", "wordmarkdark_svg"},
        {"vesk-horizontal.svg", "veskhorizontal_svg"},
        {"ui_layout.json", "ui_layout_json"},
        {"active_on_1x.png", "active_on_1x_png"},
        {"bg_2x.jpg", "bg_2x_jpg"},
        {"BarlowCondensed-SemiBold.ttf", "BarlowCondensedSemiBold_ttf"},
    };
    for (const auto& [file, name] : table)
        EXPECT_EQ (vesk::resources::resourceNameFor (file), name);

    // The same rule must reproduce every generated name in both the image and the font lists.
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
        EXPECT_EQ (vesk::resources::resourceNameFor (BinaryData::originalFilenames[i]),
                   juce::String (BinaryData::namedResourceList[i]));
    for (int i = 0; i < FontData::namedResourceListSize; ++i)
        EXPECT_EQ (vesk::resources::resourceNameFor (FontData::originalFilenames[i]),
                   juce::String (FontData::namedResourceList[i]));
}

TEST (Resources, EveryAssetIsEmbeddedWithTheBytesOfItsFile)
{
    const auto expected = expectedAssetNames();
    // 4 meters x 24 LEDs x 2 = 192, plus 15 x 2 = 30, 4 x 2 = 8 and 48 x 2 = 96, plus 8 single
    // files: 334.
    ASSERT_EQ (expected.size(), 334u);
    ASSERT_EQ (BinaryData::namedResourceListSize, 334);
    EXPECT_EQ (vesk::resources::embeddedFileCount(), 334);

    std::set<juce::String> embedded;
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
        embedded.insert (BinaryData::originalFilenames[i]);
    EXPECT_EQ (embedded, expected);

    // Each file is looked up by its resource name, checked for size and bytes against its source,
    // then looked up by its original name to get the same pointer and size.
    for (const auto& fileName : expected)
    {
        int size = -1;
        const char* data =
            BinaryData::getNamedResource (vesk::resources::resourceNameFor (fileName).toRawUTF8(), size);
        ASSERT_NE (data, nullptr) << fileName;
        const auto source = sourceFileOf (fileName);
        ASSERT_TRUE (source.existsAsFile()) << fileName;
        juce::MemoryBlock bytes;
        ASSERT_TRUE (source.loadFileAsData (bytes));
        EXPECT_EQ ((size_t) size, bytes.getSize()) << fileName;
        EXPECT_EQ (std::memcmp (data, bytes.getData(), bytes.getSize()), 0) << fileName;

        int byName = -1;
        EXPECT_EQ (vesk::resources::findEmbeddedFile (fileName, byName), data) << fileName;
        EXPECT_EQ (byName, size);
    }
}

TEST (Resources, UnknownAndEmptyNamesGiveNothing)
{
    // getNamedResource takes only resource names, so the null name, the empty name, an original
    // file name, a wrong-case extension and an unknown name all give null with size 0.
    for (const char* name : {(const char*) nullptr, "", "ui_layout.json", "bg_1x_JPG", "nothing_here_png"})
    {
        int size = -1;
        EXPECT_EQ (BinaryData::getNamedResource (name, size), nullptr);
        EXPECT_EQ (size, 0);
    }
    int size = -1;
    EXPECT_NE (BinaryData::getNamedResource ("ui_layout_json", size), nullptr);
    EXPECT_EQ (size, (int) sourceFileOf ("ui_layout.json").getSize());

    size = -1;
    // findEmbeddedFile takes original file names, so the resource-style name misses and sets size
    // to 0.
    EXPECT_EQ (vesk::resources::findEmbeddedFile ("ui_layout_json", size), nullptr);
    EXPECT_EQ (size, 0);
    EXPECT_EQ (vesk::resources::findEmbeddedFile ("", size), nullptr);
    // Index lookup is case-sensitive: changing one letter's case gives -1.
    EXPECT_EQ (vesk::resources::indexOfEmbeddedFile ("monogram-dark.svg") >= 0, true);
    EXPECT_EQ (vesk::resources::indexOfEmbeddedFile ("Monogram-dark.svg"), -1);
}

TEST (Resources, LogosAreDrawingsInTheirColours)
{
    struct Logo
    {
        const char* file;
        std::vector<const char*> colours;
    };
    // The expected colour strings are written as they appear in each SVG file.
    const Logo logos[] = {
        {"monogram-dark.svg", {"#00a3a1", "#172036"}},  {"wordmark-dark.svg", {"#00a3a1", "#172036"}},
        {"monogram-cream.svg", {"#00d4d1", "#f4f4f4"}}, {"wordmark-cream.svg", {"#00d4d1", "#f4f4f4"}},
        {"vesk-horizontal.svg", {"#172036"}},
    };
    for (const auto& logo : logos)
    {
        int size = 0;
        const char* data = vesk::resources::findEmbeddedFile (logo.file, size);
        ASSERT_NE (data, nullptr) << logo.file;
        // The file's text must contain each colour literally before it is parsed and drawn.
        const auto text = juce::String::fromUTF8 (data, size);
        for (const char* colour : logo.colours)
            EXPECT_TRUE (text.contains (colour)) << logo.file << " " << colour;
        auto xml = juce::parseXML (text);
        ASSERT_NE (xml, nullptr) << logo.file;
        auto drawable = juce::Drawable::createFromSVG (*xml);
        ASSERT_NE (drawable, nullptr) << logo.file;
        EXPECT_GT (drawable->getDrawableBounds().getWidth(), 10.0f) << logo.file;

        // Drawn, every colour of the logo shows up in the picture.
        juce::Image picture (juce::Image::ARGB, 240, 80, true);
        {
            // The Graphics is scoped so it is released before the pixels are read back.
            juce::Graphics g (picture);
            drawable->drawWithin (g, picture.getBounds().toFloat(), juce::RectanglePlacement::centred, 1.0f);
        }
        // Each colour must appear on more than 40 pixels after drawing.
        for (const char* colour : logo.colours)
        {
            // Skips the '#' and prefixes "ff" for full opacity, so only fully opaque pixels of
            // exactly that colour count; partly covered edge pixels do not.
            const auto wanted = juce::Colour::fromString (juce::String ("ff") + (colour + 1));
            int matching = 0;
            for (int y = 0; y < picture.getHeight(); ++y)
                for (int x = 0; x < picture.getWidth(); ++x)
                    matching += picture.getPixelAt (x, y) == wanted ? 1 : 0;
            EXPECT_GT (matching, 40) << logo.file << " " << colour;
        }
        // The preview is written next to the test executable, and a failure to open the file is
        // ignored.
        const auto folder =
            juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory();
        juce::FileOutputStream out (
            folder.getChildFile (juce::String ("logo_preview_") + logo.file + ".png"));
        if (out.openedOk())
        {
            // Truncating after seeking to the start removes leftovers from a longer earlier
            // preview.
            out.setPosition (0);
            out.truncate();
            juce::PNGImageFormat().writeImageToStream (picture, out);
        }
    }
}
