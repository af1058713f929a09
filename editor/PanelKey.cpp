/*
 * Mouse handling and lit state of the panel's invisible keys. The panel reads isLit when it
 * decides what to draw, and a press or a release asks it to repaint.
 */
#include "editor/PanelKey.h"

namespace skarvel::ui
{
TorvelPanel::Key::Key (TorvelPanel& owner, juce::String part, juce::String tooltip,
                       std::function<bool()> active, std::function<void()> click, bool isMomentary)
    : panel (owner), partName (std::move (part)), tooltipKey (std::move (tooltip)),
      isActive (std::move (active)), onClick (std::move (click)), momentary (isMomentary)
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

bool TorvelPanel::Key::isLit() const
{
    // An empty isActive counts as inactive, so a non-momentary key without one is never lit.
    return (momentary && pressed) || (isActive && isActive());
}

void TorvelPanel::Key::mouseDown (const juce::MouseEvent& e)
{
    // A right press neither sets pressed nor runs the function.
    if (e.mods.isRightButtonDown())
    {
        if (tooltipKey.isNotEmpty() && panel.onControlMenu)
            panel.onControlMenu (tooltipKey);
        return;
    }
    pressed = true;
    // The function may change what the panel shows, or even close the editor: keep a weak hold.
    juce::Component::SafePointer<Key> self (this);
    if (onClick)
        onClick();
    // The check avoids touching panel through a key that onClick has destroyed.
    if (self != nullptr)
        panel.repaint();
}

void TorvelPanel::Key::mouseUp (const juce::MouseEvent&)
{
    pressed = false;
    panel.repaint();
}
} // namespace skarvel::ui
