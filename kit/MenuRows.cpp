#include "kit/MenuRows.h"

namespace vesk
{
namespace
{
// The tooltip window of menu rows: unparented, so it sees the menu windows, and answering only for
// TipRows so that it never doubles the editor's own tooltips.
class MenuTipWindow : public juce::TooltipWindow
{
public:
    MenuTipWindow() : juce::TooltipWindow (nullptr, 700) {}

    juce::String getTipFor (juce::Component& c) override
    {
        if (auto* row = dynamic_cast<TipRow*> (&c))
            return row->getMenuTip();
        if (auto* row = c.findParentComponentOfClass<TipRow>())
            return row->getMenuTip();
        return {};
    }
};

int liveRows = 0;
std::unique_ptr<MenuTipWindow> menuTipWindow;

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
