/*
 * Tests of the menu and tooltip looks and of the builders that make menu rows. Small helpers draw
 * one popup item, either into a transparent ARGB image to check pixel colours at chosen points, or
 * through a GlyphRecorder to check which characters were drawn in which exact colour. Later tests
 * put components and menu windows on the virtual display. They drive synthetic mouse events
 * through the window peers and run the message loop until a tooltip window appears, then check its
 * text, its look and where it lands. The last test covers menu copies guarded by an owner
 * component and menus shown for an owner.
 */
#include "kit/VeskLookAndFeel.h"

#include "KitTestSupport.h"
#include "kit/BrandFonts.h"
#include "kit/KitDrawing.h"
#include "kit/MenuRows.h"
#include "kit/Palette.h"
#include "kit/TextRuns.h"
#include "support/MenuWindows.h"
#include "support/MessageLoop.h"
#include "support/X11Errors.h"

#include <gtest/gtest.h>

namespace pal = vesk::palette;

namespace
{
// Opaque black, the base of the expected shadow and separator colours below.
const juce::Colour black (0xff000000);

// Draws one row with default options into a w×h image; the 240×21 default matches the row height
// the size test expects of ordinary rows.
juce::Image drawItem (vesk::MenuLook& look, const juce::PopupMenu::Item& item, bool highlighted, int w = 240,
                      int h = 21)
{
    // The image starts fully transparent, so any pixel the look leaves unpainted reads as alpha 0
    // in the checks.
    juce::Image image (juce::Image::ARGB, w, h, true);
    juce::Graphics g (image);
    look.drawPopupMenuItemWithOptions (g, {0, 0, w, h}, highlighted, item, juce::PopupMenu::Options());
    return image;
}

// The glyphs an item draws, with their colours.
std::unique_ptr<kit_test::GlyphRecorder> recordItem (vesk::MenuLook& look, const juce::PopupMenu::Item& item,
                                                     bool highlighted = false)
{
    // Same 240×21 area and call as drawItem, so the recorded glyphs come from the same layout the
    // pixel tests see.
    juce::Image image (juce::Image::ARGB, 240, 21, true);
    // The recorder is made on the heap and handed back whole, so callers read the glyph list of
    // the very renderer the Graphics drew through.
    auto recorder = std::make_unique<kit_test::GlyphRecorder> (image);
    juce::Graphics g (*recorder);
    look.drawPopupMenuItemWithOptions (g, {0, 0, 240, 21}, highlighted, item, juce::PopupMenu::Options());
    return recorder;
}

juce::String itemGlyphs (vesk::MenuLook& look, const juce::PopupMenu::Item& item)
{
    // Spaces are dropped so expected strings hold only visible glyphs; right-hand text "CC 7" is
    // expected as "CC7".
    return kit_test::drawnText (*recordItem (look, item)).removeCharacters (" ");
}

juce::String itemGlyphs (vesk::MenuLook& look, const juce::PopupMenu::Item& item, juce::Colour colour)
{
    // Keeps only glyphs drawn in exactly this colour, which separates a text from its shadow copy
    // and a label from its right-hand text.
    return kit_test::drawnTextIn (*recordItem (look, item), colour).removeCharacters (" ");
}

// Expected shadow of a text colour: black at 55 % of the text's alpha. Opaque text gives 0.55 ×
// 255, about 140; text at 0x80 gives 0.55 × 128, about 70, as the shadow test below checks.
juce::Colour shadowFor (juce::Colour text)
{
    return black.withAlpha (vesk::alphaByte (0.55f * (float) text.getAlpha() / 255.0f));
}

// The colour of the most opaque pixel in a region (fully covered text pixels carry the text colour).
juce::Colour strongestPixel (const juce::Image& image, juce::Rectangle<int> area)
{
    juce::Colour best;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt (x, y).getAlpha() > best.getAlpha())
                best = image.getPixelAt (x, y);
    return best;
}

} // namespace

