/*
 * Tests the glass kit. downscaleImage halves by 2 x 2 averages and resamples only for the last
 * step, and blurSnapshot runs a nine-pixel box blur that holds the edges. The accent and opacity
 * are process-wide settings, which the tests restore after changing them. drawGlassKey sets fill,
 * outline and text colours from the key's state, and styleTextField and drawInsetField style text
 * fields. GlassOverlay takes a quarter-size frosted snapshot of its parent, centres its content
 * with a close key above it, and closes on outside clicks, Escape or the close key through
 * onClose.
 */
#include "kit/GlassOverlay.h"

#include "KitTestSupport.h"
#include "kit/BrandFonts.h"
#include "kit/Palette.h"

#include <gtest/gtest.h>

namespace pal = vesk::palette;

namespace
{
// A patterned picture, premultiplied ARGB with some translucent pixels.
juce::Image pattern (int w, int h)
{
    // The fixed seed makes the pattern the same on every run, so the exact comparisons below stay
    // repeatable.
    juce::Image image (juce::Image::ARGB, w, h, true);
    juce::Random random (7);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixelAt (
                x, y,
                juce::Colour ((juce::uint8) random.nextInt (256), (juce::uint8) random.nextInt (256),
                              (juce::uint8) random.nextInt (256), (juce::uint8) (x % 5 == 0 ? 128 : 255)));
    return image;
}

// The 2 x 2 average of the premultiplied bytes with rounding, as a plain reference.
juce::Image halve (const juce::Image& source)
{
    // Integer division drops an odd last row or column of the source.
    juce::Image half (juce::Image::ARGB, source.getWidth() / 2, source.getHeight() / 2, true);
    const juce::Image::BitmapData from (source, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData to (half, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < to.height; ++y)
        for (int x = 0; x < to.width; ++x)
            for (int c = 0; c < 4; ++c)
            {
                // Starting the sum at 2 rounds to the nearest value: four bytes 1, 2, 2, 2 sum to
                // 7, which gives (7 + 2) / 4 = 2 instead of 1.
                int sum = 2;
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx)
                        sum += from.getPixelPointer (2 * x + dx, 2 * y + dy)[c];
                to.getPixelPointer (x, y)[c] = (juce::uint8) (sum / 4);
            }
    return half;
}

bool identical (const juce::Image& a, const juce::Image& b)
{
    // Images of different sizes are never identical.
    if (a.getBounds() != b.getBounds())
        return false;
    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly),
        db (b, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (*reinterpret_cast<const juce::uint32*> (da.getPixelPointer (x, y)) !=
                *reinterpret_cast<const juce::uint32*> (db.getPixelPointer (x, y)))
                return false;
    return true;
}

// A parent that paints stripes, so its snapshot is worth blurring.
struct Striped : juce::Component
{
    // Paints 10-pixel dark stripes every 20 pixels on white, so the blur must visibly mix
    // neighbouring pixels.
    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colours::white);
        g.setColour (juce::Colours::darkblue);
        for (int x = 0; x < getWidth(); x += 20)
            g.fillRect (x, 0, 10, getHeight());
    }
};

struct Clicks : juce::Component
{
    int presses = 0;
    void mouseDown (const juce::MouseEvent&) override { ++presses; }
};
} // namespace

