/*
 * Draws and drives a preset browser: a search field and factory/user keys at the top, a scrolling
 * column of category sections on the left, a scrolling table of preset rows on the right, and a
 * footer with the selected preset's text and the action keys. Loading, deleting, renaming, hiding,
 * the keep-open setting and closing all go out through the Callbacks it was given, and refresh
 * re-reads the lists after deleting, renaming or hiding. The selection is held as a row key rather
 * than an index, so it survives filtering and scrolling. Painting and hit testing share the same
 * fixed-pixel geometry helpers. Menus and dialogs reach the browser only through safe pointers,
 * since they can outlive it.
 */
#include "kit/PresetBrowser.h"

#include "kit/BrandFonts.h"
#include "kit/GlassOverlay.h"
#include "kit/KitDrawing.h"
#include "kit/MenuRows.h"
#include "kit/OwnedAlerts.h"
#include "kit/Palette.h"
#include "kit/TextRuns.h"

#include <cmath>

namespace vesk
{
namespace
{
// Fixed layout in component pixels: the column heads sit at listTop and the first row at rowsTop.
// Each row is 38 px tall on a 40 px pitch, leaving a 2 px gap that hits no row. Rows start at
// listX and are getWidth() - 300 wide, so they end 38 px before the right edge.
constexpr int listTop = 108;
constexpr int rowsTop = 140;
constexpr int rowPitch = 40;
constexpr int rowHeight = 38;
constexpr int listX = 262;
// The leftmost 34 px of each row are the star zone: a click there toggles the favourite instead of
// loading, and a double-click there does nothing.
constexpr int starWidth = 34;
constexpr int sectionX = 28;
constexpr int sectionWidth = 210;
// Section cells use a 31 px pitch while they fit, shrink toward 24 px when they do not, and scroll
// once even 24 px is too much.
constexpr int sectionPitchNominal = 31;
constexpr int sectionPitchSmallest = 24;

// Separator between a key's name and its explanation in the tooltips set in the constructor;
// fromUTF8 reads the bytes as UTF-8 whatever the source file's encoding.
const juce::String middleDot = juce::String::fromUTF8 (" \xc2\xb7 ");

// Lets palette colours take a float alpha; alphaByte turns the float into what Colour::withAlpha
// takes.
juce::Colour withAlpha (juce::Colour colour, float alpha)
{
    return colour.withAlpha (alphaByte (alpha));
}

// The table's columns after the star zone, for a row width of W - 300.
struct Columns
{
    float nameX, nameWidth, categoryX, categoryWidth, styleX, styleWidth, summaryX, summaryWidth,
        summaryHeadWidth;

