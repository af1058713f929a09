/*
 * Tests the quick-start panel: a grid of preset tiles with one selected, key and mouse navigation,
 * START and browse buttons, and a show-at-start-up tick box. Owner stands in for the panel's
 * owner. Its callbacks add a line per request to `calls`, so each test compares the exact order,
 * such as "load Preset 2" then "close". Panels are put on the desktop, with X11 errors ignored, so
 * peers, keyboard focus and synthetic mouse events work. `press` calls keyPressed directly and
 * returns whether the panel handled the key.
 */
#include "editor/QuickStartPanel.h"
#include "support/MessageLoop.h"
#include "support/SyntheticMouse.h"
#include "support/X11Errors.h"

#include <gtest/gtest.h>

#include <memory>

using skarvel::ui::QuickStartPanel;

namespace
{
// Tile i's last field is "Preset i", the name the load callback receives, so each load line names
// its tile index.
std::vector<QuickStartPanel::Tile> sixTiles()
{
    std::vector<QuickStartPanel::Tile> tiles;
    for (int i = 0; i < 6; ++i)
        tiles.push_back ({"TILE " + juce::String (i), "About " + juce::String (i), "TARGET -9.0",
                          "Preset " + juce::String (i)});
    return tiles;
}

// What the panel asked its owner for, in order.
struct Owner
{
    juce::StringArray calls;
    // This is what the getter reports and the setter stores, so a test can preset it and read it
    // back.
    bool showAtStartup = false;
    bool withStartupGetter = true;

    QuickStartPanel::Callbacks callbacks()
    {
        QuickStartPanel::Callbacks c;
        c.loadPreset = [this] (const juce::String& name) { calls.add ("load " + name); };
        c.browseAll = [this] { calls.add ("browse"); };
        c.close = [this] { calls.add ("close"); };
        // The getter is optional; without it the tick box starts ticked.
        if (withStartupGetter)
            c.getShowAtStartup = [this] { return showAtStartup; };
        c.setShowAtStartup = [this] (bool on)
        {
            showAtStartup = on;
            calls.add (on ? "startup on" : "startup off");
        };
        return c;
    }

    std::unique_ptr<QuickStartPanel> open (int selected,
                                           std::vector<QuickStartPanel::Tile> tiles = sixTiles())
    {
        torvel_test::ignoreX11Errors();
        // The selected index is passed as given, so the panel does its own clamping.
        auto panel = std::make_unique<QuickStartPanel> (std::move (tiles), selected, callbacks(), nullptr);
        panel->addToDesktop (0);
        panel->setVisible (true);
        return panel;
    }
};

bool press (QuickStartPanel& panel, int keyCode, juce::ModifierKeys mods = {})
{
    return panel.keyPressed (juce::KeyPress (keyCode, mods, 0));
}
} // namespace

TEST (QuickStartPanel, StartingTileIsClamped)
{
    Owner owner;
    // An index past the end clamps to the last tile (9 to 5), a negative one to 0, and an empty
    // tile list still reports 0.
    EXPECT_EQ (owner.open (9)->getSelected(), 5);
    EXPECT_EQ (owner.open (-3)->getSelected(), 0);
    EXPECT_EQ (owner.open (4, {})->getSelected(), 0);
    const auto panel = owner.open (0);
    EXPECT_EQ (panel->getWidth(), 1100);
    EXPECT_EQ (panel->getHeight(), 470);
}

TEST (QuickStartPanel, KeysMoveAroundTheGrid)
{
    Owner owner;
    const auto panel = owner.open (0);
    // Key, then the tile selected after it.
    const std::pair<int, int> moves[] = {
        {juce::KeyPress::leftKey, 5}, {juce::KeyPress::rightKey, 0}, {juce::KeyPress::rightKey, 1},
        {juce::KeyPress::upKey, 4},   {juce::KeyPress::downKey, 1},  {juce::KeyPress::leftKey, 0},
    };
    for (const auto& [key, expected] : moves)
    {
        EXPECT_TRUE (press (*panel, key));
        EXPECT_EQ (panel->getSelected(), expected);
    }
    // Shift+Return, Ctrl+Left and plain letters are not handled, change nothing and call nothing.
    EXPECT_FALSE (press (*panel, juce::KeyPress::returnKey, juce::ModifierKeys::shiftModifier));
    EXPECT_FALSE (press (*panel, juce::KeyPress::leftKey, juce::ModifierKeys::ctrlModifier));
    EXPECT_FALSE (press (*panel, 'a'));
    EXPECT_EQ (panel->getSelected(), 0);
    EXPECT_TRUE (owner.calls.isEmpty());

    const auto empty = owner.open (0, {});
    // With no tiles, neither Return nor arrows are handled.
    EXPECT_FALSE (press (*empty, juce::KeyPress::returnKey));
    EXPECT_FALSE (press (*empty, juce::KeyPress::rightKey));
}

