// The framework's X11 declarations (its window system and the Xlib functions it loads) are needed
// here; they come with its GUI header only when asked for before the first include.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/x11/InputFocus.h"
#include "editor/x11/X11Calls.h"
#include "editor/x11/X11ErrorFilter.h"

namespace skarvel::ui::x11
{
#if JUCE_LINUX || JUCE_BSD
namespace
{
using juce::X11Symbols;

// The framework's X connection, its errors dropped (X11ErrorFilter): the windows of another
// application that it is asked about may go away at any moment, and the errors of those look-ups
// must not reach the host's handler. Null when there is no connection.
::Display* displayWithErrorsDropped()
{
    auto* d = juce::XWindowSystem::getInstance()->getDisplay();
    if (d != nullptr)
        dropFrameworkX11Errors();
    return d;
}

// Runs a query about the editor's window on the framework's connection, under the framework's X
// lock: the query's result, or `otherwise` when there is no connection or no window.
template <typename Result, typename Query>
Result queryEditorWindow (juce::uint64 editorWindow, Result otherwise, Query query)
{
    auto* d = displayWithErrorsDropped();
    const auto window = static_cast<::Window> (editorWindow);
    if (d == nullptr || window == 0)
        return otherwise;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    return query (d, window);
}

// The parent of a window; 0 at the root or when the window is gone.
::Window parentBelowRoot (::Display* d, ::Window w, ::Window& root)
{
    const auto parent = parentOf (d, w, root);
    return parent == root ? 0 : parent;
}

bool hasWindowManagerState (::Display* d, ::Window w)
{
    const auto state = X11Symbols::getInstance()->xInternAtom (d, "WM_STATE", True);
    if (state == None)
        return false;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const auto result = X11Symbols::getInstance()->xGetWindowProperty (
        d, w, state, 0, 0, False, AnyPropertyType, &type, &format, &items, &after, &data);
    if (data != nullptr)
        X11Symbols::getInstance()->xFree (data);
    return result == Success && type != None;
}

// The host's top-level window above an embedded window: the highest ancestor that the window
// manager manages, else the highest ancestor below the root; 0 for a window of the root.
::Window topLevelAbove (::Display* d, ::Window w)
{
    ::Window root = 0, found = 0, managed = 0;
    for (auto parent = parentBelowRoot (d, w, root); parent != 0; parent = parentBelowRoot (d, parent, root))
    {
        found = parent;
        if (hasWindowManagerState (d, parent))
            managed = parent;
    }
    return managed != 0 ? managed : found;
}

bool focusIsWithin (::Display* d, ::Window w)
{
    ::Window focus = 0;
    int revert = 0;
    X11Symbols::getInstance()->xGetInputFocus (d, &focus, &revert);
    ::Window root = 0;
    for (int depth = 0; focus != 0 && focus != PointerRoot && depth < 64; ++depth)
    {
        if (focus == w)
            return true;
        focus = parentBelowRoot (d, focus, root);
    }
    return false;
}

// True when the input focus lies on a window that does not hold the editor: neither the editor's
// window nor the host's window around it, nor the root (the root itself, PointerRoot or None, as the
// server leaves it when a focused window of another client closes and no window manager focuses
// another: the keys then go to the window under the pointer, or nowhere). Any other window is the
// user going elsewhere, the host's own other windows (its main window) as much as another program's.
bool focusIsElsewhere (::Display* d, ::Window editorWindow, ::Window hostWindow)
{
    ::Window focus = 0;
    int revert = 0;
    X11Symbols::getInstance()->xGetInputFocus (d, &focus, &revert);
    if (focus == None || focus == PointerRoot || focus == X11Symbols::getInstance()->xDefaultRootWindow (d))
        return false;
    return !focusIsWithin (d, editorWindow) && (hostWindow == 0 || !focusIsWithin (d, hostWindow));
}

// Reads Shift, Ctrl and Alt as the X server holds them now. The mouse buttons stay as the pointer's
// events left them: the framework's own real-time reading would take them from the server too, and
// once more at the next pointer event, ending a drag whose events the server never saw pressed.
void readKeyboardModifiers (::Display* d)
{
    ::Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned int mask = 0;
    if (X11Symbols::getInstance()->xQueryPointer (d, X11Symbols::getInstance()->xDefaultRootWindow (d), &root,
                                                  &child, &rootX, &rootY, &x, &y, &mask) == False)
        return;
    int keys = 0;
    if ((mask & ShiftMask) != 0)
        keys |= juce::ModifierKeys::shiftModifier;
    if ((mask & ControlMask) != 0)
        keys |= juce::ModifierKeys::ctrlModifier;
    if ((mask & Mod1Mask) != 0)
        keys |= juce::ModifierKeys::altModifier;
    juce::ModifierKeys::currentModifiers =
        juce::ModifierKeys::currentModifiers.withoutFlags (juce::ModifierKeys::allKeyboardModifiers)
            .withFlags (keys);
}

void setInputFocus (::Display* d, ::Window w)
{
    X11Symbols::getInstance()->xSetInputFocus (d, w, RevertToParent, CurrentTime);
}

// Gives the focus to a top-level window the way a window manager does: the window itself, and,
// when it takes part in the focus protocol, the request to put the focus where it wants it (the
// toolkits keep it on a window of their own inside the top-level one, where their keys arrive).
void focusTopLevel (::Display* d, ::Window w)
{
    setInputFocus (d, w);
    auto* x = X11Symbols::getInstance();
    const auto protocols = x->xInternAtom (d, "WM_PROTOCOLS", True);
    const auto takeFocus = x->xInternAtom (d, "WM_TAKE_FOCUS", True);
    if (protocols == None || takeFocus == None)
        return;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    bool listed = false;
    if (x->xGetWindowProperty (d, w, protocols, 0, 64, False, XA_ATOM, &type, &format, &items, &after,
                               &data) == Success &&
        data != nullptr && format == 32)
    {
        const auto* atoms = reinterpret_cast<const Atom*> (data);
        for (unsigned long i = 0; i < items; ++i)
            listed = listed || atoms[i] == takeFocus;
    }
    if (data != nullptr)
        x->xFree (data);
    if (!listed)
        return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long> (takeFocus);
    event.xclient.data.l[1] = CurrentTime;
    x->xSendEvent (d, w, False, NoEventMask, &event);
}
} // namespace

bool connected()
{
    return displayWithErrorsDropped() != nullptr;
}

bool focusIsWithin (juce::uint64 window)
{
    return queryEditorWindow (window, false, [] (::Display* d, ::Window w) { return focusIsWithin (d, w); });
}

bool focusIsElsewhere (juce::uint64 editorWindow)
{
    return queryEditorWindow (editorWindow, false,
                              [] (::Display* d, ::Window window)
                              { return focusIsElsewhere (d, window, topLevelAbove (d, window)); });
}

juce::uint64 topLevelAbove (juce::uint64 window)
{
    return queryEditorWindow (window, juce::uint64{0},
                              [] (::Display* d, ::Window w)
                              { return static_cast<juce::uint64> (topLevelAbove (d, w)); });
}

bool takeInputFocus (juce::uint64 window)
{
    return queryEditorWindow (window, false,
                              [] (::Display* d, ::Window w)
                              {
                                  if (focusIsWithin (d, w))
                                      return false;
                                  setInputFocus (d, w);
                                  return true;
                              });
}

bool handBackToHost (juce::uint64 window)
{
    return queryEditorWindow (window, false,
                              [] (::Display* d, ::Window w)
                              {
                                  const auto host = focusIsWithin (d, w) ? topLevelAbove (d, w) : 0;
                                  if (host != 0)
                                      focusTopLevel (d, host);
                                  return host != 0;
                              });
}

void readKeyboardModifiers()
{
    if (auto* d = displayWithErrorsDropped())
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        readKeyboardModifiers (d);
    }
}

void dropFrameworkErrors()
{
    dropFrameworkX11Errors();
}
#else
bool connected()
{
    return false;
}
bool focusIsWithin (juce::uint64)
{
    return false;
}
bool focusIsElsewhere (juce::uint64)
{
    return false;
}
juce::uint64 topLevelAbove (juce::uint64)
{
    return 0;
}
bool takeInputFocus (juce::uint64)
{
    return false;
}
bool handBackToHost (juce::uint64)
{
    return false;
}
void readKeyboardModifiers() {}
void dropFrameworkErrors() {}
#endif
} // namespace skarvel::ui::x11