    // The column space cw runs from x = 296 to the row's right edge at W - 38, and the four
    // fractions add up to 1 in both layouts, so the last column ends exactly there. For W = 1000
    // with a style column: cw = 666, name from 300 (222.44 wide), category from 522.44 over
    // 119.88, style from 642.32 over 93.24, settings from 735.56 with 218.44 for text and 226.44
    // for its head. Without a style column the style width is 0 and settings starts where style
    // would. Widths are clamped at 0 for narrow browsers.
    Columns (int width, bool withStyle)
    {
        const auto cw = static_cast<float> (width - 334);
        const auto n = withStyle ? 0.34f : 0.4f;
        const auto c = withStyle ? 0.18f : 0.2f;
        const auto t = withStyle ? 0.14f : 0.0f;
        const auto u = withStyle ? 0.34f : 0.4f;
        nameX = 300.0f;
        nameWidth = std::max (0.0f, n * cw - 4.0f);
        categoryX = 296.0f + n * cw;
        categoryWidth = std::max (0.0f, c * cw);
        styleX = 296.0f + (n + c) * cw;
        styleWidth = std::max (0.0f, t * cw);
        summaryX = 296.0f + (n + c + t) * cw;
        summaryWidth = std::max (0.0f, u * cw - 8.0f);
        summaryHeadWidth = std::max (0.0f, u * cw);
    }
};

// The colour is set on the context before drawTextRuns is called. Ellipsis stays on unless a
// caller passes false, as the title and the star do.
void drawText (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
               const juce::Font& font, juce::Colour colour, juce::Justification justification,
               bool ellipsis = true)
{
    // Through runs, so that characters Barlow lacks (in user preset names, say) come from the symbol face.
    g.setColour (colour);
    drawTextRuns (g, text, font, area, justification, ellipsis);
}

// Plain means Shift, Ctrl and Alt are all up; Command is not checked on its own here.
bool isPlain (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    return !mods.isShiftDown() && !mods.isCtrlDown() && !mods.isAltDown();
}

// UTF-8 text, turned into a String with fromUTF8 where the keep-open key's tooltip is set.
const char* const keepOpenTip =
    "KEEP OPEN \xc2\xb7 On: a click loads the preset and the list stays open, the arrow "
    "keys load as you go. Off: a click loads it and closes the list.";
} // namespace

// Wires each key to its action before adding it, and shows the keep-open key only when the owner
// can store that setting. It takes the current preset's key before refresh, so the first layout
// can scroll to that row.
PresetBrowser::PresetBrowser (Callbacks callbacksToUse) : callbacks (std::move (callbacksToUse))
{
    const juce::String placeholder ("Search presets, tags, descriptions...");
    styleTextField (searchField, placeholder, true);
    searchField.setBrandFont (makeBrandFont (1, 17.0f, 0.02f));
    searchField.setTextToShowWhenEmpty (placeholder,
                                        palette::cardTextSoft.withAlpha (static_cast<juce::uint8> (0xbf)));
    searchField.addListener (this);
    addAndMakeVisible (searchField);

    loadKey.primary = true;
    // Off when the owner gives no getKeepOpen, the same rule keepOpen() applies.
    keepOpenKey.selected = callbacks.getKeepOpen && callbacks.getKeepOpen();

    factoryKey.onClick = [this] { clickFactoryKey(); };
    userKey.onClick = [this] { clickUserKey(); };
    deleteKey.onClick = [this]
    {
        if (const auto* row = selectedItem(); row != nullptr && row->isUser)
            confirmDelete (*row);
    };
    saveAsKey.onClick = [this]
    {
        if (callbacks.saveAs)
            callbacks.saveAs();
    };
    loadKey.onClick = [this]
    {
        // Load first and close last: closing may delete the browser.
        loadSelected();
        closeBrowser();
    };
    keepOpenKey.onClick = [this] { toggleKeepOpen(); };

    keepOpenKey.setTooltip (juce::String::fromUTF8 (keepOpenTip));
    factoryKey.setTooltip ("FACTORY" + middleDot + "Show the factory presets.");
    userKey.setTooltip ("USER" + middleDot + "Show your own presets.");
    deleteKey.setTooltip ("DELETE" + middleDot + "Move the selected user preset to the recycle bin.");
    saveAsKey.setTooltip ("SAVE AS" + middleDot + "Save the current settings as a new user preset.");
    loadKey.setTooltip ("LOAD" + middleDot + "Load the selected preset and close the list.");

    for (auto* key : {&factoryKey, &userKey, &deleteKey, &saveAsKey, &loadKey})
        addAndMakeVisible (key);
    addChildComponent (keepOpenKey);
    // A std::function converts to true only when it holds a target, so without setKeepOpen the key
    // stays hidden and paintFooter keeps its full text width.
    keepOpenKey.setVisible (static_cast<bool> (callbacks.setKeepOpen));

    // Lets the browser itself take the keyboard as it opens; keyPressed then moves typing into the
    // search field.
    setWantsKeyboardFocus (true);
    if (callbacks.currentName)
        selectedKey = callbacks.currentName();
    refresh();
}

PresetBrowser::~PresetBrowser()
{
    searchField.removeListener (this);
    // A dialog left open goes with the browser, unanswered.
    dismissAlertsOf (*this);
}

// ---- Keys -------------------------------------------------------------------------------------

void PresetBrowser::applyFilter()
{
    // Brings the filter keys in line with showFactory and showUser, and the action keys in line
    // with the selection: Delete is enabled only for a user preset, Load for any selected row.
    factoryKey.selected = showFactory;
    userKey.selected = showUser;
    const auto* row = selectedItem();
    deleteKey.setEnabled (row != nullptr && row->isUser);
    loadKey.setEnabled (row != nullptr);
    factoryKey.repaint();
    userKey.repaint();
    repaint();
}

bool PresetBrowser::keepOpen() const
{
    return callbacks.getKeepOpen && callbacks.getKeepOpen();
}

void PresetBrowser::closeBrowser()
{
    // The owner may delete this browser inside the call: nothing is touched after it.
    if (callbacks.close)
        callbacks.close();
}

void PresetBrowser::toggleKeepOpen()
{
    if (callbacks.setKeepOpen)
        callbacks.setKeepOpen (!keepOpen());
    // Read back from the owner instead of flipped locally, so the key shows what was stored; with
    // no getKeepOpen it stays off.
    keepOpenKey.selected = keepOpen();
    keepOpenKey.repaint();
}

// ---- Geometry ---------------------------------------------------------------------------------

juce::Rectangle<int> PresetBrowser::sectionColumnBounds() const
{
    // From the list's top to the bottom of the list area, above the footer.
    return {sectionX, listTop, sectionWidth, std::max (0, getHeight() - 180)};
}

// Cells need count * pitch - 2 pixels, as the last cell has no gap below it. Example at a height
// of 600 (room 420): 12 sections need 370 and keep 31. 15 need 463, so the pitch becomes 422 / 15
// = 28. 20 would give 21, clamped to 24, and then need 478, leaving 58 px for maxSectionScroll.
int PresetBrowser::sectionPitch() const
{
    const auto count = categoryList.size();
    const auto room = sectionColumnBounds().getHeight();
    if (count <= 0 || count * sectionPitchNominal - 2 <= room)
        return sectionPitchNominal;
    return juce::jlimit (sectionPitchSmallest, sectionPitchNominal, (room + 2) / count);
}

int PresetBrowser::maxSectionScroll() const
{
    const auto needed = categoryList.size() * sectionPitch() - 2;
    return std::max (0, needed - sectionColumnBounds().getHeight());
}

// Cell i moves up by sectionScroll, and its height of pitch - 2 leaves a 2 px gap. Cells outside
// the column are still computed; paintSections clips them and mouseDown ignores points outside the
// column.
juce::Rectangle<int> PresetBrowser::categoryBounds (int index) const
{
    const auto pitch = sectionPitch();
    return {sectionX, listTop + pitch * index - sectionScroll, sectionWidth, pitch - 2};
}

// Slot counts from the first shown row, not from the start of the list: item index = scrollOffset
// + slot.
juce::Rectangle<int> PresetBrowser::rowBounds (int slot) const
{
    return {listX, rowsTop + rowPitch * slot, getWidth() - 300, rowHeight};
}

// Returns the item index under the point, or -1 for the gaps, the space outside the rows, slots
// past the end of the list and slots beyond what fits. Example: y = 185 with scrollOffset 5 lies
// in slot 1 (180 to 218), giving index 6.
int PresetBrowser::rowAt (juce::Point<int> point) const
{
    const auto rowCount = static_cast<int> (visibleItems().size());
    const auto fit = visibleRowCount();
    for (int slot = 0; slot < fit && scrollOffset + slot < rowCount; ++slot)
        if (point.x >= listX && point.x < listX + getWidth() - 300 && point.y >= rowsTop + rowPitch * slot &&
            point.y < rowsTop + rowHeight + rowPitch * slot)
            return scrollOffset + slot;
    return -1;
}

void PresetBrowser::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();
    // The top keys go right to left from the right edge, each ending 8 px before the previous one.
    // The search field then takes what is left, from x = 28 to 16 px before the factory key.
    userKey.setBounds (w - 120, 58, 92, 34);
    factoryKey.setBounds (userKey.getX() - 100, 58, 92, 34);
    searchField.setBounds (28, 58, factoryKey.getX() - 44, 34);

