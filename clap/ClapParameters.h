#pragma once

#include "clap/ClapAbi.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <unordered_map>
#include <vector>

namespace vesk::clap
{
// The processor's parameters as CLAP sees them: stable ids, plain values in each parameter's own
// range, and the processor's own value texts and text parsing.
class ParameterMap
{
public:
    explicit ParameterMap (juce::AudioProcessor& processor);

    uint32_t count () const noexcept { return static_cast<uint32_t> (parameters.size ()); }

    // The parameter behind a CLAP id, or null.
    juce::AudioProcessorParameter* find (clap_id id) const noexcept;
    juce::AudioProcessorParameter* at (uint32_t index) const noexcept;
    clap_id idOf (const juce::AudioProcessorParameter& parameter) const noexcept;
    clap_id idAt (uint32_t index) const noexcept;

    bool getInfo (uint32_t index, clap_param_info_t& info) const;

    // Plain values are what the host reads and writes; normalised values are what the framework
    // stores.
    static double toPlain (const juce::AudioProcessorParameter& parameter, float normalised) noexcept;
    static float toNormalised (const juce::AudioProcessorParameter& parameter, double plain) noexcept;

    bool valueToText (clap_id id, double plain, char* display, uint32_t size) const;
    bool textToValue (clap_id id, const char* display, double& plain) const;

    // The id a host stores for a parameter: derived from the parameter's ID text exactly as the
    // VST3 module derives its parameter ids, so both modules name a parameter alike.
    static clap_id stableIdFor (const juce::AudioProcessorParameter& parameter) noexcept;

private:
    std::vector<juce::AudioProcessorParameter*> parameters;
    std::vector<clap_id> ids;
    std::unordered_map<clap_id, uint32_t> indexById;
};
} // namespace vesk::clap
