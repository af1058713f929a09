// The framework's X11 declarations (its window system and the Xlib functions it loads) are needed
// here; they come with its GUI header only when asked for before the first include.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/x11/X11Calls.h"

#if JUCE_LINUX || JUCE_BSD
#include <dlfcn.h>

namespace skarvel::ui::x11
{
void* xlibFunction (const char* name)
{
    void* library = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (library == nullptr)
        return nullptr;
    void* found = dlsym (library, name);
    // The framework keeps the library loaded for as long as its connection is open.
    dlclose (library);
    return found;
}

::Window parentOf (::Display* d, ::Window w, ::Window& root)
{
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (juce::X11Symbols::getInstance()->xQueryTree (d, w, &root, &parent, &children, &count) == 0)
        return 0;
    if (children != nullptr)
        juce::X11Symbols::getInstance()->xFree (children);
    return parent;
}
} // namespace skarvel::ui::x11
#endif
