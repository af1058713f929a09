#include "kit/MenuRows.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace vesk
{
namespace
{
// The tooltip window of menu rows: unparented, so it sees the menu windows, and answering only for
// TipRows so that it never doubles the editor's own tooltips.
//
// A tip covers no open menu: placed as usual (beside and below the pointer) it would hide the rows
// below the pointer's row, and the first rows of a sub-menu the row opened beside its menu. It goes
// to the place nearest the pointer that keeps it clear of every menu window, the one holding the
// row included: beside that menu at the row's height, or above or below it.
class MenuTipWindow : public juce::TooltipWindow
{
public:
    MenuTipWindow() : juce::TooltipWindow (nullptr, 700) {}

    juce::String getTipFor (juce::Component& c) override
    {
        auto* row = dynamic_cast<TipRow*> (&c);
        if (row == nullptr)
            row = c.findParentComponentOfClass<TipRow>();
        tippedRow = row;
        return row != nullptr ? row->getMenuTip() : juce::String();
    }

    void moved() override { keepClearOfMenus(); }
    void visibilityChanged() override { keepClearOfMenus(); }

private:
    // The screen areas of the menu windows shown, the one holding the row among them.
    std::vector<juce::Rectangle<int>> openMenus() const
    {
        std::vector<juce::Rectangle<int>> areas;
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
        {
            auto* c = desktop.getComponent (i);
            if (c == nullptr || c == this || !c->isShowing() ||
                dynamic_cast<juce::TooltipWindow*> (c) != nullptr)
                continue;
            if (auto* peer = c->getPeer();
                peer != nullptr && (peer->getStyleFlags() & juce::ComponentPeer::windowIsTemporary) != 0)
                areas.push_back (c->getScreenBounds());
        }
        return areas;
    }

    // The tip window takes the scale of the row it shows (its bounds are in units of that scale);
    // this converts to and from the screen's units, in which the pointer and the menus are given.
    float unitsToScreen() const
    {
        return getDesktopScaleFactor() / juce::Desktop::getInstance().getGlobalScaleFactor();
    }

    void keepClearOfMenus()
    {
        if (placing || !isVisible() || tippedRow == nullptr)
            return;
        const auto menus = openMenus();
        const auto clear = [&menus] (juce::Rectangle<int> area)
        {
            return std::none_of (menus.begin(), menus.end(),
                                 [area] (const juce::Rectangle<int>& menu)
                                 { return menu.intersects (area); });
        };
        const auto scale = unitsToScreen();
        const auto current = (getBounds().toFloat() * scale).getSmallestIntegerContainer();
        if (clear (current))
            return;
        // Beside and below the pointer as the look puts it, on the pointer's other side, above the
        // row, or beside, above or below one of the menus: the place nearest the pointer that covers
        // no menu.
        const auto pointer = juce::Desktop::getMousePosition();
        const auto* screen = juce::Desktop::getInstance().getDisplays().getDisplayForPoint (pointer);
        if (screen == nullptr)
            return;
        const auto w = current.getWidth(), h = current.getHeight();
        const auto gapX = juce::roundToInt (12.0f * scale), gapY = juce::roundToInt (6.0f * scale);
        std::vector<int> xs{pointer.x + 2 * gapX, pointer.x - (w + gapX)};
        std::vector<int> ys{pointer.y + gapY, tippedRow->getScreenBounds().getY() - (h + gapY)};
        for (const auto& menu : menus)
        {
            xs.insert (xs.end(), {menu.getX() - (w + gapX), menu.getRight() + gapX});
            ys.insert (ys.end(), {menu.getY() - (h + gapY), menu.getBottom() + gapY});
        }
        std::optional<juce::Rectangle<int>> best;
        int bestDistance = 0;
        for (int y : ys)
            for (int x : xs)
            {
                const auto area = juce::Rectangle<int> (x, y, w, h).constrainedWithin (screen->userArea);
                const auto distance = juce::roundToInt (area.toFloat()
                                                            .getConstrainedPoint (pointer.toFloat())
                                                            .getDistanceFrom (pointer.toFloat()));
                if (clear (area) && (!best || distance < bestDistance))
                {
                    best = area;
                    bestDistance = distance;
                }
            }
        if (!best)
            return;
        const juce::ScopedValueSetter<bool> guard (placing, true);
        setTopLeftPosition ((best->getPosition().toFloat() / scale).roundToInt());
    }

    juce::Component::SafePointer<TipRow> tippedRow;
    bool placing = false;
};

int liveRows = 0;

std::vector<MenuStateListener*>& menuStateListeners()
{
    static std::vector<MenuStateListener*> listeners;
    return listeners;
}

void tellMenuStateListeners()
{
    // A copy: a listener may remove itself.
    const auto listeners = menuStateListeners();
    for (auto* listener : listeners)
        if (std::find (menuStateListeners().begin(), menuStateListeners().end(), listener) !=
            menuStateListeners().end())
            listener->menuOpenedOrClosed();
}
std::unique_ptr<MenuTipWindow> menuTipWindow;

// Watches a shown menu's owner: when the owner is deleted, the menu is dismissed at once, as Escape
// would dismiss it. The menu's modal state owns the watch and deletes it when the menu has closed.
class OwnerWatch : public juce::ModalComponentManager::Callback, private juce::ComponentListener
{
public:
    explicit OwnerWatch (juce::Component& ownerToWatch) : owner (&ownerToWatch)
    {
        ownerToWatch.addComponentListener (this);
        all().push_back (this);
    }

    ~OwnerWatch() override
    {
        std::erase (all(), this);
        if (auto* o = owner.get())
            o->removeComponentListener (this);
    }

    // The watches of the menus open (message thread only).
    static std::vector<OwnerWatch*>& all()
    {
        static std::vector<OwnerWatch*> watches;
        return watches;
    }

    // True for a menu of the component or of a component inside it.
    bool isOf (const juce::Component& component) const
    {
        auto* o = owner.get();
        return o != nullptr && (o == &component || component.isParentOf (o));
    }

    bool isWithin (const juce::Component& component) const
    {
        auto* o = owner.get();
        return o != nullptr && (o == &component || component.isParentOf (o));
    }

    void watch (juce::Component* menuWindow) { window = menuWindow; }

    void dismiss()
    {
        if (auto* w = window.getComponent())
            w->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    }

    void modalStateFinished (int) override
    {
        std::erase (all(), this);
        tellMenuStateListeners();
    }

private:
    void componentBeingDeleted (juce::Component& component) override
    {
        component.removeComponentListener (this);
        owner = nullptr;
        dismiss();
    }

    juce::WeakReference<juce::Component> owner;
    juce::Component::SafePointer<juce::Component> window;
};

juce::TooltipWindow* findTooltipWindow (juce::Component& c)
{
    if (auto* window = dynamic_cast<juce::TooltipWindow*> (&c))
        if (window != menuTipWindow.get())
            return window;
    for (auto* child : c.getChildren())
        if (auto* found = findTooltipWindow (*child))
            return found;
    return nullptr;
}

juce::TooltipWindow* processTooltipWindow()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* top = desktop.getComponent (i))
            if (auto* found = findTooltipWindow (*top))
                return found;
    return nullptr;
}
} // namespace

