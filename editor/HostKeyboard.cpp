// The framework's X11 declarations (its window system and the Xlib functions it loads) are needed
// here; they come with its GUI header only when asked for before the first include.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/HostKeyboard.h"
#include "editor/X11ErrorFilter.h"

#include "kit/TextField.h"

namespace skarvel::ui
{
namespace
{
// How long after a field took the focus the window's focus-in may still move the focus away from it.
constexpr juce::uint32 fieldSettleMs = 400;

#if JUCE_LINUX || JUCE_BSD
using juce::X11Symbols;

::Display* display()
{
    return juce::XWindowSystem::getInstance()->getDisplay();
}

// The windows of another application may go away at any moment while they are looked at: the
// errors of those look-ups on the framework's connection are dropped there (X11ErrorFilter), never
// reaching the host's handler. Each look-up makes sure the filter is in place.
struct ErrorTrap
{
    explicit ErrorTrap (::Display*) { dropFrameworkX11Errors(); }
};

// The parent of a window; 0 at the root or when the window is gone.
::Window parentOf (::Display* d, ::Window w, ::Window& root)
{
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (X11Symbols::getInstance()->xQueryTree (d, w, &root, &parent, &children, &count) == 0)
        return 0;
    if (children != nullptr)
        X11Symbols::getInstance()->xFree (children);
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
    for (auto parent = parentOf (d, w, root); parent != 0; parent = parentOf (d, parent, root))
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
        focus = parentOf (d, focus, root);
    }
    return false;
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
#endif
} // namespace

HostKeyboard::HostKeyboard (juce::Component& editorIn,
                            std::function<bool (const juce::Component&)> readsKeysIn)
    : editor (editorIn), readsKeys (std::move (readsKeysIn))
{
    juce::Desktop::getInstance().addFocusChangeListener (this);
    juce::Desktop::getInstance().addGlobalMouseListener (this);
    vesk::addMenuStateListener (this);
#if JUCE_LINUX || JUCE_BSD
    // The errors of taking the editor's windows down arrive after it has gone: the filter stays
    // with the framework's connection.
    dropFrameworkX11Errors();
#endif
}

HostKeyboard::~HostKeyboard()
{
    cancelPendingUpdate();
    vesk::removeMenuStateListener (this);
    juce::Desktop::getInstance().removeGlobalMouseListener (this);
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    handBack();
}

juce::TextEditor* HostKeyboard::focusedField() const
{
    auto* field = dynamic_cast<juce::TextEditor*> (juce::Component::getCurrentlyFocusedComponent());
    return field != nullptr && editor.isParentOf (field) ? field : nullptr;
}

bool HostKeyboard::isEditingText() const
{
    return focusedField() != nullptr;
}

void HostKeyboard::globalFocusChanged (juce::Component*)
{
    update();
}

void HostKeyboard::mouseDown (const juce::MouseEvent& e)
{
    if (e.eventComponent != &editor && !editor.isParentOf (e.eventComponent))
        return;
    // The component under the click has taken the focus by now (a field clicked into, or one that
    // the click opened); a click anywhere else forgets the last field. The window's own focus-in may
    // follow, so the window's focus is brought in line once the events in hand are done.
    if (focusedField() == nullptr)
        vesk::TextField::forgetRecentFocus();
    triggerAsyncUpdate();
}

void HostKeyboard::handleAsyncUpdate()
{
    update();
}

void HostKeyboard::menuOpenedOrClosed()
{
    if (vesk::isMenuOpenWithin (editor))
        takeInputFocus();
    else
        triggerAsyncUpdate();
}

bool HostKeyboard::keepRecentField (juce::Component* focused)
{
    // The field that took the focus last (a text field of the kit), unless a click on the editor
    // since then left no field focused.
    auto* field = vesk::TextField::recentlyFocused();
    if (field == nullptr || focused == field || !editor.isParentOf (field) || !field->isShowing() ||
        juce::Time::getMillisecondCounter() - vesk::TextField::recentlyFocusedAt() > fieldSettleMs)
        return false;
    if (focused != nullptr && focused != &editor && !editor.isParentOf (focused))
        return false;
    // The window's focus-in handed the focus back to the component that held it when the window
    // lost the focus to the window manager's own click handling, or the host's window took the
    // input focus back just after the field opened (a window manager that leaves the focus where it
    // was on a Ctrl-click): the field that took the focus since keeps it, whatever window was
    // active.
    field->grabKeyboardFocus();
    return field->hasKeyboardFocus (false);
}

void HostKeyboard::update()
{
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    if (keepRecentField (focused))
        return;

#if JUCE_LINUX || JUCE_BSD
    if (display() == nullptr || editorWindow() == 0 || !editor.isShowing())
        return;

    if (isEditingText())
    {
        takeInputFocus();
        return;
    }
    // An open menu keeps the keyboard; its closing brings the focus in line again.
    if (vesk::isMenuOpenWithin (editor))
        return;

    const bool keeps = focused != nullptr && (focused == &editor || editor.isParentOf (focused)) &&
                       readsKeys != nullptr && readsKeys (*focused);
    if (!keeps)
        handBack();
#endif
}

void HostKeyboard::takeInputFocus()
{
#if JUCE_LINUX || JUCE_BSD
    auto* d = display();
    const auto window = static_cast<::Window> (editorWindow());
    if (d == nullptr || window == 0 || !editor.isShowing())
        return;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    const ErrorTrap trap (d);
    if (!focusIsWithin (d, window))
        setInputFocus (d, window);
#endif
}

void HostKeyboard::handBack()
{
#if JUCE_LINUX || JUCE_BSD
    auto* d = display();
    const auto window = static_cast<::Window> (editorWindow());
    if (d == nullptr || window == 0)
        return;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    const ErrorTrap trap (d);
    if (!focusIsWithin (d, window))
        return;
    if (const auto host = topLevelAbove (d, window); host != 0)
        focusTopLevel (d, host);
#endif
}

juce::uint64 HostKeyboard::editorWindow() const
{
    auto* peer = editor.getPeer();
    return peer != nullptr ? static_cast<juce::uint64> (
                                 reinterpret_cast<juce::pointer_sized_uint> (peer->getNativeHandle()))
                           : 0;
}

juce::uint64 HostKeyboard::hostWindow() const
{
#if JUCE_LINUX || JUCE_BSD
    auto* d = display();
    const auto window = static_cast<::Window> (editorWindow());
    if (d == nullptr || window == 0)
        return 0;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    const ErrorTrap trap (d);
    return topLevelAbove (d, window);
#else
    return 0;
#endif
}

bool HostKeyboard::editorHoldsInputFocus() const
{
#if JUCE_LINUX || JUCE_BSD
    auto* d = display();
    const auto window = static_cast<::Window> (editorWindow());
    if (d == nullptr || window == 0)
        return false;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    const ErrorTrap trap (d);
    return focusIsWithin (d, window);
#else
    return false;
#endif
}
} // namespace skarvel::ui