    const auto y = h - 50;
    // The footer keys are placed the same way, each ending 10 px before its neighbour, so
    // paintFooter can measure its text room from keepOpenKey's x.
    loadKey.setBounds (w - 138, y, 110, 36);
    saveAsKey.setBounds (loadKey.getX() - 134, y, 124, 36);
    deleteKey.setBounds (saveAsKey.getX() - 110, y, 100, 36);
    keepOpenKey.setBounds (deleteKey.getX() - 134, y, 124, 36);

    const auto rows = visibleItems();
    const auto rowCount = static_cast<int> (rows.size());
    // Scrolls to the selected row once, on the first layout with a height, using the offset
    // offsetShowingThird gives; later resizes leave the user's scroll alone.
    if (!scrolledToSelection && h > 0)
    {
        scrolledToSelection = true;
        for (int i = 0; i < rowCount; ++i)
            if (rowKey (rows[static_cast<size_t> (i)]) == selectedKey)
            {
                scrollOffset = offsetShowingThird (i, rowCount, visibleRowCount());
                break;
            }
    }
    // Clamped on every resize because the number of rows and sections that fit changes with the
    // height.
    scrollOffset = clampScrollOffset (scrollOffset, rowCount, visibleRowCount());
    sectionScroll = juce::jlimit (0, maxSectionScroll(), sectionScroll);
}

// ---- Painting ---------------------------------------------------------------------------------