// Checks the palette reaches the V4 colour scheme and the per-component colour ids of the base
// look, the tooltip colours that all three looks share, and the popup colours only the menu look
// sets.
TEST (MenuLook, LooksCarryTheBrandColours)
{
    vesk::VeskLookAndFeel base;
    const auto scheme = base.getCurrentColourScheme();
    using UI = juce::LookAndFeel_V4::ColourScheme::UIColour;
    EXPECT_EQ (scheme.getUIColour (UI::windowBackground), pal::windowBackground);
    EXPECT_EQ (scheme.getUIColour (UI::widgetBackground), pal::surface);
    EXPECT_EQ (scheme.getUIColour (UI::menuBackground), pal::surface);
    EXPECT_EQ (scheme.getUIColour (UI::outline), pal::outline);
    EXPECT_EQ (scheme.getUIColour (UI::defaultText), pal::text);
    EXPECT_EQ (scheme.getUIColour (UI::defaultFill), pal::fill);
    EXPECT_EQ (scheme.getUIColour (UI::highlightedText), juce::Colour (0xffffffff));
    EXPECT_EQ (scheme.getUIColour (UI::highlightedFill), pal::accent);
    EXPECT_EQ (scheme.getUIColour (UI::menuText), pal::menuText);
    EXPECT_EQ (base.findColour (juce::ResizableWindow::backgroundColourId), pal::windowBackground);
    EXPECT_EQ (base.findColour (juce::Slider::thumbColourId), pal::accent);
    EXPECT_EQ (base.findColour (juce::Slider::trackColourId), pal::accent.withAlpha ((juce::uint8) 0x99));
    EXPECT_EQ (base.findColour (juce::Slider::rotarySliderFillColourId), pal::accent);
    EXPECT_EQ (base.findColour (juce::ToggleButton::tickColourId), pal::accent);

    vesk::MenuLook menu;
    vesk::TooltipLook tips;
    // The casts put the three looks into one list of base pointers, so each tooltip colour is
    // checked once per look.
    for (juce::LookAndFeel* look :
         {(juce::LookAndFeel*) &base, (juce::LookAndFeel*) &menu, (juce::LookAndFeel*) &tips})
    {
        EXPECT_EQ (look->findColour (juce::TooltipWindow::backgroundColourId), pal::tooltipBackground);
        EXPECT_EQ (look->findColour (juce::TooltipWindow::textColourId), pal::tooltipText);
        // A fully transparent outline colour, so any outline JUCE draws around a tooltip cannot be
        // seen.
        EXPECT_EQ (look->findColour (juce::TooltipWindow::outlineColourId), juce::Colour (0x00000000));
    }
    EXPECT_EQ (menu.findColour (juce::PopupMenu::backgroundColourId),
               pal::surface.withAlpha ((juce::uint8) 0xe6));
    EXPECT_EQ (menu.findColour (juce::PopupMenu::textColourId), pal::menuText);
    EXPECT_EQ (menu.findColour (juce::PopupMenu::highlightedTextColourId), pal::menuHighlightText);
    EXPECT_EQ (menu.findColour (juce::PopupMenu::highlightedBackgroundColourId),
               pal::ink.withAlpha ((juce::uint8) 0x0d));
    EXPECT_EQ (tips.findColour (juce::Slider::thumbColourId),
               juce::LookAndFeel_V4().findColour (juce::Slider::thumbColourId))
        << "the tooltip look keeps V4's own scheme";
}

// Separators and ordinary rows report fixed heights whatever standard height is passed (30 here),
// and row widths follow the measured label.
TEST (MenuLook, RowsAskForTheirSizes)
{
    vesk::MenuLook look;
    juce::PopupMenu::Options options;
    int w = 0, h = 0;
    // The true argument marks a separator; it asks for 50×9 however tall the standard row is.
    look.getIdealPopupMenuItemSizeWithOptions ({}, true, 30, w, h, options);
    EXPECT_EQ (w, 50);
    EXPECT_EQ (h, 9);
    for (const char* text : {"Undo", "Save preset as...", "Learn"})
    {
        look.getIdealPopupMenuItemSizeWithOptions (text, false, 30, w, h, options);
        // Each row is as wide as its label measured in embedded face 2 at 11.5 with 0.12 kerning,
        // rounded, plus a fixed 90, and always 21 tall.
        EXPECT_EQ (w,
                   juce::roundToInt (vesk::makeBrandFont (2, 11.5f, 0.12f).getStringWidthFloat (text)) + 90)
            << text;
        EXPECT_EQ (h, 21);
    }
    EXPECT_EQ (look.getPopupMenuBorderSizeWithOptions (options), 10);
    const auto font = look.getPopupMenuFont();
    // The popup font is compared by typeface pointer, so it must be the embedded face itself, not
    // a face of the same name.
    EXPECT_EQ (font.getTypefacePtr().get(), vesk::getEmbeddedTypeface (2).get());
    EXPECT_FLOAT_EQ (font.getHeight(), 11.5f);
    EXPECT_FLOAT_EQ (font.getExtraKerningFactor(), 0.12f);
}

