#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

// Message boxes and questions that belong to a component, as menus do (MenuRows' showMenuOf).
namespace vesk
{
// Shows the alert window asynchronously as the owner's: it takes the owner's look when it has none
// of its own, onResult runs once with the result of the key that closed it, and only while the owner
// exists; the window is deleted at once (no key of it acting) when the owner is deleted, or when
// dismissAlertsOf is called for the owner or a component holding it. The window takes its scale
// from the component it was made with (its associated component): make it with a component that
// the owner's scale applies to.
void showAlertOf (juce::Component& owner, std::unique_ptr<juce::AlertWindow> window,
                  std::function<void (int)> onResult = {});

// Closes the alerts shown for the component or for any component inside it at once; their results
// are not delivered.
void dismissAlertsOf (const juce::Component& component);

// The number of alerts shown for the component or a component inside it and still open.
int openAlertsOf (const juce::Component& component);
} // namespace vesk
