/*
 * Draws and drives the welcome card: a fixed 1100 x 470 layout of preset tiles in rows of three, a
 * tick box and two buttons. The selected index is the one piece of state that the mouse, the keys
 * and paint share. Hovering over or clicking a tile moves it, and Return, a double click or START
 * pass that tile's preset name to loadPreset and then call close. Each callback is checked before
 * it is called, so an empty Callbacks leaves the card inert.
 */
#include "editor/QuickStartPanel.h"

#include "kit/BrandFonts.h"
#include "kit/Palette.h"
#include "kit/TextRuns.h"

#include <cmath>

namespace skarvel::ui
{
namespace
{
// Left-aligned and vertically centred in a box as wide as the text (+ 4).
void drawLeft (juce::Graphics& g, const juce::String& text, float x, float y, float height,
               const juce::Font& font, juce::Colour colour)
{
    // The box is made 4 wider than the measured text, so it is never narrower than the run; height
    // only sets the vertical centre.
    g.setColour (colour);
    vesk::drawTextRuns (g, text, font, {x, y, vesk::textRunsWidth (text, font) + 4.0f, height},
                        juce::Justification::centredLeft, false);
}

void drawFitted (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area,
                 const juce::Font& font, juce::Colour colour)
{
    g.setColour (colour);
    vesk::drawFittedTextRuns (g, text, font, area.toFloat(), juce::Justification::centredLeft, 0.9f);
}

// Plain means no Shift, Ctrl or Alt. keyPressed returns false for keys held with any of these, so
// they pass on from the card.
bool isPlain (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    return !mods.isShiftDown() && !mods.isCtrlDown() && !mods.isAltDown();
}
} // namespace

void QuickStartPanel::Check::drawTickBox (juce::Graphics& g, juce::Component& component, float x, float y,
                                          float w, float h, bool ticked, bool, bool, bool)
{
    // Inset one pixel on each side; the max keeps a box smaller than 2 px from getting a negative
    // size.
    const juce::Rectangle<float> box (x + 1.0f, y + 1.0f, std::max (w - 2.0f, 0.0f),
                                      std::max (h - 2.0f, 0.0f));
    if (!ticked)
    {
        // Unticked shows a faint fill that brightens while the mouse is over the box or its
        // children: 0.1 rounds to alpha 26 of 255 and 0.18 rounds to 46. A thin outline goes round
        // it.
        const auto alpha = component.isMouseOver (true) ? 0.18f : 0.1f;
        g.setColour (vesk::palette::ink.withAlpha (static_cast<juce::uint8> (std::lround (alpha * 255.0f))));
        g.fillRoundedRectangle (box, 3.0f);
        g.setColour (vesk::palette::ink.withAlpha (static_cast<juce::uint8> (0x59)));
        g.drawRoundedRectangle (box, 3.0f, 1.0f);
        return;
    }
    g.setColour (vesk::palette::accent);
    g.fillRoundedRectangle (box, 3.0f);
    juce::Path tick;
    // The tick is two strokes through points given as fractions of the box: from 24% across at
    // mid-height, down to 43% across and 27% above the bottom, then up to 20% from the right and
    // 27% below the top.
    tick.startNewSubPath (box.getX() + 0.24f * box.getWidth(), box.getY() + 0.5f * box.getHeight());
    tick.lineTo (box.getX() + 0.43f * box.getWidth(), box.getBottom() - 0.27f * box.getHeight());
    tick.lineTo (box.getRight() - 0.2f * box.getWidth(), box.getY() + 0.27f * box.getHeight());
    g.setColour (juce::Colours::white);
    g.strokePath (tick,
                  juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

// selected is clamped into the tile range: with five tiles, 9 becomes 4 and -2 becomes 0. With no
// tiles the range is 0 to 0, so it is 0.
QuickStartPanel::QuickStartPanel (std::vector<Tile> tilesToShow, int selectedTile, Callbacks callbacksToUse,
                                  std::unique_ptr<juce::Drawable> logoToUse)
    : tiles (std::move (tilesToShow)),
      selected (juce::jlimit (0, std::max (static_cast<int> (tiles.size()) - 1, 0), selectedTile)),
      callbacks (std::move (callbacksToUse)), logo (std::move (logoToUse))
{
    startButton.primary = true;
    showAtStartup.setLookAndFeel (&checkLook);
    showAtStartup.setColour (juce::ToggleButton::textColourId, vesk::palette::cardText);
    // Without a getter the box starts ticked; dontSendNotification sets this first state without
    // notifying listeners.
    showAtStartup.setToggleState (callbacks.getShowAtStartup ? callbacks.getShowAtStartup() : true,
                                  juce::dontSendNotification);

    showAtStartup.onClick = [this]
    {
        if (callbacks.setShowAtStartup)
            callbacks.setShowAtStartup (showAtStartup.getToggleState());
    };
    browseButton.onClick = [this]
    {
        if (callbacks.browseAll)
            callbacks.browseAll();
    };
    startButton.onClick = [this] { startSelected(); };

    // A click on the tick box leaves the keyboard focus with the panel, whose Return starts the
    // selected tile (the keys are glass keys, which never take it).
    showAtStartup.setWantsKeyboardFocus (false);
    showAtStartup.setMouseClickGrabsKeyboardFocus (false);
    addAndMakeVisible (showAtStartup);
    addAndMakeVisible (browseButton);
    addAndMakeVisible (startButton);
    // The panel itself takes focus so that keyPressed receives Return and the arrow keys.
    setWantsKeyboardFocus (true);
    setSize (panelWidth, panelHeight);
}

QuickStartPanel::~QuickStartPanel()
{
    // Members are destroyed in reverse order, so checkLook would go before showAtStartup; the
    // button is detached from it here, while both still exist.
    showAtStartup.setLookAndFeel (nullptr);
}

juce::Rectangle<int> QuickStartPanel::tileBounds (int index)
{
    // Three columns 352 apart and rows 146 apart, each tile 334 x 128, which leaves 18 px gaps.
    // Index 4 is column 1, row 1, at (382, 258).
    return {30 + 352 * (index % 3), 112 + 146 * (index / 3), 334, 128};
}

int QuickStartPanel::tileAt (juce::Point<int> point) const
{
    // Searches the tiles in index order; a point in a gap between tiles finds none.
    for (int i = 0; i < static_cast<int> (tiles.size()); ++i)
        if (tileBounds (i).contains (point))
            return i;
    return -1;
}

void QuickStartPanel::startSelected()
{
    // The bounds check fails only when there are no tiles; the load is then skipped, but close
    // still runs.
    if (selected >= 0 && selected < static_cast<int> (tiles.size()) && callbacks.loadPreset)
        callbacks.loadPreset (tiles[static_cast<size_t> (selected)].presetName);
    // The owner may delete the panel inside close: nothing is touched after it.
    if (callbacks.close)
        callbacks.close();
}

void QuickStartPanel::mouseMove (const juce::MouseEvent& event)
{
    const auto tile = tileAt (event.getPosition());
    // Hovering moves the selection but repaints only on a change; gaps and empty areas keep the
    // last tile selected.
    if (tile >= 0 && tile != selected)
    {
        selected = tile;
        repaint();
    }
}

void QuickStartPanel::mouseDown (const juce::MouseEvent& event)
{
    const auto tile = tileAt (event.getPosition());
    if (tile >= 0)
    {
        selected = tile;
        repaint();
    }
}

void QuickStartPanel::mouseDoubleClick (const juce::MouseEvent& event)
{
    // The first click of the pair already selected the tile under the mouse in mouseDown, so this
    // starts that tile.
    if (tileAt (event.getPosition()) >= 0)
        startSelected();
}

bool QuickStartPanel::keyPressed (const juce::KeyPress& key)
{
    const auto count = static_cast<int> (tiles.size());
    // Returning false hands the key on. With no tiles no key is handled, so the modulo below never
    // divides by zero.
    if (count == 0 || !isPlain (key))
        return false;

    const auto code = key.getKeyCode();
    if (code == juce::KeyPress::returnKey)
    {
        startSelected();
        return true;
    }
    if (code == juce::KeyPress::leftKey)
        selected = (selected + count - 1) % count;
    else if (code == juce::KeyPress::rightKey)
        selected = (selected + 1) % count;
    else if (code == juce::KeyPress::upKey || code == juce::KeyPress::downKey)
        selected = (selected + 3) % count;
    else
        return false;
    repaint();
    return true;
}

void QuickStartPanel::resized()
{
    showAtStartup.setBounds (26, 418, 200, 26);
    startButton.setBounds (960, 412, 110, 38);
    // BROWSE ALL sits 12 px left of START: 960 - 164 = 796, and 796 + 152 = 948.
    browseButton.setBounds (startButton.getX() - 164, 412, 152, 38);
}

void QuickStartPanel::paint (juce::Graphics& g)
{
    using namespace vesk;
    // A strip of the accent colour fading from alpha 0x29 at the top to transparent at y = 60.
    g.setGradientFill (juce::ColourGradient (
        vesk::palette::accent.withAlpha (static_cast<juce::uint8> (0x29)), 550.0f, 0.0f,
        vesk::palette::accent.withAlpha (static_cast<juce::uint8> (0)), 550.0f, 60.0f, false));
    g.fillRect (0, 0, panelWidth, 60);

    // The logo is drawn at the left and centred vertically in its box; without a logo, the brand
    // name is drawn as text instead.
    if (logo != nullptr)
        logo->drawWithin (g, {30.0f, 16.0f, 122.0f, 49.0f},
                          juce::RectanglePlacement::xLeft | juce::RectanglePlacement::yMid, 1.0f);
    else
        drawLeft (g, "TORVEL", 30.0f, 22.0f, 40.0f, makeBrandFont (2, 34.0f, 0.04f), palette::cardText);

    drawLeft (g, "QUICK START", 176.0f, 26.0f, 32.0f, makeBrandFont (1, 22.0f, 0.18f), palette::cardText);
    drawLeft (g, "Pick a starting point. Every tile is a factory preset you can tweak and save.", 30.0f,
              72.0f, 24.0f, makeBrandFont (5, 14.0f, 0.0f), palette::cardHeading);

    for (int i = 0; i < static_cast<int> (tiles.size()); ++i)
    {
        const auto& tile = tiles[static_cast<size_t> (i)];
        const auto r = tileBounds (i);
        const auto x = static_cast<float> (r.getX());
        const auto y = static_cast<float> (r.getY());
        const auto s = i == selected;

        // The selected tile gets its own fill, a thicker accent outline and the deeper accent
        // colour for its summary.
        g.setColour (s ? juce::Colour (0xffe6f4f4) : juce::Colour (0xd8ffffff));
        g.fillRoundedRectangle (r.toFloat(), 6.0f);
        g.setColour (s ? vesk::palette::accent : palette::ink.withAlpha (static_cast<juce::uint8> (0x1f)));
        // The outline rectangle is inset half a pixel from the tile on every side.
        g.drawRoundedRectangle ({x + 0.5f, y + 0.5f, 333.0f, 127.0f}, 6.0f, s ? 1.5f : 1.0f);

        drawLeft (g, tile.title, x + 22.0f, y + 18.0f, 30.0f, makeBrandFont (1, 21.0f, 0.1f),
                  palette::cardText);
        drawFitted (g, tile.description, {r.getX() + 22, r.getY() + 52, 294, 22},
                    makeBrandFont (5, 14.0f, 0.0f),
                    palette::cardText.withAlpha (static_cast<juce::uint8> (0xd9)));
        drawFitted (g, tile.summary, {r.getX() + 22, r.getY() + 86, 294, 20}, makeBrandFont (5, 12.0f, 0.02f),
                    s ? palette::accentDeep : palette::cardTextMuted);
    }

    const juce::String footer ("Click the TORVEL logo to open this again");
    const auto font = makeBrandFont (5, 12.0f, 0.02f);
    const auto w = vesk::textRunsWidth (footer, font);
    // Centred about x = 490: the left edge is 490 minus half the measured width.
    drawLeft (g, footer, 490.0f - w / 2.0f, 419.0f, 24.0f, font, palette::cardTextMuted);
}
} // namespace skarvel::ui
