#pragma once
// Whether a native window can be seen, as the windowing system holds it. On X11 the window's map
// state is asked for on the framework's connection (viewable only while every ancestor is mapped);
// elsewhere there is no such reading. Message thread only.
#include <juce_core/juce_core.h>

#include <optional>

namespace skarvel::ui::x11
{
struct MapState
{
    // The window and every ancestor are mapped.
    bool viewable = false;
    // The window is mapped but an ancestor is not: its host hid its own window and left this one.
    bool hiddenByAncestor = false;
};

// The window's map state; a window that has gone reads as not viewable. Nullopt where there is no
// X connection (or no X11 at all).
std::optional<MapState> readMapState (juce::uint64 window);
} // namespace skarvel::ui::x11
