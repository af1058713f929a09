// The framework's X11 declarations are needed by its plug-in message thread.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "clap/ClapFramework.h"

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_plugin_client/utility/juce_CreatePluginFilter.h>

#if JUCE_LINUX || JUCE_BSD
#include <juce_audio_plugin_client/utility/juce_LinuxMessageThread.h>
#endif

namespace vesk::clap
{
struct MessageThreadUser::Resources
{
    juce::ScopedJuceInitialiser_GUI initialiser;
#if JUCE_LINUX || JUCE_BSD
    juce::SharedResourcePointer<juce::MessageThread> messageThread;
#endif
};

MessageThreadUser::MessageThreadUser () : resources (std::make_unique<Resources> ()) {}

MessageThreadUser::~MessageThreadUser () = default;

std::unique_ptr<juce::AudioProcessor> createProcessor ()
{
    return juce::createPluginFilterOfType (juce::AudioProcessor::wrapperType_Undefined);
}
} // namespace vesk::clap
