// The framework's X11 declarations (its window system and the Xlib functions it loads) are needed
// here; they come with its GUI header only when asked for before the first include.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/x11/X11Calls.h"
#include "editor/x11/X11ErrorFilter.h"

#include <atomic>

#if JUCE_LINUX || JUCE_BSD
#include <array>
#endif

namespace skarvel::ui
{
namespace
{
std::atomic<unsigned long> dropped{0};

#if JUCE_LINUX || JUCE_BSD
// Xlib's per-connection conversion of an error from the wire (XESetWireToError): false keeps the
// error from the error handler. The wire record's own type is Xlib's protocol header's; only its
// address passes here.
using WireToError = Bool (*) (::Display*, XErrorEvent*, void*);
using SetWireToError = WireToError (*) (::Display*, int, WireToError);

// Every core protocol error (BadRequest .. BadImplementation). The framework checks the error of
// none of its requests: in an application of its own its handler ignores them all.
constexpr int firstCoreError = 1;
constexpr int lastCoreError = 17;

Bool drop (::Display*, XErrorEvent*, void*)
{
    dropped.fetch_add (1, std::memory_order_relaxed);
    return False;
}

// Xlib's function, from the library the framework loaded.
SetWireToError setWireToError()
{
    static const auto function = reinterpret_cast<SetWireToError> (x11::xlibFunction ("XESetWireToError"));
    return function;
}

// The filter on one connection; deleted when the framework shuts down, before the framework's
// window system (made earlier) closes the connection.
class Filter final : public juce::DeletedAtShutdown
{
public:
    explicit Filter (::Display* d) : display (d)
    {
        const juce::XWindowSystemUtilities::ScopedXLock lock;
        for (int code = firstCoreError; code <= lastCoreError; ++code)
            previous[static_cast<size_t> (code)] = setWireToError() (display, code, &drop);
    }

    ~Filter() override
    {
        if (current == this)
            current = nullptr;
        auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
        if (system == nullptr || system->getDisplay() != display)
            return; // the connection has gone, and the filter with it
        const juce::XWindowSystemUtilities::ScopedXLock lock;
        // Errors still on their way (the editor's windows taken down) are dropped while the filter
        // stands; then the connection converts errors as it did before.
        juce::X11Symbols::getInstance()->xSync (display, False);
        for (int code = firstCoreError; code <= lastCoreError; ++code)
            setWireToError() (display, code, previous[static_cast<size_t> (code)]);
    }

    ::Display* const display;
    inline static Filter* current = nullptr;

private:
    std::array<WireToError, lastCoreError + 1> previous{};
};

::Display* frameworkDisplay()
{
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    return system != nullptr ? system->getDisplay() : nullptr;
}
#endif
} // namespace

bool dropFrameworkX11Errors()
{
#if JUCE_LINUX || JUCE_BSD
    auto* display = frameworkDisplay();
    if (display == nullptr || setWireToError() == nullptr)
        return false;
    if (Filter::current != nullptr && Filter::current->display == display)
        return true;
    // A filter left on a connection the framework has closed went with it; the framework keeps
    // its objects to delete at shutdown, so the old record is left to it.
    Filter::current = new Filter (display);
    return true;
#else
    return false;
#endif
}

bool frameworkX11ErrorsDropped()
{
#if JUCE_LINUX || JUCE_BSD
    auto* display = frameworkDisplay();
    return display != nullptr && Filter::current != nullptr && Filter::current->display == display;
#else
    return false;
#endif
}

unsigned long droppedFrameworkX11Errors()
{
    return dropped.load (std::memory_order_relaxed);
}
} // namespace skarvel::ui