TEST (GlassImages, DownscaleHalvesByAveragingAndResamplesOnlyTheLastStep)
{
    const auto source = pattern (1000, 640);
    // 1000 x 640 down to 250 x 160 is exactly two halvings, so no resample step is expected.
    const auto quarter = vesk::downscaleImage (source, 250, 160);
    EXPECT_TRUE (identical (quarter, halve (halve (source)))) << "two halvings, no final resample";

    // For 300 x 200, halving once gives 500 x 320; a second halving would fall below the target,
    // so the last step is a high-quality resample from 500 x 320.
    const auto odd = vesk::downscaleImage (source, 300, 200);
    ASSERT_EQ (odd.getBounds(), juce::Rectangle<int> (0, 0, 300, 200));
    juce::Image reference (juce::Image::ARGB, 300, 200, true);
    {
        juce::Graphics g (reference);
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.drawImage (halve (source), 0, 0, 300, 200, 0, 0, 500, 320);
    }
    EXPECT_TRUE (identical (odd, reference)) << "one halving to 500 x 320, then a resample";

    const auto same = vesk::downscaleImage (source, 1000, 640);
    EXPECT_TRUE (identical (same, source));
    // Even at the same size the result owns new pixel data, not the source's.
    EXPECT_NE (same.getPixelData(), source.getPixelData()) << "always a new image";

    juce::Image rgb (juce::Image::RGB, 8, 8, true);
    rgb.clear (rgb.getBounds(), juce::Colours::red);
    // An RGB source comes back as ARGB, with red still fully opaque.
    const auto fromRgb = vesk::downscaleImage (rgb, 2, 2);
    EXPECT_EQ (fromRgb.getFormat(), juce::Image::ARGB);
    EXPECT_EQ (fromRgb.getPixelAt (1, 1), juce::Colours::red);
}

TEST (GlassImages, BoxBlurSpreadsOverNinePixelsAndKeepsFlatAreas)
{
    juce::Image flat (juce::Image::ARGB, 12, 7, true);
    flat.clear (flat.getBounds(), juce::Colour (0xff336699));
    // Every blurred pixel of a flat area averages nine equal values, so the colour stays exactly
    // the same.
    vesk::blurSnapshot (flat);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 12; ++x)
            EXPECT_EQ (flat.getPixelAt (x, y), juce::Colour (0xff336699));

    juce::Image dot (juce::Image::ARGB, 21, 21, true);
    dot.setPixelAt (10, 10, juce::Colour (0xffffffff));
    vesk::blurSnapshot (dot);
    // 255 / 9 = 28 along the row, then 28 / 9 = 3 down the columns: a 9 x 9 square of 3.
    for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 21; ++x)
        {
            const bool inside = std::abs (x - 10) <= 4 && std::abs (y - 10) <= 4;
            const juce::Image::BitmapData data (dot, x, y, 1, 1);
            EXPECT_EQ ((int) data.getPixelPointer (0, 0)[3], inside ? 3 : 0) << x << "," << y;
        }

    // A 1 x 1 image repeats its only pixel at every offset, so it stays unchanged.
    juce::Image single (juce::Image::ARGB, 1, 1, true);
    single.setPixelAt (0, 0, juce::Colour (0xff102030));
    vesk::blurSnapshot (single);
    EXPECT_EQ (single.getPixelAt (0, 0), juce::Colour (0xff102030)) << "edges are held";

    // In one row, pixel 0's window holds itself plus four clamped copies, giving 255 x 5 / 9 =
    // 141. Pixel 4 reaches pixel 0 once, giving 28, and pixel 5 does not reach it. The vertical
    // pass on one row averages nine copies and keeps these values.
    juce::Image edge (juce::Image::ARGB, 10, 1, true);
    edge.setPixelAt (0, 0, juce::Colour (0xffffffff));
    vesk::blurSnapshot (edge);
    const juce::Image::BitmapData data (edge, juce::Image::BitmapData::readOnly);
    EXPECT_EQ ((int) data.getPixelPointer (0, 0)[3], 255 * 5 / 9)
        << "the edge pixel counts for the four beyond it";
    EXPECT_EQ ((int) data.getPixelPointer (4, 0)[3], 255 / 9);
    EXPECT_EQ ((int) data.getPixelPointer (5, 0)[3], 0);
}

