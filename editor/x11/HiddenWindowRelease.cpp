// The framework's X11 declarations (its window system and the Xlib functions it loads) are needed
// here; they come with its GUI header only when asked for before the first include.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/x11/HiddenWindowRelease.h"
#include "editor/x11/X11Calls.h"
#include "editor/x11/X11ErrorFilter.h"

#include <optional>

namespace skarvel::ui
{
namespace
{
#if JUCE_LINUX || JUCE_BSD
using juce::X11Symbols;

::Display* frameworkDisplay()
{
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    return system != nullptr ? system->getDisplay() : nullptr;
}

::Window nativeWindowOf (const juce::Component* component)
{
    auto* peer = component != nullptr ? component->getPeer() : nullptr;
    return peer != nullptr
               ? static_cast<::Window> (reinterpret_cast<juce::pointer_sized_uint> (peer->getNativeHandle()))
               : 0;
}

using x11::parentOf;

// While the framework takes down a native window whose X window is to stay, its request to destroy
// that one window is not sent; every other window is destroyed as usual. This relies on the
// framework's order of teardown (JUCE 7.0.5): Component::removeFromDesktop deletes the peer at once,
// the peer's destructor forgets its window and then destroys it through the X11Symbols table, read
// at the moment of the call, and nothing of the framework touches the window afterwards.
::Window windowToKeep = 0;
int timesKept = 0;
bool keptAfterLeavingTheDesktop = true;
juce::Component* leaving = nullptr;
decltype (X11Symbols::xDestroyWindow) destroyWindow = nullptr;

void destroyAllButTheWindowToKeep (::Display* d, ::Window w)
{
    if (w != windowToKeep)
    {
        destroyWindow (d, w);
        return;
    }
    ++timesKept;
    keptAfterLeavingTheDesktop = keptAfterLeavingTheDesktop && leaving != nullptr && !leaving->isOnDesktop();
}

// The colormap the framework made for one of its windows (it makes one for each and never frees
// it); 0 for the screen's default colormap or when the window is gone.
::Colormap ownColormapOf (::Display* d, ::Window w)
{
    XWindowAttributes attributes{};
    if (w == 0 || X11Symbols::getInstance()->xGetWindowAttributes (d, w, &attributes) == 0)
        return 0;
    if (attributes.colormap == None ||
        (attributes.screen != nullptr && attributes.colormap == attributes.screen->cmap))
        return 0;
    return attributes.colormap;
}

// The pixel of a colour in a true-colour visual, opaque in a visual with alpha; nullopt in any
// other visual.
std::optional<unsigned long> pixelOf (const XWindowAttributes& window, juce::Colour colour)
{
    const auto* visual = window.visual;
    if (visual == nullptr || visual->red_mask == 0 || visual->green_mask == 0 || visual->blue_mask == 0)
        return std::nullopt;
    const auto channel = [] (unsigned long mask, juce::uint8 value)
    {
        int shift = 0;
        while (((mask >> shift) & 1) == 0)
            ++shift;
        const auto largest = mask >> shift;
        return ((static_cast<unsigned long> (value) * largest + 127) / 255) << shift;
    };
    const auto colours = visual->red_mask | visual->green_mask | visual->blue_mask;
    const auto all = window.depth >= 32 ? 0xffffffffUL : (1UL << window.depth) - 1;
    return channel (visual->red_mask, colour.getRed()) | channel (visual->green_mask, colour.getGreen()) |
           channel (visual->blue_mask, colour.getBlue()) | (all & ~colours);
}

// Gives a window a background of one colour, which the server paints wherever the window shows
// and nothing of ours has painted (Xlib's function, from the library the framework loaded).
void setBackground (::Display* d, ::Window w, juce::Colour colour)
{
    using SetWindowBackground = int (*) (::Display*, ::Window, unsigned long);
    static const auto function =
        reinterpret_cast<SetWindowBackground> (x11::xlibFunction ("XSetWindowBackground"));
    XWindowAttributes attributes{};
    if (function == nullptr || X11Symbols::getInstance()->xGetWindowAttributes (d, w, &attributes) == 0)
        return;
    if (const auto pixel = pixelOf (attributes, colour))
        function (d, w, *pixel);
}

bool removeKeepingWindow (juce::Component& component, ::Window window)
{
    auto* symbols = X11Symbols::getInstance();
    destroyWindow = symbols->xDestroyWindow;
    windowToKeep = window;
    timesKept = 0;
    keptAfterLeavingTheDesktop = true;
    leaving = &component;
    symbols->xDestroyWindow = destroyAllButTheWindowToKeep;
    component.removeFromDesktop();
    symbols->xDestroyWindow = destroyWindow;
    windowToKeep = 0;
    leaving = nullptr;
    return timesKept == 1 && keptAfterLeavingTheDesktop && component.getPeer() == nullptr;
}
#endif
} // namespace

HiddenWindowRelease::HiddenWindowRelease (juce::Component& editorIn) : editor (editorIn) {}

bool HiddenWindowRelease::removeFromDesktopKeepingWindow (juce::Component& component)
{
#if JUCE_LINUX || JUCE_BSD
    const auto window = nativeWindowOf (&component);
    if (window == 0)
        return false;
    return removeKeepingWindow (component, window);
#else
    juce::ignoreUnused (component);
    return false;
#endif
}

HiddenWindowRelease::~HiddenWindowRelease()
{
    if (inside != nullptr)
        inside->removeComponentListener (this);
#if JUCE_LINUX || JUCE_BSD
    auto* d = frameworkDisplay();
    if (kept == 0 || d == nullptr)
        return;
    // The host may have destroyed its window (and the kept one with it) already: those errors are
    // dropped.
    dropFrameworkX11Errors();
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    auto* x = X11Symbols::getInstance();
    const auto keptWindow = static_cast<::Window> (kept);
    // A native window still inside goes, hidden, to the host's window: the framework destroys it
    // itself a moment later.
    if (const auto window = nativeWindowOf (inside.getComponent()); window != 0)
    {
        ::Window root = 0;
        const auto host = parentOf (d, keptWindow, root);
        if (host != 0 && parentOf (d, window, root) == keptWindow)
        {
            x->xUnmapWindow (d, window);
            x->xReparentWindow (d, window, host, 0, 0);
        }
    }
    x->xDestroyWindow (d, keptWindow);
    if (keptColormap != 0)
        x->xFreeColormap (d, static_cast<::Colormap> (keptColormap));
    x->xSync (d, False);
#endif
}

juce::uint64 HiddenWindowRelease::windowShownByHost() const
{
#if JUCE_LINUX || JUCE_BSD
    if (released != nullptr)
        return kept;
    return static_cast<juce::uint64> (nativeWindowOf (editor.getTopLevelComponent()));
#else
    return 0;
#endif
}

bool HiddenWindowRelease::release()
{
#if JUCE_LINUX || JUCE_BSD
    if (released != nullptr)
        return true;
    auto* top = editor.getTopLevelComponent();
    auto* peer = top->getPeer();
    auto* d = frameworkDisplay();
    const auto window = nativeWindowOf (top);
    if (peer == nullptr || d == nullptr || window == 0 || !dropFrameworkX11Errors())
        return false;
    ::Window root = 0, parent = 0;
    {
        const juce::XWindowSystemUtilities::ScopedXLock lock;
        parent = parentOf (d, window, root);
    }
    if (parent == 0 || parent == root)
        return false;
    styleFlags = peer->getStyleFlags();
    if (inside != nullptr)
        inside->removeComponentListener (this);
    inside = nullptr;

    if (kept != 0 && parent == static_cast<::Window> (kept))
    {
        // A native window made inside the kept one: it goes, and with it the colormap the framework
        // made for it.
        ::Colormap colormap = 0;
        {
            const juce::XWindowSystemUtilities::ScopedXLock lock;
            colormap = ownColormapOf (d, window);
        }
        top->removeFromDesktop();
        if (colormap != 0 && colormap != static_cast<::Colormap> (keptColormap))
        {
            const juce::XWindowSystemUtilities::ScopedXLock lock;
            X11Symbols::getInstance()->xFreeColormap (d, colormap);
            X11Symbols::getInstance()->xSync (d, False);
        }
    }
    else
    {
        // The window the host embedded (the first one, or one the host was given again elsewhere):
        // it stays in the host's place, and the framework forgets it. A window kept before and now
        // out of use goes, with its colormap.
        const auto before = static_cast<::Window> (kept);
        const auto colormapBefore = static_cast<::Colormap> (keptColormap);
        [[maybe_unused]] const bool inTheOrderReliedOn = removeFromDesktopKeepingWindow (*top);
        jassert (inTheOrderReliedOn);
        kept = static_cast<juce::uint64> (window);
        const juce::XWindowSystemUtilities::ScopedXLock lock;
        auto* x = X11Symbols::getInstance();
        keptColormap = static_cast<juce::uint64> (ownColormapOf (d, window));
        // None of its events are wanted: its map state is asked for.
        x->xSelectInput (d, window, NoEventMask);
        // Shown again, it shows the editor's background until the new native window is made
        // (rather than what lay on the screen there before).
        setBackground (d, window,
                       editor.findColour (juce::ResizableWindow::backgroundColourId).withAlpha (1.0f));
        if (before != 0)
            x->xDestroyWindow (d, before);
        if (colormapBefore != 0 && colormapBefore != static_cast<::Colormap> (keptColormap))
            x->xFreeColormap (d, colormapBefore);
        x->xSync (d, False);
    }
    released = top;
    return true;
#else
    return false;
#endif
}

void HiddenWindowRelease::restore()
{
#if JUCE_LINUX || JUCE_BSD
    auto* top = released.getComponent();
    released = nullptr;
    if (top == nullptr || kept == 0 || top->isOnDesktop())
        return;
    // The native window lies at the kept window's corner; the host placed the kept window.
    if (top->getPosition() != juce::Point<int>())
        top->setTopLeftPosition (0, 0);
    top->addToDesktop (styleFlags, reinterpret_cast<void*> (static_cast<juce::pointer_sized_uint> (kept)));
    inside = top;
    top->addComponentListener (this);
    fitKeptWindow();
#endif
}

void HiddenWindowRelease::componentMovedOrResized (juce::Component&, bool, bool wasResized)
{
    if (wasResized)
        fitKeptWindow();
}

void HiddenWindowRelease::fitKeptWindow()
{
#if JUCE_LINUX || JUCE_BSD
    auto* d = frameworkDisplay();
    const auto window = nativeWindowOf (inside.getComponent());
    if (d == nullptr || kept == 0 || window == 0)
        return;
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    auto* x = X11Symbols::getInstance();
    XWindowAttributes native{}, keptAttributes{};
    if (x->xGetWindowAttributes (d, window, &native) == 0 ||
        x->xGetWindowAttributes (d, static_cast<::Window> (kept), &keptAttributes) == 0)
        return;
    if (native.width != keptAttributes.width || native.height != keptAttributes.height)
        x->xResizeWindow (d, static_cast<::Window> (kept), static_cast<unsigned int> (native.width),
                          static_cast<unsigned int> (native.height));
#endif
}
} // namespace skarvel::ui
