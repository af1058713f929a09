// The process's X error handler after a host has closed the CLAP module's editor, destroyed its
// last instance in the same call and unloaded the module: it is the host's own, which gets the
// errors of the host's connection, whatever another plug-in did with the handler around the
// editor.

#include "ClapModuleFixture.h"
#include "X11Window.h"
#include "support/X11Errors.h"

#include <X11/Xlib.h>

#include <gtest/gtest.h>

using namespace torvel_host_test;

namespace
{
// The host's handler: counts the errors of the host's own connection.
struct HostHandler
{
    static int record (Display* d, XErrorEvent*)
    {
        if (d == display)
            ++own;
        return 0;
    }
    inline static Display* display = nullptr;
    inline static int own = 0;
};

// Another plug-in's handler (it lives in the host test, which stays loaded): it counts and hands
// every error on to the handler it found.
using OtherHandler = torvel_test::OtherPluginsErrorHandler<Display, XErrorEvent>;

XErrorHandler currentHandler()
{
    const auto current = XSetErrorHandler (&HostHandler::record);
    XSetErrorHandler (current);
    return current;
}

// Whether a file of that path is mapped into the process.
bool isMapped (const juce::String& path)
{
    return juce::File ("/proc/self/maps").loadFileAsString().contains (path);
}
} // namespace

TEST (ClapModuleUnload, HostsErrorHandlerGetsItsErrorsAfterTheEditorAndTheLastInstanceWentInOneCall)
{
    ASSERT_STRNE (TORVEL_CLAP_MODULE, "") << "the CLAP module is not part of this build";
    const struct
    {
        const char* order;
        bool other, otherBeforeEditor, otherRemovedBeforeClosing;
    } orders[] = {{"no other handler", false, false, false},
                  {"other set before the editor, removed after the unload", true, true, false},
                  {"other set after the editor, removed after the unload", true, false, false},
                  {"other set after the editor, removed before closing", true, false, true},
                  {"other set before the editor, removed before closing", true, true, true}};

    Display* hostDisplay = XOpenDisplay (nullptr);
    ASSERT_NE (hostDisplay, nullptr);
    HostHandler::display = hostDisplay;
    const auto previous = XSetErrorHandler (&HostHandler::record);

    for (const auto& o : orders)
    {
        SCOPED_TRACE (o.order);
        OtherHandler::seen = 0;
        HostHandler::own = 0;
        auto host = std::make_unique<ClapTestHost>();
        ASSERT_TRUE (host->load (TORVEL_CLAP_MODULE)) << host->error;
        ASSERT_TRUE (host->createPlugin());
        auto* plugin = host->plugin();
        auto* gui = host->gui();
        ASSERT_NE (gui, nullptr);

        if (o.other && o.otherBeforeEditor)
            OtherHandler::previous = XSetErrorHandler (&OtherHandler::record);
        X11ParentWindow parent (1000, 640);
        ASSERT_TRUE (parent.isValid());
        ASSERT_TRUE (gui->create (plugin, CLAP_WINDOW_API_X11, false));
        clap_window_t window{};
        window.api = CLAP_WINDOW_API_X11;
        window.x11 = parent.id();
        ASSERT_TRUE (gui->set_parent (plugin, &window));
        ASSERT_TRUE (gui->show (plugin));
        EXPECT_TRUE (host->runEventLoopUntil ([&] { return parent.childCount() == 1; }, 20000));
        host->runEventLoopFor (200);
        if (o.other && !o.otherBeforeEditor)
            OtherHandler::previous = XSetErrorHandler (&OtherHandler::record);
        if (o.other && o.otherRemovedBeforeClosing)
            XSetErrorHandler (OtherHandler::previous);

        // The gui and the last instance go in one call of the host's main thread, with no turn of
        // the event loop between them, and the module is unloaded.
        gui->destroy (plugin);
        host.reset();
        EXPECT_FALSE (isMapped (TORVEL_CLAP_MODULE)) << "the module stayed mapped: this check shows less";

        if (o.other && !o.otherRemovedBeforeClosing)
            XSetErrorHandler (OtherHandler::previous);
        // Checked before an error is raised: a handler left in the unloaded module would crash.
        ASSERT_EQ (currentHandler(), &HostHandler::record);

        // The host asks about a window that has gone, on its own connection.
        Window root = 0, parentWindow = 0;
        Window* children = nullptr;
        unsigned count = 0;
        XQueryTree (hostDisplay, static_cast<Window> (0x7fffffff), &root, &parentWindow, &children, &count);
        XSync (hostDisplay, False);
        EXPECT_EQ (HostHandler::own, 1);
        EXPECT_EQ (OtherHandler::seen, 0);
    }

    XSetErrorHandler (previous);
    XCloseDisplay (hostDisplay);
}
