/*
 * Checks the kit's drawing helpers by rendering them into cleared ARGB images and reading back
 * pixels or recorded glyphs. The cases cover alpha conversion, text placed at an anchor, hard and
 * soft path shadows, inner shadows, the shadow cache's render count per scale, and text runs that
 * split a string between the brand and symbol faces and then shorten or squeeze it. Small helpers
 * render through a scaled Graphics, find the inked column range, and take the largest channel
 * difference between two images. The cost tests read a running count of measured characters before
 * and after one paint, so each figure covers only the work done in between.
 */
#include "kit/KitDrawing.h"

#include "KitTestSupport.h"
#include "kit/BrandFonts.h"
#include "kit/Palette.h"
#include "kit/PresetBrowser.h"
#include "kit/PresetMetaPlate.h"
#include "kit/TextRuns.h"
#include "kit/TopBar.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
// Opaque black, the base colour that the alpha and shadow cases compare against.
const juce::Colour black (0xff000000);

// Leftmost and rightmost columns with ink.
juce::Range<int> inkedColumns (const juce::Image& image)
{
    // Starting first at the width and last at -1 means a blank image never widens the range, and
    // no column is treated as inked.
    int first = image.getWidth(), last = -1;
    for (int x = 0; x < image.getWidth(); ++x)
        for (int y = 0; y < image.getHeight(); ++y)
            if (image.getPixelAt (x, y).getAlpha() > 60)
            {
                // An alpha above 60 counts as ink, which skips faint anti-aliased fringes.
                first = juce::jmin (first, x);
                last = juce::jmax (last, x);
            }
    // The end is exclusive. Ink in columns 200 to 259 gives {200, 260}.
    return {first, last + 1};
}

// Returns the largest difference in any one channel over every pixel of a, so 0 means identical. b
// must be at least as large as a.
int largestDifference (const juce::Image& a, const juce::Image& b)
{
    int worst = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            // getPixelARGB premultiplies, so the colour channels are compared after being scaled
            // by alpha.
            const auto p = a.getPixelAt (x, y).getPixelARGB(), q = b.getPixelAt (x, y).getPixelARGB();
            worst =
                std::max ({worst, std::abs (p.getAlpha() - q.getAlpha()), std::abs (p.getRed() - q.getRed()),
                           std::abs (p.getGreen() - q.getGreen()), std::abs (p.getBlue() - q.getBlue())});
        }
    return worst;
}

// The box spans x 30.5 to 110.5 and y 25 to 65 with corner radius 6. The shadow cases probe column
// 70 and fixed rows against these edges.
juce::Path roundedBox()
{
    juce::Path p;
    p.addRoundedRectangle (30.5f, 25.0f, 80.0f, 40.0f, 6.0f);
    return p;
}

// Draws at logical size w by h on an image scaled by scale, so scale 2 gives a 280 by 200 image of
// the same drawing.
template <typename Draw>
juce::Image render (Draw&& draw, float scale = 1.0f, int w = 140, int h = 100)
{
    // The final true clears the image to transparent, so alpha 0 means nothing was drawn there.
    juce::Image image (juce::Image::ARGB, juce::roundToInt (w * scale), juce::roundToInt (h * scale), true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
    draw (g);
    return image;
}
} // namespace

// The fraction is clamped to 0..1 and rounded after scaling by 255: 0.18 gives 45.9, which rounds
// to 46; 0.5 gives 127.5, which rounds to 128; 0.9999 rounds to 255. Values below 0 or above 1
// clamp.
TEST (KitDrawing, AlphaFractionsBecomeBytes)
{
    const std::pair<float, int> cases[] = {{-0.2f, 0},     {0.0f, 0},   {0.18f, 46}, {0.5f, 128},
                                           {0.9999f, 255}, {1.0f, 255}, {1.5f, 255}};
    for (auto [alpha, byte] : cases)
    {
        EXPECT_EQ (vesk::alphaByte (alpha), byte) << alpha;
        // The ink and black helpers must produce exactly the same byte as alphaByte.
        EXPECT_EQ (vesk::inkWithAlpha (alpha), vesk::palette::ink.withAlpha ((juce::uint8) byte));
        EXPECT_EQ (vesk::blackWithAlpha (alpha), black.withAlpha ((juce::uint8) byte));
    }
}

