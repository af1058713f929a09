#include "kit/GlassOverlay.h"
#include "kit/PresetBrowser.h"
#include "support/AlertWindows.h"
#include "support/MenuWindows.h"
#include "support/MessageLoop.h"
#include "support/SyntheticMouse.h"
#include "support/X11Errors.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using vesk::PresetBrowser;
using Item = PresetBrowser::Item;
using torvel_test::answer;
using torvel_test::openAlert;

namespace
{
Item makeRow (bool isUser, const juce::String& name, const juce::String& category = "Pop")
{
    Item item;
    item.isUser = isUser;
    item.name = name;
    item.category = category;
    item.description = "About " + name;
    return item;
}

// A browser that keeps its row menu instead of showing it, unless told to show it.
class TestBrowser : public PresetBrowser
{
public:
    using PresetBrowser::PresetBrowser;
    std::optional<juce::PopupMenu> shownMenu;
    bool showMenus = false;

    void showMenuFor (const Item& item) { showRowMenu (rowMenu (item)); }

protected:
    void showRowMenu (juce::PopupMenu menu) override
    {
        if (showMenus)
            PresetBrowser::showRowMenu (menu);
        shownMenu = std::move (menu);
    }
};

// Rows, lists and a record of what the browser asked for.
struct Host
{
    std::vector<Item> rows;
    juce::StringArray favourites, recent;
    juce::String current;
    bool keepOpen = false;
    bool withKeepOpen = true;
    juce::StringArray loaded, removed, hiddenChanges, renames;
    juce::String renameResult = "same";
    int closes = 0;
    std::unique_ptr<TestBrowser> browser;
    bool deleteOnClose = false;

    PresetBrowser::Callbacks callbacks()
    {
        PresetBrowser::Callbacks c;
        c.items = [this] { return rows; };
        c.categories = {"Pop", "Rock"};
        c.hasQuickStart = true;
        c.styleLabel = "STYLE";
        c.getFavourites = [this] { return favourites; };
        c.setFavourites = [this] (const juce::StringArray& keys) { favourites = keys; };
        c.getRecent = [this] { return recent; };
        c.currentName = [this] { return current; };
        c.load = [this] (const Item& item) { loaded.add (PresetBrowser::rowKey (item)); };
        c.remove = [this] (const Item& item)
        {
            removed.add (item.name);
            std::erase_if (rows, [&] (const Item& r) { return r.isUser && r.name == item.name; });
            return true;
        };
        c.rename = [this] (const Item& item, const juce::String& name) -> juce::String
        {
            renames.add (item.name + ">" + name);
            const auto result = renameResult == "same" ? name : renameResult;
            if (result.isNotEmpty())
                for (auto& r : rows)
                    if (r.isUser && r.name == item.name)
                        r.name = result;
            return result;
        };
        c.setHidden = [this] (const Item& item, bool hide)
        { hiddenChanges.add ((hide ? "hide " : "unhide ") + item.name); };
        c.close = [this]
        {
            ++closes;
            if (deleteOnClose)
                browser.reset();
        };
        c.getKeepOpen = [this] { return keepOpen; };
        if (withKeepOpen)
            c.setKeepOpen = [this] (bool on) { keepOpen = on; };
        return c;
    }

    TestBrowser& open (int height = 560)
    {
        torvel_test::ignoreX11Errors();
        browser = std::make_unique<TestBrowser> (callbacks());
        browser->setBounds (0, 0, 1560, height);
        browser->addToDesktop (0);
        browser->setVisible (true);
        return *browser;
    }
};

using Mouse = torvel_test::SyntheticMouse;

juce::Point<int> rowPoint (int slot, int x = 600)
{
    return {x, 140 + 40 * slot + 19};
}

juce::Point<int> starPoint (int slot)
{
    return rowPoint (slot, 275);
}

bool press (PresetBrowser& b, int keyCode, juce::ModifierKeys mods = {})
{
    return b.keyPressed (juce::KeyPress (keyCode, mods, 0));
}

// Runs the action of the menu item with that text; false when the menu has no such item.
bool runMenuItem (const juce::PopupMenu& menu, const juce::String& text)
{
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (it.getItem().text == text && it.getItem().action)
        {
            it.getItem().action();
            return true;
        }
    return false;
}

juce::StringArray menuTexts (const juce::PopupMenu& menu)
{
    juce::StringArray texts;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        texts.add (it.getItem().isSeparator ? "-" : it.getItem().text);
    return texts;
}

std::vector<Item> manyRows (int count)
{
    std::vector<Item> rows;
    for (int i = 0; i < count; ++i)
        rows.push_back (makeRow (false, "Preset " + juce::String (i)));
    return rows;
}
} // namespace

