#pragma once

#include "editor/HostEvents.h"
#include "editor/PanelKey.h"
#include "editor/PanelKnob.h"
#include "editor/TorvelPanel.h"
#include "processor/TorvelProcessor.h"
#include "services/SettingsTestFolder.h"
#include "support/MessageLoop.h"
#include "support/X11Errors.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace torvel_test
{
// A processor with its panel on the desktop (under Xvfb), driven by synthetic mouse events through
// the panel's window peer as the X11 event loop would deliver them.
class PanelFixture
{
public:
    PanelFixture()
    {
        ignoreX11Errors();
        time += 1000;
        processor = std::make_unique<TorvelProcessor>();
        panel = std::make_unique<skarvel::ui::TorvelPanel> (*processor, [] (const juce::String& key)
                                                            { return "tip " + key; });
        panel->setMeterClock ([this] { return clockSeconds; });
        panel->stopTimer();
        panel->addToDesktop (0);
        panel->setVisible (true);
    }

    ~PanelFixture()
    {
        juce::ModifierKeys::currentModifiers = {};
        panel.reset();
        processor.reset();
    }

    juce::RangedAudioParameter& parameter (const juce::String& id)
    {
        return *processor->apvts.getParameter (id);
    }
    float plain (const juce::String& id) { return processor->apvts.getRawParameterValue (id)->load(); }
    void setPlain (const juce::String& id, float value)
    {
        auto& p = parameter (id);
        p.setValueNotifyingHost (p.convertTo0to1 (value));
    }

    skarvel::ui::TorvelPanel::Control& control (const juce::String& id) { return *panel->findControl (id); }
    skarvel::ui::TorvelPanel::Key& key (const juce::String& part) { return *panel->findKey (part); }

    juce::Point<float> centreOf (const juce::Component& c) { return c.getBounds().getCentre().toFloat(); }

    // Mouse events in panel coordinates; times in milliseconds advance with every event.
    void mouse (juce::Point<float> at, juce::ModifierKeys mods)
    {
        juce::ModifierKeys::currentModifiers = mods;
        time += 20;
        panel->getPeer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, mods,
                                            juce::MouseInputSource::defaultPressure,
                                            juce::MouseInputSource::defaultOrientation, time);
    }
    void press (juce::Point<float> at, juce::ModifierKeys keys = {},
                int button = juce::ModifierKeys::leftButtonModifier)
    {
        mouse (at, keys);
        mouse (at, keys.withFlags (button));
    }
    void dragTo (juce::Point<float> at, juce::ModifierKeys keys = {})
    {
        mouse (at, keys.withFlags (juce::ModifierKeys::leftButtonModifier));
    }
    void release (juce::Point<float> at, juce::ModifierKeys keys = {}) { mouse (at, keys); }
    void click (juce::Point<float> at, juce::ModifierKeys keys = {},
                int button = juce::ModifierKeys::leftButtonModifier)
    {
        press (at, keys, button);
        release (at, keys);
    }
    // Leaves the double-click window behind, so that the next press counts as a single click.
    void pause() { time += 1000; }
    void wheel (juce::Point<float> at, float deltaY, juce::ModifierKeys keys = {}, bool reversed = false)
    {
        mouse (at, keys);
        juce::MouseWheelDetails details{};
        details.deltaY = deltaY;
        details.isReversed = reversed;
        time += 20;
        panel->getPeer()->handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse, at, time,
                                            details);
    }

    SettingsTestFolder settings;
    std::unique_ptr<TorvelProcessor> processor;
    std::unique_ptr<skarvel::ui::TorvelPanel> panel;
    double clockSeconds = 1.0;
    // Event times only ever grow, across fixtures too, so that no click pairs with an older one.
    static inline juce::int64 time = 100000;
};
} // namespace torvel_test
