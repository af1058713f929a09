#include "clap/ClapFramework.h"

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_plugin_client/utility/juce_CreatePluginFilter.h>

namespace vesk::clap
{
struct MessageThreadUser::Resources
{
    juce::ScopedJuceInitialiser_GUI initialiser;
    juce::SharedResourcePointer<MessageLoop> loop;
};

MessageThreadUser::MessageThreadUser() : resources (std::make_unique<Resources>()) {}

MessageThreadUser::~MessageThreadUser() = default;

MessageLoop& MessageThreadUser::loop()
{
    return *resources->loop;
}

std::unique_ptr<juce::AudioProcessor> createProcessor()
{
    return juce::createPluginFilterOfType (juce::AudioProcessor::wrapperType_Undefined);
}
} // namespace vesk::clap