TEST (PresetBrowser, ArrowsReturnAndEscape)
{
    Host host;
    host.rows = manyRows (12);
    auto& b = host.open();

    // No selection: LOAD and DELETE are off; Down selects the first row, Up keeps the first.
    EXPECT_FALSE (b.getLoadKey().isEnabled());
    EXPECT_TRUE (press (b, juce::KeyPress::downKey));
    EXPECT_EQ (b.getSelectedKey(), "F:Preset 0");
    EXPECT_TRUE (press (b, juce::KeyPress::upKey));
    EXPECT_EQ (b.getSelectedKey(), "F:Preset 0");
    EXPECT_TRUE (b.getLoadKey().isEnabled());
    EXPECT_FALSE (b.getDeleteKey().isEnabled());
    EXPECT_TRUE (host.loaded.isEmpty()); // without keep-open the arrows only select

    // Walking down past the eighth row scrolls one row at a time.
    for (int i = 0; i < 9; ++i)
        press (b, juce::KeyPress::downKey);
    EXPECT_EQ (b.getSelectedKey(), "F:Preset 9");
    EXPECT_EQ (b.getScrollOffset(), 2);
    EXPECT_FALSE (press (b, juce::KeyPress::downKey, juce::ModifierKeys::shiftModifier));

    // Shift+Escape is not the close key; Escape is.
    EXPECT_FALSE (press (b, juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier));
    EXPECT_EQ (host.closes, 0);
    EXPECT_TRUE (press (b, juce::KeyPress::escapeKey));
    EXPECT_EQ (host.closes, 1);

    // Return loads and closes; the owner deletes the browser inside close.
    host.deleteOnClose = true;
    EXPECT_TRUE (press (b, juce::KeyPress::returnKey));
    EXPECT_EQ (host.loaded, juce::StringArray ({"F:Preset 9"}));
    EXPECT_EQ (host.browser, nullptr);
}

TEST (PresetBrowser, ReturnAfterAKeyClickLoadsTheSelection)
{
    Host host;
    host.rows = manyRows (3);
    host.rows.push_back (makeRow (true, "Mine", "User"));
    auto& b = host.open();
    ASSERT_TRUE (torvel_test::runMessageLoopUntil (
        [&]
        {
            b.grabKeyboardFocus();
            return b.hasKeyboardFocus (false);
        }));
    press (b, juce::KeyPress::downKey);
    ASSERT_EQ (b.getSelectedKey(), "F:Preset 0");

    // No key of the browser takes the keyboard focus, by click or by Tab.
    for (auto* key : {&b.getFactoryKey(), &b.getUserKey(), &b.getDeleteKey(), &b.getSaveAsKey(),
                      &b.getLoadKey(), &b.getKeepOpenKey()})
    {
        EXPECT_FALSE (key->getWantsKeyboardFocus()) << key->getButtonText();
        EXPECT_FALSE (key->getMouseClickGrabsKeyboardFocus()) << key->getButtonText();
    }

    // After a click on USER, Return reaches the browser: it loads the selection, it does not click
    // USER again.
    Mouse mouse{&b};
    mouse.click (b.getUserKey().getBounds().getCentre());
    ASSERT_FALSE (b.isShowingUser());
    EXPECT_TRUE (b.hasKeyboardFocus (false));
    b.getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_FALSE (b.isShowingUser());
    EXPECT_EQ (host.loaded, juce::StringArray ({"F:Preset 0"}));
    EXPECT_EQ (host.closes, 1);
}