// Each case sets tick, enabled and highlight, then reads the row fill at a blank point, the tick
// stripe at the left edge and the colours of the label and its shadow.
TEST (MenuLook, RowFillsAndTextColoursFollowTheRowState)
{
    vesk::MenuLook look;
    // Near the top of the row's right side, where neither label nor right-hand text reaches.
    const juce::Point<int> blank (200, 2); // away from any text
    struct Case
    {
        bool ticked, enabled, highlighted;
        juce::Colour fill, text;
    };
    const juce::Colour none (0x00000000);
    const auto grey = pal::menuHeader.withAlpha ((juce::uint8) 0x66);
    const auto dark = black.withAlpha ((juce::uint8) 0x38);
    // Ticked rows take the dark fill whether highlighted or not; the highlight fill shows only on
    // an enabled, unticked row; disabled rows draw their label in the translucent header grey.
    const Case cases[] = {
        {false, true, false, none, pal::menuText},
        {false, true, true, pal::ink.withAlpha ((juce::uint8) 0x0d), pal::menuText},
        {false, false, true, none, grey},
        {false, false, false, none, grey},
        {true, true, false, dark, pal::menuHighlightText},
        {true, true, true, dark, pal::menuHighlightText},
        {true, false, false, dark, grey},
    };
    for (const auto& c : cases)
    {
        auto item = vesk::menuItem (
            "Undo", {}, [] {}, c.enabled, c.ticked);
        const auto image = drawItem (look, item, c.highlighted);
        EXPECT_TRUE (kit_test::pixelIs (image, blank.x, blank.y, c.fill))
            << c.ticked << c.enabled << c.highlighted;
        // A ticked row shows a tick stripe two pixels wide at the left edge, read at the row's
        // middle height; the third pixel shows the row fill again, so the stripe is exactly two
        // wide.
        EXPECT_TRUE (kit_test::pixelIs (image, 0, 10, c.ticked ? pal::menuTick : c.fill));
        EXPECT_TRUE (kit_test::pixelIs (image, 1, 10, c.ticked ? pal::menuTick : c.fill));
        EXPECT_TRUE (kit_test::pixelIs (image, 2, 10, c.fill));

        EXPECT_EQ (itemGlyphs (look, item, c.text), "Undo") << c.ticked << c.enabled << c.highlighted;
        // The shadow copy of the label follows the text's alpha: a grey at alpha 0x66 (102)
        // expects black at about 0.55 × 102, near 56.
        EXPECT_EQ (itemGlyphs (look, item, shadowFor (c.text)), "Undo");
    }
}

// Right-hand text is drawn in the deep accent only when it is exactly "ON" (lower-case "on" does
// not count); all other right-hand text and the sub-menu arrow use the translucent header grey.
TEST (MenuLook, RightHandTextShowsOnInAccentAndMarksSubMenus)
{
    vesk::MenuLook look;
    const juce::String arrow (juce::CharPointer_UTF8 ("\xe2\x96\xb8"));
    juce::PopupMenu sub;
    sub.addItem (vesk::menuItem ("75 %", {}, [] {}));
    const auto side = pal::menuHeader.withAlpha ((juce::uint8) 0x8c);

    struct Case
    {
        juce::PopupMenu::Item item;
        juce::String right;
        juce::Colour colour;
    };
    // A sub-menu row puts its arrow after any right-hand text, so "CC 7" on a sub-menu row draws
    // as "CC7" followed by the arrow.
    const Case cases[] = {
        {vesk::subMenuItem ("Size", sub), arrow, side},
        {vesk::subMenuItem ("Learn", sub, "CC 7"), "CC7" + arrow, side},
        {vesk::menuItem ("Tooltips", "ON", [] {}), "ON", pal::accentDeep},
        {vesk::menuItem ("Tooltips", "on", [] {}), "on", side},
        {vesk::menuItem ("Tooltips", "OFF", [] {}), "OFF", side},
    };
    for (const auto& c : cases)
    {
        // Each text is drawn twice: its dark copy one pixel up, then itself.
        EXPECT_EQ (itemGlyphs (look, c.item), c.item.text + c.item.text + c.right + c.right);
        // Only right-hand glyphs match this colour, the shadow copies being black, so the filter
        // yields the right-hand text alone.
        EXPECT_EQ (itemGlyphs (look, c.item, c.colour), c.right) << c.right;
        EXPECT_EQ (itemGlyphs (look, c.item, pal::menuText), c.item.text);
        // The recorder is kept while its glyphs are read (a range over a member of a temporary
        // would outlive it).
        const auto recorder = recordItem (look, c.item);
        // Glyph numbers stand for characters here, so the arrow's glyphs are found by number and
        // must come from the DejaVu Sans face rather than the brand face.
        for (const auto& g : recorder->glyphs)
            if (g.glyph == 0x25b8)
                EXPECT_EQ (g.typeface->getName(), "DejaVu Sans");
    }
}

// A separator 9 high draws a dark line on row 4 and a faint ink line on row 5, inset from both
// ends, leaving the rows above and below clear.
TEST (MenuLook, SeparatorDrawsTwoLinesAtItsMiddle)
{
    vesk::MenuLook look;
    juce::PopupMenu::Item separator;
    separator.isSeparator = true;
    const auto image = drawItem (look, separator, false, 100, 9);
    for (int x : {6, 50, 93})
    {
        EXPECT_TRUE (kit_test::pixelIs (image, x, 4, black.withAlpha ((juce::uint8) 0x87))) << x;
        EXPECT_TRUE (kit_test::pixelIs (image, x, 5, pal::ink.withAlpha ((juce::uint8) 0x12))) << x;
        EXPECT_EQ (image.getPixelAt (x, 3).getAlpha(), 0);
        EXPECT_EQ (image.getPixelAt (x, 6).getAlpha(), 0);
    }
    // The lines run from x = 6 to x = 93 in a 100-wide item: pixels 5 and 94 stay clear, so both
    // ends are inset by six.
    EXPECT_EQ (image.getPixelAt (5, 4).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (94, 4).getAlpha(), 0);
}

