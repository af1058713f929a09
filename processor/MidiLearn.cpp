/*
 * Maps MIDI control-change controllers onto the owner's parameters by parameter index, one atomic
 * slot per controller. Learn, clear and restore calls on the message thread edit the slots and
 * broadcast. processMidi on the audio thread reads them, takes an armed learn and stores each
 * mapped controller's latest value with a pending flag. applyPendingValues later turns those flags
 * into gesture-wrapped parameter changes, and it broadcasts any mapping made on the audio thread.
 */
#include "processor/MidiLearn.h"

#include <cmath>
#include <limits>

namespace skarvel
{
namespace
{
// The first test catches differences at or below the smallest normal float. The second allows a
// difference of one float epsilon relative to the larger operand.
bool nearlyEqual (float a, float b) noexcept
{
    const float difference = std::abs (a - b);
    return difference <= std::numeric_limits<float>::min() ||
           difference <= std::max (std::abs (a), std::abs (b)) * std::numeric_limits<float>::epsilon();
}

// A stored controller number, -1 when it is absent or outside 0 .. 119. Stored states are outside
// input: the number is range-checked before it becomes an int.
int controllerNumberOf (const juce::var& value)
{
    if (value.isVoid() || value.isUndefined() || value.isObject() || value.isArray() || value.isBinaryData())
        return -1;
    const double number = value.isString() ? value.toString().getDoubleValue() : static_cast<double> (value);
    // The negated form also rejects NaN, which every comparison fails.
    if (!(number >= 0.0 && number < static_cast<double> (MidiLearn::firstModeController)))
        return -1;
    // This truncates, so "7.9" maps to controller 7.
    return static_cast<int> (number);
}
} // namespace

MidiLearn::MidiLearn (juce::AudioProcessor& owner) : processor (&owner)
{
    // Every controller starts unmapped with nothing pending.
    for (int cc = 0; cc < numControllers; ++cc)
    {
        ccToParam[(size_t) cc].store (-1);
        pendingValue[(size_t) cc].store (0.0f);
        pending[(size_t) cc].store (false);
    }
}

bool MidiLearn::isParameterIndex (int index) const noexcept
{
    return index >= 0 && index < processor->getParameters().size();
}

juce::String MidiLearn::getParameterId (int index) const
{
    if (!isParameterIndex (index))
        return {};
    if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (processor->getParameters()[index]))
        return withId->paramID;
    return {};
}

int MidiLearn::indexOfParameter (const juce::String& id) const
{
    const auto& params = processor->getParameters();
    for (int i = 0; i < params.size(); ++i)
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (params[i]))
            if (withId->paramID == id)
                return i;
    return -1;
}

// getParameterId returns empty for -1 and for stale indexes, so only live mappings are listed, in
// ascending controller order.
std::vector<MidiLearn::Mapping> MidiLearn::getMappings() const
{
    std::vector<Mapping> mappings;
    for (int cc = 0; cc < numControllers; ++cc)
    {
        const auto id = getParameterId (ccToParam[(size_t) cc].load());
        if (id.isNotEmpty())
            mappings.push_back ({cc, id});
    }
    return mappings;
}

// This also cancels an armed learn.
void MidiLearn::clearAll()
{
    for (auto& slot : ccToParam)
        slot.store (-1);
    learnTarget.store (-1);
    sendChangeMessage();
}

void MidiLearn::clearMappingFor (const juce::String& id)
{
    const int index = indexOfParameter (id);
    if (index < 0)
        return;
    // mapController leaves at most one slot per parameter, so stopping at the first match clears
    // that mapping.
    for (auto& slot : ccToParam)
    {
        if (slot.load() == index)
        {
            slot.store (-1);
            break;
        }
    }
    sendChangeMessage();
}

int MidiLearn::getControllerFor (const juce::String& id) const
{
    const int index = indexOfParameter (id);
    if (index < 0)
        return -1;
    // The lowest mapped controller is reported.
    for (int cc = 0; cc < numControllers; ++cc)
        if (ccToParam[(size_t) cc].load() == index)
            return cc;
    return -1;
}

juce::String MidiLearn::getLearnTargetId() const
{
    return getParameterId (learnTarget.load());
}

void MidiLearn::startLearn (const juce::String& id)
{
    const int index = indexOfParameter (id);
    if (index < 0)
        return;
    learnTarget.store (index);
    sendChangeMessage();
}

void MidiLearn::cancelLearn()
{
    // exchange disarms and tests in one step, so a broadcast goes out only when a learn was
    // actually armed.
    if (learnTarget.exchange (-1) >= 0)
        sendChangeMessage();
}

