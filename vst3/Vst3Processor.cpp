#include "vst3/Vst3Processor.h"

#include "vst3/Vst3MessageRest.h"

#include <optional>

namespace skarvel::vst3
{
namespace
{
class Vst3Processor final : public TorvelProcessor, private juce::ComponentListener
{
public:
    Vst3Processor()
    {
#if JUCE_LINUX
        // The host creates instances on its own thread, while the framework's messages run on the
        // wrapper's thread until a host's run loop takes them over. (A program that builds the
        // processor on its message thread runs its own loop.)
        if (wrapperType == wrapperType_VST3 && !juce::MessageManager::existsAndIsCurrentThread())
            messageRest.emplace();
#endif
    }

    juce::AudioProcessorEditor* createEditor() override
    {
        auto* editor = TorvelProcessor::createEditor();
        if (messageRest && editor != nullptr)
            editor->addComponentListener (this);
        return editor;
    }

private:
    // The wrapper's own message thread runs again once the last editor has gone.
    void componentBeingDeleted (juce::Component&) override
    {
        if (messageRest)
            (*messageRest)->rearm();
    }

    std::optional<juce::SharedResourcePointer<Vst3MessageRest>> messageRest;
};
} // namespace

bool keepsLatencyFixed (juce::PluginHostType::HostType host) noexcept
{
    return host == juce::PluginHostType::Ardour;
}

juce::PluginHostType::HostType hostTypeOf (juce::PluginHostType::HostType detected,
                                           const juce::String& hostFileName)
{
    return hostFileName == "luasession" ? juce::PluginHostType::Ardour : detected;
}

std::unique_ptr<TorvelProcessor> createProcessor (juce::PluginHostType::HostType host)
{
    auto processor = std::make_unique<Vst3Processor>();
    if (keepsLatencyFixed (host))
        processor->setLatencyFixedAtHighQuality (true);
    return processor;
}
} // namespace skarvel::vst3

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    const auto host = skarvel::vst3::hostTypeOf (
        juce::PluginHostType().type, juce::File (juce::PluginHostType::getHostPath()).getFileName());
    return skarvel::vst3::createProcessor (host).release();
}
