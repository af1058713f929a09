#include "editor/WindowVisibility.h"
#include "editor/x11/WindowMapState.h"

namespace skarvel::ui
{
namespace
{
// Whether the window can be seen now (true when there is none), and whether it is hidden only by
// an unmapped ancestor: the host hid its own window and left the editor's where it was.
struct Reading
{
    bool seen = true;
    bool hiddenByHost = false;
};

Reading readWindow (juce::Component& editor, juce::uint64 shownByHost)
{
    if (shownByHost == 0)
        return {};
    const auto state = x11::readMapState (shownByHost);
    if (!state.has_value())
        return {editor.isShowing(), false};
    return {state->viewable, state->hiddenByAncestor};
}
} // namespace

WindowVisibility::WindowVisibility (juce::Component& editorIn, std::function<void (bool)> onChangeIn)
    : editor (editorIn), onChange (std::move (onChangeIn)), release (editorIn)
{
    startTimer (seenIntervalMs);
}

WindowVisibility::~WindowVisibility()
{
    stopTimer();
}

void WindowVisibility::check()
{
    const auto reading = readWindow (editor, release.windowShownByHost());
    const bool viewable = reading.seen;
    if (viewable)
        hiddenReadings = 0;
    else if (seen && ++hiddenReadings < hiddenReadingsToAct)
        return;
    if (viewable == seen)
        return;
    seen = viewable;
    hiddenReadings = 0;
    if (seen)
        release.restore();
    if (onChange != nullptr)
        onChange (seen);
    // The native window goes last, once the editor has taken its menus and dialogs away.
    if (!seen && reading.hiddenByHost)
        release.release();
    startTimer (seen ? seenIntervalMs : release.isReleased() ? releasedIntervalMs : hiddenIntervalMs);
}

void WindowVisibility::timerCallback()
{
    check();
}
} // namespace skarvel::ui