TEST (GlassTheme, AccentAndOpacityAreProcessWide)
{
    // The process-wide defaults; this test and the paint test restore them at the end because
    // later tests expect them.
    EXPECT_EQ (vesk::getGlassAccent(), pal::accent);
    EXPECT_FLOAT_EQ (vesk::glassOpacity(), 0.55f);
    EXPECT_EQ (vesk::textOnGlassAccent(), pal::white);

    // Opacity is clamped to 0 to 1: 1.5 is stored as 1 and -0.2 as 0.
    for (auto [in, stored] : {std::pair<float, float>{1.5f, 1.0f}, {-0.2f, 0.0f}, {0.93f, 0.93f}})
    {
        vesk::setGlassOpacity (in);
        EXPECT_FLOAT_EQ (vesk::glassOpacity(), stored);
    }
    vesk::setGlassAccent (juce::Colour (0xff123456));
    EXPECT_EQ (vesk::getGlassAccent(), juce::Colour (0xff123456));
    vesk::setGlassAccent (pal::accent);
    vesk::setGlassOpacity (0.55f);
}

TEST (GlassKeys, FillsOutlinesAndTextFollowTheKeyState)
{
    auto draw = [] (bool highlighted, bool down, bool enabled, bool primary, bool selected)
    {
        juce::Image image (juce::Image::ARGB, 100, 32, true);
        // The recorder stays alive beside the image, so the glyphs it recorded can be read after
        // the Graphics is gone.
        auto recorder = std::make_unique<kit_test::GlyphRecorder> (image);
        {
            juce::Graphics g (*recorder);
            vesk::drawGlassKey (g, {0, 0, 100, 32}, "LOAD", highlighted, down, enabled, primary, selected,
                                14.0f);
        }
        return std::make_pair (image, std::move (recorder));
    };
    // The fill point lies inside the key, left of the text; the edge point is not used in the
    // checks.
    const juce::Point<int> fillPoint (8, 16), edgePoint (50, 0);
    const auto ink = [] (float a) { return vesk::inkWithAlpha (a); };

    struct Case
    {
        bool highlighted, down, enabled, primary, selected;
        juce::Colour fill, outline, text;
    };
    const auto card = pal::cardText;
    // Primary keys fill with the accent, darker when down and lighter when highlighted. Others
    // fill with ink whose alpha rises with highlight and selection. Disabled keys lower every
    // alpha.
    const Case cases[] = {
        {false, false, true, true, false, pal::accent, ink (0.18f), pal::white},
        {true, true, true, true, false, juce::Colour (23, 149, 148), ink (0.18f), pal::white},
        {true, false, true, true, false, juce::Colour (27, 172, 171), ink (0.18f), pal::white},
        {false, false, false, true, false, pal::accent.withAlpha ((juce::uint8) 102), ink (0.072f),
         pal::white.withAlpha ((juce::uint8) 102)},
        {false, false, true, false, false, ink (0.06f), ink (0.18f), card.withAlpha ((juce::uint8) 0xe0)},
        {true, false, true, false, false, ink (0.10f), ink (0.18f), card.withAlpha ((juce::uint8) 0xe0)},
        {true, false, true, false, true, ink (0.16f), ink (0.32f), card},
        {false, false, false, false, true, ink (0.064f), ink (0.128f), card.withAlpha ((juce::uint8) 102)},
        {false, false, false, false, false, ink (0.024f), ink (0.072f), card.withAlpha ((juce::uint8) 90)},
    };
    for (const auto& c : cases)
    {
        auto [image, recorder] = draw (c.highlighted, c.down, c.enabled, c.primary, c.selected);
        EXPECT_TRUE (kit_test::pixelIs (image, fillPoint.x, fillPoint.y, c.fill))
            << c.highlighted << c.down << c.enabled << c.primary << c.selected << " "
            << image.getPixelAt (fillPoint.x, fillPoint.y).toString();
        EXPECT_EQ (kit_test::drawnTextIn (*recorder, c.text), "LOAD")
            << c.highlighted << c.down << c.enabled << c.primary << c.selected;
        juce::ignoreUnused (edgePoint);
    }

    // The outline: a one-pixel line along the top edge over the fill.
    auto [plain, r1] = draw (false, false, true, false, true);
    // The outline is drawn over the fill along the top edge, so the top pixel is more opaque than
    // the middle one.
    EXPECT_GT (plain.getPixelAt (50, 0).getAlpha(), plain.getPixelAt (50, 16).getAlpha());

    // The text drops by one pixel while down.
    auto [up, r2] = draw (false, false, true, false, false);
    auto [down, r3] = draw (false, true, true, false, false);
    juce::ignoreUnused (r1, r2, r3);
    // 99 means no strong pixel was found.
    int upTop = 99, downTop = 99;
    // Scanning from the bottom row up leaves each variable at the topmost row with alpha above 150
    // in columns 20 to 79.
    for (int y = 31; y >= 0; --y)
        for (int x = 20; x < 80; ++x)
        {
            if (up.getPixelAt (x, y).getAlpha() > 150)
                upTop = y;
            if (down.getPixelAt (x, y).getAlpha() > 150)
                downTop = y;
        }
    EXPECT_EQ (downTop, upTop + 1);
}

