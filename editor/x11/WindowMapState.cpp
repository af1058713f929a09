// The framework's X11 declarations (its window system and the Xlib functions it loads) are needed
// here; they come with its GUI header only when asked for before the first include.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/x11/WindowMapState.h"
#include "editor/x11/X11ErrorFilter.h"

namespace skarvel::ui::x11
{
std::optional<MapState> readMapState (juce::uint64 window)
{
#if JUCE_LINUX || JUCE_BSD
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = system != nullptr ? system->getDisplay() : nullptr;
    if (display == nullptr)
        return std::nullopt;
    // A window the host has just destroyed raises an error that the connection's filter drops;
    // the failed request then reads as hidden.
    dropFrameworkX11Errors();
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    XWindowAttributes attributes{};
    if (juce::X11Symbols::getInstance()->xGetWindowAttributes (display, static_cast<::Window> (window),
                                                               &attributes) == 0)
        return MapState{};
    return MapState{attributes.map_state == IsViewable, attributes.map_state == IsUnviewable};
#else
    juce::ignoreUnused (window);
    return std::nullopt;
#endif
}
} // namespace skarvel::ui::x11
