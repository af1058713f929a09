// The framework's X11 declarations (its window system and the Xlib functions it loads) are needed
// here; they come with its GUI header only when asked for before the first include.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

// Xlib's internal request calls, to speak the X-Resource extension without its client library.
#include <X11/Xlibint.h>
#include <X11/extensions/XResproto.h>

#include "support/XResources.h"

#include <dlfcn.h>

#include <memory>
#include <vector>

namespace torvel_test
{
namespace
{
using juce::X11Symbols;

// Xlib's internal functions, from the library the framework loaded (the tests link no X library).
struct XlibInternals
{
    using GetRequest = void* (*) (::Display*, CARD8 type, size_t length);
    using Reply = Status (*) (::Display*, xReply*, int extra, Bool discard);
    using Read = int (*) (::Display*, char*, long);

    GetRequest getRequest = nullptr;
    Reply reply = nullptr;
    Read read = nullptr;

    static const XlibInternals& get()
    {
        static const XlibInternals functions = []
        {
            XlibInternals found;
            void* library = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
            if (library == nullptr)
                return found;
            found.getRequest = reinterpret_cast<GetRequest> (dlsym (library, "_XGetRequest"));
            found.reply = reinterpret_cast<Reply> (dlsym (library, "_XReply"));
            found.read = reinterpret_cast<Read> (dlsym (library, "_XRead"));
            // The framework keeps the library loaded for as long as the tests run.
            dlclose (library);
            return found;
        }();
        return functions;
    }
};

struct DisplayCloser
{
    void operator() (::Display* d) const { X11Symbols::getInstance()->xCloseDisplay (d); }
};
} // namespace

std::map<std::string, int> xResourcesOfClient (unsigned long anyResourceOfTheClient)
{
    std::map<std::string, int> counts;
    const auto& xlib = XlibInternals::get();
    auto* x = X11Symbols::getInstance();
    if (xlib.getRequest == nullptr || xlib.reply == nullptr || xlib.read == nullptr)
        return counts;
    std::unique_ptr<::Display, DisplayCloser> display (x->xOpenDisplay (nullptr));
    auto* d = display.get();
    int major = 0, firstEvent = 0, firstError = 0;
    if (d == nullptr || x->xQueryExtension (d, "X-Resource", &major, &firstEvent, &firstError) == False)
        return counts;

    std::vector<xXResType> types;
    LockDisplay (d);
    auto* request = static_cast<xXResQueryClientResourcesReq*> (
        xlib.getRequest (d, X_XResQueryClientResources, sz_xXResQueryClientResourcesReq));
    request->reqType = static_cast<CARD8> (major);
    request->XResReqType = X_XResQueryClientResources;
    request->xid = static_cast<CARD32> (anyResourceOfTheClient);
    xXResQueryClientResourcesReply reply{};
    if (xlib.reply (d, reinterpret_cast<xReply*> (&reply), 0, xFalse) != 0)
    {
        // Each type is one atom and one count; a client holds resources of a few dozen types
        // (the first thousand are kept, every one is read).
        for (CARD32 i = 0; i < reply.num_types; ++i)
        {
            xXResType type{};
            xlib.read (d, reinterpret_cast<char*> (&type), sz_xXResType);
            if (types.size() < 1000)
                types.push_back (type);
        }
    }
    UnlockDisplay (d);

    for (const auto& type : types)
    {
        char* name = x->xGetAtomName (d, static_cast<Atom> (type.resource_type));
        counts[name != nullptr ? name : std::to_string (type.resource_type)] = static_cast<int> (type.count);
        if (name != nullptr)
            x->xFree (name);
    }
    return counts;
}
} // namespace torvel_test
