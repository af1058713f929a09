#pragma once

#include <cstdlib>
#include <dlfcn.h>

namespace torvel_test
{
// A bare virtual display (Xvfb without a window manager) lacks the atoms that a window manager
// registers, and the framework looks them up "only if they exist": a top-level window then sends
// requests with atom 0 and the X server ends the process. Registering them on the display before the
// framework first opens it (this runs before main) gives windows the display a desktop would give.
struct WindowManagerAtoms
{
    WindowManagerAtoms()
    {
        if (std::getenv ("DISPLAY") == nullptr)
            return;
        void* x11 = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
        if (x11 == nullptr)
            return;
        using OpenDisplay = void* (*) (const char*);
        using InternAtom = unsigned long (*) (void*, const char*, int);
        auto open = reinterpret_cast<OpenDisplay> (dlsym (x11, "XOpenDisplay"));
        auto intern = reinterpret_cast<InternAtom> (dlsym (x11, "XInternAtom"));
        if (open != nullptr && intern != nullptr)
            if (void* display = open (nullptr))
            {
                for (auto* name : {"WM_PROTOCOLS",
                                   "WM_TAKE_FOCUS",
                                   "WM_DELETE_WINDOW",
                                   "_NET_WM_PING",
                                   "WM_CHANGE_STATE",
                                   "WM_STATE",
                                   "_NET_WM_WINDOW_TYPE",
                                   "_NET_WM_STATE",
                                   "_NET_WM_STATE_HIDDEN",
                                   "_NET_WM_STATE_FULLSCREEN",
                                   "_NET_FRAME_EXTENTS",
                                   "_NET_WORKAREA",
                                   "_MOTIF_WM_HINTS",
                                   "_NET_WM_ALLOWED_ACTIONS",
                                   "_NET_WM_ACTION_MOVE",
                                   "_NET_WM_ACTION_RESIZE",
                                   "_NET_WM_ACTION_MINIMIZE",
                                   "_NET_WM_ACTION_CLOSE",
                                   "_NET_WM_WINDOW_TYPE_NORMAL",
                                   "_NET_WM_WINDOW_TYPE_COMBO",
                                   "_NET_WM_WINDOW_TYPE_DIALOG",
                                   "_NET_WM_STATE_SKIP_TASKBAR",
                                   "_NET_WM_STATE_ABOVE"})
                    intern (display, name, 0);
                // The connection stays open for the life of the process: a virtual display that loses
                // its last client resets and forgets its atoms.
                return;
            }
        dlclose (x11);
    }
};

inline const WindowManagerAtoms windowManagerAtoms;
} // namespace torvel_test
