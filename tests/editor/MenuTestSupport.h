#pragma once

#include "kit/MenuRows.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace juce
{
// Failure messages show the texts of a string list.
inline void PrintTo (const StringArray& texts, std::ostream* os)
{
    *os << "{" << texts.joinIntoString (" | ") << "}";
}
} // namespace juce

namespace torvel_test
{
// One row of a built menu as a user would read it, with its action and sub-menu.
struct MenuRow
{
    juce::String text;
    juce::String right;
    juce::String tooltip;
    bool enabled = false;
    bool ticked = false;
    bool separator = false;
    bool header = false;
    const juce::PopupMenu* subMenu = nullptr;
    std::function<void()> action;
};

// The rows of a menu, top to bottom, without opening it.
inline std::vector<MenuRow> menuRows (const juce::PopupMenu& menu)
{
    std::vector<MenuRow> rows;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        MenuRow row;
        row.text = item.text;
        row.right = item.shortcutKeyDescription;
        if (auto* tipRow = dynamic_cast<vesk::TipRow*> (item.customComponent.get()))
            row.tooltip = tipRow->getTooltip();
        row.enabled = item.isEnabled;
        row.ticked = item.isTicked;
        row.separator = item.isSeparator;
        row.header = item.isSectionHeader;
        row.subMenu = item.subMenu.get();
        row.action = item.action;
        rows.push_back (std::move (row));
    }
    return rows;
}

// The texts of the rows; separators read "-", section headers "#" and their name.
inline juce::StringArray menuTexts (const juce::PopupMenu& menu)
{
    juce::StringArray texts;
    for (const auto& row : menuRows (menu))
        texts.add (row.separator ? juce::String ("-") : row.header ? "#" + row.text : row.text);
    return texts;
}

// The row with that text; an empty row (no action) when there is none.
inline MenuRow menuRow (const juce::PopupMenu& menu, const juce::String& text)
{
    for (auto& row : menuRows (menu))
        if (!row.separator && row.text == text)
            return row;
    ADD_FAILURE() << "no menu row " << text;
    return {};
}

// Chooses the row as a click would: runs its action.
inline void choose (const juce::PopupMenu& menu, const juce::String& text)
{
    const auto row = menuRow (menu, text);
    ASSERT_TRUE (row.enabled) << text;
    ASSERT_TRUE (row.action != nullptr) << text;
    row.action();
}

inline juce::String utf8 (const char* text)
{
    return juce::String (juce::CharPointer_UTF8 (text));
}
} // namespace torvel_test
