/*
 * Tests TopBar from the outside: where its keys sit as the width changes, what each key shows, how
 * the preset name, bank label and status chip share the name box, the timed copied flash, which
 * callback each click reaches, how an empty callback disables a key, hover and tooltips, and how
 * the painted background is cached and shaded. renderBar paints the whole bar into an image at a
 * chosen scale, which is what runs the bar's paint-time work. CallLog hooks every callback to
 * record its name. kit_test::OnScreen puts the bar on screen so the tests can send it mouse
 * events.
 */
#include "kit/TopBar.h"

#include "KitTestSupport.h"
#include "kit/BrandFonts.h"
#include "kit/Palette.h"
#include "kit/TextRuns.h"

#include <gtest/gtest.h>

#include <map>

using vesk::TopBar;

namespace
{
// Heading separator for the expected tooltip texts, built from UTF-8 bytes with a space on each
// side, so a whole tooltip can be assembled as heading + dot + text.
const juce::String dot (juce::CharPointer_UTF8 (" \xc2\xb7 "));

// Paints into a fresh transparent image sized to the bar times scale, e.g. 1000 × 40 at 2.0 gives
// 2000 × 80; tests use it both to read pixels and to make the bar run its paint code.
juce::Image renderBar (TopBar& bar, float scale = 1.0f)
{
    juce::Image image (juce::Image::ARGB, juce::roundToInt ((float) bar.getWidth() * scale),
                       juce::roundToInt ((float) bar.getHeight() * scale), true);
    juce::Graphics g (image);
    // The scale goes on the context rather than the bar, so the bar keeps its 1000-pixel width
    // while drawing at 2x; the background test reads the 2x cache this produces.
    g.addTransform (juce::AffineTransform::scale (scale));
    // Draws the bar with its children, ignoring the component's own alpha level.
    bar.paintEntireComponent (g, true);
    return image;
}

// Every callback of the bar records its name.
struct CallLog
{
    // Names in the order the callbacks fired; tests clear it before each action and compare with a
    // one-element list to prove exactly one callback ran.
    std::vector<juce::String> calls;

    void connect (TopBar& bar)
    {
        // note turns a name into a callback that appends it; the names are string literals, so
        // keeping the pointer in the lambda stays valid.
        auto note = [this] (const char* name) { return [this, name] { calls.push_back (name); }; };
        bar.onPrevious = note ("previous");
        bar.onNext = note ("next");
        bar.onLoadDefault = note ("default");
        bar.onSave = note ("save");
        bar.onSaveAs = note ("saveAs");
        bar.onUndo = note ("undo");
        bar.onRedo = note ("redo");
        bar.onCopySlot = note ("copy");
        bar.onMenu = note ("menu");
        bar.onPresetName = note ("presetName");
        bar.onStatusChip = note ("chip");
        // The slot callback gets the slot index, so the log reads "slot0" or "slot1" and the click
        // test can tell the two slot keys apart.
        bar.onSelectSlot = [this] (int slot) { calls.push_back ("slot" + juce::String (slot)); };
    }
};
} // namespace

// Each right-hand x grows by exactly 200 when the width goes from 1000 to 1200, while the seven
// left keys stay put. Gaps at width 1000: slot A ends at 863 and slot B starts at 869; slot B ends
// at 893 and copy starts at 899; copy ends at 951 and menu starts at 959, ending at 988, 12 pixels
// in from the right edge.
TEST (TopBar, KeysSitAtTheirPlacesAndTheRightHandKeysFollowTheRightEdge)
{
    TopBar bar ("TORVEL");
    EXPECT_EQ (bar.getBounds(), juce::Rectangle<int> (0, 0, 1000, 40));
    // The bar's only children are its keys, so child indexes can be compared with key indexes
    // below.
    ASSERT_EQ (bar.getNumChildComponents(), TopBar::keyCount);

    // Bounds for Key values 0 to 6, the keys left of the empty middle stretch; they must not
    // depend on the bar's width.
    const juce::Rectangle<int> fixed[] = {{114, 8, 22, 23}, {424, 8, 22, 23}, {452, 8, 24, 23},
                                          {482, 8, 40, 23}, {528, 8, 54, 23}, {588, 8, 28, 24},
                                          {622, 8, 28, 24}};
    struct Right
    {
        int width;
        int a, b, copy, menu;
    };
    for (const auto& row : {Right{1000, 839, 869, 899, 959}, Right{1200, 1039, 1069, 1099, 1159}})
    {
        bar.setSize (row.width, 40);
        for (int i = 0; i < 7; ++i)
        {
            // Child i must be the very object getKey returns for Key i.
            EXPECT_EQ (bar.getChildComponent (i), &bar.getKey ((TopBar::Key) i));
            EXPECT_EQ (bar.getKey ((TopBar::Key) i).getBounds(), fixed[i]) << i;
        }
        EXPECT_EQ (bar.getKey (TopBar::slotAKey).getBounds(), juce::Rectangle<int> (row.a, 8, 24, 23));
        EXPECT_EQ (bar.getKey (TopBar::slotBKey).getBounds(), juce::Rectangle<int> (row.b, 8, 24, 23));
        EXPECT_EQ (bar.getKey (TopBar::copyKey).getBounds(), juce::Rectangle<int> (row.copy, 8, 52, 23));
        // The menu key alone sits one pixel higher and is taller: 7 and 25 against 8 and 23.
        EXPECT_EQ (bar.getKey (TopBar::menuKey).getBounds(), juce::Rectangle<int> (row.menu, 7, 29, 25));
        EXPECT_EQ (&bar.getMenuKey(), &bar.getKey (TopBar::menuKey));
    }
}

