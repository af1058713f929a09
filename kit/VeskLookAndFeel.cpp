/*
 * Gives JUCE's stock widgets, popup menus, alert boxes and tooltips the brand look. The
 * constructors only set colours: VeskLookAndFeel sets the brand scheme, MenuLook adds the menu
 * colours on top of it, and TooltipLook shares the tooltip colours through setTooltipColours.
 * MenuLook paints each menu window with drawMenuPanel and each row with drawMenuText, and sizes
 * rows with menuFont so the measured width matches what gets drawn. It also creates alert windows
 * through the base class and then places them with placeAlertNear, and it draws its own alert box
 * and the accent focus ring on keys.
 */
#include "kit/VeskLookAndFeel.h"
#include "kit/OwnedAlerts.h"

#include "kit/BrandFonts.h"
#include "kit/KitDrawing.h"
#include "kit/Palette.h"
#include "kit/TextRuns.h"

#include <cmath>

namespace vesk
{
namespace
{
const juce::Colour opaqueBlack (0xff000000);
const juce::Colour transparentBlack (0x00000000);

// Both VeskLookAndFeel and TooltipLook call this, so every tooltip gets the same colours; the
// transparent outline hides the tooltip border.
void setTooltipColours (juce::LookAndFeel& look)
{
    look.setColour (juce::TooltipWindow::backgroundColourId, palette::tooltipBackground);
    look.setColour (juce::TooltipWindow::textColourId, palette::tooltipText);
    look.setColour (juce::TooltipWindow::outlineColourId, transparentBlack);
}

// Shrinks r but clamps width and height at zero, so a tiny area never gets a negative size: a 10
// px wide row inset 9 and 9 comes out 0 wide, not -8. The x and y positions still move by left and
// top.
juce::Rectangle<float> insetNotBelowZero (juce::Rectangle<float> r, float left, float top, float right,
                                          float bottom)
{
    return {r.getX() + left, r.getY() + top, juce::jmax (0.0f, r.getWidth() - left - right),
            juce::jmax (0.0f, r.getHeight() - top - bottom)};
}
} // namespace

VeskLookAndFeel::VeskLookAndFeel()
{
    // The nine colours follow LookAndFeel_V4::ColourScheme's order: window background, widget
    // background, menu background, outline, default text, default fill, highlighted text,
    // highlighted fill and menu text.
    setColourScheme ({palette::windowBackground, palette::surface, palette::surface, palette::outline,
                      palette::text, palette::fill, juce::Colour (0xffffffff), palette::accent,
                      palette::menuText});
    setColour (juce::Slider::thumbColourId, palette::accent);
    setColour (juce::Slider::trackColourId, palette::accent.withAlpha ((juce::uint8) 0x99));
    setColour (juce::Slider::rotarySliderFillColourId, palette::accent);
    setColour (juce::ToggleButton::tickColourId, palette::accent);
    setTooltipColours (*this);
}

MenuLook::MenuLook()
{
    // At alpha 0xe6 this colour is not opaque, so the corner fill in
    // drawPopupMenuBackgroundWithOptions runs only for opaque windows unless this colour is later
    // replaced by an opaque one.
    setColour (juce::PopupMenu::backgroundColourId, palette::surface.withAlpha ((juce::uint8) 0xe6));
    setColour (juce::PopupMenu::textColourId, palette::menuText);
    setColour (juce::PopupMenu::highlightedTextColourId, palette::menuHighlightText);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, palette::ink.withAlpha ((juce::uint8) 0x0d));
}

bool MenuLook::menuWindowsAreOpaque()
{
    return !juce::Desktop::canUseSemiTransparentWindows();
}

void MenuLook::drawPopupMenuBackgroundWithOptions (juce::Graphics& g, int width, int height,
                                                   const juce::PopupMenu::Options&)
{
    // The corner fill has to come before drawMenuPanel, because the panel paints over it and clips
    // itself to a rounded rectangle.
    const juce::Rectangle<float> area (0.0f, 0.0f, (float) width, (float) height);
    // An opaque window shows whatever is left unpainted as black: give the corners the menu's own
    // colour so the panel reads as a square light panel rather than one with black corners.
    if (menuWindowsAreOpaque() || findColour (juce::PopupMenu::backgroundColourId).isOpaque())
    {
        g.setColour (palette::menuBottom);
        g.fillRect (area);
    }
    drawMenuPanel (g, area);
}

