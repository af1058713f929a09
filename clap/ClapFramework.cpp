/*
 * Each instance holds the framework's GUI initialiser and a shared pointer to one MessageLoop, so
 * the framework and the loop stay alive while any instance does.
 */
#include "clap/ClapFramework.h"

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>

namespace vesk::clap
{
struct MessageThreadUser::Resources
{
    juce::ScopedJuceInitialiser_GUI initialiser;
    // Declared after the initialiser, so the shared loop is destroyed before this instance's hold
    // on the framework ends.
    juce::SharedResourcePointer<MessageLoop> loop;
};

MessageThreadUser::MessageThreadUser() : resources (std::make_unique<Resources>()) {}

MessageThreadUser::~MessageThreadUser() = default;

MessageLoop& MessageThreadUser::loop()
{
    return *resources->loop;
}
} // namespace vesk::clap