void PresetBrowser::paint (juce::Graphics& g)
{
    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());

    // Panel.
    const juce::Rectangle<float> panel (18.0f, 98.0f, w - 36.0f, h - 168.0f);
    // The panel is filled twice: first with a translucent field colour, then with an ink gradient
    // fading out over its top 120 px (y 98 to 218).
    g.setColour (withAlpha (palette::cardField, 0.76f));
    g.fillRoundedRectangle (panel, 8.0f);
    g.setGradientFill (
        juce::ColourGradient (inkWithAlpha (0.04f), 0.0f, 98.0f, inkWithAlpha (0.0f), 0.0f, 218.0f, false));
    g.fillRoundedRectangle (panel, 8.0f);
    g.setColour (inkWithAlpha (0.08f));
    // The half-pixel coordinates make the 1 px stroke cover exactly the panel's outermost pixels.
    g.drawRoundedRectangle ({18.5f, 98.5f, w - 37.0f, h - 169.0f}, 8.0f, 1.0f);
    g.setColour (inkWithAlpha (0.1f));
    g.fillRect (juce::Rectangle<float> (26.0f, 98.5f, w - 52.0f, 1.0f));

    drawText (g, "PRESETS", {28.0f, 22.0f, 300.0f, 22.0f}, makeBrandFont (2, 16.0f, 0.3f),
              palette::cardTextSoft, juce::Justification::centredLeft, false);

    // Search field frame and magnifier.
    const auto field = searchField.getBounds().toFloat();
    drawInsetField (g, field);
    // The magnifier is a 12 px circle centred 17 px inside the field and 1 px above its middle,
    // with the handle running diagonally down-right from its rim.
    const auto cx = field.getX() + 17.0f;
    const auto cy = field.getY() + field.getHeight() / 2.0f - 1.0f;
    g.setColour (palette::cardTextMuted);
    g.drawEllipse (cx - 6.0f, cy - 6.0f, 12.0f, 12.0f, 1.6f);
    g.drawLine (cx + 4.3f, cy + 4.3f, cx + 8.5f, cy + 8.5f, 1.8f);

    paintSections (g);

    g.setColour (inkWithAlpha (0.08f));
    // Divider between the section column (ending at 238) and the rows (starting at 262);
    // mouseWheelMove splits on the same x = 250.
    g.fillRect (juce::Rectangle<float> (250.0f, 108.0f, 1.0f, h - 180.0f));

    // Column heads.
    const auto withStyle = callbacks.styleLabel.isNotEmpty();
    // Heads and rows build Columns from the same width and style flag, so they line up. The style
    // column exists only when the owner gives it a label.
    const Columns columns (getWidth(), withStyle);
    const auto headFont = makeBrandFont (2, 14.0f, 0.2f);
    const auto headColour = withAlpha (palette::cardTextSoft, 0.85f);
    const auto head = [&] (const juce::String& text, float x, float width) {
        drawText (g, text, {x, 108.0f, width, 26.0f}, headFont, headColour, juce::Justification::centredLeft);
    };
    head ("NAME", columns.nameX, columns.nameWidth);
    head ("CATEGORY", columns.categoryX, columns.categoryWidth);
    if (withStyle)
        head (callbacks.styleLabel, columns.styleX, columns.styleWidth);
    head ("SETTINGS", columns.summaryX, columns.summaryHeadWidth);
    g.setColour (inkWithAlpha (0.08f));
    // Rule under the heads at y = 136, four pixels above the first row.
    g.fillRect (juce::Rectangle<float> (262.0f, 136.0f, w - 300.0f, 1.0f));

    const auto rows = visibleItems();
    paintRows (g, rows);

    const auto rowCount = static_cast<int> (rows.size());
    const auto fit = visibleRowCount();
    if (rows.empty())
    {
        drawText (g, emptySectionText (selectedCategory), {262.0f, 140.0f, w - 300.0f, 80.0f},
                  makeBrandFont (1, 17.0f, 0.0f), palette::cardTextSoft, juce::Justification::centred);
    }
    else if (rowCount > fit)
    {
        // A scrollbar appears only when the rows overflow. The track is the fitted rows' height,
        // 40 * fit, and the thumb is track * fit / rowCount, at least 24. Example: fit 10 and 40
        // rows give a 400 px track and a 100 px thumb. At the largest offset, 30, the thumb's y =
        // 140 + 300 = 440, so it ends at the track's end, 540.
        const auto f = static_cast<float> (fit);
        const auto thumb = std::max (24.0f, f * (40.0f * f) / static_cast<float> (rowCount));
        const auto y = 140.0f + (40.0f * f - thumb) * static_cast<float> (scrollOffset) /
                                    static_cast<float> (std::max (1, rowCount - fit));
        g.setColour (inkWithAlpha (0.18f));
        g.fillRoundedRectangle ({w - 32.0f, y, 3.0f, thumb}, 1.5f);
    }

    paintFooter (g);
}

void PresetBrowser::paintSections (juce::Graphics& g)
{
    // Saving the state ends the clip below with this method, so the rest of paint draws unclipped.
    const juce::Graphics::ScopedSaveState saved (g);
    // The column never draws into the footer, also when its sections do not fit.
    g.reduceClipRegion (sectionColumnBounds());
    const auto nameFont = makeBrandFont (1, 18.0f, 0.03f);
    const auto countFont = makeBrandFont (1, 16.0f, 0.0f);
    for (int i = 0; i < categoryList.size(); ++i)
    {
        const auto cell = categoryBounds (i).toFloat();
        // Sections are compared by name, so a selected category stays selected across changes to
        // the list as long as its name remains.
        const auto selected = categoryList[i] == selectedCategory;
        if (selected || i == hoverCategory)
        {
            g.setColour (inkWithAlpha (selected ? 0.14f : 0.08f));
            g.fillRoundedRectangle (cell, 6.0f);
        }
        // Name and count share the cell, both over 198 px: the name is left-aligned from x = 40
        // and the count right-aligned to end at x = 226.
        drawText (g, categoryList[i], {40.0f, cell.getY(), 198.0f, cell.getHeight()}, nameFont,
                  selected ? palette::cardText : withAlpha (palette::cardText, 0.92f),
                  juce::Justification::centredLeft);
        drawText (g, juce::String (countFor (categoryList[i])),
                  {28.0f, cell.getY(), 198.0f, cell.getHeight()}, countFont,
                  withAlpha (palette::cardTextSoft, 0.8f), juce::Justification::centredRight);
    }
}

