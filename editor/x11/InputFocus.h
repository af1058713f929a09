#pragma once
// The windowing system's input focus as the editor's keyboard sharing needs it: where the focus
// lies, taking it for the editor's window and handing it back to the host's. On X11 every call runs
// on the framework's connection, under its lock, with the connection's protocol errors dropped
// (X11ErrorFilter): the windows asked about may be going away. Elsewhere there is no input focus to
// share, and every call does nothing and answers as if there were no window. Message thread only.
#include <juce_core/juce_core.h>

namespace skarvel::ui::x11
{
#if JUCE_LINUX || JUCE_BSD
inline constexpr bool sharesInputFocus = true;
#else
inline constexpr bool sharesInputFocus = false;
#endif

// True when the framework has an X connection (its errors are dropped from now on).
bool connected();
// True when the input focus lies on the window or inside it.
bool focusIsWithin (juce::uint64 window);
// True when the input focus lies on a window that holds neither the editor's window nor the host's
// top-level window around it, nor is the root (the root itself, PointerRoot or None: the keys then
// go to the window under the pointer, or nowhere). Any other window is the user going elsewhere,
// the host's own other windows (its main window) as much as another program's.
bool focusIsElsewhere (juce::uint64 editorWindow);
// The host's top-level window above an embedded window: the highest ancestor that the window
// manager manages, else the highest ancestor below the root; 0 for a window of the root.
juce::uint64 topLevelAbove (juce::uint64 window);
// Gives the window the input focus unless it or a window inside it has it; true when it was given.
bool takeInputFocus (juce::uint64 window);
// When the window holds the input focus, gives it to the host's top-level window above it the way
// a window manager does (with WM_TAKE_FOCUS where the window takes part in that protocol); true
// when it was handed back.
bool handBackToHost (juce::uint64 window);
// Reads Shift, Ctrl and Alt as the server holds them now into the framework's modifier keys. The
// mouse buttons stay as the pointer's events left them: the framework's own real-time reading
// would take them from the server too, ending a drag whose events the server never saw pressed.
void readKeyboardModifiers();
// Drops the protocol errors of the framework's connection from now on.
void dropFrameworkErrors();
} // namespace skarvel::ui::x11