TEST (KitDrawing, DrawTextAtAnchorsTheTextAtX)
{
    const auto font = vesk::makeBrandFont (2, 20.0f, 0.1f);
    const float width = vesk::textRunsWidth ("TORVEL", font);
    // The expected left edge is x minus half the width times the anchor: 0 starts the text at 200,
    // 1 centres it on 200, and 2 ends it at 200.
    for (int anchor : {0, 1, 2})
    {
        const auto image =
            render ([&] (juce::Graphics& g)
                    { vesk::drawTextAt (g, "TORVEL", 200.0f, 0.0f, 40.0f, anchor, font, black); },
                    1.0f, 400, 40);
        const auto ink = inkedColumns (image);
        const float left = 200.0f - width * 0.5f * (float) anchor;
        // Three pixels of slack absorb the first glyph's side bearing.
        EXPECT_NEAR ((float) ink.getStart(), left, 3.0f) << anchor;
        // The advance includes the tracking after the last letter, so the ink ends a little short.
        EXPECT_NEAR ((float) ink.getEnd(), left + width, 6.0f) << anchor;
        // The ink may stop short of the advance but must not pass its end by more than one pixel.
        EXPECT_LE ((float) ink.getEnd(), left + width + 1.0f);
    }
}

// With offset (4, 6), a blur of 0.5 fills the moved path flat. Anything above it is drawn as a
// juce DropShadow of radius 1.
TEST (KitDrawing, PathShadowIsHardUpToHalfAPixelAndSoftAbove)
{
    const auto colour = black.withAlpha ((juce::uint8) 0x80);
    const auto hard =
        render ([&] (juce::Graphics& g) { vesk::drawPathShadow (g, roundedBox(), colour, 4, 6, 0.5f); });
    // The moved box spans y 31 to 71, so row 60 is inside it, row 73 lies below it, and row 27
    // lies above its new top.
    EXPECT_TRUE (kit_test::pixelIs (hard, 70, 60, colour)) << "inside the moved shape";
    EXPECT_EQ (hard.getPixelAt (70, 73).getAlpha(), 0) << "below it";
    EXPECT_EQ (hard.getPixelAt (70, 27).getAlpha(), 0) << "the shape moved down by 6";

    const auto soft =
        render ([&] (juce::Graphics& g) { vesk::drawPathShadow (g, roundedBox(), colour, 4, 6, 0.6f); });
    const auto expected = render (
        [&] (juce::Graphics& g)
        {
            auto moved = roundedBox();
            moved.applyTransform (juce::AffineTransform::translation (4, 6));
            juce::DropShadow (colour, 1, {}).drawForPath (g, moved);
        });
    // The soft shadow must match a DropShadow drawn on the translated path exactly, bit for bit.
    EXPECT_EQ (largestDifference (soft, expected), 0) << "a drop shadow of radius 1";
    // The soft result must differ visibly from the hard one.
    EXPECT_GT (largestDifference (soft, hard), 10);
}