// drawMenuText records its shadow copy in black at 55 % of the text's alpha; even fully
// transparent text still draws both copies, its shadow at alpha 0.
TEST (MenuLook, MenuTextShadowFollowsTheTextAlpha)
{
    struct Case
    {
        juce::Colour text;
        juce::uint8 shadowAlpha;
    };
    for (const auto& c : {Case{juce::Colour (0x00ffffff), 0}, Case{juce::Colour (0xffffffff), 140},
                          Case{juce::Colour (0x80ffffff), 70}})
    {
        juce::Image image (juce::Image::ARGB, 120, 24, true);
        kit_test::GlyphRecorder recorder (image);
        {
            juce::Graphics g (recorder);
            vesk::drawMenuText (g, "TORVEL", {4, 2, 110, 20}, juce::Justification::centredLeft, c.text,
                                14.0f);
        }
        EXPECT_EQ (kit_test::drawnTextIn (recorder, black.withAlpha (c.shadowAlpha)), "TORVEL");
        EXPECT_EQ (kit_test::drawnTextIn (recorder, c.text), "TORVEL");
    }
    // 0.55 of full alpha comes to 140, the opaque case above.
    EXPECT_EQ (vesk::blackWithAlpha (0.55f).getAlpha(), 140);
}

// The panel drawing leaves the outer corners transparent, while the menu look's background covers
// every corner when menu windows are opaque.
TEST (MenuLook, PanelCornersStayClearOnTranslucentMenusAndAreFilledOnOpaqueOnes)
{
    juce::Image clear (juce::Image::ARGB, 120, 80, true);
    {
        juce::Graphics g (clear);
        vesk::drawMenuPanel (g, {0, 0, 120, 80});
    }
    EXPECT_EQ (clear.getPixelAt (0, 0).getAlpha(), 0);
    EXPECT_EQ (clear.getPixelAt (119, 79).getAlpha(), 0);
    EXPECT_GT (clear.getPixelAt (60, 40).getAlpha(), 0xc0);

    // The virtual display has no compositor, so JUCE makes every menu window opaque: whatever the
    // background leaves unpainted would show black.
    EXPECT_TRUE (vesk::MenuLook::menuWindowsAreOpaque());
    vesk::MenuLook look;
    // An RGB image stands for an opaque window; filling it black first means any pixel the
    // background skips stays dark and fails the brightness check.
    juce::Image window (juce::Image::RGB, 120, 80, true);
    {
        juce::Graphics g (window);
        g.fillAll (black);
        look.drawPopupMenuBackgroundWithOptions (g, 120, 80, juce::PopupMenu::Options());
    }
    for (auto corner : {juce::Point<int> (0, 0), {119, 0}, {0, 79}, {119, 79}})
        EXPECT_GT (window.getPixelAt (corner.x, corner.y).getBrightness(), 0.8f) << corner.toString();
    EXPECT_GT (window.getPixelAt (60, 40).getBrightness(), 0.8f);
}

