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

#if JUCE_LINUX || JUCE_BSD
::Display* frameworkDisplay()
{
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    return system != nullptr ? system->getDisplay() : nullptr;
}

// The map state of a window (IsUnmapped, IsUnviewable or IsViewable); -1 when it cannot be read.
int mapStateOf (::Display* display, ::Window window)
{
    dropFrameworkX11Errors();
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    XWindowAttributes attributes{};
    if (juce::X11Symbols::getInstance()->xGetWindowAttributes (display, window, &attributes) == 0)
        return -1;
    return attributes.map_state;
}

// The parent of a window; 0 when it has none but the root window, or cannot be read.
::Window parentOf (::Display* display, ::Window window)
{
    dropFrameworkX11Errors();
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (juce::X11Symbols::getInstance()->xQueryTree (display, window, &root, &parent, &children, &count) == 0)
        return 0;
    if (children != nullptr)
        juce::X11Symbols::getInstance()->xFree (children);
    return parent == root ? 0 : parent;
}
#endif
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

bool WindowVisibility::read()
{
#if JUCE_LINUX || JUCE_BSD
    if (detached != nullptr && detached->getPeer() == nullptr)
    {
        auto* display = frameworkDisplay();
        return display != nullptr && mapStateOf (display, static_cast<::Window> (hostWindow)) == IsViewable;
    }
#endif
    // The host may have given the component a window of its own meanwhile.
    detached = nullptr;
    return windowIsSeen (editor);
}

void WindowVisibility::detachFromHost()
{
#if JUCE_LINUX || JUCE_BSD
    auto* top = editor.getTopLevelComponent();
    auto* peer = top != nullptr ? top->getPeer() : nullptr;
    auto* display = frameworkDisplay();
    if (peer == nullptr || display == nullptr)
        return;
    const auto window =
        static_cast<::Window> (reinterpret_cast<juce::pointer_sized_uint> (peer->getNativeHandle()));
    if (mapStateOf (display, window) != IsUnviewable)
        return;
    const auto parent = parentOf (display, window);
    if (parent == 0)
        return;
    hostWindow = static_cast<juce::pointer_sized_uint> (parent);
    hostWindowStyle = peer->getStyleFlags();
    detached = top;
    top->removeFromDesktop();
#endif
}

void WindowVisibility::attachAgain()
{
    juce::Component::SafePointer<juce::Component> top (detached);
    detached = nullptr;
    if (top != nullptr && top->getPeer() == nullptr)
        top->addToDesktop (hostWindowStyle, reinterpret_cast<void*> (hostWindow));
}

void WindowVisibility::check()
{
    const bool viewable = read();
    if (viewable)
        hiddenReadings = 0;
    else if (seen && ++hiddenReadings < hiddenReadingsToAct)
        return;
    if (viewable == seen)
        return;
    seen = viewable;
    hiddenReadings = 0;
    if (seen)
        attachAgain();
    startTimer (seen ? seenIntervalMs : hiddenIntervalMs);
    if (onChange != nullptr)
        onChange (seen);
    if (!seen)
        detachFromHost();
}

void WindowVisibility::timerCallback()
{
    check();
}
} // namespace skarvel::ui
