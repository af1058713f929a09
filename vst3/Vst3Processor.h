#pragma once

#include "processor/TorvelProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace skarvel::vst3
{
// Hosts in which a latency change while audio runs can bring the host down: Ardour (7.3 aborted
// with a damaged heap on one while the transport rolled and another client recorded its outputs;
// most likely its AVX-512 mixing and copying routines, which write past a buffer's end, since with
// AVX-512 masked it never did, but a user's Ardour may run on AVX-512). In them the latency never changes:
// the processor reports the high-quality latency whatever the quality and pads LIVE's output to it, so the
// latency such a host compensates is always the true one.
bool keepsLatencyFixed (juce::PluginHostType::HostType host) noexcept;

// The host type for the rules above, from the framework's detection and the host program's file
// name: Ardour's Lua session tool ("luasession") runs Ardour's engine under a name the framework
// does not know.
juce::PluginHostType::HostType hostTypeOf (juce::PluginHostType::HostType detected,
                                           const juce::String& hostFileName);

// The processor the VST3 module gives a host of that type: with its latency fixed at HQ's where
// keepsLatencyFixed says so; made off the framework's message thread (on Linux the wrapper's own
// thread then runs the framework's messages), it lets that thread rest while nothing waits.
std::unique_ptr<TorvelProcessor> createProcessor (juce::PluginHostType::HostType host);
} // namespace skarvel::vst3