TEST (GlassKeys, TextFieldsAndInsetFieldsAreStyledForGlass)
{
    juce::TextEditor field;
    // true makes the search-style field with a 32-pixel left indent; false gives 10.
    vesk::styleTextField (field, "Search presets, tags, descriptions...", true);
    // The field uses embedded face 1 at height 15.
    EXPECT_EQ (field.getFont().getTypefacePtr().get(), vesk::getEmbeddedTypeface (1).get());
    EXPECT_FLOAT_EQ (field.getFont().getHeight(), 15.0f);
    EXPECT_EQ (field.getTextToShowWhenEmpty(), "Search presets, tags, descriptions...");
    EXPECT_EQ (field.findColour (juce::TextEditor::backgroundColourId), juce::Colour (0x00000000));
    EXPECT_EQ (field.findColour (juce::TextEditor::textColourId), pal::cardText);
    EXPECT_EQ (field.findColour (juce::TextEditor::highlightColourId),
               pal::ink.withAlpha ((juce::uint8) 0x33));
    EXPECT_EQ (field.findColour (juce::CaretComponent::caretColourId), pal::cardText);
    EXPECT_EQ (field.findColour (juce::TextEditor::outlineColourId), juce::Colour (0x00000000));
    EXPECT_EQ (field.findColour (juce::TextEditor::focusedOutlineColourId), juce::Colour (0x00000000));
    EXPECT_EQ (field.getLeftIndent(), 32);
    EXPECT_EQ (field.getTopIndent(), 7);
    vesk::styleTextField (field, "Name", false);
    EXPECT_EQ (field.getLeftIndent(), 10);

    juce::Image image (juce::Image::ARGB, 60, 30, true);
    {
        juce::Graphics g (image);
        vesk::drawInsetField (g, {0, 0, 60, 30});
    }
    // The inset field's middle shows the field colour at alpha 0x8c.
    EXPECT_TRUE (kit_test::pixelIs (image, 30, 15, pal::cardField.withAlpha ((juce::uint8) 0x8c)));
    EXPECT_GT (image.getPixelAt (30, 0).getAlpha(), image.getPixelAt (30, 15).getAlpha()) << "outlined";
    // The corner pixel stays transparent because the field's corners are rounded.
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0) << "rounded corners";
}