TEST (PresetBrowser, KeepOpenArrowsLoadAsTheyGo)
{
    Host host;
    host.rows = manyRows (3);
    host.keepOpen = true;
    host.current = "";
    auto& b = host.open();
    EXPECT_TRUE (b.getKeepOpenKey().isVisible());
    EXPECT_TRUE (b.getKeepOpenKey().selected);
    press (b, juce::KeyPress::downKey);
    press (b, juce::KeyPress::downKey);
    EXPECT_EQ (host.loaded, juce::StringArray ({"F:Preset 0", "F:Preset 1"}));

    b.getKeepOpenKey().triggerClick();
    ASSERT_TRUE (torvel_test::runMessageLoopUntil ([&] { return !host.keepOpen; }));
    EXPECT_FALSE (b.getKeepOpenKey().selected);

    // Without setKeepOpen the key is hidden.
    Host plain;
    plain.withKeepOpen = false;
    EXPECT_FALSE (plain.open().getKeepOpenKey().isVisible());
}

TEST (PresetBrowser, ClicksLoadDoubleClicksCloseAndRightClicksOnlySelect)
{
    Host host;
    host.rows = {makeRow (false, "A"), makeRow (true, "B", "User"), makeRow (false, "C")};
    host.keepOpen = true;
    auto& b = host.open();
    Mouse mouse{&b};

    // With keep-open a click loads and the browser stays.
    mouse.click (rowPoint (1));
    EXPECT_EQ (host.loaded, juce::StringArray ({"U:B"}));
    EXPECT_EQ (host.closes, 0);
    EXPECT_TRUE (b.getDeleteKey().isEnabled());
    mouse.moveAway();

    // A double click in the star zone only toggles the favourite twice.
    mouse.doubleClick (starPoint (0));
    EXPECT_EQ (host.favourites, juce::StringArray());
    EXPECT_EQ (host.closes, 0);
    mouse.moveAway();
    mouse.click (starPoint (0));
    EXPECT_EQ (host.favourites, juce::StringArray ({"F:A"}));
    EXPECT_EQ (b.getSelectedKey(), "U:B"); // the star changes neither selection nor preset
    mouse.moveAway();

    // A double click on a row: the first click loads, the second closes.
    mouse.doubleClick (rowPoint (2));
    EXPECT_EQ (host.loaded, juce::StringArray ({"U:B", "F:C", "F:C"}));
    EXPECT_EQ (host.closes, 1);
    mouse.moveAway();

    // A right click selects without loading and offers the row menu.
    mouse.click (rowPoint (0), true);
    EXPECT_EQ (b.getSelectedKey(), "F:A");
    EXPECT_EQ (host.loaded.size(), 3);
    ASSERT_TRUE (b.shownMenu.has_value());
    EXPECT_TRUE (menuTexts (*b.shownMenu).contains ("Remove from favourites"));
    mouse.moveAway();

    // A click on a section chooses it.
    mouse.click ({100, 108 + 31 * 4 + 10});
    EXPECT_EQ (b.getSelectedCategory(), "Pop");

    // Without keep-open a click loads and closes; the owner deletes the browser inside close.
    host.keepOpen = false;
    host.deleteOnClose = true;
    mouse.click (rowPoint (0));
    EXPECT_EQ (host.browser, nullptr);
    EXPECT_EQ (host.loaded.size(), 4);
}

TEST (PresetBrowser, ShownRowMenuGoesWithItsBrowser)
{
    Host host;
    host.rows = {makeRow (false, "A"), makeRow (true, "B", "User")};
    auto& b = host.open();
    b.showMenus = true;
    Mouse mouse{&b};

    // A right click on a row shows its menu; the browser going away takes it along.
    mouse.click (rowPoint (0), true);
    juce::Component::SafePointer<juce::Component> shown (torvel_test::shownMenuWindow());
    ASSERT_NE (shown, nullptr);
    ASSERT_TRUE (shown->isVisible());
    host.browser.reset();
    if (shown != nullptr && shown->isVisible())
    {
        ADD_FAILURE() << "the row menu stayed after its browser went";
        torvel_test::chooseByKeys (*shown, 1); // "Load"
    }
    // The window is deleted once its modal state has ended.
    EXPECT_TRUE (torvel_test::runMessageLoopUntil ([&] { return shown == nullptr; }, 30000));
    EXPECT_TRUE (host.loaded.isEmpty());
}

