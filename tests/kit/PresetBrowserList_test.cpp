/*
 * Tests PresetBrowser's static helpers: section building, search tokens and matching, section
 * rows, scroll arithmetic and footer texts. It then builds a browser on Fixture to test the kind
 * filter, selection, favourites and refresh. Fixture hands the browser lambdas that capture it, so
 * a test can change rows or lists after construction and the browser sees them on its next read.
 * As the expectations show, rows are keyed "F:" or "U:" plus the name, so a factory and a user
 * preset may share a name.
 */
#include "kit/PresetBrowser.h"

#include <gtest/gtest.h>

using vesk::PresetBrowser;
using Item = PresetBrowser::Item;

namespace
{
Item row (bool isUser, const juce::String& name, const juce::String& category = {}, int featured = -1)
{
    Item item;
    item.isUser = isUser;
    item.name = name;
    item.category = category;
    item.featured = featured;
    return item;
}

Item factory (const juce::String& name, const juce::String& category = "Pop", int featured = -1)
{
    return row (false, name, category, featured);
}

Item user (const juce::String& name, const juce::String& category = "User")
{
    return row (true, name, category);
}

juce::StringArray names (const std::vector<Item>& rows)
{
    juce::StringArray result;
    for (const auto& r : rows)
        result.add (r.name);
    return result;
}

// A browser fed with fixed rows, lists and current preset.
struct Fixture
{
    std::vector<Item> rows;
    juce::StringArray favourites, recent, stored;
    juce::String current;
    juce::StringArray loaded;

    // The lambdas capture this, so the Fixture must outlive any browser built from these
    // callbacks. setFavourites writes to stored, not favourites, so a test can tell what the
    // browser saved apart from what it was given.
    PresetBrowser::Callbacks callbacks()
    {
        PresetBrowser::Callbacks c;
        c.items = [this] { return rows; };
        c.categories = {"Pop", "Rock"};
        c.hasQuickStart = true;
        c.getFavourites = [this] { return favourites; };
        c.setFavourites = [this] (const juce::StringArray& keys) { stored = keys; };
        c.getRecent = [this] { return recent; };
        c.currentName = [this] { return current; };
        c.load = [this] (const Item& item) { loaded.add (PresetBrowser::rowKey (item)); };
        return c;
    }
};
} // namespace

TEST (PresetBrowserList, SectionsFollowTheirOrder)
{
    const std::vector<Item> rows{factory ("A", "Init"), factory ("B", "Keys"), factory ("C", "Bass"),
                                 user ("D", "Pads"),    factory ("E", ""),     factory ("F", "Keys")};
    // The fixed sections come first, with Quick Start only when the flag is true. Then come the
    // listed categories in the given order, then factory categories met in the rows (Keys), and
    // User last. The rows' Init, the user row's Pads and the blank category are left out.
    EXPECT_EQ (
        PresetBrowser::buildCategories (rows, {"Bass", "User", "Drums"}, true),
        juce::StringArray ({"All", "Favourites", "Recent", "Quick Start", "Bass", "Drums", "Keys", "User"}));
    EXPECT_EQ (PresetBrowser::buildCategories ({}, {}, false),
               juce::StringArray ({"All", "Favourites", "Recent", "User"}));
}

TEST (PresetBrowserList, SearchTokensDropBlanksAndHashes)
{
    // Tokens split on runs of spaces and lose all leading '#', so "##deep" gives "deep". They keep
    // their case, and a token of only hashes vanishes.
    const std::pair<const char*, juce::StringArray> table[] = {
        {"  #mix   bus ", {"mix", "bus"}},
        {"#warm  Loud", {"warm", "Loud"}},
        {"##deep", {"deep"}},
        {"#  # ", {}},
        {"", {}},
        {"one", {"one"}},
    };
    for (const auto& [text, tokens] : table)
        EXPECT_EQ (PresetBrowser::searchTokens (text), tokens) << text;
}

TEST (PresetBrowserList, TokensMatchNamesCategoriesDescriptionsAndTags)
{
    auto busGlue = factory ("Bus Glue");
    busGlue.tags = {"mix"};
    auto mix = factory ("Mix");
    auto across = factory ("Across");
    across.tags = {"xa", "by"};
    auto described = user ("Mine", "Keys");
    described.description = "Warm and LOUD";

    // Each token must match: Bus Glue has "mix" as a tag and "bus" in its name, while Mix lacks
    // "bus".
    const auto tokens = PresetBrowser::searchTokens ("  #mix   bus ");
    EXPECT_TRUE (PresetBrowser::matchesSearch (busGlue, tokens));
    EXPECT_FALSE (PresetBrowser::matchesSearch (mix, tokens));
    // "a b" matches across the tags xa and by, while "ab" does not, so the tags are searched as
    // text with a space between them.
    EXPECT_FALSE (PresetBrowser::matchesSearch (across, {"ab"}));
    EXPECT_TRUE (PresetBrowser::matchesSearch (across, {"a b"}));
    // Matching ignores case and reaches the description ("LOUD") and the category ("Keys"). An
    // empty token list matches any row.
    EXPECT_TRUE (PresetBrowser::matchesSearch (described, {"loud", "KEY"}));
    EXPECT_FALSE (PresetBrowser::matchesSearch (described, {"loud", "pop"}));
    EXPECT_TRUE (PresetBrowser::matchesSearch (mix, {}));
}

