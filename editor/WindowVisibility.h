#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/x11/HiddenWindowRelease.h"

#include <functional>

namespace skarvel::ui
{
// Watches whether the editor's window can be seen. A host may hide the editor's window rather than
// delete the editor (Ardour unmaps its plug-in window when the user closes it): the embedded window
// then stays mapped inside an unmapped parent, and the framework hears nothing of it. On X11 the
// window's map state is asked for (viewable only while every ancestor is mapped), four times a
// second while it is seen and once a second while it is hidden; elsewhere the editor counts as
// seen while it is showing. A host that re-parents its window (unmaps it, re-parents it and maps it
// again) gives one reading of "not viewable" in between: the window counts as hidden only after
// two such readings in a row, and as seen again at the first reading that finds it viewable.
// onChange runs on the message thread with the new state when it changes; a window that the editor
// does not have yet counts as seen, so nothing is hidden before the host shows the editor.
//
// A window the host hid by hiding its own (the editor's window stays mapped inside) gives up its
// native window while hidden (HiddenWindowRelease) and gets a new one as soon as it is seen again;
// the kept window is then asked for as often as a seen one, so that the editor is back at once.
class WindowVisibility final : private juce::Timer
{
public:
    WindowVisibility (juce::Component& editor, std::function<void (bool seen)> onChange);
    ~WindowVisibility() override;

    bool isSeen() const noexcept { return seen; }
    const HiddenWindowRelease& getRelease() const noexcept { return release; }

    // Takes one reading at once (the timer takes the others).
    void check();

    static constexpr int seenIntervalMs = 250;
    static constexpr int hiddenIntervalMs = 1000;
    // While the native window is released.
    static constexpr int releasedIntervalMs = 1000;
    // Readings of "not viewable" in a row that make a seen window hidden.
    static constexpr int hiddenReadingsToAct = 2;

private:
    void timerCallback() override;

    juce::Component& editor;
    std::function<void (bool)> onChange;
    bool seen = true;
    int hiddenReadings = 0;
    HiddenWindowRelease release;
};
} // namespace skarvel::ui
