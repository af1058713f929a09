// The test runner plays the host: like a host (and like the framework's own applications) it
// takes X11 protocol errors as reports instead of letting the X library end the process, so that
// a window made on a bare display without a window manager cannot stop the run.

#include <X11/Xlib.h>

namespace
{
int reportOnly (Display*, XErrorEvent*)
{
    return 0;
}

const bool installed = (XSetErrorHandler (&reportOnly), true);
} // namespace
