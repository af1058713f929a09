// The framework's X11 declarations (its window system and the Xlib functions it loads) are needed
// here; they come with its GUI header only when asked for before the first include.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/HostKeyboard.h"
#include "editor/X11Calls.h"
#include "editor/X11ErrorFilter.h"

#include "kit/TextField.h"

namespace skarvel::ui
{
namespace
{
#if JUCE_LINUX || JUCE_BSD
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
::Window parentOf (::Display* d, ::Window w, ::Window& root)
{
    const auto parent = x11::parentOf (d, w, root);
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

void HostKeyboard::setWindowSeen (bool seen)
{
    if (seen == listeningToClicks)
        return;
    listeningToClicks = seen;
    if (seen)
        juce::Desktop::getInstance().addGlobalMouseListener (this);
    else
        juce::Desktop::getInstance().removeGlobalMouseListener (this);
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

bool HostKeyboard::isOnEditor (const juce::Component* c) const
{
    return c != nullptr && (c == &editor || editor.isParentOf (c));
}

bool HostKeyboard::isInEditorWindow (const juce::Component* c) const
{
    auto* peer = editor.getPeer();
    return c != nullptr && peer != nullptr &&
           (c == &peer->getComponent() || peer->getComponent().isParentOf (c));
}

juce::Component* HostKeyboard::focusedKeyReader() const
{
    if (auto* field = focusedField())
        return field;
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    return isOnEditor (focused) && focused != &editor && readsKeys != nullptr && readsKeys (*focused)
               ? focused
               : nullptr;
}

void HostKeyboard::mouseDown (const juce::MouseEvent& e)
{
    if (!isOnEditor (e.eventComponent))
        return;
    // The component under the press has taken the focus by now (a field pressed into, or one that
    // the press opened): it keeps the keyboard through the bounce that follows; a press anywhere
    // else on the editor lets the last one go. The window's own focus-in may follow, so the window's
    // focus is brought in line once the events in hand are done.
    adoptFieldFocusedByEditor();
    keptField = focusedKeyReader();
    if (keptField == nullptr)
        vesk::TextField::forgetRecentFocus();
    triggerAsyncUpdate();
}

void HostKeyboard::mouseUp (const juce::MouseEvent& e)
{
    if (!isOnEditor (e.eventComponent))
        return;
    // A field that opens on the release (an editable label), or an overlay that opens on it (the
    // preset browser), keeps the keyboard as well.
    adoptFieldFocusedByEditor();
    if (auto* reader = focusedKeyReader())
        keptField = reader;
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

void HostKeyboard::adoptFieldFocusedByEditor()
{
    // A text field of the kit records when it takes the focus other than by the window's focus-in
    // (opened and focused by the editor, or pressed into): the newest such field keeps the keyboard.
    auto* field = vesk::TextField::recentlyFocused();
    if (field == adoptedField.getComponent())
        return;
    adoptedField = field;
    if (field != nullptr && editor.isParentOf (field))
        keptField = field;
}

void HostKeyboard::letFieldGo()
{
    keptField = nullptr;
    vesk::TextField::forgetRecentFocus();
}

bool HostKeyboard::pointerOnEditorWindow() const
{
    // The framework follows the pointer through the window's enter, leave and motion events in the
    // order they came, so this is where the pointer was when the event in hand happened.
    return isInEditorWindow (juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse());
}

bool HostKeyboard::focusWentElsewhere() const
{
#if JUCE_LINUX || JUCE_BSD
    return queryEditorWindow (editorWindow(), false,
                              [] (::Display* d, ::Window window)
                              { return focusIsElsewhere (d, window, topLevelAbove (d, window)); });
#else
    return false;
#endif
}

bool HostKeyboard::keepField (juce::Component* focused)
{
    adoptFieldFocusedByEditor();
    auto* field = keptField.getComponent();
    auto* peer = editor.getPeer();
    if (field == nullptr || focused == field || (focused != nullptr && field->isParentOf (focused)))
        return false;
    if (peer == nullptr || !editor.isParentOf (field) || !field->isShowing() ||
        field->isCurrentlyBlockedByAnotherModalComponent())
    {
        letFieldGo();
        return false;
    }
    if (focused == nullptr)
    {
        // The window lost the input focus. A window manager gives it to the window pressed: with
        // the pointer off the editor's window, that was a press elsewhere (on the host's window),
        // and the field lets the keyboard go; so it does when a window that does not hold the
        // editor took the focus (the user switched to another program, or to the host's main
        // window), and the keyboard stays where the user sent it. With the pointer on it and the
        // focus on the host's window around the editor, the window manager focused that window for
        // a press on the editor, or the host took the focus back just after the field opened (a
        // window manager that leaves the focus where it was on a Ctrl-click). A focus on the root,
        // or on none, belongs to no one: the keys go to the window under the pointer, the editor's,
        // and the field takes the input focus back.
        if (!pointerOnEditorWindow() || focusWentElsewhere())
        {
            letFieldGo();
            return false;
        }
    }
    else if (focused != peer->getLastFocusedSubcomponent())
    {
        // Another component took the focus, not the window's focus-in: the field's editing ended.
        letFieldGo();
        return false;
    }
    // The window's focus-in handed the focus back to the component that held it when the window
    // lost it, or the window has lost it to the host: the field that took the focus since keeps it.
    field->grabKeyboardFocus();
    return field->hasKeyboardFocus (true);
}

juce::Component* HostKeyboard::dialogReadingKeys() const
{
    auto* modal = juce::Component::getCurrentlyModalComponent();
    return modal != nullptr && editor.isParentOf (modal) && readsKeys != nullptr && readsKeys (*modal)
               ? modal
               : nullptr;
}

bool HostKeyboard::focusDialog (juce::Component* focused)
{
    // The window's focus-in handed the focus back to a component that a dialog of the editor blocks
    // (the one focused before a menu or the dialog opened): the dialog takes it, so that its keys
    // (Escape, Return, typing) reach it.
    auto* dialog = dialogReadingKeys();
    if (dialog == nullptr || !isInEditorWindow (focused) ||
        !focused->isCurrentlyBlockedByAnotherModalComponent())
        return false;
    dialog->grabKeyboardFocus();
    return dialog->hasKeyboardFocus (true);
}

bool HostKeyboard::keepDialog (juce::Component* focused)
{
    // A dialog of the editor that reads keys holds them while it is open: after the window lost the
    // input focus to the host's window around the editor, or to the root, with the pointer on the
    // editor (a window manager's bounce), it takes it back; not after a press off the editor or a
    // switch to another window (another program's, or the host's main window).
    auto* dialog = dialogReadingKeys();
    if (dialog == nullptr || focused != nullptr || !pointerOnEditorWindow() || focusWentElsewhere())
        return false;
    dialog->grabKeyboardFocus();
    return dialog->hasKeyboardFocus (true);
}

void HostKeyboard::update()
{
#if JUCE_LINUX || JUCE_BSD
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    if (focused == nullptr || isInEditorWindow (focused))
    {
        // Modifier keys pressed or released while another window held the keyboard (the release of
        // Alt after Alt+Tab) are read again, so that Return is Return again.
        if (auto* d = displayWithErrorsDropped())
        {
            juce::XWindowSystemUtilities::ScopedXLock lock;
            readKeyboardModifiers (d);
        }
    }
    if (keepField (focused) || focusDialog (focused) || keepDialog (focused))
        return;

    if (displayWithErrorsDropped() == nullptr || editorWindow() == 0 || !editor.isShowing())
        return;

    // A field being edited and a dialog of the editor that reads keys take the keyboard, and so does
    // a component that reads keys when it took the focus on a press on the editor (an overlay that
    // the press opened).
    auto* dialog = dialogReadingKeys();
    auto* kept = keptField.getComponent();
    if (isEditingText() || (dialog != nullptr && (focused == dialog || dialog->isParentOf (focused))) ||
        (kept != nullptr && focused != nullptr && (focused == kept || kept->isParentOf (focused))))
    {
        takeInputFocus();
        return;
    }
    // An open menu keeps the keyboard; its closing brings the focus in line again.
    if (vesk::isMenuOpenWithin (editor))
        return;

    const bool keeps = isOnEditor (focused) && readsKeys != nullptr && readsKeys (*focused);
    if (!keeps)
        handBack();
#endif
}

void HostKeyboard::takeInputFocus()
{
#if JUCE_LINUX || JUCE_BSD
    queryEditorWindow (editorWindow(), false,
                       [this] (::Display* d, ::Window window)
                       {
                           if (!editor.isShowing() || focusIsWithin (d, window))
                               return false;
                           setInputFocus (d, window);
                           return true;
                       });
#endif
}

void HostKeyboard::handBack()
{
#if JUCE_LINUX || JUCE_BSD
    queryEditorWindow (editorWindow(), false,
                       [] (::Display* d, ::Window window)
                       {
                           const auto host = focusIsWithin (d, window) ? topLevelAbove (d, window) : 0;
                           if (host != 0)
                               focusTopLevel (d, host);
                           return host != 0;
                       });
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
    return queryEditorWindow (editorWindow(), juce::uint64{0},
                              [] (::Display* d, ::Window window)
                              { return static_cast<juce::uint64> (topLevelAbove (d, window)); });
#else
    return 0;
#endif
}

bool HostKeyboard::editorHoldsInputFocus() const
{
#if JUCE_LINUX || JUCE_BSD
    return queryEditorWindow (editorWindow(), false,
                              [] (::Display* d, ::Window window) { return focusIsWithin (d, window); });
#else
    return false;
#endif
}
} // namespace skarvel::ui
