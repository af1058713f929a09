// The framework's X11 declarations (its window system and the Xlib functions it loads) are needed
// here; they come with its GUI header only when asked for before the first include.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/WindowVisibility.h"
#include "editor/X11ErrorFilter.h"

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
#if JUCE_LINUX || JUCE_BSD
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = system != nullptr ? system->getDisplay() : nullptr;
    if (display == nullptr)
        return {editor.isShowing(), false};
    // A window the host has just destroyed raises an error that the connection's filter drops;
    // the failed request then reads as hidden.
    dropFrameworkX11Errors();
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    XWindowAttributes attributes{};
    if (juce::X11Symbols::getInstance()->xGetWindowAttributes (display, static_cast<::Window> (shownByHost),
                                                               &attributes) == 0)
        return {false, false};
    return {attributes.map_state == IsViewable, attributes.map_state == IsUnviewable};
#else
    return {editor.isShowing(), false};
#endif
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