TEST (PresetBrowser, DialogsAndRowMenuComeAtTheScaleOfWhatTheOverlayCovers)
{
    // As in the editor: a view scaled to the window, an overlay that shrinks the card to fit, the
    // browser on the card.
    Host host;
    host.rows = {makeRow (true, "Mine", "User")};
    torvel_test::ignoreX11Errors();
    juce::Component window;
    window.setBounds (0, 0, 750, 480);
    juce::Component view;
    view.setBounds (0, 0, 1000, 640);
    view.setTransform (juce::AffineTransform::scale (0.75f));
    window.addAndMakeVisible (view);
    auto content = std::make_unique<TestBrowser> (host.callbacks());
    auto& b = *content;
    b.showMenus = true;
    vesk::GlassOverlay overlay (view, std::move (content), {1560, 560}, [] {});
    overlay.setBounds (0, 0, 1598, 1023);
    overlay.setTransform (juce::AffineTransform::scale (976.0f / 1560.0f));
    view.addAndMakeVisible (overlay);
    window.addToDesktop (0);
    window.setVisible (true);
    const auto windowScale = juce::Component::getApproximateScaleFactorForComponent (&view);
    ASSERT_NEAR (windowScale, 0.75f, 1e-4f);
    EXPECT_EQ (&vesk::overlayScaleReference (b), &view);

    b.confirmDelete (host.rows[0]);
    ASSERT_NE (openAlert(), nullptr);
    EXPECT_NEAR (static_cast<juce::Component*> (openAlert())->getDesktopScaleFactor(), windowScale, 1e-4f);
    answer ("Cancel");
    b.promptRename (host.rows[0]);
    ASSERT_NE (openAlert(), nullptr);
    EXPECT_NEAR (static_cast<juce::Component*> (openAlert())->getDesktopScaleFactor(), windowScale, 1e-4f);
    answer ("Cancel");

    b.showMenuFor (host.rows[0]);
    auto* menu = torvel_test::shownMenuWindow();
    ASSERT_NE (menu, nullptr);
    EXPECT_NEAR (menu->getDesktopScaleFactor(), windowScale, 1e-4f);
    juce::PopupMenu::dismissAllActiveMenus();
    torvel_test::settle();
    window.removeFromDesktop();
}

TEST (PresetBrowser, RowMenuActionsAndTheirBrowserGone)
{
    Host host;
    auto hidden = makeRow (false, "H");
    hidden.hidden = true;
    host.rows = {makeRow (false, "A"), makeRow (true, "B", "User"), makeRow (false, "Default", "Init"),
                 hidden};
    auto& b = host.open();

    const auto factoryMenu = b.rowMenu (host.rows[0]);
    EXPECT_EQ (menuTexts (factoryMenu), juce::StringArray ({"A", "Load", "Add to favourites", "-", "Hide"}));
    EXPECT_EQ (menuTexts (b.rowMenu (host.rows[2])),
               juce::StringArray ({"Default", "Load", "Add to favourites"}));
    EXPECT_TRUE (menuTexts (b.rowMenu (host.rows[3])).contains ("Unhide"));
    // editMeta and showInFolder are absent: their items are not offered.
    EXPECT_EQ (menuTexts (b.rowMenu (host.rows[1])),
               juce::StringArray ({"B", "Load", "Add to favourites", "-", "Rename...", "Delete..."}));

    EXPECT_TRUE (runMenuItem (factoryMenu, "Load"));
    EXPECT_EQ (host.loaded, juce::StringArray ({"F:A"}));
    EXPECT_EQ (host.closes, 0); // the browser stays open
    EXPECT_TRUE (runMenuItem (factoryMenu, "Add to favourites"));
    EXPECT_EQ (host.favourites, juce::StringArray ({"F:A"}));
    EXPECT_TRUE (runMenuItem (factoryMenu, "Hide"));
    EXPECT_TRUE (runMenuItem (b.rowMenu (host.rows[3]), "Unhide"));
    EXPECT_EQ (host.hiddenChanges, juce::StringArray ({"hide A", "unhide H"}));

    // The menu outlives the browser: its actions then do nothing.
    const auto userMenu = b.rowMenu (host.rows[1]);
    host.browser.reset();
    for (const auto* text : {"Load", "Add to favourites", "Rename...", "Delete..."})
        EXPECT_TRUE (runMenuItem (userMenu, text));
    EXPECT_TRUE (runMenuItem (factoryMenu, "Hide"));
    EXPECT_EQ (host.loaded.size(), 1);
    EXPECT_EQ (host.favourites, juce::StringArray ({"F:A"}));
    EXPECT_EQ (host.hiddenChanges.size(), 2);
    EXPECT_EQ (openAlert(), nullptr);
}

