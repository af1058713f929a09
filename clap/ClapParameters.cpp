/*
 * Builds three records in step from the processor's parameter list: the parameter pointers, their
 * CLAP ids, and a hash map from id to position. Each id is derived from the parameter's ID text or
 * its index, and moves to the next free 31-bit number on a clash. Lookups by id go through the map
 * and lookups by index through the vectors, and an unknown id or index gives null or
 * CLAP_INVALID_ID. Values cross between the host's plain range and the framework's 0..1 range
 * through toPlain and toNormalised, which getInfo, valueToText and textToValue use.
 */
#include "clap/ClapParameters.h"

#include <cstring>

namespace vesk::clap
{
namespace
{
void copyText (char* destination, uint32_t size, const juce::String& text)
{
    if (destination == nullptr || size == 0)
        return;
    text.copyToUTF8 (destination, size);
}

bool isStepped (const juce::AudioProcessorParameter& parameter)
{
    return parameter.isDiscrete () || parameter.isBoolean ();
}
} // namespace

ParameterMap::ParameterMap (juce::AudioProcessor& processor)
{
    for (auto* parameter : processor.getParameters ())
    {
        // For example, if two parameters both derive 5, the second one checked gets 6, or the next
        // number not yet taken; the step past 0x7fffffff wraps to 0.
        clap_id id = stableIdFor (*parameter);
        // A clash of derived ids would make two parameters one for the host: fall back to an
        // unused number.
        while (indexById.count (id) != 0 || id == CLAP_INVALID_ID)
            id = (id + 1) & 0x7fffffffu;
        // The stored number is the position in parameters and ids, which are filled together so
        // that one index names the same parameter in both.
        indexById.emplace (id, static_cast<uint32_t> (parameters.size ()));
        parameters.push_back (parameter);
        ids.push_back (id);
    }
}

clap_id ParameterMap::stableIdFor (const juce::AudioProcessorParameter& parameter) noexcept
{
    // The hash of the ID text is masked to 31 bits, so the id depends only on that text and not on
    // the parameter's order.
    if (auto* withId = dynamic_cast<const juce::AudioProcessorParameterWithID*> (&parameter))
        return static_cast<clap_id> (withId->paramID.hashCode ()) & 0x7fffffffu;
    // A parameter without an ID text is named by its index in the processor.
    return static_cast<clap_id> (parameter.getParameterIndex ());
}

juce::AudioProcessorParameter* ParameterMap::find (clap_id id) const noexcept
{
    const auto it = indexById.find (id);
    return it != indexById.end () ? parameters[it->second] : nullptr;
}

juce::AudioProcessorParameter* ParameterMap::at (uint32_t index) const noexcept
{
    return index < parameters.size () ? parameters[index] : nullptr;
}

clap_id ParameterMap::idAt (uint32_t index) const noexcept
{
    return index < ids.size () ? ids[index] : CLAP_INVALID_ID;
}

clap_id ParameterMap::idOf (const juce::AudioProcessorParameter& parameter) const noexcept
{
    // The processor index is used as a position in this map, which matches when the parameter sits
    // at that position in getParameters.
    const int index = parameter.getParameterIndex ();
    return index >= 0 ? idAt (static_cast<uint32_t> (index)) : CLAP_INVALID_ID;
}

double ParameterMap::toPlain (const juce::AudioProcessorParameter& parameter, float normalised) noexcept
{
    // A ranged parameter maps through its normalisable range; for example, a linear range of -12
    // to 12 turns 0.75 into 6. Any other parameter is treated as already being 0..1 and is
    // clamped.
    if (auto* ranged = dynamic_cast<const juce::RangedAudioParameter*> (&parameter))
        return static_cast<double> (ranged->convertFrom0to1 (normalised));
    return static_cast<double> (juce::jlimit (0.0f, 1.0f, normalised));
}

float ParameterMap::toNormalised (const juce::AudioProcessorParameter& parameter, double plain) noexcept
{
    if (auto* ranged = dynamic_cast<const juce::RangedAudioParameter*> (&parameter))
        return ranged->convertTo0to1 (static_cast<float> (plain));
    return juce::jlimit (0.0f, 1.0f, static_cast<float> (plain));
}

bool ParameterMap::getInfo (uint32_t index, clap_param_info_t& info) const
{
    auto* parameter = at (index);
    if (parameter == nullptr)
        return false;

    // The struct is zeroed first, so fields and texts not set below end as zero and empty strings.
    std::memset (&info, 0, sizeof (info));
    info.id = ids[index];
    // The cookie is the parameter pointer itself, which stays valid only while the processor's
    // parameters live.
    info.cookie = parameter;

    // The host's bypass stays ours: the bypass parameter is an ordinary parameter here, never the
    // host's bypass switch.
    clap_param_info_flags flags = 0;
    if (parameter->isAutomatable ())
        flags |= CLAP_PARAM_IS_AUTOMATABLE;
    if (isStepped (*parameter))
        flags |= CLAP_PARAM_IS_STEPPED;
    info.flags = flags;

    // The name is cut to fit the fixed buffer, and copyText ends it within that size.
    copyText (info.name, sizeof (info.name), parameter->getName (CLAP_NAME_SIZE - 1));
    copyText (info.module, sizeof (info.module), {});

    if (auto* ranged = dynamic_cast<const juce::RangedAudioParameter*> (parameter))
    {
        const auto& range = ranged->getNormalisableRange ();
        info.min_value = static_cast<double> (range.start);
        info.max_value = static_cast<double> (range.end);
    }
    else
    {
        info.min_value = 0.0;
        info.max_value = 1.0;
    }
    // The framework's default is normalised, so it is converted to plain to lie in the same range
    // as min_value and max_value.
    info.default_value = toPlain (*parameter, parameter->getDefaultValue ());
    return true;
}

bool ParameterMap::valueToText (clap_id id, double plain, char* display, uint32_t size) const
{
    auto* parameter = find (id);
    if (parameter == nullptr || display == nullptr || size == 0)
        return false;
    // At most size - 1 characters are asked for, leaving room for the terminator, and never more
    // than 1024.
    const auto maximumLength = static_cast<int> (std::min<uint32_t> (size - 1, 1024));
    // The value texts carry their units already ("+1.5 dB", "-9.0 LUFS").
    copyText (display, size, parameter->getText (toNormalised (*parameter, plain), maximumLength));
    return true;
}

bool ParameterMap::textToValue (clap_id id, const char* display, double& plain) const
{
    auto* parameter = find (id);
    if (parameter == nullptr || display == nullptr)
        return false;
    // getValueForText returns a normalised value, which is converted to plain for the host.
    const float normalised = parameter->getValueForText (juce::String::fromUTF8 (display));
    plain = toPlain (*parameter, normalised);
    return true;
}
} // namespace vesk::clap
