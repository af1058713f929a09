#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <vector>

namespace torvel_host_test
{
// Runs the host's message loop until the condition holds or the time runs out; true when it held.
inline bool runMessageLoopUntil (const std::function<bool ()>& condition, int timeoutMs = 3000)
{
    const auto end = juce::Time::getMillisecondCounter () + static_cast<juce::uint32> (timeoutMs);
    while (!condition ())
    {
        if (juce::Time::getMillisecondCounter () > end)
            return false;
        juce::MessageManager::getInstance ()->runDispatchLoopUntil (5);
    }
    return true;
}

// The description of the built VST3 bundle as JUCE's VST3 hosting scans it.
inline std::unique_ptr<juce::PluginDescription> describeVst3Bundle ()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, TORVEL_VST3_BUNDLE);
    if (types.size () != 1)
        return nullptr;
    return std::make_unique<juce::PluginDescription> (*types[0]);
}

// A new instance of the built VST3 module, created the way a host does.
inline std::unique_ptr<juce::AudioPluginInstance> createVst3Instance (double rate = 48000.0,
                                                                      int blockSize = 512)
{
    auto description = describeVst3Bundle ();
    if (description == nullptr)
        return nullptr;
    juce::VST3PluginFormat format;
    juce::String error;
    return format.createInstanceFromDescription (*description, rate, blockSize, error);
}

// The hosted parameter shown to the host under this name, or null.
inline juce::AudioProcessorParameter* findParameter (juce::AudioProcessor& processor,
                                                     const juce::String& name)
{
    for (auto* p : processor.getParameters ())
        if (p->getName (128) == name)
            return p;
    return nullptr;
}

// A deterministic test signal: a few sines with a little noise, loud enough to be limited.
inline std::vector<float> makeTestSignal (int numSamples, int channel, double rate)
{
    std::vector<float> x (static_cast<size_t> (numSamples));
    juce::Random random (1234 + channel);
    for (int i = 0; i < numSamples; ++i)
    {
        const double t = i / rate;
        x[static_cast<size_t> (i)] = static_cast<float> (
            0.6 * std::sin (2.0 * juce::MathConstants<double>::pi * (110.0 + 20.0 * channel) * t) +
            0.35 * std::sin (2.0 * juce::MathConstants<double>::pi * 3150.0 * t) +
            0.05 * (random.nextFloat () * 2.0f - 1.0f));
    }
    return x;
}
} // namespace torvel_host_test

namespace torvel_host_test
{
// The plug-in's own state bytes inside the state JUCE's VST3 hosting keeps for an instance.
inline juce::MemoryBlock vst3ComponentState (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock hostState;
    instance.getStateInformation (hostState);
    juce::MemoryBlock component;
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData (),
                                                           static_cast<int> (hostState.getSize ())))
        if (auto* child = xml->getChildByName ("IComponent"))
            component.fromBase64Encoding (child->getAllSubText ());
    return component;
}

// Hands the plug-in's own state bytes to a hosted VST3 instance, as a host reopening a project.
inline void setVst3ComponentState (juce::AudioPluginInstance& instance, const void* data, size_t size)
{
    juce::XmlElement xml ("VST3PluginState");
    xml.createNewChildElement ("IComponent")
        ->addTextElement (juce::MemoryBlock (data, size).toBase64Encoding ());
    juce::MemoryBlock hostState;
    juce::AudioProcessor::copyXmlToBinary (xml, hostState);
    instance.setStateInformation (hostState.getData (), static_cast<int> (hostState.getSize ()));
}
} // namespace torvel_host_test