void PresetBrowser::paintRows (juce::Graphics& g, const std::vector<Item>& rows)
{
    const auto w = static_cast<float> (getWidth());
    const auto withStyle = callbacks.styleLabel.isNotEmpty();
    const Columns columns (getWidth(), withStyle);
    const auto fit = visibleRowCount();
    const auto rowCount = static_cast<int> (rows.size());
    const auto accent = getGlassAccent();
    const auto nameFont = makeBrandFont (1, 19.0f, 0.02f);
    const auto smallFont = makeBrandFont (1, 17.0f, 0.03f);
    const auto chipFont = makeBrandFont (2, 12.5f, 0.12f);
    // Barlow has no stars: they come from the symbol face.
    const auto starFont = makeSymbolFont (19.0f);

    // The same slot loop as rowAt, so each drawn row is exactly where clicks find it.
    for (int slot = 0; slot < fit && scrollOffset + slot < rowCount; ++slot)
    {
        const auto& row = rows[static_cast<size_t> (scrollOffset + slot)];
        const auto bounds = rowBounds (slot).toFloat();
        const auto y = bounds.getY();
        const auto key = rowKey (row);

        // The selection is matched by key, and its highlight wins over hover. Its outline is inset
        // half a pixel so the stroke sits on whole pixels inside the fill.
        if (key == selectedKey)
        {
            g.setColour (withAlpha (accent, 0.3f));
            g.fillRoundedRectangle (bounds, 6.0f);
            g.setColour (withAlpha (accent, 0.85f));
            g.drawRoundedRectangle ({262.5f, y + 0.5f, w - 301.0f, 37.0f}, 6.0f, 1.0f);
        }
        else if (slot == hoverRow)
        {
            g.setColour (inkWithAlpha (0.09f));
            g.fillRoundedRectangle (bounds, 6.0f);
        }

        const auto favourite = favourites.contains (key);
        // One of two star characters from the symbol font, in palette::favourite for favourites.
        // Its cell has the same width as the star zone mouseDown tests.
        drawText (g, juce::String::charToString (favourite ? 0x2605 : 0x2606),
                  {262.0f, y, std::min (34.0f, w - 300.0f), 38.0f}, starFont,
                  favourite ? palette::favourite : withAlpha (palette::cardTextMuted, 0.8f),
                  juce::Justification::centred, false);

        // Hidden rows keep their place but draw their name at half opacity.
        drawText (g, row.name, {columns.nameX, y, columns.nameWidth, 38.0f}, nameFont,
                  row.hidden ? palette::cardText.withAlpha (static_cast<juce::uint8> (0x80))
                             : palette::cardText,
                  juce::Justification::centredLeft);
        drawText (g, row.category, {columns.categoryX, y, columns.categoryWidth, 38.0f}, smallFont,
                  palette::cardHeading, juce::Justification::centredLeft);

        if (withStyle && row.style.isNotEmpty())
        {
            // The owner may colour chips per row; otherwise the chip takes defaultChipLook. The
            // chip fits its text plus 14 px of padding, is capped at the style column's width less
            // 4 px, and never goes negative.
            const auto look = callbacks.chipLook ? callbacks.chipLook (row) : defaultChipLook();
            const auto chipWidth = std::max (
                0.0f, std::min (columns.styleWidth - 4.0f, chipFont.getStringWidthFloat (row.style) + 14.0f));
            const juce::Rectangle<float> chip (columns.styleX, y + 9.0f, chipWidth, 20.0f);
            g.setColour (look.fill);
            g.fillRoundedRectangle (chip, 4.0f);
            drawText (g, row.style, chip, chipFont, look.text, juce::Justification::centred);
        }

        drawText (g, row.summary, {columns.summaryX, y, columns.summaryWidth, 38.0f}, smallFont,
                  palette::cardHeading.withAlpha (static_cast<juce::uint8> (0xe6)),
                  juce::Justification::centredLeft);
    }
}