TEST (PresetBrowserList, RowsOfEachSection)
{
    // Quick Start takes rows with featured 0 or more, sorted by that value with ties in row order:
    // Q and S (0), then R (1), then P (2).
    const std::vector<Item> rows{factory ("P", "Pop", 2), factory ("Q", "Rock", 0), user ("X", "Pop"),
                                 factory ("R", "Pop", 1), factory ("S", "Pop", 0),  user ("Y")};
    const juce::StringArray favourites{"U:X", "F:S", "F:Gone"};
    // Recent keeps duplicates and the list's order (X, Q, X). It drops F:Gone, and drops U:Q
    // because Q exists only as a factory row.
    const juce::StringArray recent{"U:X", "F:Q", "U:X", "F:Gone", "U:Q"};

    const std::pair<const char*, juce::StringArray> table[] = {
        {"All", {"P", "Q", "X", "R", "S", "Y"}},
        {"Favourites", {"X", "S"}},
        {"Recent", {"X", "Q", "X"}},
        {"Quick Start", {"Q", "S", "R", "P"}},
        {"User", {"X", "Y"}},
        {"Pop", {"P", "X", "R", "S"}},
        {"Nothing", {}},
    };
    for (const auto& [section, expected] : table)
        EXPECT_EQ (names (PresetBrowser::rowsForCategory (rows, section, {}, favourites, recent)), expected)
            << section;

    // The search narrows every section, the recent list included.
    EXPECT_EQ (names (PresetBrowser::rowsForCategory (rows, "Recent", "x", favourites, recent)),
               juce::StringArray ({"X", "X"}));
    EXPECT_EQ (names (PresetBrowser::rowsOfShownKinds (rows, false, true)), juce::StringArray ({"X", "Y"}));
}

TEST (PresetBrowserList, RowsThatFitFollowTheHeight)
{
    // The table fits floor((height - 212) / 40) with a minimum of one row. For example, 560 gives
    // 348 / 40, so 8, and 292 is the first height giving 2.
    const std::pair<int, int> table[] = {{560, 8}, {211, 1}, {0, 1},    {252, 1},
                                         {291, 1}, {292, 2}, {1000, 19}};
    for (const auto& [height, fit] : table)
        EXPECT_EQ (PresetBrowser::rowsThatFit (height), fit) << height;
}

TEST (PresetBrowserList, ScrollingKeepsTheSelectionInView)
{
    // The current preset third from the top, or the list's start when it is near the top.
    EXPECT_EQ (PresetBrowser::offsetShowingThird (10, 20, 8), 8);
    EXPECT_EQ (PresetBrowser::offsetShowingThird (1, 20, 8), 0);
    EXPECT_EQ (PresetBrowser::offsetShowingThird (19, 20, 8), 12);
    EXPECT_EQ (PresetBrowser::offsetShowingThird (3, 5, 8), 0);
    EXPECT_EQ (PresetBrowser::offsetShowingThird (-1, 20, 8), -1);

    // Offsets clamp to 0..rows - 8: -3 gives 0 and 40 gives 12. Six rows all fit, so their offset
    // is pinned to 0.
    const std::tuple<int, int, int> clampTable[] = {{-3, 20, 0}, {5, 20, 5}, {40, 20, 12}, {4, 6, 0}};
    for (const auto& [offset, rows, expected] : clampTable)
        EXPECT_EQ (PresetBrowser::clampScrollOffset (offset, rows, 8), expected);

    // Arrows: none selected goes to the first row; the ends hold.
    EXPECT_EQ (PresetBrowser::arrowTarget (-1, 5, false), 0);
    EXPECT_EQ (PresetBrowser::arrowTarget (-1, 5, true), 0);
    EXPECT_EQ (PresetBrowser::arrowTarget (0, 5, true), 0);
    EXPECT_EQ (PresetBrowser::arrowTarget (4, 5, false), 4);
    EXPECT_EQ (PresetBrowser::arrowTarget (2, 5, false), 3);

    // The results fit the arguments as current offset, selected row and rows that fit. Row 8,
    // below a view of rows 0 to 7, moves the offset to 1. Row 3, above offset 5, moves it to 3.
    // Row 6, inside offset 2's view, leaves it.
    EXPECT_EQ (PresetBrowser::offsetKeepingInView (0, 8, 8), 1);
    EXPECT_EQ (PresetBrowser::offsetKeepingInView (5, 3, 8), 3);
    EXPECT_EQ (PresetBrowser::offsetKeepingInView (2, 6, 8), 2);
}