// Builds a menu from the row builders and reads its items back, checking labels, enabled and tick
// states, right-hand text, the tooltip rows that withTooltip attaches and the actions each row
// runs.
TEST (MenuRows, BuildersFillTheItemsOfABuiltMenu)
{
    int chosen = 0;
    juce::PopupMenu sub;
    sub.addItem (vesk::menuItem (
        "100 %", {}, [&] { chosen = 100; }, true, true));
    juce::PopupMenu menu;
    menu.addItem (vesk::menuItem ("Init preset", {}, [&] { chosen = 1; }));
    menu.addItem (
        vesk::withTooltip (vesk::menuItem (
                               "Tooltips", "ON", [&] { chosen = 2; }, true, false),
                           juce::String (juce::CharPointer_UTF8 ("TOOLTIPS \xc2\xb7 show or hide"))));
    menu.addItem (vesk::menuItem ("No mappings yet", "Right-click a control", nullptr, false));
    menu.addItem (vesk::withTooltip (vesk::subMenuItem ("UI size", sub), "SIZE"));

    std::vector<const juce::PopupMenu::Item*> items;
    // Without the recursive flag the iterator visits only the four top-level rows, not the
    // sub-menu's row.
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        items.push_back (&it.getItem());
    ASSERT_EQ (items.size(), 4u);

    EXPECT_EQ (items[0]->text, "Init preset");
    EXPECT_TRUE (items[0]->isEnabled);
    EXPECT_FALSE (items[0]->isTicked);
    EXPECT_EQ (items[0]->customComponent, nullptr);
    items[0]->action();
    EXPECT_EQ (chosen, 1);

    EXPECT_EQ (items[1]->shortcutKeyDescription, "ON");
    // withTooltip attaches a TipRow as the item's custom component; being triggered automatically,
    // a click on it runs the item's own action.
    auto* row = dynamic_cast<vesk::TipRow*> (items[1]->customComponent.get());
    ASSERT_NE (row, nullptr);
    EXPECT_TRUE (row->isTriggeredAutomatically());
    EXPECT_EQ (row->getTooltip(), juce::String (juce::CharPointer_UTF8 ("TOOLTIPS \xc2\xb7 show or hide")));
    EXPECT_EQ (row->getStoredItem().text, "Tooltips");
    EXPECT_EQ (row->getStoredItem().shortcutKeyDescription, "ON");
    EXPECT_EQ (row->getStoredItem().customComponent, nullptr) << "the row does not hold itself";
    items[1]->action();
    EXPECT_EQ (chosen, 2);

    EXPECT_FALSE (items[2]->isEnabled);
    EXPECT_EQ (items[2]->shortcutKeyDescription, "Right-click a control");
    // A null action leaves the item's std::function empty, so the disabled row has nothing to run.
    EXPECT_FALSE (items[2]->action);

    ASSERT_NE (items[3]->subMenu, nullptr);
    EXPECT_EQ (items[3]->subMenu->getNumItems(), 1);
    ASSERT_NE (dynamic_cast<vesk::TipRow*> (items[3]->customComponent.get()), nullptr);
    juce::PopupMenu::MenuItemIterator subItems (*items[3]->subMenu);
    ASSERT_TRUE (subItems.next());
    EXPECT_TRUE (subItems.getItem().isTicked);
    subItems.getItem().action();
    EXPECT_EQ (chosen, 100);
}

// For each enabled, ticked and highlighted state, a tooltip row must measure the same as the plain
// row and paint the same pixels, eight combinations in all.
TEST (MenuRows, TipRowDrawsAndMeasuresLikeAnOrdinaryRow)
{
    vesk::MenuLook look;
    juce::Component itemArea; // stands in for the menu's item component
    // The row is a child of this component and finds the menu look through it, as a custom row
    // finds its menu's look.
    itemArea.setLookAndFeel (&look);

    for (bool enabled : {true, false})
        for (bool ticked : {false, true})
        {
            auto plain = vesk::menuItem (
                "Tooltips", "ON", [] {}, enabled, ticked);
            auto tipped = vesk::withTooltip (plain, "TOOLTIPS");
            auto* row = dynamic_cast<vesk::TipRow*> (tipped.customComponent.get());
            ASSERT_NE (row, nullptr);

            itemArea.addAndMakeVisible (row);
            // The row is first placed inset, and it is the parent's resize after this that must
            // give it the full width again.
            row->setBounds (10, 0, 216, 21); // the menu insets custom rows by its border
            itemArea.setSize (236, 21);
            EXPECT_EQ (row->getBounds(), juce::Rectangle<int> (0, 0, 236, 21)) << "takes the whole row back";

            int w = 0, h = 0, plainW = 0, plainH = 0;
            row->getIdealSize (w, h);
            // -1 as the standard height; the plain row's measured size is the row's expected ideal
            // size.
            look.getIdealPopupMenuItemSizeWithOptions ("Tooltips", false, -1, plainW, plainH, {});
            EXPECT_EQ (w, plainW);
            EXPECT_EQ (h, plainH);

            for (bool highlighted : {false, true})
            {
                row->setHighlighted (highlighted);
                juce::Image fromRow (juce::Image::ARGB, 236, 21, true);
                {
                    juce::Graphics g (fromRow);
                    row->paintEntireComponent (g, false);
                }
                const auto ordinary = drawItem (look, plain, highlighted, 236, 21);
                bool same = true;
                // Pixels are compared exactly; the loops stop at the first difference.
                for (int y = 0; y < 21 && same; ++y)
                    for (int x = 0; x < 236 && same; ++x)
                        same = fromRow.getPixelAt (x, y) == ordinary.getPixelAt (x, y);
                EXPECT_TRUE (same) << enabled << ticked << highlighted;
            }
            // Detaches the row before the item holding it is destroyed at the end of the
            // iteration.
            itemArea.removeChildComponent (row);
        }
    itemArea.setLookAndFeel (nullptr);
}

namespace
{
// The editor's window on screen with its own parented tooltip window, as the editor makes it, and
// the look of the menus.
struct EditorShowingTips
{
    // Sets the editor's size, gives it a tooltip window with a 700 ms delay drawn in the tooltip
    // look, then puts the editor on the display at the given position.
    explicit EditorShowingTips (juce::Point<int> position)
    {
        editor.setSize (300, 200);
        tips = std::make_unique<juce::TooltipWindow> (&editor, 700);
        tips->setLookAndFeel (&tipLook);
        screen = std::make_unique<kit_test::OnScreen> (editor, position);
    }
    ~EditorShowingTips()
    {
        // A test may already have dropped the tooltip window to switch tooltips off, hence the
        // null check.
        if (tips != nullptr)
            tips->setLookAndFeel (nullptr);
    }

