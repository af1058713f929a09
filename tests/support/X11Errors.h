#pragma once

#include <dlfcn.h>

namespace torvel_test
{
// A plug-in's JUCE leaves X error handling to its host, and Xlib's default handler ends the process
// on any error. On a bare virtual display without a window manager some window-manager atoms do not
// exist, so creating a window reports errors a host would ignore: the tests ignore them as hosts do.
// (Xlib's own header is not included: its macros collide with other headers.)
inline void ignoreX11Errors()
{
    static const bool installed = []
    {
        void* library = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_GLOBAL);
        if (library == nullptr)
            return false;
        using Handler = int (*) (void* display, void* event);
        using SetHandler = Handler (*) (Handler);
        auto* set = reinterpret_cast<SetHandler> (dlsym (library, "XSetErrorHandler"));
        if (set == nullptr)
            return false;
        set ([] (void*, void*) { return 0; });
        return true;
    }();
    (void) installed;
}

// Another plug-in's X error handler, as vendors write them: it counts the errors it sees and hands
// each on to the handler that was in place before it (previous, set by whoever installs it).
// DisplayType and EventType are Xlib's Display and XErrorEvent, or void where Xlib's header is not included.
template <typename DisplayType, typename EventType>
struct OtherPluginsErrorHandler
{
    using Handler = int (*) (DisplayType*, EventType*);
    static int record (DisplayType* display, EventType* event)
    {
        ++seen;
        return previous != nullptr ? previous (display, event) : 0;
    }
    inline static Handler previous = nullptr;
    inline static int seen = 0;
};
} // namespace torvel_test
