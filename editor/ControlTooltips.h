#pragma once

#include <juce_core/juce_core.h>

// The help text of every control of the panel and of the menus: the panel's tooltip provider and
// the source of the help rows of the control menu and the main menu.
namespace skarvel::ui
{
// label + " · " + explanation.
juce::String tooltipText (const juce::String& label, const juce::String& explanation);

// The help text for a parameter ID or one of the panel keys that are no parameters ("learn",
// "match", "reference", "snapshot", "undo", "redo"); keys compare exactly, case included. Empty for
// any other key.
juce::String controlTooltip (const juce::String& key);
} // namespace skarvel::ui
