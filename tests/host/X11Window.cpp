/*
 * Gives the host tests a real X11 window to parent a plug-in editor in, and ways to inspect it:
 * child count and bounds, a synthetic left-button drag into the first child, and screen captures
 * as juce::Image. Each X11ParentWindow opens its own display connection, kept in Connection with
 * the window it creates and destroys. Every member checks isValid first and does nothing, or
 * returns an empty value, when either is missing. readWindow does the capture both for the member
 * and for captureX11Window, which uses a short-lived connection of its own; countColours
 * summarises a capture.
 */
#include "X11Window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <set>

namespace torvel_host_test
{
namespace
{
juce::Image readWindow (Display* display, Window window)
{
    // A null display or window id 0 gives an invalid image.
    if (display == nullptr || window == 0)
        return {};
    // The screen is read: the window comes above any other test's window first.
    XRaiseWindow (display, window);
    // Syncs so the raise reaches the server before the screen is read.
    XSync (display, False);
    XWindowAttributes attributes{};
    // A failed attribute query, or a window that is not viewable, gives an invalid image.
    if (XGetWindowAttributes (display, window, &attributes) == 0 || attributes.map_state != IsViewable)
        return {};

    // Only the part of the window that lies on the screen can be read.
    int x = 0, y = 0;
    Window child = 0;
    // The origin in root coordinates is used for clipping at the screen edge; e.g. a 1000-wide
    // window at x 500 on a 1280-wide screen is read 780 wide.
    XTranslateCoordinates (display, window, attributes.root, 0, 0, &x, &y, &child);
    const int screenWidth = DisplayWidth (display, DefaultScreen (display));
    const int screenHeight = DisplayHeight (display, DefaultScreen (display));
    const int width = std::min (attributes.width, screenWidth - x);
    const int height = std::min (attributes.height, screenHeight - y);
    // A window lying wholly right of or below the screen gets a non-positive size and an invalid
    // image.
    if (width <= 0 || height <= 0)
        return {};

    // ZPixmap with all planes gives one packed value per pixel, read with XGetPixel.
    XImage* pixels = XGetImage (display, window, 0, 0, static_cast<unsigned> (width),
                                static_cast<unsigned> (height), AllPlanes, ZPixmap);
    if (pixels == nullptr)
        return {};
    juce::Image image (juce::Image::RGB, width, height, false);
    {
        // BitmapData is scoped so its writes are done before the image is returned.
        juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);
        for (int py = 0; py < height; ++py)
            for (int px = 0; px < width; ++px)
            {
                // Bits 16-23, 8-15 and 0-7 of the pixel value are taken as red, green and blue.
                const auto value = XGetPixel (pixels, px, py);
                data.setPixelColour (px, py,
                                     juce::Colour (static_cast<juce::uint8> ((value >> 16) & 0xff),
                                                   static_cast<juce::uint8> ((value >> 8) & 0xff),
                                                   static_cast<juce::uint8> (value & 0xff)));
            }
    }
    // The XImage is freed after the copy; the juce::Image holds its own pixels.
    XDestroyImage (pixels);
    return image;
}
} // namespace

struct X11ParentWindow::Connection
{
    Display* display = nullptr;
    Window window = 0;
};

X11ParentWindow::X11ParentWindow (int width, int height) : connection (std::make_unique<Connection>())
{
    // A failed XOpenDisplay leaves window 0, so isValid is false and the destructor returns at
    // once.
    connection->display = XOpenDisplay (nullptr);
    if (connection->display == nullptr)
        return;
    auto* display = connection->display;
    const int screen = DefaultScreen (display);
    // A window on the default screen's root at 0,0, with a zero-width border and a black
    // background.
    connection->window = XCreateSimpleWindow (display, RootWindow (display, screen), 0, 0,
                                              static_cast<unsigned> (width), static_cast<unsigned> (height),
                                              0, BlackPixel (display, screen), BlackPixel (display, screen));
    XMapWindow (display, connection->window);
    // Syncs so the window exists and is mapped on the server before the constructor returns and
    // its id is handed out.
    XSync (display, False);
}

X11ParentWindow::~X11ParentWindow()
{
    if (connection->display == nullptr)
        return;
    if (connection->window != 0)
        XDestroyWindow (connection->display, connection->window);
    XCloseDisplay (connection->display);
}

bool X11ParentWindow::isValid() const
{
    return connection->display != nullptr && connection->window != 0;
}