void MenuLook::drawPopupMenuItemWithOptions (juce::Graphics& g, const juce::Rectangle<int>& intArea,
                                             bool isHighlighted, const juce::PopupMenu::Item& item,
                                             const juce::PopupMenu::Options&)
{
    const auto area = intArea.toFloat();
    const float x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();

    if (item.isSeparator)
    {
        // The row is snapped to a whole pixel. A dark line with a faint light line just below it
        // gives an engraved rule, inset 6 px on each side.
        const float y0 = std::floor (y + h * 0.5f);
        g.setColour (opaqueBlack.withAlpha ((juce::uint8) 0x87));
        g.fillRect (x + 6.0f, y0, w - 12.0f, 1.0f);
        g.setColour (palette::ink.withAlpha ((juce::uint8) 0x12));
        g.fillRect (x + 6.0f, y0 + 1.0f, w - 12.0f, 1.0f);
        return;
    }

    // A ticked row always gets the dark fill and the 2 px tick bar at its left edge, even when
    // highlighted. A row gets the hover fill only when it is enabled and not ticked.
    if (item.isTicked)
    {
        g.setColour (opaqueBlack.withAlpha ((juce::uint8) 0x38));
        g.fillRect (area);
        g.setColour (palette::menuTick);
        g.fillRect (x, y, 2.0f, h);
    }
    else if (isHighlighted && item.isEnabled)
    {
        g.setColour (palette::ink.withAlpha ((juce::uint8) 0x0d));
        g.fillRect (area);
    }

    // Disabled rows use the header colour at about 40 % alpha, and ticked rows use the highlight
    // text colour.
    const auto textColour = !item.isEnabled ? palette::menuHeader.withAlpha ((juce::uint8) 0x66)
                            : item.isTicked ? palette::menuHighlightText
                                            : palette::menuText;
    // The item text and the right-hand text share one area with 9 px padding on each side; they
    // differ only in justification.
    const auto textArea = insetNotBelowZero (area, 9.0f, 0.0f, 9.0f, 0.0f);
    drawMenuText (g, item.text, textArea, juce::Justification::centredLeft, textColour, 11.5f);

    // A submenu marker is appended after a space when there is a shortcut description, and is used
    // on its own when there is none.
    auto rightText = item.shortcutKeyDescription;
    if (item.subMenu != nullptr)
        rightText = rightText.isEmpty() ? juce::String (juce::CharPointer_UTF8 ("\xe2\x96\xb8"))
                                        : rightText + juce::String (juce::CharPointer_UTF8 (" \xe2\x96\xb8"));
    if (rightText.isNotEmpty())
        drawMenuText (g, rightText, textArea, juce::Justification::centredRight,
                      rightText == "ON" ? palette::accentDeep
                                        : palette::menuHeader.withAlpha ((juce::uint8) 0x8c),
                      10.0f);
}

void MenuLook::drawPopupMenuSectionHeaderWithOptions (juce::Graphics& g, const juce::Rectangle<int>& area,
                                                      const juce::String& sectionName,
                                                      const juce::PopupMenu::Options&)
{
    drawMenuText (g, sectionName, insetNotBelowZero (area.toFloat(), 9.0f, 0.0f, 9.0f, 0.0f),
                  juce::Justification::centredLeft, palette::menuHeader, 9.0f);
}

juce::Font MenuLook::getPopupMenuFont()
{
    return menuFont();
}

void MenuLook::getIdealPopupMenuItemSizeWithOptions (const juce::String& text, bool isSeparator, int,
                                                     int& idealWidth, int& idealHeight,
                                                     const juce::PopupMenu::Options&)
{
    if (isSeparator)
    {
        // Separators get a fixed 50 by 9 size, matching the two 1 px lines drawn around the row's
        // middle.
        idealWidth = 50;
        idealHeight = 9;
        return;
    }
    // Width is the text's run width plus 90 px for padding and the right-hand text, so 60 px of
    // text gives 150. Height is always 21, whatever the standard item height.
    idealWidth = juce::roundToInt (textRunsWidth (text, menuFont())) + 90;
    idealHeight = 21;
}

int MenuLook::getPopupMenuBorderSizeWithOptions (const juce::PopupMenu::Options&)
{
    return 10;
}

// 18 + 44 + 18 = 80, so the icon sits centred in the 80 px column, with its top level with the
// title at y 30.
juce::Rectangle<float> MenuLook::alertIconArea()
{
    // The window keeps the 80 px at its left for the icon and starts its title 30 px down.
    return {18.0f, 30.0f, 44.0f, 44.0f};
}