void PresetBrowser::paintFooter (juce::Graphics& g)
{
    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());
    g.setColour (palette::ink.withAlpha (static_cast<juce::uint8> (0x14)));
    g.fillRect (juce::Rectangle<float> (28.0f, h - 68.0f, w - 56.0f, 1.0f));

    // The footer text stops 44 px before the keep-open key when that key is shown and nearer than
    // 520 px. For a 900 px wide browser the key sits at 384, so the text gets 340.
    auto footerWidth = 520.0f;
    if (keepOpenKey.isVisible())
        footerWidth = std::min (520.0f, static_cast<float> (keepOpenKey.getX() - 44));
    footerWidth = std::max (0.0f, footerWidth);

    const auto* row = selectedItem();
    // With a description or tags, the footer shows two lines about the selection; otherwise it
    // shows the line countsLine builds from allItems.
    if (row != nullptr && (row->description.isNotEmpty() || !row->tags.isEmpty()))
    {
        // A preset with tags but no description shows its name on the first line.
        drawText (g, row->description.isNotEmpty() ? row->description : row->name,
                  {28.0f, h - 66.0f, footerWidth, 34.0f}, makeBrandFont (1, 16.0f, 0.03f),
                  palette::cardText.withAlpha (static_cast<juce::uint8> (0xd9)),
                  juce::Justification::bottomLeft);
        drawText (g, tagLine (row->tags), {28.0f, h - 34.0f, footerWidth, 34.0f},
                  makeBrandFont (1, 14.0f, 0.04f), palette::cardTextSoft, juce::Justification::topLeft);
    }
    else
    {
        drawText (g, countsLine (allItems), {28.0f, h - 68.0f, footerWidth, 68.0f},
                  makeBrandFont (1, 16.0f, 0.03f), palette::cardTextSoft, juce::Justification::centredLeft);
    }
}

// ---- Mouse ------------------------------------------------------------------------------------

void PresetBrowser::mouseDown (const juce::MouseEvent& event)
{
    // Clicks are handled in this order. A section click selects that category and returns before
    // any row hit testing. A right-click on a row selects it and opens its menu, even over the
    // star. A left click on the star toggles the favourite without selecting. Any other click
    // selects, loads, and closes unless keep-open is on.
    const auto point = event.getPosition();
    if (sectionColumnBounds().contains (point))
        for (int i = 0; i < categoryList.size(); ++i)
            if (categoryBounds (i).contains (point))
            {
                selectedCategory = categoryList[i];
                // The row list changes with the category, so it starts from the top.
                scrollOffset = 0;
                repaint();
                return;
            }

    const auto index = rowAt (point);
    if (index < 0)
        return;
    // A copy, since auto drops the reference, so row stays valid for the rest of this method.
    const auto row = visibleItems()[static_cast<size_t> (index)];

    if (event.mods.isRightButtonDown())
    {
        select (row);
        showRowMenu (rowMenu (row));
        return;
    }

    const auto slot = index - scrollOffset;
    const auto starZone = rowBounds (slot).withWidth (std::min (starWidth, getWidth() - 300));
    if (starZone.contains (point))
    {
        toggleFavourite (row);
        return;
    }

    select (row);
    loadSelected();
    // Closing comes last, as the owner may delete the browser in it.
    if (!keepOpen())
        closeBrowser();
}

// The first click of a double-click has already gone through mouseDown: it selected and loaded the
// row, and closed the browser when keep-open is off. So something is left to do only with
// keep-open on, and then the double-click closes the browser.
void PresetBrowser::mouseDoubleClick (const juce::MouseEvent& event)
{
    const auto point = event.getPosition();
    const auto index = rowAt (point);
    if (index < 0 || event.mods.isRightButtonDown())
        return;
    const auto starZone = rowBounds (index - scrollOffset).withWidth (std::min (starWidth, getWidth() - 300));
    if (starZone.contains (point))
        return;
    if (keepOpen())
        closeBrowser();
}

void PresetBrowser::mouseMove (const juce::MouseEvent& event)
{
    const auto point = event.getPosition();
    auto section = -1;
    if (sectionColumnBounds().contains (point))
        for (int i = 0; i < categoryList.size(); ++i)
            if (categoryBounds (i).contains (point))
            {
                section = i;
                break;
            }
    const auto index = rowAt (point);
    // hoverRow is stored as a slot, not an item index, to match the slot loop in paintRows.
    // Repainting happens only when either hover changes.
    const auto row = index >= 0 ? index - scrollOffset : -1;
    if (section != hoverCategory || row != hoverRow)
    {
        hoverCategory = section;
        hoverRow = row;
        repaint();
    }
}

void PresetBrowser::mouseExit (const juce::MouseEvent&)
{
    hoverCategory = -1;
    hoverRow = -1;
    repaint();
}

void PresetBrowser::mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel)
{
    // Only the sign of deltaY is used: each wheel event moves by one row or one section cell,
    // whatever its size. Over the left 250 px, with sections that overflow, the sections scroll;
    // otherwise the rows scroll, even over sections that fit.
    const auto down = wheel.deltaY < 0.0f;
    if (maxSectionScroll() > 0 && event.x < 250)
    {
        // Sections that do not fit scroll by one cell.
        sectionScroll =
            juce::jlimit (0, maxSectionScroll(), sectionScroll + (down ? 1 : -1) * sectionPitch());
        repaint();
        return;
    }
    scrollOffset = clampScrollOffset (scrollOffset + (down ? 1 : -1),
                                      static_cast<int> (visibleItems().size()), visibleRowCount());
    repaint();
}

