#pragma once

// The protocol errors of the framework's own X connection, on Linux (X11); elsewhere the functions
// do nothing.
//
// A plug-in's framework leaves X error handling to the host, and the host's handler may end the
// process on any error (the GTK hosts do). The framework's requests meet windows that the host or
// its window manager is taking down (it walks the ancestors of its windows whenever one is
// configured or the input focus moves, and draws into windows that may have gone), so its
// connection raises errors that it would ignore in an application of its own. They are dropped on
// that connection only: Xlib lets a connection convert each error code from the wire itself, and a
// conversion that answers "not an error" keeps the error from any handler. The process's error
// handler is never touched, so the host's handler and those of other plug-ins stay as they set
// them, and every other connection's errors reach them as before. The filter is put back to what
// the connection had when the framework shuts down, just before it closes the connection, so no
// address of this module is left behind in Xlib.
namespace skarvel::ui
{
// Puts the filter on the framework's connection once (later calls with the same connection do
// nothing); true when it is in place. Message thread.
bool dropFrameworkX11Errors();

// True while the filter is in place on the framework's current connection. Message thread.
bool frameworkX11ErrorsDropped();

// How many errors the filter has dropped in this process so far (any thread).
unsigned long droppedFrameworkX11Errors();
} // namespace skarvel::ui