TEST (PresetBrowserList, FooterTexts)
{
    // Tags are trimmed and lower-cased, blanks are dropped, and each tag gets a '#'; they are
    // joined by two spaces, and no tags give an empty line.
    EXPECT_EQ (PresetBrowser::tagLine ({" Loud ", "", "EDM", "  "}), "#loud  #edm");
    EXPECT_EQ (PresetBrowser::tagLine ({}), "");
    EXPECT_EQ (PresetBrowser::countsLine ({factory ("A"), user ("B"), factory ("C")}),
               juce::String::fromUTF8 ("2 factory \xc2\xb7 1 user \xc2\xb7 Double-click to load"));
    EXPECT_EQ (PresetBrowser::emptySectionText ("Favourites"), "Click a star to add favourites");
    EXPECT_EQ (PresetBrowser::emptySectionText ("User"), "Save a preset to see it here");
    EXPECT_EQ (PresetBrowser::emptySectionText ("Recent"), "Presets you load show up here");
    EXPECT_EQ (PresetBrowser::emptySectionText ("Pop"), "No presets match");
}

TEST (PresetBrowserList, KindFilterIsNeverEmpty)
{
    Fixture f;
    f.rows = {factory ("A"), user ("B")};
    PresetBrowser browser (f.callbacks());

    // Each row: which key is clicked, then the filter expected.
    const std::tuple<bool, bool, bool> clicks[] = {
        {true, false, true},  // FACTORY with both shown hides the factory rows
        {false, false, true}, // USER, the only one shown, changes nothing
        {true, true, true},   // FACTORY shows them again
        {false, true, false}, // USER hides the user rows
        {true, true, false},  // FACTORY, the only one shown, changes nothing
    };
    for (const auto& [factoryKey, expectFactory, expectUser] : clicks)
    {
        factoryKey ? browser.clickFactoryKey() : browser.clickUserKey();
        EXPECT_EQ (browser.isShowingFactory(), expectFactory);
        EXPECT_EQ (browser.isShowingUser(), expectUser);
    }
    // Hiding factory rows is refused while user rows are hidden, and accepted once setShowUser
    // (true) has shown them.
    browser.setShowFactory (false);
    EXPECT_TRUE (browser.isShowingFactory());
    browser.setShowUser (true);
    browser.setShowFactory (false);
    EXPECT_FALSE (browser.isShowingFactory());
    EXPECT_EQ (names (browser.visibleItems()), juce::StringArray ({"B"}));
}

TEST (PresetBrowserList, SelectionFavouritesAndRefresh)
{
    Fixture f;
    // Factory B and user B share name and category and differ only in their F: and U: keys.
    // Current "U:B" therefore selects the user one.
    f.rows = {factory ("A"), factory ("B", "Jazz"), user ("B", "Jazz")};
    f.favourites = {"F:A", "U:B", "F:A"};
    f.recent = {"U:B"};
    f.current = "U:B";
    PresetBrowser browser (f.callbacks());
    browser.setSize (1560, 560);

    ASSERT_NE (browser.selectedItem(), nullptr);
    EXPECT_TRUE (browser.selectedItem()->isUser);
    EXPECT_EQ (browser.countFor ("Favourites"), 2);
    EXPECT_EQ (browser.countFor ("Recent"), 1);
    EXPECT_EQ (browser.countFor ("Jazz"), 2);
    EXPECT_EQ (browser.getCategoryList(), juce::StringArray ({"All", "Favourites", "Recent", "Quick Start",
                                                              "Pop", "Rock", "Jazz", "User"}));

    // Toggling a key stored twice removes both; toggling again adds it once.
    browser.toggleFavourite (f.rows[0]);
    EXPECT_EQ (f.stored, juce::StringArray ({"U:B"}));
    browser.toggleFavourite (f.rows[0]);
    EXPECT_EQ (f.stored, juce::StringArray ({"U:B", "F:A"}));
    EXPECT_EQ (browser.getSelectedKey(), "U:B");

    // A selection filtered out of view stays selected and still loads.
    browser.setCategory ("Jazz");
    EXPECT_EQ (names (browser.visibleItems()), juce::StringArray ({"B", "B"}));
    browser.setShowUser (false);
    browser.getSearchField().setText ("zzz");
    EXPECT_TRUE (browser.visibleItems().empty());
    browser.loadSelected();
    EXPECT_EQ (f.loaded, juce::StringArray ({"U:B"}));

    // A section that disappears falls back to "All"; selection, search and filter survive.
    f.rows = {factory ("A"), user ("B")};
    browser.refresh();
    EXPECT_EQ (browser.getSelectedCategory(), "All");
    EXPECT_EQ (browser.getSelectedKey(), "U:B");
    EXPECT_FALSE (browser.isShowingUser());
    EXPECT_EQ (browser.getSearchField().getText(), "zzz");

    browser.setCategory ("No Such Section");
    EXPECT_EQ (browser.getSelectedCategory(), "All");

    // A key naming no row selects nothing and loads nothing.
    browser.setSelectedKey ("F:Gone");
    EXPECT_EQ (browser.selectedItem(), nullptr);
    browser.loadSelected();
    EXPECT_EQ (f.loaded.size(), 1);
}
