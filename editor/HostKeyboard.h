#pragma once

#include "kit/MenuRows.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace skarvel::ui
{
// Shares the keyboard between the editor's native window and the host window it is embedded in.
//
// Hosts on X11 keep the input focus on their own window and pass no keys on to a plug-in, and the
// framework takes the input focus for its window on every click. The editor's window therefore
// keeps the input focus only while a component that reads keys holds the component focus: a text
// field being edited, or what the editor names (its overlays). It takes the focus when a field
// starts editing and hands it back to the host's window when editing ends, after a click anywhere
// else on the editor, and before the editor goes away; so every other key reaches the host, as
// with any other plug-in's editor.
//
// A menu reads keys too (arrows, Return, Escape), and the framework closes a menu as soon as none
// of the process's windows holds the input focus: while a menu is open the editor's window takes
// and keeps the input focus, and hands it back when the last menu has closed.
//
// A window manager that focuses the host's window on every click takes the focus from the editor's
// window for a moment, and the window's focus-in then moves the component focus back to the
// component focused before the window lost it (often the editor itself, or a file chooser's dialog
// when its file name field was clicked); some hosts take the focus back just after a field opened.
// The component that took the focus on a press (a text field pressed into or opened by the press, a
// field the editor opened and focused, or what the editor names) therefore keeps the keyboard through
// such a bounce: the focus went to the host's window that holds the editor (or to the root, or to
// none, where the keys go to the window under the pointer) while the pointer rests on the editor.
// It is forgotten when its editing ends (another component takes the focus, or it goes), on the
// next press elsewhere on the editor, and when the window loses the focus to a press off the editor
// or to any window that does not hold the editor: another program's, or the host's own main window
// (a user who switches away with the pointer resting on the editor gets the window switched to, and
// the field closes unapplied). No clock is involved, so a busy
// message thread changes nothing. A dialog of the editor that reads keys (a file chooser, a message
// box or question) takes the focus back from the components it blocks in the same way, holds the
// input focus like a field, and takes it back after such a bounce.
//
// The framework follows the modifier keys through their own key events; a key combination that a
// window manager takes (Alt+Tab) leaves its release unseen. The modifiers are read again from the
// server whenever the window's focus changes.
//
// From its creation on, X errors on the framework's own connection are dropped (X11ErrorFilter):
// the framework looks up windows that the host may be taking down, and a GTK host ends the process
// on any X error. Elsewhere than on X11 nothing is done. All of it runs on the message thread.
class HostKeyboard final : private juce::FocusChangeListener,
                           private juce::MouseListener,
                           private juce::AsyncUpdater,
                           private vesk::MenuStateListener
{
public:
    // readsKeys names further components (besides text fields) that keep the keyboard while they
    // hold the component focus; it may be empty.
    HostKeyboard (juce::Component& editor, std::function<bool (const juce::Component&)> readsKeys);
    ~HostKeyboard() override;

    // True while a text field inside the editor holds the component focus.
    bool isEditingText() const;

    // Brings the window's input focus in line with the component focus (runs after every focus
    // change and every click on the editor).
    void update();

    // Hands the input focus back to the host's window when the editor's window holds it.
    void handBack();

    // The editor's native window and the host's top-level window above it (0 when the editor has
    // no window or is not embedded in another window).
    juce::uint64 editorWindow() const;
    juce::uint64 hostWindow() const;

    // True when the windowing system's input focus lies on the editor's window or inside it.
    bool editorHoldsInputFocus() const;

    // The host showed or hid the editor's window. No click reaches a hidden editor, so the clicks
    // of the editor's windows are not listened to meanwhile: while anyone listens, the framework
    // asks the windowing system where the pointer is ten times a second.
    void setWindowSeen (bool seen);
    bool listensToClicks() const noexcept { return listeningToClicks; }

private:
    void globalFocusChanged (juce::Component* focused) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void handleAsyncUpdate() override;
    void menuOpenedOrClosed() override;
    juce::TextEditor* focusedField() const;
    bool isOnEditor (const juce::Component* c) const;
    bool isInEditorWindow (const juce::Component* c) const;
    bool pointerOnEditorWindow() const;
    juce::Component* focusedKeyReader() const;
    bool focusWentElsewhere() const;
    void adoptFieldFocusedByEditor();
    void letFieldGo();
    bool keepField (juce::Component* focused);
    bool keepDialog (juce::Component* focused);
    juce::Component* dialogReadingKeys() const;
    bool focusDialog (juce::Component* focused);
    void takeInputFocus();

    juce::Component& editor;
    std::function<bool (const juce::Component&)> readsKeys;
    bool listeningToClicks = true;
    // The component that keeps the keyboard through the bounce after its press, and the kit's record
    // of the field focused last as it was last seen.
    juce::Component::SafePointer<juce::Component> keptField;
    juce::Component::SafePointer<juce::Component> adoptedField;

    JUCE_DECLARE_NON_COPYABLE (HostKeyboard)
};
} // namespace skarvel::ui
