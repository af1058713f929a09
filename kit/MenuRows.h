#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// Builders of popup-menu rows. Every row carries its own action, so menus need no result callback.
namespace vesk
{
// A row with text, a right-hand text (the shortcut column, also used for states such as "ON"), its
// action and the enabled and ticked flags.
juce::PopupMenu::Item menuItem (const juce::String& text, const juce::String& shortcutText,
                                std::function<void()> action, bool enabled = true, bool ticked = false);

// A row that opens a copy of the sub-menu.
juce::PopupMenu::Item subMenuItem (const juce::String& text, const juce::PopupMenu& subMenu,
                                   const juce::String& shortcutText = {});

// The item drawn by a TipRow, so that hovering over it shows the tooltip.
juce::PopupMenu::Item withTooltip (juce::PopupMenu::Item item, const juce::String& tooltip);

// The menu with the action of every row, in its sub-menus too, wrapped so that it runs only while
// the owner exists: a row chosen after the owner went (the menu kept, or its action still queued)
// does nothing.
juce::PopupMenu actingWhileOwnerExists (juce::PopupMenu menu, juce::Component& owner);

// Shows the menu asynchronously as the owner's menu: its rows act only while the owner exists, and
// the menu goes away (with its open sub-menus) when the owner is deleted. Nothing is shown for a
// menu without rows.
void showMenuOf (juce::Component& owner, juce::PopupMenu menu, const juce::PopupMenu::Options& options);

// True while a menu shown with showMenuOf for the component or one inside it is open (message thread
// only).
bool isMenuOpenWithin (const juce::Component& component);

// Told on the message thread whenever a menu shown with showMenuOf has opened or closed.
class MenuStateListener
{
public:
    virtual ~MenuStateListener() = default;
    virtual void menuOpenedOrClosed() = 0;
};
void addMenuStateListener (MenuStateListener* listener);
void removeMenuStateListener (MenuStateListener* listener);

// Dismisses the menus shown for the owner or for any component inside it at once (an owner closing
// calls it first, while everything its menus draw with still exists).
void dismissMenusOf (const juce::Component& owner);

// A menu row that draws exactly like an ordinary row of its menu and carries a tooltip. Menu windows
// are desktop windows of their own, which a tooltip window parented to the editor never looks at; so
// while a row is on screen and the process shows tooltips at all (some tooltip window exists), a
// shared unparented tooltip window shows the tips of these rows, and of nothing else.
class TipRow : public juce::PopupMenu::CustomComponent, public juce::SettableTooltipClient
{
public:
    TipRow (const juce::PopupMenu::Item& itemToDraw, const juce::String& tooltip);
    ~TipRow() override;

    void paint (juce::Graphics& g) override;
    void getIdealSize (int& idealWidth, int& idealHeight) override;
    void parentSizeChanged() override;
    void moved() override;
    void resized() override;
    void parentHierarchyChanged() override;

    const juce::PopupMenu::Item& getStoredItem() const noexcept { return storedItem; }

    // The tip a menu tooltip window shows for this row: the tooltip while the process shows tooltips,
    // else nothing.
    juce::String getMenuTip();

private:
    void fillItemArea();

    juce::PopupMenu::Item storedItem;
    bool tipsShown = false;
};

// True while some tooltip window other than the menus' own exists in one of the process's windows
// (that is, the editor shows tooltips).
bool processShowsTooltips();
} // namespace vesk
