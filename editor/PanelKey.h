#pragma once

#include "editor/TorvelPanel.h"

namespace skarvel::ui
{
// An invisible key laid over a lamp of the skin. A left or middle press runs its function; a right
// press asks the editor for the control menu of its tooltip key. It is drawn lit while isActive
// says so, and a momentary key also while it is held down.
class TorvelPanel::Key : public juce::Component, public juce::SettableTooltipClient
{
public:
    Key (TorvelPanel& panel, juce::String partName, juce::String tooltipKey, std::function<bool()> isActive,
         std::function<void()> onClick, bool momentary);

    // Whether the panel draws the key's lit picture.
    bool isLit() const;

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;

    TorvelPanel& panel;
    juce::String partName;
    juce::String tooltipKey;
    std::function<bool()> isActive;
    std::function<void()> onClick;
    bool momentary = false;
    bool pressed = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Key)
};
} // namespace skarvel::ui
