#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace skarvel
{
// The plug-in's 32 host parameters in host order.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

// Wraps a one-argument formatter into the framework's value-to-text signature.
std::function<juce::String (float, int)> text (std::function<juce::String (float)> formatter);

// The text-to-value function shared by all float parameters: the text's leading decimal number,
// or 0 when the text does not begin with one.
std::function<float (const juce::String&)> number();

// Fixed-point formatting of a value already scaled by 10^decimals and rounded.
juce::String formatFixed (juce::int64 scaled, int decimals, bool plusSign);

// The value texts of the float parameters.
juce::String dbValueText (float value);
juce::String lufsValueText (float value);
juce::String dbtpValueText (float value);
juce::String percentValueText (float value);
juce::String plainValueText (float value);

// Every parameter ID in host order.
const juce::StringArray& parameterIds();
} // namespace skarvel
