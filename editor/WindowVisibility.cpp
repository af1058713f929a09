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
// Whether the editor's native window can be seen now; true when it has none.
bool windowIsSeen (juce::Component& editor)
{
    auto* peer = editor.getPeer();
    if (peer == nullptr)
        return true;
#if JUCE_LINUX || JUCE_BSD
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = system != nullptr ? system->getDisplay() : nullptr;
    if (display == nullptr)
        return editor.isShowing();
    // A window the host has just destroyed raises an error that the connection's filter drops;
    // the failed request then reads as hidden.
    dropFrameworkX11Errors();
    const auto window =
        static_cast<::Window> (reinterpret_cast<juce::pointer_sized_uint> (peer->getNativeHandle()));
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    XWindowAttributes attributes{};
    if (juce::X11Symbols::getInstance()->xGetWindowAttributes (display, window, &attributes) == 0)
        return false;
    return attributes.map_state == IsViewable;
#else
    return editor.isShowing();
#endif
}
} // namespace

WindowVisibility::WindowVisibility (juce::Component& editorIn, std::function<void (bool)> onChangeIn)
    : editor (editorIn), onChange (std::move (onChangeIn))
{
    startTimer (seenIntervalMs);
}

WindowVisibility::~WindowVisibility()
{
    stopTimer();
}

void WindowVisibility::check()
{
    const bool viewable = windowIsSeen (editor);
    if (viewable)
        hiddenReadings = 0;
    else if (seen && ++hiddenReadings < hiddenReadingsToAct)
        return;
    if (viewable == seen)
        return;
    seen = viewable;
    hiddenReadings = 0;
    startTimer (seen ? seenIntervalMs : hiddenIntervalMs);
    if (onChange != nullptr)
        onChange (seen);
}

void WindowVisibility::timerCallback()
{
    check();
}
} // namespace skarvel::ui