juce::AlertWindow* MenuLook::createAlertWindow (const juce::String& title, const juce::String& message,
                                                const juce::String& button1, const juce::String& button2,
                                                const juce::String& button3,
                                                juce::MessageBoxIconType iconType, int numButtons,
                                                juce::Component* associatedComponent)
{
    // The base class builds the window; only a non-null window is handed to placeAlertNear.
    auto* window = VeskLookAndFeel::createAlertWindow (title, message, button1, button2, button3, iconType,
                                                       numButtons, associatedComponent);
    if (window != nullptr)
        placeAlertNear (*window, associatedComponent);
    return window;
}

void MenuLook::drawButtonBackground (juce::Graphics& g, juce::Button& button,
                                     const juce::Colour& backgroundColour, bool shouldDrawButtonAsHighlighted,
                                     bool shouldDrawButtonAsDown)
{
    VeskLookAndFeel::drawButtonBackground (g, button, backgroundColour, shouldDrawButtonAsHighlighted,
                                           shouldDrawButtonAsDown);
    // Only the key that itself holds focus gets the ring; the argument false excludes focus held
    // by a child.
    if (!button.hasKeyboardFocus (false))
        return;
    // Inside the key's edge (nothing outside its bounds is drawn), over its own outline, with the
    // corner of LookAndFeel_V4's key.
    constexpr float cornerSize = 6.0f;
    // The stroke is centred on the path, so insetting by half its width keeps it inside the key: a
    // width of 2 gives an inset of 1 and a stroke from 0 to 2 px. The radius shrinks by the same
    // amount so the ring follows the key's 6 px corner. A disabled key's ring is drawn at half
    // alpha.
    const auto inset = focusRingWidth * 0.5f;
    g.setColour (palette::accent.withMultipliedAlpha (button.isEnabled() ? 1.0f : 0.5f));
    g.drawRoundedRectangle (insetNotBelowZero (button.getLocalBounds().toFloat(), inset, inset, inset, inset),
                            cornerSize - inset, focusRingWidth);
}

void MenuLook::drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>&,
                             juce::TextLayout& textLayout)
{
    constexpr float cornerSize = 4.0f;
    constexpr int iconColumnWidth = 80;

    // The 2 px outline on the outer edge is half clipped by the component. The background is then
    // clipped to a 1 px inset so it fills up to, but not over, the outline's inner pixel.
    g.setColour (alert.findColour (juce::AlertWindow::outlineColourId));
    g.drawRoundedRectangle (alert.getLocalBounds().toFloat(), cornerSize, 2.0f);

    const auto bounds = alert.getLocalBounds().reduced (1);
    g.reduceClipRegion (bounds);
    g.setColour (alert.findColour (juce::AlertWindow::backgroundColourId));
    g.fillRoundedRectangle (bounds.toFloat(), cornerSize);

    int iconSpaceUsed = 0;
    if (alert.getAlertType() != juce::MessageBoxIconType::NoIcon)
    {
        const auto area = alertIconArea();
        juce::Path icon;
        juce::Colour colour;
        // The warning keeps '!', the info icon gets 'i', and every other icon type gets '?'.
        juce::juce_wchar character = '!';
        if (alert.getAlertType() == juce::MessageBoxIconType::WarningIcon)
        {
            // The triangle's apex is at the top centre and its base runs along the bottom of the
            // 44 px square; its corners are then rounded by 3 px.
            icon.addTriangle (area.getCentreX(), area.getY(), area.getRight(), area.getBottom(), area.getX(),
                              area.getBottom());
            icon = icon.createPathWithRoundedCorners (3.0f);
            colour = juce::Colour (0x66ff2a00);
        }
        else
        {
            icon.addEllipse (area);
            colour = juce::Colour (0xff00b0b9).withAlpha (0.4f);
            character = alert.getAlertType() == juce::MessageBoxIconType::InfoIcon ? 'i' : '?';
        }
        // The mark is cut out of the shape; the warning's sits low, in the triangle's wide part.
        const auto markArea = alert.getAlertType() == juce::MessageBoxIconType::WarningIcon
                                  ? area.withTrimmedTop (area.getHeight() * 0.3f)
                                  : area;
        juce::GlyphArrangement mark;
        // The glyph is 0.8 of the mark area's height: 35.2 px in the 44 px circle, and 24.64 px
        // for the warning, whose area keeps 70 % of 44.
        mark.addFittedText (juce::Font (markArea.getHeight() * 0.8f, juce::Font::bold),
                            juce::String::charToString (character), markArea.getX(), markArea.getY(),
                            markArea.getWidth(), markArea.getHeight(), juce::Justification::centred, 1);
        mark.createPath (icon);
        // The glyph outlines are added to the shape's path and filled with the even-odd rule, so
        // where they overlap the shape they punch a hole instead of filling.
        icon.setUsingNonZeroWinding (false);
        g.setColour (colour);
        g.fillPath (icon);
        // This shifts the message text 80 px right, past the icon column.
        iconSpaceUsed = iconColumnWidth;
    }

    g.setColour (alert.findColour (juce::AlertWindow::textColourId));
    // The text starts at y 30, level with the icon. Its height leaves room for the button row plus
    // 20 px.
    const juce::Rectangle<int> textBounds (bounds.getX() + iconSpaceUsed, 30, bounds.getWidth(),
                                           bounds.getHeight() - getAlertWindowButtonHeight() - 20);
    textLayout.draw (g, textBounds.toFloat());
}

