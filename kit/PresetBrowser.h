#pragma once

#include "kit/GlassButton.h"
#include "kit/TextField.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace vesk
{
// The preset list shown over the editor: a search field, FACTORY and USER kind keys, a column of
// sections with their counts, a table of presets and a footer. It knows nothing of presets or files:
// the rows and every action reach it through a record of functions, and an empty function switches
// its feature off.
//
// A click loads a row, a right click opens the row menu (favourite, edit, rename, delete, show in
// folder, hide); the arrow keys move the selection and Return loads it. The owner may delete the
// browser inside the close function; nothing of the browser is touched after calling it.
//
// Rows are named by keys: "U:" + name for a user preset, "F:" + name for a factory preset. The
// favourites, the recent list, the selection and the current preset are all keys.
class PresetBrowser : public juce::Component, public juce::TooltipClient, public juce::TextEditor::Listener
{
public:
    // One row, copied freely: every callback receives a copy of the row it concerns.
    struct Item
    {
        bool isUser = false;
        // Position of the preset in its own source list; never read here, only handed back.
        int index = 0;
        juce::String name;
        // "Init" marks the initial preset.
        juce::String category;
        juce::String description;
        juce::StringArray tags;
        // A factory preset the user has hidden: dimmed, its row menu offers "Unhide".
        bool hidden = false;
        // Position in the quick-start list, -1 when not featured.
        int featured = -1;
        juce::String summary;
        // The limiter style shown in the chip; empty shows no chip.
        juce::String style;
    };

    // The colours of one style chip.
    struct ChipLook
    {
        juce::Colour fill;
        juce::Colour text;
    };

    struct Callbacks
    {
        // Every row, factory and user, in display order.
        std::function<std::vector<Item>()> items;
        // The factory categories in the order the section column shows them.
        juce::StringArray categories;
        // Adds the "Quick Start" section.
        bool hasQuickStart = false;
        // Heading of the style column; empty removes the column and the chips.
        juce::String styleLabel;
        std::function<ChipLook (const Item&)> chipLook;
        std::function<juce::StringArray()> getFavourites;
        std::function<void (const juce::StringArray&)> setFavourites;
        // Returns the name the preset now has, or "" on failure.
        std::function<juce::String (const Item&, const juce::String&)> rename;
        std::function<bool (const Item&)> remove;
        std::function<void (const Item&)> showInFolder;
        // The key of the current preset, or "" when the settings are no listed preset.
        std::function<juce::String()> currentName;
        std::function<void (const Item&)> load;
        std::function<void (const Item&)> editMeta;
        std::function<void (const Item&, bool)> setHidden;
        // The recently loaded keys, newest first.
        std::function<juce::StringArray()> getRecent;
        std::function<void()> saveAs;
        // Hands control back to the owner, which may delete the browser inside this call.
        std::function<void()> close;
        std::function<bool()> getKeepOpen;
        std::function<void (bool)> setKeepOpen;
    };

    explicit PresetBrowser (Callbacks callbacks);
    ~PresetBrowser() override;

    // ---- List logic: pure functions of their arguments ----------------------------------------
    static juce::String rowKey (const Item& item);
    // "All", "Favourites", "Recent", ["Quick Start"], the given categories, the factory rows' other
    // categories, and "User" last.
    static juce::StringArray buildCategories (const std::vector<Item>& rows,
                                              const juce::StringArray& categories, bool hasQuickStart);
    // The text split at spaces, each word without leading '#', blanks dropped.
    static juce::StringArray searchTokens (const juce::String& text);
    // Every token occurs (ignoring case) in the name, category, description or the tags joined by
    // single spaces.
    static bool matchesSearch (const Item& item, const juce::StringArray& tokens);
    static std::vector<Item> rowsForCategory (const std::vector<Item>& rows, const juce::String& section,
                                              const juce::String& searchText,
                                              const juce::StringArray& favouriteKeys,
                                              const juce::StringArray& recentKeys);
    // The rows whose kind is shown, in their order.
    static std::vector<Item> rowsOfShownKinds (const std::vector<Item>& rows, bool factoryShown,
                                               bool userShown);
    // How many rows fit in a browser of that height (at least one).
    static int rowsThatFit (int height);
    // The scroll offset held within 0 .. rows - fit (0 when all fit).
    static int clampScrollOffset (int offset, int rowCount, int fit);
    // The first drawn row that shows the row at index third from the top (-1: no such row).
    static int offsetShowingThird (int index, int rowCount, int fit);
    // The row an arrow key moves to from the row at current (-1 when no row is selected).
    static int arrowTarget (int current, int rowCount, bool up);
    // The smallest change of the scroll offset that keeps the row at target in view.
    static int offsetKeepingInView (int offset, int target, int fit);
    // "#tag" for every tag, lower case, with two spaces between them.
    static juce::String tagLine (const juce::StringArray& tags);
    // "<n> factory · <m> user · Double-click to load".
    static juce::String countsLine (const std::vector<Item>& rows);
    // The line shown when a section has no visible row.
    static juce::String emptySectionText (const juce::String& section);
    // The chip colours when no chipLook function is given.
    static ChipLook defaultChipLook();

    // ---- List state -------------------------------------------------------------------------
    // Reloads rows and favourites and rebuilds the sections; selection, search and kind filter stay.
    void refresh();
    std::vector<Item> visibleItems() const;
    // Rows of a section without search text and kind filter.
    int countFor (const juce::String& section) const;
    // The row whose key is selected, among all rows; null when none has it.
    const Item* selectedItem() const;
    void select (const Item& item);
    void loadSelected();
    void toggleFavourite (const Item& item);
    void applyFilter();
    // Kind key clicks: a click hides the clicked kind unless it is the only one shown.
    void clickFactoryKey();
    void clickUserKey();
    void setShowFactory (bool show);
    void setShowUser (bool show);
    void setCategory (const juce::String& section);
    void setSelectedKey (const juce::String& key);
    int visibleRowCount() const;

    const juce::StringArray& getCategoryList() const noexcept { return categoryList; }
    const juce::StringArray& getFavouriteKeys() const noexcept { return favourites; }
    const juce::String& getSelectedCategory() const noexcept { return selectedCategory; }
    const juce::String& getSelectedKey() const noexcept { return selectedKey; }
    bool isShowingFactory() const noexcept { return showFactory; }
    bool isShowingUser() const noexcept { return showUser; }
    int getScrollOffset() const noexcept { return scrollOffset; }

    juce::TextEditor& getSearchField() noexcept { return searchField; }

    // ---- Component ---------------------------------------------------------------------------
    // The menu of one row, built fresh for each right click; its actions do nothing once the browser
    // is gone.
    juce::PopupMenu rowMenu (const Item& item);
    // The dialogs come at the scale of what the browser's overlay covers, not at the card's.
    // "Delete preset": asks before the user preset is moved to the recycle bin.
    void confirmDelete (const Item& item);
    // "Rename preset": asks for the new name.
    void promptRename (const Item& item);

    // Index among the visible rows of the row under the point, or -1.
    int rowAt (juce::Point<int> point) const;
    juce::Rectangle<int> rowBounds (int slot) const;
    // The cell of section i in the left column (its pitch tightens, then the column scrolls, when
    // the sections do not fit the panel).
    juce::Rectangle<int> categoryBounds (int index) const;
    // Where the sections may be drawn.
    juce::Rectangle<int> sectionColumnBounds() const;
    int getSectionScroll() const noexcept { return sectionScroll; }

    GlassButton& getFactoryKey() noexcept { return factoryKey; }
    GlassButton& getUserKey() noexcept { return userKey; }
    GlassButton& getDeleteKey() noexcept { return deleteKey; }
    GlassButton& getSaveAsKey() noexcept { return saveAsKey; }
    GlassButton& getLoadKey() noexcept { return loadKey; }
    GlassButton& getKeepOpenKey() noexcept { return keepOpenKey; }

    void mouseMove (const juce::MouseEvent& event) override;
    void mouseExit (const juce::MouseEvent& event) override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDoubleClick (const juce::MouseEvent& event) override;
    void mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;
    void paint (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;
    juce::String getTooltip() override;
    void textEditorTextChanged (juce::TextEditor& editor) override;
    void textEditorEscapeKeyPressed (juce::TextEditor& editor) override;

protected:
    // Shows the row menu at the mouse, asynchronously, at the scale of what the browser's overlay
    // covers; the menu closes with the browser.
    virtual void showRowMenu (juce::PopupMenu menu);

private:
    Callbacks callbacks;
    std::vector<Item> allItems;
    juce::StringArray categoryList;
    juce::StringArray favourites;
    juce::String selectedCategory{"All"};
    juce::String selectedKey;
    TextField searchField;
    GlassButton factoryKey{"FACTORY"};
    GlassButton userKey{"USER"};
    GlassButton deleteKey{"DELETE"};
    GlassButton saveAsKey{"SAVE AS..."};
    GlassButton loadKey{"LOAD"};
    GlassButton keepOpenKey{"KEEP OPEN"};
    bool showFactory = true;
    bool showUser = true;
    bool scrolledToSelection = false;
    int scrollOffset = 0;
    int hoverCategory = -1;
    int hoverRow = -1;
    // Pixels the section column is scrolled by when its sections do not fit.
    int sectionScroll = 0;

    bool keepOpen() const;
    void closeBrowser();
    void toggleKeepOpen();
    int sectionPitch() const;
    int maxSectionScroll() const;
    void paintSections (juce::Graphics& g);
    void paintRows (juce::Graphics& g, const std::vector<Item>& rows);
    void paintFooter (juce::Graphics& g);
    void showDialog (juce::AlertWindow* window, std::function<void (int)> onResult);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetBrowser)
};
} // namespace vesk