juce::String PresetBrowser::getTooltip()
{
    // hoverRow is a slot, so the index adds scrollOffset and is checked again, because the list
    // may have shrunk since the mouse last moved.
    if (hoverRow < 0)
        return {};
    const auto rows = visibleItems();
    const auto index = scrollOffset + hoverRow;
    if (index >= static_cast<int> (rows.size()))
        return {};
    return rows[static_cast<size_t> (index)].description;
}

// ---- Keyboard and search field ---------------------------------------------------------------

bool PresetBrowser::keyPressed (const juce::KeyPress& key)
{
    // Escape closes the browser only when the owner gives a close callback; otherwise the key
    // falls through and the method returns false.
    if (key.getKeyCode() == juce::KeyPress::escapeKey && isPlain (key) && callbacks.close)
    {
        closeBrowser();
        return true;
    }

    // Typing while the browser itself holds the keyboard (as it opens) goes on in the search field.
    const auto typed = key.getTextCharacter();
    // The typed >= ' ' test leaves out control characters and keys with no text, such as the
    // arrows, so those keep their meaning below.
    if (typed >= ' ' && !key.getModifiers().isCommandDown() && !key.getModifiers().isAltDown() &&
        searchField.isShowing())
    {
        searchField.grabKeyboardFocus();
        searchField.moveCaretToEnd();
        searchField.insertTextAtCaret (juce::String::charToString (typed));
        return true;
    }

    const auto rows = visibleItems();
    if (rows.empty())
        return false;
    const auto rowCount = static_cast<int> (rows.size());

    const auto up = key.getKeyCode() == juce::KeyPress::upKey;
    if ((up || key.getKeyCode() == juce::KeyPress::downKey) && isPlain (key))
    {
        // current stays -1 when the selected preset is not among the filtered rows, and
        // arrowTarget receives that -1 as well.
        auto current = -1;
        for (int i = 0; i < rowCount; ++i)
            if (rowKey (rows[static_cast<size_t> (i)]) == selectedKey)
            {
                current = i;
                break;
            }
        const auto target = arrowTarget (current, rowCount, up);
        select (rows[static_cast<size_t> (target)]);
        // With keep-open on, the arrows load as they go. The offset is then adjusted so the target
        // stays in view.
        if (keepOpen())
            loadSelected();
        scrollOffset = offsetKeepingInView (scrollOffset, target, visibleRowCount());
        repaint();
        return true;
    }

    // Return loads and closes whatever the keep-open setting, as the Load key does.
    if (key.getKeyCode() == juce::KeyPress::returnKey && isPlain (key))
    {
        loadSelected();
        closeBrowser();
        return true;
    }
    return false;
}

void PresetBrowser::textEditorTextChanged (juce::TextEditor&)
{
    // The search changes which rows are shown, so the list goes back to the top; paint re-reads
    // visibleItems on the repaint.
    scrollOffset = 0;
    repaint();
}

void PresetBrowser::textEditorEscapeKeyPressed (juce::TextEditor&)
{
    closeBrowser();
}

// ---- Row menu and dialogs --------------------------------------------------------------------

juce::PopupMenu PresetBrowser::rowMenu (const Item& item)
{
    // Every action holds a weak reference: the menu can outlive the browser.
    juce::Component::SafePointer<PresetBrowser> safe (this);
    // Wraps an action so that it captures only the safe pointer and a copy of the action, and does
    // nothing once the browser is gone.
    const auto whileAlive = [safe] (std::function<void (PresetBrowser&)> action)
    {
        return [safe, action]
        {
            if (auto* browser = safe.getComponent())
                action (*browser);
        };
    };

    juce::PopupMenu menu;
    menu.addSectionHeader (item.name);
    // Each lambda captures item by value, so the item stays valid however long the menu lives.
    menu.addItem ("Load", whileAlive (
                              [item] (PresetBrowser& b)
                              {
                                  if (b.callbacks.load)
                                      b.callbacks.load (item);
                                  b.repaint();
                              }));
    // The label is chosen when the menu is built, from the favourites at that moment; the action
    // toggles whatever state holds when it runs.
    menu.addItem (favourites.contains (rowKey (item)) ? "Remove from favourites" : "Add to favourites",
                  whileAlive ([item] (PresetBrowser& b) { b.toggleFavourite (item); }));

    // User presets get edit, rename, delete and show-in-folder rows, with edit and show only when
    // their callbacks exist. Factory presets outside Init get Hide or Unhide, and only when the
    // owner can store it.
    if (item.isUser)
    {
        menu.addSeparator();
        if (callbacks.editMeta)
            menu.addItem ("Edit category / tags...", whileAlive (
                                                         [item] (PresetBrowser& b)
                                                         {
                                                             if (b.callbacks.editMeta)
                                                                 b.callbacks.editMeta (item);
                                                         }));
        menu.addItem ("Rename...", whileAlive ([item] (PresetBrowser& b) { b.promptRename (item); }));
        menu.addItem ("Delete...", whileAlive ([item] (PresetBrowser& b) { b.confirmDelete (item); }));
        if (callbacks.showInFolder)
            menu.addItem ("Show in folder", whileAlive (
                                                [item] (PresetBrowser& b)
                                                {
                                                    if (b.callbacks.showInFolder)
                                                        b.callbacks.showInFolder (item);
                                                }));
    }
    else if (callbacks.setHidden && item.category != "Init")
    {
        menu.addSeparator();
        menu.addItem (item.hidden ? "Unhide" : "Hide", whileAlive (
                                                           [item] (PresetBrowser& b)
                                                           {
                                                               if (b.callbacks.setHidden)
                                                                   b.callbacks.setHidden (item, !item.hidden);
                                                               // refresh runs after the callback, so the row's new
                                                               // hidden state is read back.
                                                               b.refresh();
                                                           }));
    }
    menu.setLookAndFeel (&getLookAndFeel());
    return menu;
}