    vesk::MenuLook look;
    vesk::TooltipLook tipLook;
    juce::Component editor;
    std::unique_ptr<juce::TooltipWindow> tips;
    std::unique_ptr<kit_test::OnScreen> screen;
};
} // namespace

// While the editor has a tooltip window, a tooltip row in a separate menu window gets its tip
// shown in the editor's tooltip look; once that window is gone, the row has no tip to show.
TEST (MenuRows, MenuRowTooltipsShowWhileTheProcessShowsTooltips)
{
    // A position kept apart from other tests' windows, since this test moves the display's
    // pointer.
    EditorShowingTips shownEditor ({1500, 600});
    auto& look = shownEditor.look;
    auto& tipLook = shownEditor.tipLook;
    auto& editor = shownEditor.editor;

    // A menu window of its own (menus are desktop windows) holding one tooltip row.
    auto item = vesk::withTooltip (vesk::menuItem ("Tooltips", "ON", [] {}),
                                   juce::String (juce::CharPointer_UTF8 ("TOOLTIPS \xc2\xb7 show or hide")));
    auto* row = dynamic_cast<vesk::TipRow*> (item.customComponent.get());
    ASSERT_NE (row, nullptr);
    juce::Component menuWindow;
    menuWindow.setLookAndFeel (&look);
    menuWindow.addAndMakeVisible (row);
    menuWindow.setSize (236, 21);
    row->setBounds (menuWindow.getLocalBounds());
    // Below the editor, which spans 1500 to 1800 across and 600 to 800 down.
    menuWindow.setTopLeftPosition (1500, 960);
    menuWindow.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    menuWindow.setVisible (true);

    EXPECT_TRUE (vesk::processShowsTooltips());
    EXPECT_EQ (row->getMenuTip(), row->getTooltip());

    // The pointer moves over the row: the display's pointer and the motion event the window receives.
    // Should another test move the display's pointer meanwhile, it is moved back.
    const juce::Point<int> over (100, 10);
    // Sets both the display's pointer position and the motion event the menu window's peer
    // receives, as the row needs both to reach the hover position.
    auto pointAtRow = [&]
    {
        juce::Desktop::setMousePosition (menuWindow.localPointToGlobal (over));
        menuWindow.getPeer()->handleMouseEvent (
            juce::MouseInputSource::InputSourceType::mouse, over.toFloat(), juce::ModifierKeys(),
            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
            juce::Time::currentTimeMillis());
    };
    pointAtRow();
    juce::TooltipWindow* shown = nullptr;
    // Waits up to eight seconds for a visible tooltip window anywhere on the desktop, placing the
    // pointer again whenever another test has moved it.
    const bool appeared = torvel_test::runMessageLoopUntil (
        [&]
        {
            if (juce::Desktop::getMousePosition() != menuWindow.localPointToGlobal (over))
                pointAtRow();
            auto& desktop = juce::Desktop::getInstance();
            for (int i = 0; i < desktop.getNumComponents(); ++i)
                if (auto* tip = dynamic_cast<juce::TooltipWindow*> (desktop.getComponent (i)))
                    if (tip->isVisible())
                        shown = tip;
            return shown != nullptr;
        },
        8000);
    ASSERT_TRUE (appeared) << "the row's tooltip appears over the menu window";
    EXPECT_EQ (shown->getTipFor (*row), row->getTooltip());
    EXPECT_EQ (shown->getTipFor (editor), juce::String()) << "answers for menu rows only";
    EXPECT_EQ (&shown->getLookAndFeel(), &tipLook) << "drawn like the editor's tooltips";
    // The tip lies within 40 pixels of the pointer, so it sits where the row was pointed at.
    EXPECT_TRUE (shown->getScreenBounds().expanded (40).contains (juce::Desktop::getMousePosition()));

    // With the editor's tooltips switched off, rows reaching a window show none.
    juce::Desktop::setMousePosition ({5, 5});
    menuWindow.removeChildComponent (row);
    shownEditor.tips.reset();
    EXPECT_FALSE (vesk::processShowsTooltips());
    // The row is removed and added again after the editor's tooltip window is gone, so the checked
    // tip reflects the row joining a window with tooltips off.
    menuWindow.addAndMakeVisible (row);
    EXPECT_EQ (row->getMenuTip(), juce::String());

    // Takes the row out of the window before the item that holds it is destroyed, then clears the
    // window and its look.
    menuWindow.removeChildComponent (row);
    menuWindow.removeFromDesktop();
    menuWindow.setLookAndFeel (nullptr);
}

namespace
{
// A menu window as the framework makes them: a desktop window shown at its own scale, its bounds in
// units of that scale.
class ScaledMenuWindow : public juce::Component
{
public:
    // A component that reports its own desktop scale, so its bounds are set in units of that scale
    // and its peer works in screen units.
    explicit ScaledMenuWindow (float scaleToUse) : scale (scaleToUse) {}
    float getDesktopScaleFactor() const override { return scale; }