TEST (GlassOverlay, SnapshotAndLayoutFollowTheParent)
{
    struct Size
    {
        int w, h, snapW, snapH;
    };
    // The snapshot is a quarter of the parent's size in each direction, rounded down: 1250 / 4
    // gives 312, and a 6 x 6 parent gives 1 x 1.
    for (const auto& s : {Size{1000, 640, 250, 160}, Size{6, 6, 1, 1}, Size{1250, 800, 312, 200}})
    {
        Striped parent;
        parent.setSize (s.w, s.h);
        // The content's size is 600 x 400 and onClose is left empty.
        vesk::GlassOverlay overlay (parent, std::make_unique<juce::Component>(), {600, 400}, {});
        EXPECT_EQ (overlay.getSnapshot().getWidth(), s.snapW);
        EXPECT_EQ (overlay.getSnapshot().getHeight(), s.snapH);
    }

    Striped parent;
    parent.setSize (1000, 640);
    auto content = std::make_unique<juce::Component>();
    auto* contentPtr = content.get();
    vesk::GlassOverlay overlay (parent, std::move (content), {600, 400}, {});
    parent.addAndMakeVisible (overlay);
    overlay.setBounds (parent.getLocalBounds());
    EXPECT_EQ (overlay.getContent(), contentPtr);
    // The content is centred: (1000 - 600) / 2 = 200 and (640 - 400) / 2 = 120.
    EXPECT_EQ (overlay.getContentBounds(), juce::Rectangle<int> (200, 120, 600, 400));
    EXPECT_EQ (contentPtr->getBounds(), overlay.getContentBounds());
    // The 28-pixel close key sits 14 in from the content's top-right corner: 800 - 14 - 28 = 758
    // and 120 + 14 = 134.
    EXPECT_EQ (overlay.getCloseButton().getBounds(), juce::Rectangle<int> (758, 134, 28, 28));
    EXPECT_EQ (overlay.getCloseButton().getName(), "close");
    EXPECT_EQ (overlay.getCloseButton().getTooltip(), "Close");
    EXPECT_TRUE (overlay.getWantsKeyboardFocus());
    // Child index 1 puts the close key above the content, so it gets clicks first where the two
    // overlap.
    EXPECT_EQ (overlay.getIndexOfChildComponent (&overlay.getCloseButton()), 1) << "above the content";

    // The stripes are frosted into a soft blend.
    const auto& snap = overlay.getSnapshot();
    const auto a = snap.getPixelAt (100, 80), b = snap.getPixelAt (102, 80);
    // Two snapshot pixels 2 apart differ in brightness by less than 0.15, which shows the stripes
    // were mixed by the blur.
    EXPECT_LT (std::abs (a.getBrightness() - b.getBrightness()), 0.15f);

    overlay.setSize (801, 541);
    // Centring uses integer halves: (801 - 600) / 2 = 100 and (541 - 400) / 2 = 70.
    EXPECT_EQ (overlay.getContentBounds(), juce::Rectangle<int> (100, 70, 600, 400));
}

TEST (GlassOverlay, PaintsADimmedFrameAndATintedFrostedCard)
{
    Striped parent;
    parent.setSize (400, 300);
    // Full opacity makes the tint opaque, so the card's centre colour can be compared; the default
    // is restored at the end.
    vesk::setGlassOpacity (1.0f);
    vesk::GlassOverlay overlay (parent, std::make_unique<juce::Component>(), {200, 100}, {});
    overlay.setBounds (parent.getLocalBounds());
    juce::Image image (juce::Image::ARGB, 400, 300, true);
    {
        juce::Graphics g (image);
        overlay.paintEntireComponent (g, false);
    }
    // Outside the card the frame is black at alpha 0x59 over the parent.
    EXPECT_TRUE (kit_test::pixelIs (image, 5, 5, juce::Colour (0xff000000).withAlpha ((juce::uint8) 0x59)));

    // The 100-tall card is centred at y 150, so its bottom edge is 200; a pixel at 212 is darker
    // than the plain frame only if the shadow reaches there.
    EXPECT_GT (image.getPixelAt (200, 212).getAlpha(), 0x59) << "the card's shadow falls below it";
    // With an opaque tint the card shows the glass colour under a faint ink wash.
    const auto centre = image.getPixelAt (200, 150);
    EXPECT_EQ (centre.getAlpha(), 255);
    EXPECT_NEAR (centre.getBrightness(), pal::glassBase.getBrightness(), 0.05f);
    vesk::setGlassOpacity (0.55f);
}