unsigned long X11ParentWindow::id() const
{
    return connection->window;
}

void X11ParentWindow::setSize (int width, int height)
{
    if (!isValid())
        return;
    XResizeWindow (connection->display, connection->window, static_cast<unsigned> (width),
                   static_cast<unsigned> (height));
    // Syncs so the new size reaches the server before returning.
    XSync (connection->display, False);
}

int X11ParentWindow::childCount() const
{
    if (!isValid())
        return 0;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    // Flushes this connection's pending requests and waits for them before the tree is read.
    XSync (connection->display, False);
    if (XQueryTree (connection->display, connection->window, &root, &parent, &children, &count) == 0)
        return 0;
    // XQueryTree allocates the child list; only the count is used, so the list is freed.
    if (children != nullptr)
        XFree (children);
    return static_cast<int> (count);
}

juce::Rectangle<int> X11ParentWindow::firstChildBounds() const
{
    if (!isValid())
        return {};
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    XSync (connection->display, False);
    // No children gives an empty rectangle.
    if (XQueryTree (connection->display, connection->window, &root, &parent, &children, &count) == 0 ||
        count == 0)
        return {};
    XWindowAttributes attributes{};
    XGetWindowAttributes (connection->display, children[0], &attributes);
    XFree (children);
    // x and y are relative to the parent window.
    return {attributes.x, attributes.y, attributes.width, attributes.height};
}

void X11ParentWindow::dragInFirstChild (juce::Point<int> from, juce::Point<int> to, int steps) const
{
    if (!isValid())
        return;
    auto* display = connection->display;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree (display, connection->window, &root, &parent, &children, &count) == 0 || count == 0)
        return;
    // Only the first child's id is kept; the list is freed at once.
    const Window child = children[0];
    XFree (children);

    // Builds a press, release or motion event for the child at a child-relative point, with root
    // coordinates translated. It sends the event with propagate on and syncs after each one, so
    // the events reach the server in order.
    const auto send = [&] (int type, juce::Point<int> at, unsigned state, long mask)
    {
        XEvent event{};
        int rootX = 0, rootY = 0;
        Window unused = 0;
        XTranslateCoordinates (display, child, root, at.x, at.y, &rootX, &rootY, &unused);
        if (type == MotionNotify)
        {
            // Fields in XMotionEvent order: type, serial, send_event, display, window, root,
            // subwindow, time, x, y, x_root, y_root, state, is_hint, same_screen.
            event.xmotion = {MotionNotify, 0,    True,  display, child, root,         0,   CurrentTime,
                             at.x,         at.y, rootX, rootY,   state, NotifyNormal, True};
        }
        else
        {
            // Same order for XButtonEvent, with button in place of is_hint.
            event.xbutton = {type, 0,    True,  display, child, root,    0,   CurrentTime,
                             at.x, at.y, rootX, rootY,   state, Button1, True};
        }
        XSendEvent (display, child, True, mask, &event);
        XSync (display, False);
    };

    send (ButtonPress, from, 0, ButtonPressMask);
    // Linear steps that end exactly at to; e.g. 0,0 to 100,0 in 4 steps moves to 25, 50, 75 and
    // 100. With steps of 0 only the press and the release are sent.
    for (int i = 1; i <= steps; ++i)
    {
        const auto at = from + (to - from) * i / steps;
        send (MotionNotify, at, Button1Mask, PointerMotionMask | ButtonMotionMask | Button1MotionMask);
    }
    send (ButtonRelease, to, Button1Mask, ButtonReleaseMask);
}

juce::Image X11ParentWindow::capture() const
{
    return isValid() ? readWindow (connection->display, connection->window) : juce::Image();
}

// Uses its own connection, closed after the read, so a window made by any client can be captured.
juce::Image captureX11Window (unsigned long window)
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return {};
    auto image = readWindow (display, window);
    XCloseDisplay (display);
    return image;
}

// Counts distinct ARGB values and stops at limit; e.g. with limit 2, a three-colour image returns
// 2. An invalid image gives 0.
int countColours (const juce::Image& image, int limit)
{
    if (!image.isValid())
        return 0;
    std::set<juce::uint32> colours;
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            colours.insert (data.getPixelColour (x, y).getARGB());
            if (static_cast<int> (colours.size()) >= limit)
                return limit;
        }
    return static_cast<int> (colours.size());
}
} // namespace torvel_host_test