bool processShowsTooltips()
{
    return processTooltipWindow() != nullptr;
}

juce::PopupMenu::Item menuItem (const juce::String& text, const juce::String& shortcutText,
                                std::function<void()> action, bool enabled, bool ticked)
{
    juce::PopupMenu::Item item (text);
    item.shortcutKeyDescription = shortcutText;
    item.action = std::move (action);
    item.isEnabled = enabled;
    item.isTicked = ticked;
    return item;
}

juce::PopupMenu::Item subMenuItem (const juce::String& text, const juce::PopupMenu& subMenu,
                                   const juce::String& shortcutText)
{
    juce::PopupMenu::Item item (text);
    item.subMenu = std::make_unique<juce::PopupMenu> (subMenu);
    item.shortcutKeyDescription = shortcutText;
    return item;
}

juce::PopupMenu::Item withTooltip (juce::PopupMenu::Item item, const juce::String& tooltip)
{
    item.customComponent = new TipRow (item, tooltip);
    return item;
}

juce::PopupMenu actingWhileOwnerExists (juce::PopupMenu menu, juce::Component& owner)
{
    const juce::Component::SafePointer<juce::Component> safe (&owner);
    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
    {
        auto& item = it.getItem();
        if (item.action != nullptr)
            item.action = [safe, action = std::move (item.action)]
            {
                if (safe != nullptr)
                    action();
            };
    }
    return menu;
}

