#pragma once

#include "processor/FactoryPresets.h"

#include <juce_audio_processors/juce_audio_processors.h>

// How presets take values from the parameters and give values to them. A preset's values are a
// value set from parameter ID to plain value (a double), over every parameter but the ten that
// presets never store (bypass, monitoring and render switches).
namespace skarvel::presets
{
// "bypass", "delta", "unity", "keyListen", "preview", "codec", "extKey", "quality", "renderOs",
// "dither" (exact IDs).
bool isNonPresetParameter (const juce::String& id);

// "presetName", "presetCategory", "presetTags", "presetDescription" (exact keys).
bool isPresetMetaKey (const juce::String& key);

// The preset parameters of the tree's processor, in processor order.
juce::Array<juce::RangedAudioParameter*> presetParameters (juce::AudioProcessorValueTreeState& apvts);

// Each preset parameter's current value as a snapped plain value.
juce::NamedValueSet captureParameterValues (juce::AudioProcessorValueTreeState& apvts);

// Each preset parameter's value from the set (or its default), in processor order.
juce::NamedValueSet completePresetValues (juce::AudioProcessorValueTreeState& apvts,
                                          const juce::NamedValueSet& values);

// The value the set gives the parameter: its number, or the default when the set has none, it is
// no number or it is not finite; clamped to the parameter's range, not snapped.
float presetValueFor (const juce::RangedAudioParameter& parameter, const juce::NamedValueSet& values);

// The normalised value the set gives the parameter (snapped).
float presetNormalisedValueFor (const juce::RangedAudioParameter& parameter,
                                const juce::NamedValueSet& values);

// Preset parameters whose value the set would change by more than 1e-6 (normalised).
int countChangedParameters (juce::AudioProcessorValueTreeState& apvts, const juce::NamedValueSet& values);

// Sets every preset parameter that the set changes, with gestures; returns how many it set.
int applyPresetValues (juce::AudioProcessorValueTreeState& apvts, const juce::NamedValueSet& values);

// A factory preset's listed values as doubles.
juce::NamedValueSet factoryPresetValues (const FactoryPreset& preset);
} // namespace skarvel::presets