TEST (GlassOverlay, ClosesOnOutsideClicksEscapeAndItsCloseKey)
{
    Striped parent;
    parent.setSize (1000, 640);
    int closes = 0;
    auto content = std::make_unique<Clicks>();
    auto* clicks = content.get();
    auto overlay = std::make_unique<vesk::GlassOverlay> (parent, std::move (content),
                                                         juce::Point<int> (600, 400), [&] { ++closes; });
    parent.addAndMakeVisible (*overlay);
    overlay->setBounds (parent.getLocalBounds());
    kit_test::OnScreen screen (parent);

    struct Case
    {
        juce::Point<float> at;
        int closes, presses;
    };
    // The content spans 200 to 799 by 120 to 519 and the close key spans 758 to 785 by 134 to 161;
    // 772, 148 lies within the key.
    const Case cases[] = {
        {{100, 100}, 1, 0}, // outside the card
        {{500, 300}, 0, 1}, // on the content
        {{800, 300}, 1, 0}, // exactly on the content's right edge counts as outside
        {{799, 519}, 0, 1}, // last pixel inside
        {{772, 148}, 1, 0}, // the close key
    };
    for (const auto& c : cases)
    {
        // The counters are reset for each case, so every click is judged on its own.
        closes = 0;
        clicks->presses = 0;
        screen.click (c.at);
        EXPECT_EQ (closes, c.closes) << c.at.toString();
        EXPECT_EQ (clicks->presses, c.presses) << c.at.toString();
    }

    closes = 0;
    using KP = juce::KeyPress;
    // Escape with Shift, Ctrl or Alt, and Return, are not consumed and do not close the overlay.
    EXPECT_FALSE (overlay->keyPressed (KP (KP::escapeKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_FALSE (overlay->keyPressed (KP (KP::escapeKey, juce::ModifierKeys::ctrlModifier, 0)));
    EXPECT_FALSE (overlay->keyPressed (KP (KP::escapeKey, juce::ModifierKeys::altModifier, 0)));
    EXPECT_FALSE (overlay->keyPressed (KP (KP::returnKey)));
    EXPECT_EQ (closes, 0);
    // Focus is grabbed first so that Escape, sent through the peer, goes along the real key path
    // to the overlay.
    overlay->grabKeyboardFocus();
    EXPECT_TRUE (screen.peer().handleKeyPress (KP (KP::escapeKey)));
    EXPECT_EQ (closes, 1);

    // Without onClose nothing closes and Escape is not used.
    overlay->onClose = nullptr;
    screen.click ({100, 100});
    screen.click ({772, 148});
    EXPECT_FALSE (overlay->keyPressed (KP (KP::escapeKey)));
    EXPECT_EQ (closes, 1);

    // The owner deletes the overlay from inside onClose, as the editor's may.
    overlay->onClose = [&] { overlay.reset(); };
    screen.click ({772, 148});
    // After onClose deletes the overlay, the pointer is null; the next click reaches only the
    // parent, so nothing may still refer to the deleted overlay.
    EXPECT_EQ (overlay, nullptr);
    screen.click ({100, 100});
}

TEST (GlassOverlay, CloseKeyDrawsARingAndAnEightPixelCross)
{
    // A close key on its own, painted directly without an overlay.
    vesk::GlassOverlay::CloseButton key;
    key.setSize (28, 28);
    auto draw = [&key] (bool highlighted, bool down)
    {
        juce::Image image (juce::Image::ARGB, 28, 28, true);
        juce::Graphics g (image);
        key.paintButton (g, highlighted, down);
        return image;
    };
    const auto plain = draw (false, false);
    // The ring's ink has alpha 0.10, rising to 0.16 when highlighted.
    EXPECT_TRUE (kit_test::pixelIs (plain, 5, 14, vesk::inkWithAlpha (0.10f)));
    EXPECT_TRUE (kit_test::pixelIs (draw (true, false), 5, 14, vesk::inkWithAlpha (0.16f)));
    EXPECT_GT (plain.getPixelAt (14, 14).getAlpha(), 200) << "the cross meets in the middle";
    EXPECT_GT (plain.getPixelAt (10, 10).getAlpha(), 100);
    EXPECT_GT (plain.getPixelAt (17, 17).getAlpha(), 100);
    // The cross spans about 10 to 18 around the centre at 14, so 20, 20 lies outside it.
    EXPECT_LT (plain.getPixelAt (20, 20).getAlpha(), 60) << "8 x 8";
    EXPECT_EQ (plain.getPixelAt (0, 0).getAlpha(), 0);
}