void showMenuOf (juce::Component& owner, juce::PopupMenu menu, const juce::PopupMenu::Options& options)
{
    // A menu without rows opens no window (and would delete the watch at once).
    if (!juce::PopupMenu::MenuItemIterator (menu).next())
        return;

    menu = actingWhileOwnerExists (std::move (menu), owner);
    auto* watch = new OwnerWatch (owner);
    menu.showMenuAsync (options.withDeletionCheck (owner), watch);
    // The menu window has just entered its modal state: it is the newest modal component (JUCE
    // names its menu windows "menu"; anything else is never dismissed from here).
    if (auto* newest = juce::Component::getCurrentlyModalComponent (0);
        newest != nullptr && newest->getName() == "menu")
        watch->watch (newest);
    tellMenuStateListeners();
}

bool isMenuOpenWithin (const juce::Component& component)
{
    return std::any_of (OwnerWatch::all().begin(), OwnerWatch::all().end(),
                        [&component] (const OwnerWatch* watch) { return watch->isWithin (component); });
}

void addMenuStateListener (MenuStateListener* listener)
{
    if (listener != nullptr && std::find (menuStateListeners().begin(), menuStateListeners().end(),
                                          listener) == menuStateListeners().end())
        menuStateListeners().push_back (listener);
}

void removeMenuStateListener (MenuStateListener* listener)
{
    std::erase (menuStateListeners(), listener);
}

void dismissMenusOf (const juce::Component& owner)
{
    // A copy: dismissing a menu may end watches.
    const auto watches = OwnerWatch::all();
    for (auto* watch : watches)
        if (std::find (OwnerWatch::all().begin(), OwnerWatch::all().end(), watch) !=
                OwnerWatch::all().end() &&
            watch->isOf (owner))
            watch->dismiss();
}

TipRow::TipRow (const juce::PopupMenu::Item& itemToDraw, const juce::String& tooltip)
    : juce::PopupMenu::CustomComponent (true), storedItem (itemToDraw)
{
    storedItem.customComponent = nullptr;
    setTooltip (tooltip);
    ++liveRows;
}

TipRow::~TipRow()
{
    if (--liveRows == 0)
        menuTipWindow.reset();
}

juce::String TipRow::getMenuTip()
{
    return tipsShown ? getTooltip() : juce::String();
}

void TipRow::parentHierarchyChanged()
{
    // A row that reaches a window decides once whether tooltips are on: the setting cannot change
    // while its menu is open.
    fillItemArea();
    if (getPeer() == nullptr)
        return;
    auto* editorTips = processTooltipWindow();
    tipsShown = editorTips != nullptr && getTooltip().isNotEmpty();
    if (!tipsShown)
        return;
    if (menuTipWindow == nullptr)
        menuTipWindow = std::make_unique<MenuTipWindow>();
    menuTipWindow->setLookAndFeel (&editorTips->getLookAndFeel());
}

void TipRow::fillItemArea()
{
    // The menu insets custom rows by its border; an ordinary row spans the whole width, so this one
    // takes its item's whole area back.
    if (auto* parent = getParentComponent())
        if (getBounds() != parent->getLocalBounds())
            setBounds (parent->getLocalBounds());
}

void TipRow::parentSizeChanged()
{
    fillItemArea();
}

void TipRow::moved()
{
    fillItemArea();
}

void TipRow::resized()
{
    fillItemArea();
}

void TipRow::getIdealSize (int& idealWidth, int& idealHeight)
{
    getLookAndFeel().getIdealPopupMenuItemSizeWithOptions (storedItem.text, false, -1, idealWidth,
                                                           idealHeight, juce::PopupMenu::Options());
}

void TipRow::paint (juce::Graphics& g)
{
    getLookAndFeel().drawPopupMenuItemWithOptions (g, getLocalBounds(),
                                                   isItemHighlighted() && storedItem.isEnabled, storedItem,
                                                   juce::PopupMenu::Options());
}
} // namespace vesk
