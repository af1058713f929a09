/*
 * The list half of the preset browser: static functions turn the owner's rows into sections,
 * search tokens, filtered and ordered row lists, scroll offsets and footer text, and member
 * functions keep the browser's list state on top of them. refresh pulls rows and favourites
 * through the callbacks and rebuilds the section list. visibleItems narrows allItems by section,
 * search text and kind on every call, so no filtered list is stored. Selection, favourites and
 * recent entries are all compared as row keys, and a missing callback counts as an empty list.
 */
#include "kit/PresetBrowser.h"

#include "kit/Palette.h"

#include <algorithm>

namespace vesk
{
namespace
{
// Sections are matched by exact text, so these names take precedence over a factory category
// spelled the same way.
const juce::String allSection{"All"};
const juce::String favouritesSection{"Favourites"};
const juce::String recentSection{"Recent"};
const juce::String quickStartSection{"Quick Start"};
const juce::String userSection{"User"};

bool containsIgnoringCase (const juce::String& text, const juce::String& token)
{
    return text.containsIgnoreCase (token);
}

// The fixed section names are checked before the category, so a row whose category is "Favourites"
// only appears there if its key is a favourite.
bool belongsTo (const PresetBrowser::Item& item, const juce::String& section,
                const juce::StringArray& favouriteKeys)
{
    if (section == allSection)
        return true;
    if (section == favouritesSection)
        return favouriteKeys.contains (PresetBrowser::rowKey (item));
    if (section == quickStartSection)
        return item.featured >= 0;
    if (section == userSection)
        return item.isUser;
    return item.category == section;
}
} // namespace

juce::String PresetBrowser::rowKey (const Item& item)
{
    return (item.isUser ? "U:" : "F:") + item.name;
}

// Duplicates are skipped, and "User" is removed and re-added so it always ends last. Example:
// categories {"Bass","Drums"}, a factory row in "Pads" and hasQuickStart give All, Favourites,
// Recent, Quick Start, Bass, Drums, Pads, User.
juce::StringArray PresetBrowser::buildCategories (const std::vector<Item>& rows,
                                                  const juce::StringArray& categories, bool hasQuickStart)
{
    juce::StringArray list{allSection, favouritesSection, recentSection};
    if (hasQuickStart)
        list.add (quickStartSection);
    for (const auto& category : categories)
        if (!list.contains (category))
            list.add (category);
    // User rows, "Init" and empty categories add no section of their own.
    for (const auto& row : rows)
        if (!row.isUser && row.category != "Init" && row.category.isNotEmpty() &&
            !list.contains (row.category))
            list.add (row.category);
    list.removeString (userSection);
    list.add (userSection);
    return list;
}

// Example: "  #lead  warm " trims to "#lead  warm". The double space yields an empty word, which
// is dropped, so the tokens are {"lead","warm"}. "##x" loses both marks and becomes "x".
juce::StringArray PresetBrowser::searchTokens (const juce::String& text)
{
    juce::StringArray tokens;
    const auto trimmed = text.trim();
    int start = 0;
    // The <= lets the loop reach the last word, which has no space after it.
    while (start <= trimmed.length())
    {
        auto end = trimmed.indexOfChar (start, ' ');
        if (end < 0)
            end = trimmed.length();
        auto word = trimmed.substring (start, end);
        while (word.startsWithChar ('#'))
            word = word.substring (1);
        word = word.trim();
        if (word.isNotEmpty())
            tokens.add (word);
        start = end + 1;
    }
    return tokens;
}

bool PresetBrowser::matchesSearch (const Item& item, const juce::StringArray& tokens)
{
    if (tokens.isEmpty())
        return true;
    // Tokens never hold spaces, so a token can only match inside a single tag, never across two.
    const auto tagText = item.tags.joinIntoString (" ");
    for (const auto& token : tokens)
        if (!containsIgnoringCase (item.name, token) && !containsIgnoringCase (item.category, token) &&
            !containsIgnoringCase (item.description, token) && !containsIgnoringCase (tagText, token))
            return false;
    return true;
}

std::vector<PresetBrowser::Item> PresetBrowser::rowsForCategory (const std::vector<Item>& rows,
                                                                 const juce::String& section,
                                                                 const juce::String& searchText,
                                                                 const juce::StringArray& favouriteKeys,
                                                                 const juce::StringArray& recentKeys)
{
    const auto tokens = searchTokens (searchText);
    std::vector<Item> result;
    // Recent rows follow the order of recentKeys, newest first, not the row order. A key with no
    // matching row is skipped.
    if (section == recentSection)
    {
        for (const auto& key : recentKeys)
            for (const auto& row : rows)
                if (rowKey (row) == key && matchesSearch (row, tokens))
                    result.push_back (row);
        return result;
    }

    for (const auto& row : rows)
        if (belongsTo (row, section, favouriteKeys) && matchesSearch (row, tokens))
            result.push_back (row);

    // stable_sort keeps the source order among rows that share a featured position.
    if (section == quickStartSection)
        std::stable_sort (result.begin(), result.end(),
                          [] (const Item& a, const Item& b) { return a.featured < b.featured; });
    return result;
}

std::vector<PresetBrowser::Item> PresetBrowser::rowsOfShownKinds (const std::vector<Item>& rows,
                                                                  bool factoryShown, bool userShown)
{
    std::vector<Item> result;
    for (const auto& row : rows)
        if (row.isUser ? userShown : factoryShown)
            result.push_back (row);
    return result;
}

int PresetBrowser::rowsThatFit (int height)
{
    // List top 108, footer 72, column heads 32, row pitch 40.
    const auto fit = static_cast<int> ((static_cast<float> (height) - 108.0f - 72.0f - 32.0f) / 40.0f);
    // Example: a height of 700 gives (700 - 212) / 40 = 12.2, so 12 rows fit. A height of 200 goes
    // negative and is raised to 1.
    return std::max (1, fit);
}

int PresetBrowser::clampScrollOffset (int offset, int rowCount, int fit)
{
    // Example: 30 rows with 12 fitting gives a top of 18, so an offset of 25 becomes 18. With 5
    // rows the top is 0.
    const auto top = std::max (0, rowCount - fit);
    return juce::jlimit (0, top, offset);
}

int PresetBrowser::offsetShowingThird (int index, int rowCount, int fit)
{
    if (index < 0 || index >= rowCount)
        return -1;
    // Subtracting 2 puts the row third from the top, and clamping moves it higher near either end.
    // Example: index 1 gives offset 0.
    return clampScrollOffset (index - 2, rowCount, fit);
}

int PresetBrowser::arrowTarget (int current, int rowCount, bool up)
{
    if (rowCount <= 0)
        return -1;
    // With no valid selection, either arrow goes to the first row.
    if (current < 0 || current >= rowCount)
        return 0;
    return juce::jlimit (0, rowCount - 1, current + (up ? -1 : 1));
}

int PresetBrowser::offsetKeepingInView (int offset, int target, int fit)
{
    // Example with fit 12: offset 0 and target 15 scroll down to 4; offset 10 and target 5 scroll
    // up to 5; offset 4 and target 8 stay at 4.
    const auto lowest = std::max (0, target - fit + 1);
    return offset < lowest ? lowest : std::min (offset, target);
}

juce::String PresetBrowser::tagLine (const juce::StringArray& tags)
{
    juce::StringArray parts;
    for (const auto& tag : tags)
    {
        const auto clean = tag.trim().toLowerCase();
        if (clean.isNotEmpty())
            parts.add ("#" + clean);
    }
    // The tags are joined with single spaces, then each " #" is widened to two spaces.
    return parts.joinIntoString (" ").replace (" #", "  #");
}

juce::String PresetBrowser::countsLine (const std::vector<Item>& rows)
{
    // Only the rows passed in are counted, so the counts follow whatever filtering the caller
    // applied.
    const auto users = std::count_if (rows.begin(), rows.end(), [] (const Item& row) { return row.isUser; });
    const auto factory = static_cast<long> (rows.size()) - static_cast<long> (users);
    return juce::String (factory) + " factory \xc2\xb7 " + juce::String (static_cast<long> (users)) +
           " user \xc2\xb7 Double-click to load";
}

juce::String PresetBrowser::emptySectionText (const juce::String& section)
{
    if (section == favouritesSection)
        return "Click a star to add favourites";
    if (section == userSection)
        return "Save a preset to see it here";
    if (section == recentSection)
        return "Presets you load show up here";
    return "No presets match";
}

PresetBrowser::ChipLook PresetBrowser::defaultChipLook()
{
    return {palette::ink.withAlpha (0.12f), palette::cardText};
}

// ---- List state ---------------------------------------------------------------------------------

void PresetBrowser::refresh()
{
    // Favourites are reloaded before the sections are rebuilt. The scroll offset is clamped
    // against the new row count before applyFilter runs.
    allItems = callbacks.items ? callbacks.items() : std::vector<Item>{};
    favourites = callbacks.getFavourites ? callbacks.getFavourites() : juce::StringArray{};
    categoryList = buildCategories (allItems, callbacks.categories, callbacks.hasQuickStart);
    // A section that vanished with the reload falls back to "All".
    if (!categoryList.contains (selectedCategory))
        selectedCategory = allSection;
    scrollOffset =
        clampScrollOffset (scrollOffset, static_cast<int> (visibleItems().size()), visibleRowCount());
    applyFilter();
}

std::vector<PresetBrowser::Item> PresetBrowser::visibleItems() const
{
    // Recent keys are fetched on every call, so the Recent section tracks the owner without a
    // refresh.
    const auto recent = callbacks.getRecent ? callbacks.getRecent() : juce::StringArray{};
    return rowsOfShownKinds (
        rowsForCategory (allItems, selectedCategory, searchField.getText(), favourites, recent), showFactory,
        showUser);
}

int PresetBrowser::countFor (const juce::String& section) const
{
    const auto recent = callbacks.getRecent ? callbacks.getRecent() : juce::StringArray{};
    // The empty search text and the missing kind filter make this a section's full size,
    // independent of what is shown.
    return static_cast<int> (rowsForCategory (allItems, section, {}, favourites, recent).size());
}

// The pointer is into allItems, so the next refresh that replaces allItems leaves it dangling.
const PresetBrowser::Item* PresetBrowser::selectedItem() const
{
    for (const auto& row : allItems)
        if (rowKey (row) == selectedKey)
            return &row;
    return nullptr;
}

void PresetBrowser::select (const Item& item)
{
    selectedKey = rowKey (item);
    applyFilter();
}

void PresetBrowser::loadSelected()
{
    const auto* row = selectedItem();
    if (row == nullptr || !callbacks.load)
        return;
    // The callback gets a local copy, so a refresh triggered from inside load cannot invalidate
    // the row it is handed.
    const auto copy = *row;
    callbacks.load (copy);
    repaint();
}

void PresetBrowser::toggleFavourite (const Item& item)
{
    const auto key = rowKey (item);
    if (favourites.contains (key))
        favourites.removeString (key);
    else
        favourites.add (key);
    // The whole favourites list is handed back. The visible rows are rebuilt at the next paint
    // because visibleItems recomputes them.
    if (callbacks.setFavourites)
        callbacks.setFavourites (favourites);
    repaint();
}

void PresetBrowser::clickFactoryKey()
{
    // If both kinds are shown, this hides factory; otherwise factory becomes shown. Either way at
    // least one kind stays visible.
    showFactory = !(showFactory && showUser);
    scrollOffset = 0;
    applyFilter();
}

void PresetBrowser::clickUserKey()
{
    showUser = !(showUser && showFactory);
    scrollOffset = 0;
    applyFilter();
}

void PresetBrowser::setShowFactory (bool show)
{
    // A request to hide factory is ignored while user rows are already hidden.
    showFactory = show || !showUser;
    scrollOffset = 0;
    applyFilter();
}

void PresetBrowser::setShowUser (bool show)
{
    showUser = show || !showFactory;
    scrollOffset = 0;
    applyFilter();
}

void PresetBrowser::setCategory (const juce::String& section)
{
    // Unknown sections are ignored. A valid one is applied with a repaint, which recomputes the
    // visible rows.
    if (!categoryList.contains (section))
        return;
    selectedCategory = section;
    scrollOffset = 0;
    repaint();
}

void PresetBrowser::setSelectedKey (const juce::String& key)
{
    selectedKey = key;
    applyFilter();
}

int PresetBrowser::visibleRowCount() const
{
    // Before layout the height is 0, which still yields one row.
    return rowsThatFit (getHeight());
}
} // namespace vesk