// The offset of (0, 4) pushes the shadow down, so row 27, which is 2 pixels under the top edge at
// 25, is dark. Row 62, 3 pixels above the bottom edge at 65, stays nearly clear.
TEST (KitDrawing, InnerShadowFallsInsideTheEdgeOnTheOffsetSide)
{
    const auto image =
        render ([] (juce::Graphics& g)
                { vesk::drawInnerShadow (g, roundedBox(), black.withAlpha ((juce::uint8) 0xc0), 0, 4, 3); });
    EXPECT_GT (image.getPixelAt (70, 27).getAlpha(), 60) << "under the top edge";
    EXPECT_LT (image.getPixelAt (70, 62).getAlpha(), 10) << "the bottom edge stays clear";
    EXPECT_EQ (image.getPixelAt (70, 45).getAlpha(), 0) << "middle";
    EXPECT_EQ (image.getPixelAt (70, 20).getAlpha(), 0) << "outside the shape";
    // Column 20 lies left of the box's edge at 30.5.
    EXPECT_EQ (image.getPixelAt (20, 45).getAlpha(), 0);
}

// getRenderCount grows only when the cache renders a new shadow image, so repeated identical draws
// must leave it unchanged.
TEST (KitDrawing, ShadowCacheRendersEachShadowOncePerScaleAndLooksTheSame)
{
    vesk::ShadowCache cache;
    const auto colour = black.withAlpha ((juce::uint8) 0x73);

    for (bool inner : {false, true})
    {
        auto cached = [&] (juce::Graphics& g)
        {
            inner ? cache.drawInnerShadow (g, roundedBox(), colour, 0, 3, 4)
                  : cache.drawPathShadow (g, roundedBox(), colour, 0, 8, 12);
        };
        auto direct = [&] (juce::Graphics& g)
        {
            inner ? vesk::drawInnerShadow (g, roundedBox(), colour, 0, 3, 4)
                  : vesk::drawPathShadow (g, roundedBox(), colour, 0, 8, 12);
        };
        // Clearing the cache makes the first draw of each kind render afresh, so the count rises
        // by exactly one.
        cache.clear();
        const int before = cache.getRenderCount();
        const auto first = render (cached);
        // The cached and direct draws may differ by one step per channel.
        EXPECT_LE (largestDifference (first, render (direct)), 1) << inner;
        render (cached);
        render (cached);
        EXPECT_EQ (cache.getRenderCount(), before + 1) << "rendered once, then reused";

        // At twice the display density the shadow is rendered anew at that density.
        const auto sharp = render (cached, 2.0f);
        EXPECT_EQ (cache.getRenderCount(), before + 2);
        render (cached, 2.0f);
        render (cached);
        EXPECT_EQ (cache.getRenderCount(), before + 2) << "both scales stay cached";
        // At double density, up to 40 per channel is allowed against a direct draw at that scale.
        EXPECT_LE (largestDifference (sharp, render (direct, 2.0f)), 40) << "the same shadow, finer";
    }

    // Another shape, colour or offset is another shadow; hard shadows are never cached.
    const int before = cache.getRenderCount();
    // Changing the y offset from 8 to 9 makes a new entry.
    render ([&] (juce::Graphics& g) { cache.drawPathShadow (g, roundedBox(), colour, 0, 9, 12); });
    // Changing the colour to opaque black makes another new entry.
    render ([&] (juce::Graphics& g) { cache.drawPathShadow (g, roundedBox(), black, 0, 8, 12); });
    juce::Path other;
    other.addEllipse (10, 10, 50, 50);
    // An ellipse is a third new shape, which brings the total to before + 3.
    render ([&] (juce::Graphics& g) { cache.drawPathShadow (g, other, colour, 0, 8, 12); });
    EXPECT_EQ (cache.getRenderCount(), before + 3);
    // A blur of 0.5 takes the hard path, so the count stays put and the pixel keeps the exact
    // colour.
    const auto hard =
        render ([&] (juce::Graphics& g) { cache.drawPathShadow (g, roundedBox(), colour, 4, 6, 0.5f); });
    EXPECT_EQ (cache.getRenderCount(), before + 3);
    EXPECT_TRUE (kit_test::pixelIs (hard, 70, 60, colour));
}