TEST (PresetBrowser, RenameTrimsAndRefusesBlanks)
{
    Host host;
    host.rows = {makeRow (true, "Pad", "User"), makeRow (false, "A")};
    host.current = "U:Pad";
    auto& b = host.open();

    // Blank and unchanged names call nothing; Cancel calls nothing.
    for (const auto* typed : {"   ", "Pad", " Pad "})
    {
        ASSERT_TRUE (runMenuItem (b.rowMenu (host.rows[0]), "Rename..."));
        auto* dialog = openAlert();
        ASSERT_NE (dialog, nullptr);
        EXPECT_EQ (dialog->getName(), "Rename preset");
        EXPECT_EQ (dialog->getTextEditorContents ("name"), "Pad");
        dialog->getTextEditor ("name")->setText (typed);
        answer ("Rename");
    }
    b.promptRename (host.rows[0]);
    openAlert()->getTextEditor ("name")->setText ("Other");
    answer ("Cancel");
    EXPECT_TRUE (host.renames.isEmpty());

    // The name is trimmed, and the selection follows the name the preset now has.
    host.renameResult = "Soft Pad";
    b.promptRename (host.rows[0]);
    openAlert()->getTextEditor ("name")->setText ("  Soft Pad.  ");
    answer ("Rename");
    EXPECT_EQ (host.renames, juce::StringArray ({"Pad>Soft Pad."}));
    EXPECT_EQ (b.getSelectedKey(), "U:Soft Pad");
    ASSERT_NE (b.selectedItem(), nullptr);

    // A refused rename leaves the selection as it was.
    host.renameResult = "";
    b.promptRename (*b.selectedItem());
    openAlert()->getTextEditor ("name")->setText ("con");
    answer ("Rename");
    EXPECT_EQ (host.renames.size(), 2);
    EXPECT_EQ (b.getSelectedKey(), "U:Soft Pad");
}

TEST (PresetBrowser, DeleteAsksFirst)
{
    Host host;
    host.rows = {makeRow (true, "Pad", "User"), makeRow (false, "A")};
    host.current = "U:Pad";
    auto& b = host.open();

    b.getDeleteKey().triggerClick();
    ASSERT_TRUE (torvel_test::runMessageLoopUntil ([] { return openAlert() != nullptr; }));
    auto* dialog = openAlert();
    EXPECT_EQ (dialog->getName(), "Delete preset");
    EXPECT_TRUE (host.removed.isEmpty());
    answer ("Cancel");
    EXPECT_TRUE (host.removed.isEmpty());

    ASSERT_TRUE (runMenuItem (b.rowMenu (host.rows[0]), "Delete..."));
    answer ("Delete");
    EXPECT_EQ (host.removed, juce::StringArray ({"Pad"}));
    EXPECT_EQ (b.visibleItems().size(), 1u); // the list was rebuilt
    EXPECT_FALSE (b.getDeleteKey().isEnabled());

    // A dialog whose browser has gone does nothing.
    host.rows.push_back (makeRow (true, "Keep", "User"));
    b.refresh();
    b.confirmDelete (host.rows.back());
    auto* pending = openAlert();
    ASSERT_NE (pending, nullptr);
    host.browser.reset();
    EXPECT_TRUE (torvel_test::runMessageLoopUntil ([] { return openAlert() == nullptr; }));
    EXPECT_EQ (host.removed.size(), 1);
}

