#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <map>
#include <string>

namespace torvel_test
{
// What the host hears of each parameter: 'b' gesture begin, 's' value set, 'e' gesture end.
class HostEvents : public juce::AudioProcessorListener
{
public:
    explicit HostEvents (juce::AudioProcessor& p) : processor (p) { processor.addListener (this); }
    ~HostEvents() override { processor.removeListener (this); }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override
    {
        add (index, 's');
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
            if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (p);
                withId != nullptr && withId->paramID == id)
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
    // How many events the host heard.
    size_t count() const { return all().size(); }
    void clear() { events.clear(); }

private:
    void add (int index, char event) { events[index] += event; }

    juce::AudioProcessor& processor;
    std::map<int, std::string> events;
};
} // namespace torvel_test