void PresetBrowser::showRowMenu (juce::PopupMenu menu)
{
    // At the mouse, at the scale of what the browser's overlay covers (as the window's other menus);
    // the menu closes with the browser.
    const auto mouse = juce::Desktop::getMousePosition();
    showMenuOf (*this, std::move (menu),
                juce::PopupMenu::Options()
                    .withTargetComponent (&overlayScaleReference (*this))
                    .withTargetScreenArea ({mouse.x, mouse.y, 0, 0}));
}

void PresetBrowser::showDialog (juce::AlertWindow* window, std::function<void (int)> onResult)
{
    // Takes ownership of window, which callers create with new. Setting the look here means
    // showAlertOf's own look check finds it already matching.
    if (&window->getLookAndFeel() != &getLookAndFeel())
        window->setLookAndFeel (&getLookAndFeel());
    // The browser's own: it closes with the browser, and with the editor's menus and dialogs when
    // the window is hidden. Answered, it gives the keyboard back to the browser still open (Escape
    // closes it, typing filters), unless the answer opened another dialog.
    juce::Component::SafePointer<PresetBrowser> safe (this);
    showAlertOf (*this, std::unique_ptr<juce::AlertWindow> (window),
                 [safe, onResult = std::move (onResult)] (int result)
                 {
                     // The caller's answer runs first, so a dialog it opens counts among the modal
                     // components checked below.
                     if (onResult != nullptr)
                         onResult (result);
                     auto* browser = safe.getComponent();
                     if (browser != nullptr && browser->isShowing() && !browser->hasKeyboardFocus (true) &&
                         juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0)
                         browser->grabKeyboardFocus();
                 });
}

void PresetBrowser::confirmDelete (const Item& item)
{
    // The window's associated component is the overlay's scale reference, so the window takes that
    // component's scale. Delete answers 1; Cancel or Escape answers 0.
    auto* window = new juce::AlertWindow ("Delete preset", "Move \"" + item.name + "\" to the recycle bin?",
                                          juce::MessageBoxIconType::NoIcon, &overlayScaleReference (*this));
    window->addButton ("Delete", 1);
    window->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    juce::Component::SafePointer<PresetBrowser> safe (this);
    showDialog (window,
                [safe, item] (int result)
                {
                    auto* browser = safe.getComponent();
                    // Only Delete (1) removes the preset, and only while the browser exists;
                    // refresh re-reads the lists afterwards.
                    if (result != 1 || browser == nullptr)
                        return;
                    if (browser->callbacks.remove)
                        browser->callbacks.remove (item);
                    browser->refresh();
                });
}

void PresetBrowser::promptRename (const Item& item)
{
    auto* window = new juce::AlertWindow ("Rename preset", "New name:", juce::MessageBoxIconType::NoIcon,
                                          &overlayScaleReference (*this));
    // The field is named "name" so the answer can read it back, and it starts with the current
    // name.
    window->addTextEditor ("name", item.name, {});
    window->addButton ("Rename", 1, juce::KeyPress (juce::KeyPress::returnKey));
    window->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    juce::Component::SafePointer<PresetBrowser> safe (this);
    // The window still exists while its answer is handled; it deletes itself afterwards.
    juce::Component::SafePointer<juce::AlertWindow> safeWindow (window);
    showDialog (window,
                [safe, safeWindow, item] (int result)
                {
                    auto* browser = safe.getComponent();
                    auto* w = safeWindow.getComponent();
                    if (result != 1 || browser == nullptr || w == nullptr)
                        return;
                    // The name is trimmed; a blank name, the unchanged name or a missing rename
                    // callback changes nothing.
                    const auto name = w->getTextEditorContents ("name").trim();
                    if (name.isEmpty() || name == item.name || !browser->callbacks.rename)
                        return;
                    const auto renamed = browser->callbacks.rename (item, name);
                    // A non-empty result is taken as the preset's new name. If the renamed preset
                    // was selected, the selection key becomes "U:" plus that name, so the
                    // selection follows it after refresh.
                    if (renamed.isNotEmpty() && rowKey (item) == browser->selectedKey)
                        browser->selectedKey = "U:" + renamed;
                    browser->refresh();
                });
}
} // namespace vesk