TEST (PresetBrowser, OpensWithTheCurrentPresetThirdFromTheTop)
{
    const std::pair<int, int> table[] = {{10, 8}, {1, 0}, {19, 12}};
    for (const auto& [current, offset] : table)
    {
        Host host;
        host.rows = manyRows (20);
        host.current = "F:Preset " + juce::String (current);
        EXPECT_EQ (host.open().getScrollOffset(), offset) << current;
    }

    // The wheel scrolls the rows one at a time within their range.
    Host host;
    host.rows = manyRows (10);
    auto& b = host.open();
    juce::MouseWheelDetails wheel{};
    wheel.deltaY = -1.0f;
    const auto event =
        juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), {600.0f, 200.0f}, {}, 0.0f, 0.0f,
                          0.0f, 0.0f, 0.0f, &b, &b, juce::Time(), {600.0f, 200.0f}, juce::Time(), 0, false);
    for (int i = 0; i < 5; ++i)
        b.mouseWheelMove (event, wheel);
    EXPECT_EQ (b.getScrollOffset(), 2);
    wheel.deltaY = 0.0f; // counts as upward
    b.mouseWheelMove (event, wheel);
    EXPECT_EQ (b.getScrollOffset(), 1);
}

TEST (PresetBrowser, EverySectionStaysInItsColumn)
{
    // Thirteen sections, as the factory bank gives.
    std::vector<Item> rows;
    for (const auto* category :
         {"Streaming", "Pop", "Electronic", "Hip-Hop", "Rock", "Acoustic", "Speech", "Bus"})
        rows.push_back (makeRow (false, juce::String (category) + " 1", category));

    for (const int height : {560, 420, 300})
    {
        Host host;
        host.rows = rows;
        auto& b = host.open (height);
        ASSERT_EQ (b.getCategoryList().size(), 13);
        const auto column = b.sectionColumnBounds();
        EXPECT_LE (column.getBottom(), height - 68) << height; // above the footer

        // Scroll the column down as far as it goes: every section can be reached and clicked.
        juce::MouseWheelDetails wheel{};
        wheel.deltaY = -1.0f;
        const auto event = juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(),
                                             {100.0f, 150.0f}, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &b, &b,
                                             juce::Time(), {100.0f, 150.0f}, juce::Time(), 0, false);
        for (int i = 0; i < 20; ++i)
            b.mouseWheelMove (event, wheel);
        const auto last = b.categoryBounds (12);
        EXPECT_LE (last.getBottom(), column.getBottom()) << height;
        EXPECT_GE (last.getY(), column.getY()) << height;
        Mouse mouse{&b};
        mouse.click (last.getCentre());
        EXPECT_EQ (b.getSelectedCategory(), "User") << height;
        if (height == 560)
            EXPECT_EQ (b.getSectionScroll(), 0); // all sections fit without scrolling
    }
}

TEST (PresetBrowser, TooltipsAndFooterSelection)
{
    Host host;
    host.rows = {makeRow (false, "A"), makeRow (true, "B", "User")};
    auto& b = host.open();
    Mouse mouse{&b};
    mouse.send (rowPoint (1), {});
    EXPECT_EQ (b.getTooltip(), "About B");
    mouse.send ({20, 20}, {});
    EXPECT_EQ (b.getTooltip(), "");
    EXPECT_TRUE (b.getLoadKey().getTooltip().startsWith ("LOAD"));

    // Drawing with and without a style column and with a selection out of view does not fail.
    b.setSelectedKey ("U:B");
    b.setShowUser (false);
    const auto image = b.createComponentSnapshot (b.getLocalBounds());
    EXPECT_EQ (image.getWidth(), 1560);
}