TEST (QuickStartPanel, ReturnDoubleClickAndStartLoadThenClose)
{
    Owner owner;
    const auto panel = owner.open (2);
    // Return loads the selected tile's preset and then closes, in that order.
    EXPECT_TRUE (press (*panel, juce::KeyPress::returnKey));
    EXPECT_EQ (owner.calls, juce::StringArray ({"load Preset 2", "close"}));

    owner.calls.clear();
    torvel_test::SyntheticMouse mouse{panel.get()};
    // A double-click first selects the tile under it, then loads and closes.
    mouse.doubleClick (QuickStartPanel::tileBounds (4).getCentre());
    EXPECT_EQ (panel->getSelected(), 4);
    EXPECT_EQ (owner.calls, juce::StringArray ({"load Preset 4", "close"}));

    owner.calls.clear();
    panel->getStartButton().triggerClick();
    // Button clicks reach the owner through the message loop, so each wait runs it until the calls
    // arrive.
    ASSERT_TRUE (torvel_test::runMessageLoopUntil ([&] { return owner.calls.size() == 2; }));
    EXPECT_EQ (owner.calls, juce::StringArray ({"load Preset 4", "close"}));

    owner.calls.clear();
    panel->getBrowseButton().triggerClick();
    ASSERT_TRUE (torvel_test::runMessageLoopUntil ([&] { return !owner.calls.isEmpty(); }));
    EXPECT_EQ (owner.calls, juce::StringArray ({"browse"}));

    // Without tiles START only closes.
    owner.calls.clear();
    const auto empty = owner.open (0, {});
    // With no tiles, START only asks to close.
    empty->getStartButton().triggerClick();
    ASSERT_TRUE (torvel_test::runMessageLoopUntil ([&] { return !owner.calls.isEmpty(); }));
    EXPECT_EQ (owner.calls, juce::StringArray ({"close"}));
}

TEST (QuickStartPanel, ReturnAfterAClickOnTheTickBoxStartsTheSelectedTile)
{
    Owner owner;
    owner.showAtStartup = true;
    const auto panel = owner.open (1);
    ASSERT_TRUE (torvel_test::runMessageLoopUntil (
        [&]
        {
            panel->grabKeyboardFocus();
            return panel->hasKeyboardFocus (false);
        }));
    // None of the buttons takes keyboard focus, whether by tabbing or by clicking, so the panel
    // keeps it.
    for (juce::Button* key : {(juce::Button*) &panel->getShowAtStartupToggle(), &panel->getBrowseButton(),
                              &panel->getStartButton()})
    {
        EXPECT_FALSE (key->getWantsKeyboardFocus()) << key->getButtonText();
        EXPECT_FALSE (key->getMouseClickGrabsKeyboardFocus()) << key->getButtonText();
    }

    torvel_test::SyntheticMouse mouse{panel.get()};
    mouse.click (panel->getShowAtStartupToggle().getBounds().getCentre());
    ASSERT_TRUE (torvel_test::runMessageLoopUntil ([&] { return owner.calls.size() == 1; }));
    EXPECT_TRUE (panel->hasKeyboardFocus (false));
    // The key goes through the peer as a real key would, so it must reach the panel, which still
    // has focus after the tick-box click, and load the selected tile 1.
    panel->getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey));
    torvel_test::settle();
    EXPECT_EQ (owner.calls, juce::StringArray ({"startup off", "load Preset 1", "close"}));
}

TEST (QuickStartPanel, PointerSelectsWithoutClickingAndGapsSelectNothing)
{
    Owner owner;
    const auto panel = owner.open (0);
    torvel_test::SyntheticMouse mouse{panel.get()};
    // Moving the pointer over a tile selects it without a click.
    mouse.move (QuickStartPanel::tileBounds (5).getCentre());
    EXPECT_EQ (panel->getSelected(), 5);

    // The numbers give tiles 334 by 128 starting at (30, 112), with a column pitch of 352 and a
    // row pitch of 146. The points are just right of tile 0, just below it, one pixel left of it,
    // and its first pixel past the right edge, which is exclusive.
    const juce::Point<int> gaps[] = {{30 + 334 + 5, 150}, {100, 112 + 128 + 5}, {29, 150}, {30 + 334, 150}};
    for (const auto& gap : gaps)
    {
        // tileAt returns -1 off every tile, and neither moving nor clicking there changes the
        // selection.
        EXPECT_EQ (panel->tileAt (gap), -1);
        mouse.move (gap);
        mouse.click (gap);
        EXPECT_EQ (panel->getSelected(), 5);
    }
    EXPECT_EQ (panel->tileAt ({30, 112}), 0);
    EXPECT_EQ (panel->tileAt ({30 + 352, 112 + 146}), 4);
    mouse.click (QuickStartPanel::tileBounds (1).getCentre());
    EXPECT_EQ (panel->getSelected(), 1);
    EXPECT_TRUE (owner.calls.isEmpty()); // a single click only selects
}

TEST (QuickStartPanel, ShowAtStartupIsStoredOnEveryClick)
{
    Owner owner;
    owner.showAtStartup = true;
    const auto panel = owner.open (0);
    auto& toggle = panel->getShowAtStartupToggle();
    EXPECT_TRUE (toggle.getToggleState());
    EXPECT_EQ (toggle.getButtonText(), "Show at start-up");
    // Each click stores the new state at once through setShowAtStartup, so two clicks give
    // "startup off" then "startup on".
    toggle.triggerClick();
    ASSERT_TRUE (torvel_test::runMessageLoopUntil ([&] { return !owner.calls.isEmpty(); }));
    EXPECT_FALSE (owner.showAtStartup);
    toggle.triggerClick();
    ASSERT_TRUE (torvel_test::runMessageLoopUntil ([&] { return owner.calls.size() == 2; }));
    EXPECT_EQ (owner.calls, juce::StringArray ({"startup off", "startup on"}));

    // Without a getter the box starts ticked.
    Owner bare;
    bare.withStartupGetter = false;
    EXPECT_TRUE (bare.open (0)->getShowAtStartupToggle().getToggleState());
}
