#pragma once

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
// What the host hears of one parameter: 'b' gesture begin, 's' value set, 'e' gesture end.
class HostEvents : public juce::AudioProcessorListener
{
public:
    explicit HostEvents (juce::AudioProcessor& p) : processor (p) { processor.addListener (this); }
    ~HostEvents() override { processor.removeListener (this); }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        add (index, 's');
        lastValue[index] = value;
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        add (index, 'b');
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        add (index, 'e');
    }

    // The events of the parameter with that ID, in order ("bse" for one change in one gesture).
    std::string of (const juce::String& id) const
    {
        for (auto* p : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
                ranged != nullptr && ranged->getParameterID() == id)
            {
                const auto found = events.find (p->getParameterIndex());
                return found != events.end() ? found->second : std::string();
            }
        return {};
    }
    // Every event of every parameter, in order of parameter index.
    std::string all() const
    {
        std::string text;
        for (const auto& [index, e] : events)
            text += e;
        return text;
    }
    void clear() { events.clear(); }

    std::map<int, float> lastValue;

private:
    void add (int index, char event) { events[index] += event; }

    juce::AudioProcessor& processor;
    std::map<int, std::string> events;
};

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
