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

// Names the component that holds the alert windows of the components inside it (and of the
// component whose child it is): such a window is shown as its child, in the same native window and
// at the same scale, not as a window of its own on the desktop; it is centred in the holder and
// deleted when the holder goes. A window manager or host then cannot put it behind another window or
// leave it without the keyboard, and the holder's window reads its keys.
void holdAlertsIn (juce::Component& holder);

// Shows the alert window inside the holder found from the component (the component or one of its
// parents, else one of its children); leaves it on the desktop when there is none. Called before
// the window enters its modal state; showAlertOf does it for the owner.
void placeAlertNear (juce::AlertWindow& window, juce::Component* near);

// Closes the alerts shown for the component or for any component inside it at once; their results
// are not delivered.
void dismissAlertsOf (const juce::Component& component);

// The number of alerts shown for the component or a component inside it and still open.
int openAlertsOf (const juce::Component& component);
} // namespace vesk