TEST (TextRuns, CharactersTheBrandFaceLacksComeFromTheSymbolFace)
{
    // Index 2 is the embedded face this test calls barlow. Each listed code point must be missing
    // from it and present in the symbol face.
    auto barlow = vesk::getEmbeddedTypeface (2);
    auto symbols = vesk::getSymbolTypeface();
    for (juce::juce_wchar c :
         {(juce::juce_wchar) 'A', (juce::juce_wchar) '%', (juce::juce_wchar) ' ', (juce::juce_wchar) 0x00b7})
        EXPECT_TRUE (vesk::typefaceHasGlyph (*barlow, c)) << std::hex << (int) c;
    for (juce::juce_wchar c : {0x2192, 0x25b8, 0x2605, 0x2606, 0x25be, 0x21e5, 0x2630, 0x27f2})
    {
        EXPECT_FALSE (vesk::typefaceHasGlyph (*barlow, c)) << std::hex << (int) c;
        EXPECT_TRUE (vesk::typefaceHasGlyph (*symbols, c)) << std::hex << (int) c;
    }

    const auto font = vesk::makeBrandFont (2, 14.0f, 0.1f);
    // The text has four runs and the spaces ride inside them. Joining the runs must give back the
    // original text, which proves that nothing is dropped or duplicated at a split.
    const juce::String text (juce::CharPointer_UTF8 ("A \xe2\x86\x92 B \xe2\x98\x85"));
    const auto runs = vesk::splitTextRuns (text, font);
    juce::String joined;
    float width = 0;
    for (const auto& run : runs)
    {
        joined += run.text;
        // The width is summed run by run with each run's own font, then compared against
        // textRunsWidth.
        width += run.font.getStringWidthFloat (run.text);
        // Every run keeps the requested height and extra kerning, whichever face it uses.
        EXPECT_FLOAT_EQ (run.font.getHeight(), 14.0f);
        EXPECT_FLOAT_EQ (run.font.getExtraKerningFactor(), font.getExtraKerningFactor());
        // Spaces are skipped because a space can sit in a run whose face is not being checked for
        // it.
        for (auto c : run.text.removeCharacters (" "))
            EXPECT_TRUE (vesk::typefaceHasGlyph (*run.font.getTypefacePtr(), c)) << std::hex << (int) c;
    }
    EXPECT_EQ (joined, text);
    EXPECT_EQ (runs.size(), 4u) << "A, the arrow, B, the star";
    EXPECT_FLOAT_EQ (vesk::textRunsWidth (text, font), width);
    // Text that the brand face covers fully stays one run, and its width matches the plain font
    // width.
    EXPECT_EQ (vesk::splitTextRuns ("TORVEL", font).size(), 1u);
    EXPECT_FLOAT_EQ (vesk::textRunsWidth ("TORVEL", font), font.getStringWidthFloat ("TORVEL"));
}

TEST (TextRuns, LongTextsAreShortenedOrSqueezedIntoTheirArea)
{
    const auto font = vesk::makeBrandFont (1, 12.5f, 0.06f);
    const juce::String name ("A very long preset name that does not fit");
    const float width = vesk::textRunsWidth (name, font);

    struct Case
    {
        const char* what;
        float areaWidth;
        bool fitted;
        bool shortened;
    };
    // The 0.7 squeeze floor decides the cases. At 0.8 of the width, squeezing alone fits. At 0.5,
    // even full squeeze is too wide, so dots are added as well.
    const Case cases[] = {{"fits", width + 2, false, false},
                          {"too wide: shortened", width * 0.5f, false, true},
                          {"squeezed", width * 0.8f, true, false},
                          {"squeezed and shortened", width * 0.5f, true, true}};
    for (const auto& c : cases)
    {
        juce::Image image (juce::Image::ARGB, 600, 30, true);
        // The recorder wraps the image and logs the glyphs drawn. The Graphics lives in an inner
        // scope so drawing ends before the recorder is read.
        kit_test::GlyphRecorder recorder (image);
        {
            juce::Graphics g (recorder);
            g.setColour (black);
            const juce::Rectangle<float> area (10, 0, c.areaWidth, 30);
            if (c.fitted)
                vesk::drawFittedTextRuns (g, name, font, area, juce::Justification::centredLeft, 0.7f);
            else
                vesk::drawTextRuns (g, name, font, area, juce::Justification::centredLeft, true);
        }
        const auto drawn = kit_test::drawnText (recorder);
        EXPECT_EQ (drawn.endsWith ("..."), c.shortened) << c.what << ": " << drawn;
        if (!c.shortened)
            EXPECT_EQ (drawn, name.removeCharacters (" ")) << c.what;
        // The ink may not run more than one pixel past the area's right edge.
        EXPECT_LE (inkedColumns (image).getEnd(), juce::roundToInt (10 + c.areaWidth) + 1) << c.what;
    }
}