TooltipLook::TooltipLook()
{
    setTooltipColours (*this);
}

juce::Font menuFont()
{
    // These are the same brand font arguments that drawMenuText uses at size 11.5, so item widths
    // are measured in the font the rows are drawn with.
    return makeBrandFont (2, 11.5f, 0.12f);
}

void drawMenuPanel (juce::Graphics& g, juce::Rectangle<float> area)
{
    const float x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    {
        // The saved state restores the clip at the end of the block, so the two outlines below can
        // draw outside the 1 px inset rounded clip.
        juce::Graphics::ScopedSaveState state (g);
        juce::Path clip;
        const auto inner = insetNotBelowZero (area, 1.0f, 1.0f, 1.0f, 1.0f);
        clip.addRoundedRectangle (inner, 6.0f);
        g.reduceClipRegion (clip);

        g.setGradientFill (juce::ColourGradient (palette::menuTop.withAlpha ((juce::uint8) 0xd9), x, y,
                                                 palette::menuBottom.withAlpha ((juce::uint8) 0xe6), x, y + h,
                                                 false));
        g.fillRect (area);

        g.setColour (palette::ink.withAlpha ((juce::uint8) 0x06));
        // Faint one-pixel scan lines are drawn every other row starting at y + 1, so a 6 px tall
        // panel gets rows 1, 3 and 5.
        for (float line = y + 1.0f; line < y + h; line += 2.0f)
            g.fillRect (x, line, w, 1.0f);

        // A diagonal sheen fades from the top-left corner to a point 40 % across and 28 % down,
        // measured in widths. The extra stop at 0.55 keeps a trace of it further out.
        juce::ColourGradient sheen (palette::ink.withAlpha ((juce::uint8) 0x14), x, y,
                                    palette::ink.withAlpha ((juce::uint8) 0x00), x + 0.4f * w, y + 0.28f * w,
                                    false);
        sheen.addColour (0.55, palette::ink.withAlpha ((juce::uint8) 0x05));
        g.setGradientFill (sheen);
        g.fillRect (area);

        // A bright 1 px line just under the top edge, inset 4 px on each side, gives the glass
        // rim.
        g.setColour (palette::ink.withAlpha ((juce::uint8) 0x54));
        g.fillRect (x + 4.0f, y + 1.0f, w - 8.0f, 1.0f);
    }

    // The 0.5 px inset puts the 1 px strokes on the pixel grid. The radii of 6.5 and 5.5 sit on
    // either side of the clip's 6 px corner.
    g.setColour (palette::menuOutline);
    g.drawRoundedRectangle (insetNotBelowZero (area, 0.5f, 0.5f, 0.5f, 0.5f), 6.5f, 1.0f);
    g.setColour (palette::ink.withAlpha ((juce::uint8) 0x21));
    g.drawRoundedRectangle (insetNotBelowZero (area, 1.5f, 1.5f, 1.5f, 1.5f), 5.5f, 1.0f);
}

void drawMenuText (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                   juce::Justification justification, juce::Colour colour, float size)
{
    const auto font = makeBrandFont (2, size, 0.12f);
    g.setFont (font);
    // The shadow's alpha follows the text's alpha: opaque text gets 0.55, and text at alpha 0x66
    // gets about 0.22. The shadow is drawn one pixel up and first, so the real text lands on top.
    g.setColour (blackWithAlpha (0.55f * (float) colour.getAlpha() / 255.0f));
    drawTextRuns (g, text, font, area.translated (0.0f, -1.0f), justification, true);
    g.setColour (colour);
    drawTextRuns (g, text, font, area, justification, true);
}
} // namespace vesk
