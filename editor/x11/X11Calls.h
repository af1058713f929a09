#pragma once

// Small X11 calls shared by the editor's window code, on the framework's connection. Include the
// framework's GUI header with its X11 declarations first (JUCE_GUI_BASICS_INCLUDE_XHEADERS).
#if JUCE_LINUX || JUCE_BSD
namespace skarvel::ui::x11
{
// An Xlib function by name, from the library the framework loaded (the module links no X library);
// null when the library is not loaded or has no such function.
void* xlibFunction (const char* name);

// The parent of a window (0 when the window is gone); root is set to the screen's root window.
::Window parentOf (::Display* d, ::Window w, ::Window& root);
} // namespace skarvel::ui::x11
#endif
