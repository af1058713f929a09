// The framework's X11 declarations (its window system and the Xlib functions it loads) are needed
// here; they come with its GUI header only when asked for before the first include.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "support/FrameworkX11.h"

#include <utility>

namespace torvel_test
{
namespace
{
using juce::X11Symbols;

// The callback run before each hooked tree query; empty means no hook is wanted.
std::function<void (unsigned long)>& treeQueryWatch()
{
    static std::function<void (unsigned long)> watch;
    return watch;
}

// The framework's own xQueryTree while the hook is installed, and null otherwise; it doubles as
// the flag that says whether the hook is in place.
X11Symbols::XQueryTree& realQueryTree()
{
    static X11Symbols::XQueryTree real = nullptr;
    return real;
}

// Shares XQueryTree's signature so it can sit in the framework's symbol table. It reports the
// window, then forwards every argument to the saved function.
Status watchedQueryTree (::Display* d, Window w, Window* root, Window* parent, Window** children,
                         unsigned int* count)
{
    if (treeQueryWatch() != nullptr)
        treeQueryWatch() (static_cast<unsigned long> (w));
    return realQueryTree() (d, w, root, parent, children, count);
}
} // namespace

// A non-null callback installs the hook once by swapping the framework's pointer; later calls only
// change the callback. Null restores the saved pointer and clears it.
void onFrameworkTreeQuery (std::function<void (unsigned long window)> before)
{
    auto* x = X11Symbols::getInstance();
    treeQueryWatch() = std::move (before);
    if (treeQueryWatch() != nullptr && realQueryTree() == nullptr)
    {
        realQueryTree() = x->xQueryTree;
        x->xQueryTree = &watchedQueryTree;
    }
    else if (treeQueryWatch() == nullptr && realQueryTree() != nullptr)
    {
        x->xQueryTree = realQueryTree();
        realQueryTree() = nullptr;
    }
}

// Sends an XEmbed client message to the window and waits until the server has handled it.
void sendEmbedFocusOut (void* display, unsigned long window)
{
    auto* x = X11Symbols::getInstance();
    auto* d = static_cast<::Display*> (display);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = static_cast<Window> (window);
    // The atom is interned on the given display, so it matches that connection.
    event.xclient.message_type = x->xInternAtom (d, "_XEMBED", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = 5; // XEMBED_FOCUS_OUT
    x->xSendEvent (d, static_cast<Window> (window), False, NoEventMask, &event);
    // xSync flushes the event and waits for the server, so the window has it when the call
    // returns.
    x->xSync (d, False);
}

void failAFrameworkRequest()
{
    auto* x = X11Symbols::getInstance();
    auto* d = juce::XWindowSystem::getInstance()->getDisplay();
    if (d == nullptr)
        return;
    // Holds the framework's X lock, since this shares the framework's display connection.
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    x->xQueryTree (d, static_cast<Window> (0x7fffffff), &root, &parent, &children, &count);
    // Any child list the server returns is freed here.
    if (children != nullptr)
        x->xFree (children);
    // xSync makes the server answer the query, so any error it produces is handled before return.
    x->xSync (d, False);
}

unsigned long createTopLevelWindow (int width, int height)
{
    auto* x = X11Symbols::getInstance();
    auto* d = juce::XWindowSystem::getInstance()->getDisplay();
    // Returns 0 as the window id when the framework has no display.
    if (d == nullptr)
        return 0;
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    XSetWindowAttributes attributes{};
    // A plain window on the root at (0, 0) with no border, taking depth and visual from the root;
    // the attribute mask is 0, so the attribute struct is not read.
    const auto window = x->xCreateWindow (d, x->xDefaultRootWindow (d), 0, 0, static_cast<unsigned> (width),
                                          static_cast<unsigned> (height), 0, CopyFromParent, InputOutput,
                                          nullptr, 0, &attributes);
    x->xMapWindow (d, window);
    x->xSync (d, False);
    return static_cast<unsigned long> (window);
}

void setWindowMapped (unsigned long window, bool mapped)
{
    auto* x = X11Symbols::getInstance();
    auto* d = juce::XWindowSystem::getInstance()->getDisplay();
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    if (mapped)
        x->xMapWindow (d, static_cast<Window> (window));
    else
        x->xUnmapWindow (d, static_cast<Window> (window));
    x->xSync (d, False);
}

void destroyTopLevelWindow (unsigned long window)
{
    auto* x = X11Symbols::getInstance();
    auto* d = juce::XWindowSystem::getInstance()->getDisplay();
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    x->xDestroyWindow (d, static_cast<Window> (window));
    x->xSync (d, False);
}

// Returns the default facts, with exists false, when there is no display or either query fails.
// The attributes are read first, so a window that no longer exists returns before the tree query.
WindowFacts windowFacts (unsigned long window)
{
    auto* x = X11Symbols::getInstance();
    auto* d = juce::XWindowSystem::getInstance()->getDisplay();
    WindowFacts facts;
    if (d == nullptr)
        return facts;
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    XWindowAttributes attributes{};
    if (x->xGetWindowAttributes (d, static_cast<Window> (window), &attributes) == 0)
        return facts;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (x->xQueryTree (d, static_cast<Window> (window), &root, &parent, &children, &count) == 0)
        return facts;
    facts.exists = true;
    facts.parent = static_cast<unsigned long> (parent);
    for (unsigned int i = 0; i < count; ++i)
        facts.children.push_back (static_cast<unsigned long> (children[i]));
    // The child ids are copied out before Xlib's array is freed.
    if (children != nullptr)
        x->xFree (children);
    facts.width = attributes.width;
    facts.height = attributes.height;
    // Both viewable and unviewable states count as mapped; only IsUnmapped does not.
    facts.mapped = attributes.map_state != IsUnmapped;
    return facts;
}
} // namespace torvel_test
