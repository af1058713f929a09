#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace skarvel::ui
{
// Gives up the editor's native window while the host hides it, and makes a new one when the host
// shows it again, on Linux (X11); elsewhere it does nothing.
//
// The framework's native window keeps a timer at the display's refresh rate for as long as it
// exists, seen or not, so an editor the host has hidden (Ardour unmaps its plug-in window and keeps
// the editor) would wake the host's GUI thread as often as a shown one. The window cannot simply go:
// the host's container adopted it (Ardour's GTK socket destroys itself, and the editor's place with
// it, when its embedded window is destroyed or moved elsewhere). So the first time the editor's
// window is hidden, the framework's window object is taken down but the X window it had is kept,
// empty, where the host put it; the window is then ours, and every later native window of the
// editor is made inside it. While released the editor has no native window and nothing of the
// framework's runs for it; the kept window is what tells whether the host shows the editor again.
// The kept window is destroyed with the editor.
//
// The framework makes an X colormap for each native window and never frees it; the colormaps of the
// native windows that a release takes down, and that of the kept window, are freed here, so hiding
// and showing the editor again leaves nothing in the X server.
//
// Only a window embedded in a host's window (its parent is not the root) is released. Message
// thread only.
class HiddenWindowRelease final : private juce::ComponentListener
{
public:
    explicit HiddenWindowRelease (juce::Component& editor);
    ~HiddenWindowRelease() override;

    // The window whose map state tells whether the host shows the editor: the kept window while
    // released, otherwise the editor's native window; 0 when there is neither.
    juce::uint64 windowShownByHost() const;

    // Takes down the editor's native window; the X window the host embedded stays. Does nothing
    // unless the editor's window is embedded in a host's window. True when released.
    bool release();

    // Makes the editor's native window again, inside the kept window. Does nothing unless released.
    void restore();

    bool isReleased() const noexcept { return released != nullptr; }

    // The window kept in the host's place (0 before the first release).
    juce::uint64 getKeptWindow() const noexcept { return kept; }

    // Takes a component off the desktop and keeps the X window of its native window, as a release
    // does: the framework's request to destroy that window is not sent, and the window is the
    // caller's. True when the framework asked to destroy that window exactly once, from the
    // teardown of the native window (the component already off the desktop) and during this call:
    // the framework's order of teardown that the release relies on. False otherwise, and on other
    // systems.
    static bool removeFromDesktopKeepingWindow (juce::Component& component);

private:
    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;
    // Gives the kept window the size of the native window inside it.
    void fitKeptWindow();

    juce::Component& editor;
    // The component that held the native window (the editor or the host wrapper around it) while
    // released; null otherwise.
    juce::Component::SafePointer<juce::Component> released;
    // The component whose native window lies inside the kept window (listened to for its size).
    juce::Component::SafePointer<juce::Component> inside;
    juce::uint64 kept = 0;
    // The colormap the framework made for the kept window (0 for none of its own).
    juce::uint64 keptColormap = 0;
    int styleFlags = 0;
};
} // namespace skarvel::ui