TEST (TopBar, KeysCarryTheirLabelsGlyphsAndTooltips)
{
    TopBar bar ("TORVEL");
    struct Row
    {
        TopBar::Key key;
        const char* label;
        bool toggle;
        const char* glyph;
        float size;
        const char* tip;
    };
    // Per key: button text, whether it toggles, glyph as UTF-8 bytes (nullptr for keys with no
    // glyph), glyph size, and the text the tooltip must start with.
    const Row rows[] = {
        {TopBar::previousKey, "prev", false, "\xe2\x80\xb9", 17,
         "PRESETS · Click the name for the list; the arrows step through."},
        {TopBar::nextKey, "next", false, "\xe2\x80\xba", 17,
         "PRESETS · Click the name for the list; the arrows step through."},
        {TopBar::loadDefaultKey, "default", false, "\xe2\x9f\xb2", 14,
         "LOAD DEFAULT · Back to the default preset."},
        {TopBar::saveKey, "SAVE", false, nullptr, 15, "SAVE · Save over your user preset, or as a new one."},
        {TopBar::saveAsKey, "SAVE AS", false, nullptr, 15,
         "SAVE AS · Save the current settings as a new user preset."},
        {TopBar::undoKey, "undo", false, "\xe2\x86\xb6", 15, "UNDO · Undo the last change (Ctrl/Cmd+Z)."},
        {TopBar::redoKey, "redo", false, "\xe2\x86\xb7", 15,
         "REDO · Redo the last undone change (Ctrl/Cmd+Y)."},
        {TopBar::slotAKey, "A", true, nullptr, 15, "A · Settings slot A. Click to switch."},
        {TopBar::slotBKey, "B", true, nullptr, 15, "B · Settings slot B. Click to switch."},
        {TopBar::copyKey, "A \xe2\x86\x92 B", false, nullptr, 15,
         "COPY · Copy the current settings to the other slot."},
        {TopBar::menuKey, "menu", false, "\xe2\x98\xb0", 15, "MENU · "},
    };
    for (const auto& row : rows)
    {
        auto& key = bar.getKey (row.key);
        EXPECT_EQ (key.getButtonText(), juce::String (juce::CharPointer_UTF8 (row.label))) << row.key;
        EXPECT_EQ (key.toggle, row.toggle) << row.key;
        EXPECT_EQ (juce::String::fromUTF8 (key.glyph), juce::String::fromUTF8 (row.glyph)) << row.key;
        EXPECT_FLOAT_EQ (key.glyphSize, row.size) << row.key;
        // Only the start of each tooltip is fixed; for the menu key that is just its heading, and
        // the check after the loop only asks that more follows.
        EXPECT_TRUE (key.getTooltip().startsWith (juce::String (juce::CharPointer_UTF8 (row.tip))))
            << row.key;
        // Every key shows the pointing hand and, when clicked, leaves keyboard focus where it was.
        EXPECT_EQ (key.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
        EXPECT_FALSE (key.getMouseClickGrabsKeyboardFocus());
    }
    EXPECT_GT (bar.getKey (TopBar::menuKey).getTooltip().length(), 20);
    // A new bar starts on slot A.
    EXPECT_TRUE (bar.getKey (TopBar::slotAKey).getToggleState());
    EXPECT_FALSE (bar.getKey (TopBar::slotBKey).getToggleState());
}

TEST (TopBar, NameBoxTextsMakeRoomForTheChip)
{
    TopBar bar ("TORVEL");
    const auto bankFont = vesk::makeBrandFont (1, 10.0f, 0.12f);
    const auto chipFont = vesk::makeBrandFont (2, 10.0f, 0.12f);

    // With no chip text the chip has empty bounds and takes no room.
    EXPECT_TRUE (bar.chipBounds().isEmpty());
    // The bank label is its text width plus 8; with no chip its right edge sits at 407.9.
    const float factoryWidth = vesk::textRunsWidth ("FACTORY", bankFont) + 8.0f;
    EXPECT_FLOAT_EQ (bar.bankLabelBounds().getRight(), 407.9f);
    EXPECT_FLOAT_EQ (bar.bankLabelBounds().getWidth(), factoryWidth);
    EXPECT_FLOAT_EQ (bar.presetNameBounds().getX(), 154.9f);
    // The preset name starts at 154.9 and ends 4 pixels before the bank label: 154.9 + (407.9 −
    // factoryWidth − 158.9) = 407.9 − factoryWidth − 4.
    EXPECT_FLOAT_EQ (bar.presetNameBounds().getWidth(), 407.9f - factoryWidth - 158.9f);

    bar.setStatusChip ("UPDATE 1.2.0");
    const float chipWidth = vesk::textRunsWidth ("UPDATE 1.2.0", chipFont) + 16.0f;
    const auto chip = bar.chipBounds();
    // The chip is its text width plus 16, right-aligned to 412.9, and 16 tall at y 11.5; the bank
    // label then ends 8 pixels left of the chip.
    EXPECT_FLOAT_EQ (chip.getX(), 412.9f - chipWidth);
    EXPECT_FLOAT_EQ (chip.getY(), 11.5f);
    EXPECT_FLOAT_EQ (chip.getWidth(), chipWidth);
    EXPECT_FLOAT_EQ (chip.getHeight(), 16.0f);
    EXPECT_FLOAT_EQ (bar.bankLabelBounds().getRight(), chip.getX() - 8.0f);
    EXPECT_TRUE (TopBar::nameBoxBounds().contains (chip));

    // An empty bank gives a zero-width label, yet the 4-pixel gap before it remains, so the name
    // ends at chip x − 8 − 4.
    bar.setPreset ("Loud and Clear", "");
    EXPECT_FLOAT_EQ (bar.bankLabelBounds().getWidth(), 0.0f);
    EXPECT_FLOAT_EQ (bar.presetNameBounds().getRight(), chip.getX() - 8.0f - 4.0f);
    EXPECT_EQ (bar.getPresetName(), "Loud and Clear");

    // Clearing the chip text removes the chip, and the bank label returns to 407.9.
    bar.setStatusChip ({});
    EXPECT_TRUE (bar.chipBounds().isEmpty());
    EXPECT_FLOAT_EQ (bar.bankLabelBounds().getRight(), 407.9f);
}

// setSlot lights one slot key and sets the copy key's text, and showCopied overrides that text
// with "COPIED" for a while. A setSlot call during the flash moves the light but not the text. At
// least 900 ms after showCopied, the key shows the text of the latest setSlot call.
TEST (TopBar, SlotsLightTheirKeyAndTheCopiedFlashEndsWithTheNewCopyText)
{
    auto bar = std::make_unique<TopBar> ("TORVEL");
    auto& copy = bar->getKey (TopBar::copyKey);
    const juce::String ab (juce::CharPointer_UTF8 ("A \xe2\x86\x92 B")),
        ba (juce::CharPointer_UTF8 ("B \xe2\x86\x92 A"));

    // Slot 1 is B, so A goes dark and B lights.
    bar->setSlot (1, ba);
    EXPECT_FALSE (bar->getKey (TopBar::slotAKey).getToggleState());
    EXPECT_TRUE (bar->getKey (TopBar::slotBKey).getToggleState());
    EXPECT_EQ (copy.getButtonText(), ba);

    // Taken before showCopied, so the elapsed check below measures the flash from its start.
    const auto start = juce::Time::getMillisecondCounter();
    bar->showCopied();
    EXPECT_EQ (copy.getButtonText(), "COPIED");
    bar->setSlot (0, ab);
    EXPECT_TRUE (bar->getKey (TopBar::slotAKey).getToggleState());
    EXPECT_EQ (copy.getButtonText(), "COPIED") << "the flash runs on";

    // A condition that never holds turns the call into a plain run of the message loop for the
    // given time; the flash must still be on afterwards.
    torvel_test::runMessageLoopUntil ([] { return false; }, 600);
    EXPECT_EQ (copy.getButtonText(), "COPIED");
    // ASSERT stops the test if the restore never comes, since the checks below would then mean
    // nothing.
    ASSERT_TRUE (torvel_test::runMessageLoopUntil ([&] { return copy.getButtonText() != "COPIED"; }, 2000));
    EXPECT_GE (juce::Time::getMillisecondCounter() - start, 900u);
    // The restored text is ab, from the later setSlot, not ba, which was showing when the flash
    // began.
    EXPECT_EQ (copy.getButtonText(), ab);

    // A bar deleted while its flash is pending is left alone by the restore.
    bar->showCopied();
    // Destroys the bar while the restore is still due; the loop then runs past the time it would
    // fire. There is no expectation, so the test only has to finish.
    bar.reset();
    torvel_test::runMessageLoopUntil ([] { return false; }, 1100);
}

TEST (TopBar, EachClickCallsOnlyItsFunction)
{
    TopBar bar ("TORVEL");
    CallLog log;
    log.connect (bar);
    // The chip is given text so that it has bounds to click.
    bar.setStatusChip ("UPDATE 2.0.0");
    kit_test::OnScreen screen (bar);

    struct Case
    {
        TopBar::Key key;
        const char* call;
    };
    const Case cases[] = {
        {TopBar::previousKey, "previous"}, {TopBar::nextKey, "next"},     {TopBar::loadDefaultKey, "default"},
        {TopBar::saveKey, "save"},         {TopBar::saveAsKey, "saveAs"}, {TopBar::undoKey, "undo"},
        {TopBar::redoKey, "redo"},         {TopBar::slotAKey, "slot0"},   {TopBar::slotBKey, "slot1"},
        {TopBar::copyKey, "copy"},         {TopBar::menuKey, "menu"}};
    for (const auto& c : cases)
    {
        log.calls.clear();
        // Clicks the middle of each key in turn; the log must hold exactly that key's call.
        screen.click (bar.getKey (c.key).getBounds().getCentre().toFloat());
        EXPECT_EQ (log.calls, std::vector<juce::String> ({c.call})) << c.call;
    }
    // Clicking slot B reported slot1 but did not move the light; only setSlot changes it.
    EXPECT_TRUE (bar.getKey (TopBar::slotAKey).getToggleState()) << "a slot key never flips itself";
    EXPECT_FALSE (bar.getKey (TopBar::slotBKey).getToggleState());

    log.calls.clear();
    // chipBounds is already float, so its centre needs no conversion.
    screen.click (bar.chipBounds().getCentre());
    EXPECT_EQ (log.calls, std::vector<juce::String> ({"chip"}));

    log.calls.clear();
    // (200, 20) lies inside the name box, between the previous key (ending at 136) and the next
    // key (starting at 424).
    screen.click ({200.0f, 20.0f});
    EXPECT_EQ (log.calls, std::vector<juce::String> ({"presetName"}));

    log.calls.clear();
    // None of these may call anything: a right click, a hover, a press at the name followed by a
    // press and release 60 pixels to the right, a click at x 60 left of the previous key, and one
    // at x 700 in the gap between redo and slot A.
    screen.click ({200.0f, 20.0f}, juce::ModifierKeys::rightButtonModifier);
    screen.move ({200.0f, 20.0f});
    screen.press ({200.0f, 20.0f});
    screen.press ({260.0f, 22.0f});
    screen.release ({260.0f, 22.0f});
    screen.click ({60.0f, 20.0f});
    screen.click ({700.0f, 20.0f});
    EXPECT_TRUE (log.calls.empty()) << "right clicks, drags and clicks outside the box call nothing";
}

TEST (TopBar, AnEmptyFunctionSwitchesItsKeyOff)
{
    TopBar bar ("TORVEL");
    CallLog log;
    log.connect (bar);
    bar.onSave = nullptr;
    bar.onSelectSlot = nullptr;
    kit_test::OnScreen screen (bar);
    // Paints once before checking, since a key's enabled state follows its callback as of the last
    // paint.
    renderBar (bar);

    // With onSave and onSelectSlot null, save and both slot keys are disabled and their clicks
    // reach nothing; save as keeps its callback and stays enabled.
    EXPECT_FALSE (bar.getKey (TopBar::saveKey).isEnabled());
    EXPECT_FALSE (bar.getKey (TopBar::slotAKey).isEnabled());
    EXPECT_FALSE (bar.getKey (TopBar::slotBKey).isEnabled());
    EXPECT_TRUE (bar.getKey (TopBar::saveAsKey).isEnabled());
    for (auto key : {TopBar::saveKey, TopBar::slotAKey, TopBar::slotBKey})
        screen.click (bar.getKey (key).getBounds().getCentre().toFloat());
    EXPECT_TRUE (log.calls.empty());

    // Undo and redo can also be switched off directly, even though their callbacks stay set.
    bar.setUndoRedoEnabled (false, true);
    EXPECT_FALSE (bar.getKey (TopBar::undoKey).isEnabled());
    EXPECT_TRUE (bar.getKey (TopBar::redoKey).isEnabled());
    screen.click (bar.getKey (TopBar::undoKey).getBounds().getCentre().toFloat());
    EXPECT_TRUE (log.calls.empty());

    // A function assigned later is honoured at the next paint.
    bar.onSave = [&log] { log.calls.push_back ("late save"); };
    // This repaint picks up the new onSave and enables the save key again.
    renderBar (bar);
    screen.click (bar.getKey (TopBar::saveKey).getBounds().getCentre().toFloat());
    EXPECT_EQ (log.calls, std::vector<juce::String> ({"late save"}));

    // With onPresetName null, a click in the name box does nothing, and the log stays at the one
    // late save.
    bar.onPresetName = nullptr;
    screen.click ({200.0f, 20.0f});
    EXPECT_EQ (log.calls.size(), 1u);
}

TEST (TopBar, HoverAndTooltipsFollowTheNameBoxAndTheChip)
{
    TopBar bar ("TORVEL");
    bar.setStatusChip ("UPDATE 2.0.0");
    kit_test::OnScreen screen (bar, {100, 960});

    screen.move ({200.0f, 20.0f});
    // Hovering the name box flags it and gives the bar the pointing hand; outside it the bar shows
    // the normal cursor.
    EXPECT_TRUE (bar.isNameBoxHovered());
    EXPECT_EQ (bar.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
    screen.move ({700.0f, 20.0f});
    EXPECT_FALSE (bar.isNameBoxHovered());
    EXPECT_EQ (bar.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::NormalCursor));
    screen.move ({200.0f, 20.0f});
    // Leaving the bar clears the hover, even though the last move was inside the box.
    screen.leave();
    EXPECT_FALSE (bar.isNameBoxHovered());

    struct Case
    {
        juce::Point<float> at;
        juce::String tip;
    };
    // Each point with the tooltip the bar must give there: the chip and the name box have their
    // own texts, while x 60 and the low point at (700, 36) give none.
    const Case cases[] = {
        {bar.chipBounds().getCentre(),
         "UPDATE" + dot + "A newer version is available: what is new, and the download link."},
        {{200.0f, 20.0f}, "PRESETS" + dot + "Click the name for the list; the arrows step through."},
        {{60.0f, 20.0f}, {}},
        {{700.0f, 36.0f}, {}},
    };
    for (const auto& c : cases)
    {
        // The pointer is the display's own: put it back should another test move it meanwhile.
        juce::String tip;
        torvel_test::runMessageLoopUntil (
            [&]
            {
                if (bar.getMouseXYRelative() != c.at.toInt())
                    juce::Desktop::setMousePosition (bar.localPointToGlobal (c.at.toInt()));
                tip = bar.getTooltip();
                return bar.getMouseXYRelative() == c.at.toInt() && tip == c.tip;
            });
        // If the loop timed out before the pointer and tooltip agreed, this reports the last
        // tooltip read.
        EXPECT_EQ (tip, c.tip);
    }
}

TEST (TopBar, BackgroundIsCachedPerWidthAndDisplayScale)
{
    TopBar bar ("TORVEL");
    auto first = renderBar (bar);
    // The pixel data pointer identifies the cached image; later checks compare it to tell a reused
    // cache from a rebuilt one.
    const auto* pixels = bar.getCachedBackground().getPixelData();
    ASSERT_NE (pixels, nullptr);
    EXPECT_EQ (bar.getCachedBackground().getWidth(), 1000);
    EXPECT_FLOAT_EQ (bar.getCachedBackgroundScale(), 1.0f);

    renderBar (bar);
    EXPECT_EQ (bar.getCachedBackground().getPixelData(), pixels) << "same width and scale: reused";

    // Painting at scale 2 rebuilds the cache at 2000 × 80 and records the scale.
    renderBar (bar, 2.0f);
    EXPECT_EQ (bar.getCachedBackground().getWidth(), 2000);
    EXPECT_EQ (bar.getCachedBackground().getHeight(), 80);
    EXPECT_FLOAT_EQ (bar.getCachedBackgroundScale(), 2.0f);
    const auto* doubled = bar.getCachedBackground().getPixelData();
    renderBar (bar, 2.0f);
    EXPECT_EQ (bar.getCachedBackground().getPixelData(), doubled);

    // A new width at the same scale also rebuilds it: 1200 × 2 = 2400.
    bar.setSize (1200, 40);
    renderBar (bar, 2.0f);
    EXPECT_EQ (bar.getCachedBackground().getWidth(), 2400);

    // The bottom line is the bar colour darkened to 0.625; the sheen leaves it alone.
    EXPECT_EQ (first.getPixelAt (500, 39).getARGB(), 0xff949697u);
    // The gloss brightens the band at 70 % of the width against the plain gradient at 10 %.
    EXPECT_GT (first.getPixelAt (730, 30).getBrightness(), first.getPixelAt (100, 30).getBrightness());
}

TEST (TopBar, SheenLightensTheBandsDarkensTheLeftAndStopsAtItsRows)
{
    juce::Image image (juce::Image::ARGB, 200, 10, true);
    image.clear (image.getBounds(), juce::Colour (0xff808080));
    // Rows 0 to 5 of a plain grey image get the sheen; row 6 and below must stay grey.
    TopBar::applySheen (image, 6);

    const auto grey = juce::Colour (0xff808080);
    EXPECT_GT (image.getPixelAt (146, 0).getRed(), grey.getRed()) << "first band (73 %)";
    EXPECT_GT (image.getPixelAt (182, 0).getRed(), grey.getRed()) << "second band (91 %)";
    EXPECT_LT (image.getPixelAt (4, 0).getRed(), grey.getRed()) << "darker to the left";
    EXPECT_GT (image.getPixelAt (146, 0).getRed(), image.getPixelAt (146, 5).getRed()) << "fades downwards";
    // Every seventh column of row 6 is compared with the original grey.
    for (int x = 0; x < 200; x += 7)
        EXPECT_EQ (image.getPixelAt (x, 6), grey) << "rows below are untouched";
    // The sheen keeps opaque pixels opaque.
    EXPECT_EQ (image.getPixelAt (146, 0).getAlpha(), 255);

    juce::Image clear (juce::Image::ARGB, 50, 4, true);
    TopBar::applySheen (clear, -1);
    EXPECT_EQ (clear.getPixelAt (40, 0).getAlpha(), 0) << "transparent pixels are skipped";
}

TEST (TopBar, DisabledKeyFadesItsGlyphAndDoesNotMoveWhenPressed)
{
    vesk::parts::ToolKey key ("undo", false);
    key.glyph = "\xe2\x86\xb6";
    key.setSize (28, 24);
    auto paint = [&key] (bool down)
    {
        juce::Image image (juce::Image::ARGB, 28, 24, true);
        juce::Graphics g (image);
        // Calls paintButton directly, not highlighted, onto a fresh transparent image, so the up
        // and down states can be compared pixel by pixel.
        key.paintButton (g, false, down);
        return image;
    };
    auto maxAlpha = [] (const juce::Image& image)
    {
        int m = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                m = juce::jmax (m, (int) image.getPixelAt (x, y).getAlpha());
        return m;
    };
    auto same = [] (const juce::Image& a, const juce::Image& b)
    {
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;
        return true;
    };

    const auto up = paint (false);
    // When enabled, the pressed and released images differ, and the glyph is nearly opaque (alpha
    // above 200).
    EXPECT_FALSE (same (up, paint (true))) << "an enabled key moves down a pixel";
    EXPECT_GT (maxAlpha (up), 200);

    key.setEnabled (false);
    const auto disabledUp = paint (false);
    // When disabled, the up and down images are identical.
    EXPECT_TRUE (same (disabledUp, paint (true)));
    // Upper bound: roundToInt (255 × 0.35) = roundToInt (89.25) = 89, plus 1 gives 90. The lower
    // bound of 40 means the glyph is still drawn.
    EXPECT_LE (maxAlpha (disabledUp), juce::roundToInt (255 * 0.35f) + 1);
    EXPECT_GT (maxAlpha (disabledUp), 40);
}