namespace
{
// Characters the text runs measured or laid out while fn ran.
template <typename Fn>
juce::int64 charactersMeasuredBy (Fn&& fn)
{
    // The counter is a running total, and only the difference across fn is returned.
    const auto before = vesk::textRunsMeasuredCharacters();
    fn();
    return vesk::textRunsMeasuredCharacters() - before;
}

void paintOnce (juce::Component& component)
{
    juce::Image image (juce::Image::ARGB, component.getWidth(), component.getHeight(), true);
    juce::Graphics g (image);
    // Paints the component and its children once into a throwaway image of its own size.
    component.paintEntireComponent (g, true);
}

// One paint of each field that fits a text, with the text as its name (and, where the field has
// them, as its category, description and tag).
juce::int64 charactersMeasuredToShow (const char* field, const juce::String& text)
{
    // Any name that is not matched below, such as "plate", falls through to the preset meta plate.
    const juce::String what (field);
    if (what == "shortened")
        return charactersMeasuredBy (
            [&]
            {
                juce::Image image (juce::Image::ARGB, 300, 30, true);
                juce::Graphics g (image);
                vesk::drawTextRuns (g, text, vesk::makeBrandFont (1, 12.5f, 0.06f), {10, 0, 240, 30},
                                    juce::Justification::centredLeft, true);
            });
    if (what == "squeezed")
        return charactersMeasuredBy (
            [&]
            {
                juce::Image image (juce::Image::ARGB, 300, 30, true);
                juce::Graphics g (image);
                vesk::drawFittedTextRuns (g, text, vesk::makeBrandFont (1, 12.5f, 0.06f), {10, 0, 240, 30},
                                          juce::Justification::centredLeft, 0.7f);
            });
    if (what == "top bar")
    {
        vesk::TopBar bar ("TORVEL");
        bar.setSize (1000, 40);
        // The long text goes in as the preset name. "USER" fills the other label.
        bar.setPreset (text, "USER");
        return charactersMeasuredBy ([&] { paintOnce (bar); });
    }
    if (what == "browser")
    {
        vesk::PresetBrowser::Item row;
        row.isUser = true;
        row.name = text;
        row.category = text;
        row.description = text;
        row.tags = {text};
        row.summary = text;
        vesk::PresetBrowser::Callbacks callbacks;
        // The row is captured by value, so the items callback stays valid after this scope. The
        // browser lists just this one item.
        callbacks.items = [row] { return std::vector<vesk::PresetBrowser::Item>{row}; };
        callbacks.categories = {"Pop"};
        callbacks.currentName = [text] { return text; };
        vesk::PresetBrowser browser (callbacks);
        browser.setSize (1560, 560);
        return charactersMeasuredBy ([&] { paintOnce (browser); });
    }
    vesk::PresetMetaPlate::Values values;
    values.name = text;
    values.category = text;
    values.description = text;
    values.tags = {text, "short"};
    vesk::PresetMetaPlate::Options options;
    options.categories = {text};
    // The plate deletes itself when it closes; it is never shown here.
    auto* plate = new vesk::PresetMetaPlate (juce::Image (juce::Image::ARGB, 8, 8, true), text, true, values,
                                             options, {});
    plate->setSize (1000, 640);
    const auto measured = charactersMeasuredBy ([&] { paintOnce (*plate); });
    delete plate;
    return measured;
}
} // namespace

