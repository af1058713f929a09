#pragma once

#include <functional>
#include <vector>

namespace torvel_test
{
// The plug-in framework's own X calls, for tests that play a host's or a window manager's part at
// the moment the framework asks the server about a window. (Xlib's header stays out of the tests.)

// Calls before with the window each time the framework asks the server for a window's parent and
// children, just before the request goes out; an empty function stops it.
void onFrameworkTreeQuery (std::function<void (unsigned long window)> before);

// Sends the XEMBED message "focus out" to a window through a connection, as an embedding host does
// when its window loses the keyboard.
void sendEmbedFocusOut (void* display, unsigned long window);

// A request on the framework's own connection that fails (a look-up of a window that does not
// exist), waited for until its error has come back.
void failAFrameworkRequest();

// A host's top-level window (made on the framework's connection), which a test maps and unmaps as a
// host shows and hides its plug-in window.
unsigned long createTopLevelWindow (int width, int height);
void setWindowMapped (unsigned long window, bool mapped);
void destroyTopLevelWindow (unsigned long window);

// What the server knows of a window now, asked on the framework's connection.
struct WindowFacts
{
    bool exists = false;
    unsigned long parent = 0;
    std::vector<unsigned long> children;
    int width = 0, height = 0;
    bool mapped = false;
};
WindowFacts windowFacts (unsigned long window);
} // namespace torvel_test
