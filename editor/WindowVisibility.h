#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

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
// The framework's native window runs a timer at the display's refresh rate for as long as it exists,
// mapped or not. So while the host's window is hidden the editor's native window is taken away
// (after onChange has heard of it) and the host's window is watched instead; the native window is
// made again, in the same host window, at the first reading that finds the host's window viewable
// (before onChange hears of it). Only a window that is itself mapped inside an unmapped host window
// goes; one that its owner unmapped stays as it is.
class WindowVisibility final : private juce::Timer
{
public:
    WindowVisibility (juce::Component& editor, std::function<void (bool seen)> onChange);
    ~WindowVisibility() override;

    bool isSeen() const noexcept { return seen; }

    // Takes one reading at once (the timer takes the others).
    void check();

    static constexpr int seenIntervalMs = 250;
    static constexpr int hiddenIntervalMs = 1000;
    // Readings of "not viewable" in a row that make a seen window hidden.
    static constexpr int hiddenReadingsToAct = 2;

    // True while the native window is taken away.
    bool isDetached() const noexcept { return detached != nullptr; }

private:
    void timerCallback() override;
    bool read();
    void detachFromHost();
    void attachAgain();

    juce::Component& editor;
    std::function<void (bool)> onChange;
    bool seen = true;
    int hiddenReadings = 0;
    // The top-level component whose native window was taken away, the host window it sat in and its
    // window style.
    juce::Component::SafePointer<juce::Component> detached;
    juce::pointer_sized_uint hostWindow = 0;
    int hostWindowStyle = 0;
};
} // namespace skarvel::ui