    const float scale;
};
} // namespace

// The tip of a row whose sub-menu is open beside its menu covers no row of either menu: neither the
// first rows of the sub-menu nor the rows around the pointer in the row's own menu (a main menu at
// 150 % shows the tip two rows tall). It still sits by its row, on whichever side the sub-menu
// opened and at any scale of the menus.
TEST (MenuRows, TipCoversNoRowOfAnOpenMenu)
{
    // One editor and tooltip window serve every case.
    EditorShowingTips shownEditor ({1500, 300});
    auto& look = shownEditor.look;

    // Places on the screen, in the screen's units; a sub-menu opens with its first row level with the
    // row that opened it, its border above. The row is row `row` of `rows` rows of 21 units.
    const struct
    {
        const char* side;
        float scale;
        int rows, row;
        juce::Point<int> menuAt, subMenuAt, over;
    } cases[] = {
        {"sub-menu on the right", 1.0f, 1, 0, {200, 760}, {436, 750}, {200, 10}},
        {"sub-menu on the left", 1.0f, 1, 0, {1600, 760}, {1380, 750}, {30, 10}},
        {"sub-menu on the right at 150 %", 1.5f, 1, 0, {150, 690}, {504, 675}, {200, 10}},
        {"sub-menu on the left at 150 %", 1.5f, 1, 0, {1500, 690}, {1170, 675}, {30, 10}},
        {"main menu, sub-menu on the right", 1.0f, 15, 7, {200, 400}, {436, 537}, {200, 10}},
        {"main menu, sub-menu on the right at 150 %", 1.5f, 15, 7, {150, 300}, {504, 505}, {200, 10}},
        {"main menu, sub-menu on the left at 150 %", 1.5f, 15, 7, {1500, 300}, {1170, 505}, {30, 10}},
        {"main menu, pointer at the left end at 150 %", 1.5f, 15, 7, {900, 300}, {1254, 505}, {10, 10}}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.side);
        juce::PopupMenu sizes;
        sizes.addItem (vesk::menuItem ("100 %", {}, [] {}));
        auto item = vesk::withTooltip (
            vesk::subMenuItem ("UI size", sizes, "150 %"),
            juce::String (juce::CharPointer_UTF8 ("UI SIZE \xc2\xb7 window size from 75 to 200 % (100 % by "
                                                  "default); the corner grip resizes freely")));
        auto* row = dynamic_cast<vesk::TipRow*> (item.customComponent.get());
        ASSERT_NE (row, nullptr);
        ScaledMenuWindow menuWindow (c.scale), subMenuWindow (c.scale);
        menuWindow.setLookAndFeel (&look);
        // The row's item in its menu, as the framework holds custom rows.
        juce::Component rowItem;
        menuWindow.addAndMakeVisible (rowItem);
        rowItem.addAndMakeVisible (row);
        for (auto [window, at, size] :
             {std::tuple{&menuWindow, c.menuAt, juce::Point<int> (236, 21 * c.rows)},
              std::tuple{&subMenuWindow, c.subMenuAt, juce::Point<int> (220, 150)}})
        {
            // Screen places are divided by the window's scale, since the window's bounds are in
            // its own units; 150 at 150 % becomes 100.
            window->setBounds (juce::roundToInt ((float) at.x / c.scale),
                               juce::roundToInt ((float) at.y / c.scale), size.x, size.y);
            window->addToDesktop (juce::ComponentPeer::windowIsTemporary);
            window->setVisible (true);
        }
        rowItem.setBounds (0, 21 * c.row, 236, 21);
        row->setBounds (rowItem.getLocalBounds());

        // The pointer in window units is its place in the row shifted down by the row's offset;
        // for the 100 % main menu, (200, 10) on row 7 becomes (200, 157) and the screen pointer
        // (400, 557).
        const auto overInWindow = c.over.toFloat() + juce::Point<float> (0.0f, 21.0f * (float) c.row);
        const auto pointer = (c.menuAt.toFloat() + overInWindow * c.scale).roundToInt();
        auto pointAtRow = [&]
        {
            juce::Desktop::setMousePosition (pointer);
            // The window's peer takes the event in its own units, the menu's scale applied.
            menuWindow.getPeer()->handleMouseEvent (
                juce::MouseInputSource::InputSourceType::mouse, overInWindow * c.scale, juce::ModifierKeys(),
                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                juce::Time::currentTimeMillis());
        };
        pointAtRow();
        juce::TooltipWindow* shown = nullptr;
        ASSERT_TRUE (torvel_test::runMessageLoopUntil (
            [&]
            {
                if (juce::Desktop::getMousePosition() != pointer)
                    pointAtRow();
                auto& desktop = juce::Desktop::getInstance();
                for (int i = 0; i < desktop.getNumComponents(); ++i)
                    if (auto* tip = dynamic_cast<juce::TooltipWindow*> (desktop.getComponent (i)))
                        if (tip->isVisible() && tip->getTipFor (*row).isNotEmpty())
                            shown = tip;
                return shown != nullptr;
            },
            8000));
        const auto tip = shown->getScreenBounds();
        // The tip may overlap neither menu window, yet it must lie within 64 units of its row.
        EXPECT_FALSE (tip.intersects (subMenuWindow.getScreenBounds()))
            << tip.toString() << " covers the sub-menu at " << subMenuWindow.getScreenBounds().toString();
        EXPECT_FALSE (tip.intersects (menuWindow.getScreenBounds()))
            << tip.toString() << " covers rows of the row's own menu at "
            << menuWindow.getScreenBounds().toString();
        EXPECT_TRUE (tip.expanded (64).intersects (row->getScreenBounds()))
            << tip.toString() << " far from its row at " << row->getScreenBounds().toString();

        // Clears the case: moves the pointer away, detaches the row, closes both windows and waits
        // until the tip hides, so the next case starts with no tip shown.
        juce::Desktop::setMousePosition ({5, 5});
        rowItem.removeChildComponent (row);
        subMenuWindow.removeFromDesktop();
        menuWindow.removeFromDesktop();
        menuWindow.setLookAndFeel (nullptr);
        torvel_test::runMessageLoopUntil ([&] { return !shown->isVisible(); }, 2000);
    }
}