void MidiLearn::mapController (int cc, int parameterIndex) noexcept
{
    // A parameter follows one controller only: its other controllers let go of it first.
    for (auto& slot : ccToParam)
    {
        // Each slot still holding this parameter is reset to -1, and other slots are left as they
        // are.
        int expected = parameterIndex;
        slot.compare_exchange_strong (expected, -1);
    }
    // If cc already held another parameter, that parameter loses its mapping here.
    ccToParam[(size_t) cc].store (parameterIndex);
}

void MidiLearn::processMidi (const juce::MidiBuffer& midi) noexcept
{
    for (const auto metadata : midi)
    {
        // A control change needs three bytes: status, controller and value.
        if (metadata.numBytes <= 2 || metadata.data == nullptr)
            continue;
        // The status nibble 0xB means control change, on any of the 16 channels.
        if ((metadata.data[0] & 0xF0) != 0xB0)
            continue;
        const int cc = metadata.data[1] & 0x7F;
        if (cc >= firstModeController)
            continue;

        // The relaxed load is a cheap check for a learn. The exchange then claims it, so the
        // target is taken once even if cancelLearn runs at the same time.
        if (learnTarget.load (std::memory_order_relaxed) >= 0)
        {
            const int target = learnTarget.exchange (-1);
            if (target >= 0)
            {
                // The learning controller's own value is captured in the same pass below. The
                // broadcast is left to the message thread.
                mapController (cc, target);
                mappingChanged.store (true);
            }
        }

        if (ccToParam[(size_t) cc].load() >= 0)
        {
            // A value of 64 becomes about 0.504. Later messages in the block overwrite earlier
            // ones, so only the last value per controller is applied.
            pendingValue[(size_t) cc].store (static_cast<float> (metadata.data[2] & 0x7F) / 127.0f);
            // This release pairs with the acquire exchange in applyPendingValues, so the value
            // stored just before is visible there.
            pending[(size_t) cc].store (true, std::memory_order_release);
        }
    }
}

bool MidiLearn::hasWork() const noexcept
{
    // Any mapped controller keeps this true, even with nothing pending.
    if (learnTarget.load() >= 0 || mappingChanged.load())
        return true;
    for (int cc = 0; cc < numControllers; ++cc)
        if (ccToParam[(size_t) cc].load() >= 0 || pending[(size_t) cc].load())
            return true;
    return false;
}

int MidiLearn::applyPendingValues()
{
    int changed = 0;
    const auto& params = processor->getParameters();
    for (int cc = 0; cc < numControllers; ++cc)
    {
        if (!pending[(size_t) cc].exchange (false, std::memory_order_acquire))
            continue;
        const int index = ccToParam[(size_t) cc].load();
        // The index is checked again because the parameter list could be shorter than a stored
        // index.
        if (index < 0 || index >= params.size())
            continue;

        auto* param = params[index];
        float v = pendingValue[(size_t) cc].load();
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param))
        {
            const auto& range = ranged->getNormalisableRange();
            // The value is clamped, converted to plain units, snapped to a legal value and
            // converted back, so stepped parameters receive only values they accept.
            v = range.convertTo0to1 (
                range.snapToLegalValue (range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, v))));
        }

        // An unchanged value produces no gesture and is not counted.
        if (nearlyEqual (v, param->getValue()))
            continue;
        param->beginChangeGesture();
        param->setValueNotifyingHost (v);
        param->endChangeGesture();
        ++changed;
    }

    // The broadcast for a learn taken on the audio thread happens here.
    if (mappingChanged.exchange (false))
        sendChangeMessage();
    return changed;
}

juce::ValueTree MidiLearn::createState() const
{
    juce::ValueTree tree ("MIDI");
    for (const auto& mapping : getMappings())
    {
        juce::ValueTree child ("CC");
        child.setProperty ("cc", mapping.cc, nullptr);
        child.setProperty ("param", mapping.paramID, nullptr);
        tree.appendChild (child, nullptr);
    }
    return tree;
}

// All mappings are cleared first, so controllers absent from the tree end up unmapped. An armed
// learn stays armed.
void MidiLearn::restoreState (const juce::ValueTree& tree)
{
    for (auto& slot : ccToParam)
        slot.store (-1);

    for (const auto& child : tree)
    {
        const int cc = controllerNumberOf (child.getProperty ("cc"));
        if (cc < 0)
            continue;
        const int index = indexOfParameter (child.getProperty ("param").toString());
        if (index < 0)
            continue;
        // Entries with a bad controller or an unknown ID have already been skipped. If a parameter
        // or controller appears twice, the later entry wins.
        mapController (cc, index);
    }
    sendChangeMessage();
}
} // namespace skarvel
