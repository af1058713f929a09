#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace torvel_test
{
// The popup menu window shown last (the newest modal component, when it is a menu), or null.
inline juce::Component* shownMenuWindow()
{
    auto* newest = juce::Component::getCurrentlyModalComponent (0);
    return newest != nullptr && newest->getName() == "menu" ? newest : nullptr;
}

// Chooses a row of a shown menu as the keyboard does: the arrow down key presses times from the top
// (the first press highlights the first row that can be chosen), then Return. The row's action is
// posted, as a click posts it.
inline void chooseByKeys (juce::Component& menuWindow, int downPresses)
{
    for (int i = 0; i < downPresses; ++i)
        menuWindow.keyPressed (juce::KeyPress (juce::KeyPress::downKey));
    menuWindow.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
}
} // namespace torvel_test
