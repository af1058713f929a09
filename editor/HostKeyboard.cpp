#include "editor/HostKeyboard.h"
#include "editor/x11/InputFocus.h"

#include "kit/TextField.h"

namespace skarvel::ui
{

HostKeyboard::HostKeyboard (juce::Component& editorIn,
                            std::function<bool (const juce::Component&)> readsKeysIn)
    : editor (editorIn), readsKeys (std::move (readsKeysIn))
{
    juce::Desktop::getInstance().addFocusChangeListener (this);
    juce::Desktop::getInstance().addGlobalMouseListener (this);
    vesk::addMenuStateListener (this);
    // The errors of taking the editor's windows down arrive after it has gone: the filter stays
    // with the framework's connection.
    x11::dropFrameworkErrors();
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
    return x11::focusIsElsewhere (editorWindow());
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
    if constexpr (!x11::sharesInputFocus)
        return;
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    if (focused == nullptr || isInEditorWindow (focused))
    {
        // Modifier keys pressed or released while another window held the keyboard (the release of
        // Alt after Alt+Tab) are read again, so that Return is Return again.
        x11::readKeyboardModifiers();
    }
    if (keepField (focused) || focusDialog (focused) || keepDialog (focused))
        return;

    if (!x11::connected() || editorWindow() == 0 || !editor.isShowing())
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
}

void HostKeyboard::takeInputFocus()
{
    if (editor.isShowing())
        x11::takeInputFocus (editorWindow());
}

void HostKeyboard::handBack()
{
    x11::handBackToHost (editorWindow());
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
    return x11::topLevelAbove (editorWindow());
}

bool HostKeyboard::editorHoldsInputFocus() const
{
    return x11::focusIsWithin (editorWindow());
}
} // namespace skarvel::ui
