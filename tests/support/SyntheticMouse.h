#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

namespace torvel_test
{
// Mouse events sent through a component's window, the way the system delivers them: JUCE finds the
// component under the point and recognises double clicks by time and place. The component must be
// on the desktop; once a click has deleted it, further events are dropped.
struct SyntheticMouse
{
    juce::Component::SafePointer<juce::Component> component;
    juce::int64 time = juce::Time::currentTimeMillis();

    void send (juce::Point<int> p, juce::ModifierKeys mods)
    {
        if (component == nullptr)
            return;
        auto* peer = component->getPeer();
        ASSERT_NE (peer, nullptr);
        time += 30;
        const auto inPeer = peer->getComponent().getLocalPoint (component.getComponent(), p);
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, inPeer.toFloat(), mods,
                                juce::MouseInputSource::defaultPressure, 0.0f, time);
    }

    void move (juce::Point<int> p) { send (p, {}); }

    void click (juce::Point<int> p, bool right = false)
    {
        send (p, {});
        send (p, juce::ModifierKeys (right ? juce::ModifierKeys::rightButtonModifier
                                           : juce::ModifierKeys::leftButtonModifier));
        send (p, {});
    }

    void doubleClick (juce::Point<int> p)
    {
        click (p);
        click (p);
    }

    // Leaves the component and lets enough time pass that the next click is a new single click.
    void moveAway()
    {
        send ({-50, -50}, {});
        time += 1000;
    }
};
} // namespace torvel_test