TEST (TextRuns, FittingATextMeasuresAboutWhatShowsHoweverLongItIs)
{
    // Each field is painted with a short text and with long ones. Shortening a text one character
    // at a time, measuring every candidate again, costs about half the square of its length: 45,000
    // characters for 300, 5 billion for 100,000. Fitting measures a text at most a few times over.
    // A field that only shortens measures about as much as it shows, whatever the length; one that
    // also squeezes the text, or draws a tag or title whole, measures it a few times over.
    torvel_test::ignoreX11Errors();
    const struct
    {
        const char* field;
        bool onlyShortens;
    } fields[] = {
        {"shortened", true}, {"top bar", true}, {"browser", true}, {"squeezed", false}, {"plate", false}};
    for (const int length : {300, 3000, 100000})
    {
        // Repeats "Long name " and cuts the result to exactly length characters, for example 300.
        const auto text = juce::String::repeatedString ("Long name ", length / 10).substring (0, length);
        for (const auto& f : fields)
        {
            // The "Short" baseline is subtracted, which leaves only the cost that grows with the
            // text.
            const auto extra =
                charactersMeasuredToShow (f.field, text) - charactersMeasuredToShow (f.field, "Short");
            // Fields that only shorten get 4000 characters at every length. The others get 8 times
            // the length, for example 800,000 for 100,000. ASSERT stops at the first field over
            // budget.
            ASSERT_LE (extra, f.onlyShortens ? 4000 : 8 * (juce::int64) length)
                << f.field << ", " << length << " characters";
        }
    }

    // The shortened text is the start of the text with the dots, as wide as the area allows.
    const auto font = vesk::makeBrandFont (1, 12.5f, 0.06f);
    // 10,000 repeats give a 100,000-character text.
    const auto text = juce::String::repeatedString ("Long name ", 10000);
    juce::Image image (juce::Image::ARGB, 300, 30, true);
    kit_test::GlyphRecorder recorder (image);
    const auto measured = charactersMeasuredBy (
        [&]
        {
            juce::Graphics g (recorder);
            vesk::drawTextRuns (g, text, font, {10, 0, 240, 30}, juce::Justification::centredLeft, true);
        });
    const auto drawn = kit_test::drawnText (recorder);
    ASSERT_TRUE (drawn.endsWith ("...")) << drawn;
    // Both the dots and, in the recorder's output, the spaces are removed from what shows.
    const auto shown = drawn.dropLastCharacters (3);
    EXPECT_TRUE (text.removeCharacters (" ").startsWith (shown)) << drawn;
    EXPECT_LE (inkedColumns (image).getEnd(), 251);
    // One character more would not fit: the cut is the longest that does.
    int cut = 0;
    // Walks the text until it has counted as many non-space characters as were shown. If
    // "LongnameLo" shows, the walk passes "Long name Lo" and cut ends at 12.
    for (int solid = 0; solid < shown.length(); ++cut)
        if (text[cut] != ' ')
            ++solid;
    int next = cut;
    // Skipping spaces makes next + 1 add one more visible character. If cut is 9, at the space
    // after "name", next becomes 10 and the longer candidate is "Long name L".
    while (text[next] == ' ')
        ++next;
    EXPECT_LE (vesk::textRunsWidth (text.substring (0, cut) + "...", font), 240.0f);
    // The cut must be the longest that fits: one more character with the dots must overflow the
    // 240-pixel area.
    EXPECT_GT (vesk::textRunsWidth (text.substring (0, next + 1) + "...", font), 240.0f);
    // The count must stay far below the 100,000 characters of the text.
    EXPECT_LT (measured, 4000) << "the shortened text measures what shows, not the 100,000 characters";
}
