/*
 * Converts between the processor's parameters and preset value sets, which map parameter IDs to
 * plain values stored as doubles. Every function walks the same list from presetParameters: ranged
 * parameters in processor order, minus the excluded IDs. presetValueFor turns one set entry into a
 * clamped plain value, falling back to the parameter's default. presetNormalisedValueFor snaps and
 * normalises that value. countChangedParameters and applyPresetValues compare it with the
 * parameter's current normalised value under the same tolerance, so for an unchanged state the
 * count matches what applying would set.
 */
#include "processor/PresetValues.h"

#include <cmath>

namespace skarvel::presets
{
namespace
{
// Measured in normalised 0..1 units; a difference this small counts as no change, so float
// round-trip noise never sets a parameter.
constexpr float changeTolerance = 1.0e-6f;

float defaultPlainValue (const juce::RangedAudioParameter& parameter)
{
    // The default is clamped into 0..1 before conversion, so even an out-of-range default maps
    // inside the parameter's range.
    return parameter.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, parameter.getDefaultValue()));
}
} // namespace

bool isNonPresetParameter (const juce::String& id)
{
    static const juce::StringArray ids{"bypass", "delta",  "unity",   "keyListen", "preview",
                                       "codec",  "extKey", "quality", "renderOs",  "dither"};
    return ids.contains (id);
}

bool isPresetMetaKey (const juce::String& key)
{
    return key == "presetName" || key == "presetCategory" || key == "presetTags" ||
           key == "presetDescription";
}

juce::Array<juce::RangedAudioParameter*> presetParameters (juce::AudioProcessorValueTreeState& apvts)
{
    juce::Array<juce::RangedAudioParameter*> result;
    for (auto* p : apvts.processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            if (!isNonPresetParameter (ranged->paramID))
                result.add (ranged);
    return result;
}

juce::NamedValueSet captureParameterValues (juce::AudioProcessorValueTreeState& apvts)
{
    juce::NamedValueSet values;
    for (auto* p : presetParameters (apvts))
        values.set (p->paramID, static_cast<double> (p->convertFrom0to1 (p->getValue())));
    return values;
}

juce::NamedValueSet completePresetValues (juce::AudioProcessorValueTreeState& apvts,
                                          const juce::NamedValueSet& values)
{
    juce::NamedValueSet complete;
    for (auto* p : presetParameters (apvts))
        complete.set (p->paramID, static_cast<double> (presetValueFor (*p, values)));
    return complete;
}

float presetValueFor (const juce::RangedAudioParameter& parameter, const juce::NamedValueSet& values)
{
    const float fallback = defaultPlainValue (parameter);
    double v = fallback;
    // A string that is not a number parses to 0 rather than the default; other var types such as
    // void or arrays keep the fallback.
    if (const auto* entry = values.getVarPointer (parameter.paramID))
    {
        if (entry->isString())
            v = entry->toString().getDoubleValue();
        else if (entry->isInt() || entry->isInt64() || entry->isBool() || entry->isDouble())
            v = static_cast<double> (*entry);
    }
    // NaN or infinity falls back to the default, because clamping cannot repair NaN; finite values
    // are then clamped, e.g. 15 in a 0..10 range gives 10.
    if (!std::isfinite (v))
        v = fallback;
    const auto& range = parameter.getNormalisableRange();
    return static_cast<float> (
        juce::jlimit (static_cast<double> (range.start), static_cast<double> (range.end), v));
}

float presetNormalisedValueFor (const juce::RangedAudioParameter& parameter,
                                const juce::NamedValueSet& values)
{
    const auto& range = parameter.getNormalisableRange();
    // With an interval of 1, a stored 1.4 snaps to 1 before it is normalised.
    return range.convertTo0to1 (range.snapToLegalValue (presetValueFor (parameter, values)));
}

int countChangedParameters (juce::AudioProcessorValueTreeState& apvts, const juce::NamedValueSet& values)
{
    int count = 0;
    for (auto* p : presetParameters (apvts))
        if (std::abs (presetNormalisedValueFor (*p, values) - p->getValue()) > changeTolerance)
            ++count;
    return count;
}

int applyPresetValues (juce::AudioProcessorValueTreeState& apvts, const juce::NamedValueSet& values)
{
    int count = 0;
    for (auto* p : presetParameters (apvts))
    {
        const float n = presetNormalisedValueFor (*p, values);
        if (std::abs (n - p->getValue()) > changeTolerance)
        {
            // The begin and end gesture calls bracket each set, so the host sees it as one
            // discrete edit.
            p->beginChangeGesture();
            p->setValueNotifyingHost (n);
            p->endChangeGesture();
            ++count;
        }
    }
    return count;
}

juce::NamedValueSet factoryPresetValues (const FactoryPreset& preset)
{
    juce::NamedValueSet values;
    for (const auto& v : preset.values)
        if (v.paramID != nullptr)
            values.set (juce::Identifier (v.paramID), static_cast<double> (v.value));
    return values;
}
} // namespace skarvel::presets
