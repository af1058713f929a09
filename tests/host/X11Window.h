#pragma once

#include <juce_graphics/juce_graphics.h>

#include <memory>

namespace torvel_host_test
{
// A top-level X11 window of the test host on a connection of its own, mapped at the screen's
// top-left corner: the parent that a plug-in embeds its editor into.
class X11ParentWindow
{
public:
    X11ParentWindow (int width, int height);
    ~X11ParentWindow();

    bool isValid() const;
    unsigned long id() const;

    void setSize (int width, int height);

    // Windows the plug-in put inside, and the size of the first.
    int childCount() const;
    juce::Rectangle<int> firstChildBounds() const;

    // What the screen shows of the window (the part on the screen), with its children.
    juce::Image capture() const;

    // A drag with the left button inside the first child window, from one point to another (in
    // its coordinates), as the X server would report the mouse to it.
    void dragInFirstChild (juce::Point<int> from, juce::Point<int> to, int steps = 10) const;

private:
    struct Connection;
    std::unique_ptr<Connection> connection;
};

// What the screen shows of any window of the display (the part on the screen), with its children;
// a null image when the window cannot be read.
juce::Image captureX11Window (unsigned long window);

// The number of different colours among the pixels of an image (counted up to limit).
int countColours (const juce::Image& image, int limit = 1000);
} // namespace torvel_host_test