TEST (MenuRows, AShownMenuGoesWithItsOwnerAndNoRowActsAfterIt)
{
    // Windows are made and dropped below, so X11 errors are ignored, as OnScreen does before
    // adding a window.
    torvel_test::ignoreX11Errors();
    int chosen = 0;
    juce::PopupMenu rows;
    rows.addItem (vesk::menuItem ("Count", {}, [&chosen] { ++chosen; }));
    juce::PopupMenu sub;
    sub.addItem (vesk::menuItem ("Deeper", {}, [&chosen] { ++chosen; }));
    rows.addItem (vesk::subMenuItem ("More", sub));

    // Rows of the guarded copy act while the owner exists, in sub-menus too, and not after.
    auto owner = std::make_unique<juce::Component>();
    // The guarded copy wraps every action, sub-menu rows included, so it runs only while the owner
    // component exists.
    const auto guarded = vesk::actingWhileOwnerExists (rows, *owner);
    std::vector<std::function<void()>> actions;
    for (juce::PopupMenu::MenuItemIterator it (guarded, true); it.next();)
        if (it.getItem().action != nullptr)
            actions.push_back (it.getItem().action);
    // Two actions: "Count" and the sub-menu's "Deeper"; the "More" row has no action of its own.
    ASSERT_EQ (actions.size(), 2u);
    for (auto& action : actions)
        action();
    EXPECT_EQ (chosen, 2);
    owner.reset();
    for (auto& action : actions)
        action();
    // After the owner is deleted the same actions run but change nothing, so the count stays at
    // two.
    EXPECT_EQ (chosen, 2);

    // A shown menu is dismissed when its owner is deleted.
    owner = std::make_unique<juce::Component>();
    vesk::showMenuOf (*owner, rows, juce::PopupMenu::Options().withTargetScreenArea ({300, 300, 1, 1}));
    // A SafePointer turns null when the window is deleted, which the wait below relies on.
    juce::Component::SafePointer<juce::Component> shown (torvel_test::shownMenuWindow());
    ASSERT_NE (shown, nullptr);
    EXPECT_TRUE (shown->isVisible());
    owner.reset();
    // Deleting the owner either deletes the menu window at once or hides it.
    EXPECT_TRUE (shown == nullptr || !shown->isVisible());
    // The window is deleted once its modal state has ended.
    EXPECT_TRUE (torvel_test::runMessageLoopUntil ([&] { return shown == nullptr; }, 30000));

    // A row chosen just before the owner goes (its action posted) does nothing.
    owner = std::make_unique<juce::Component>();
    vesk::showMenuOf (*owner, rows, juce::PopupMenu::Options().withTargetScreenArea ({300, 300, 1, 1}));
    ASSERT_NE (torvel_test::shownMenuWindow(), nullptr);
    // Chooses a row by keyboard, which posts its action rather than running it at once, so the
    // owner is deleted before the action runs.
    torvel_test::chooseByKeys (*torvel_test::shownMenuWindow(), 1);
    owner.reset();
    // Lets the posted action run; the owner is gone, so the count is unchanged.
    torvel_test::settle();
    EXPECT_EQ (chosen, 2);

    // A menu without rows shows nothing.
    owner = std::make_unique<juce::Component>();
    // An empty menu shown for an owner opens no menu window.
    vesk::showMenuOf (*owner, juce::PopupMenu(), {});
    EXPECT_EQ (torvel_test::shownMenuWindow(), nullptr);
}
