// The plug-in state: JUCE's binary wrapper ("VC2!", length, XML text, zero byte) around the
// "TORVEL" element with the parameters, preset identity, editor size and MIDI mappings.

#include "processor/FactoryPresets.h"
#include "processor/Platform.h"
#include "processor/PresetTextLimits.h"
#include "processor/TorvelProcessor.h"
#include "services/UntrustedXml.h"

#include <cmath>
#include <set>
#include <utility>

namespace skarvel
{
namespace
{
constexpr float changeTolerance = 1.0e-6f;
const juce::Identifier paramType ("PARAM");
const juce::Identifier idKey ("id");
const juce::Identifier valueKey ("value");

// The parameters a state holds, in processor order.
juce::Array<juce::RangedAudioParameter*> stateParameters (juce::AudioProcessor& processor)
{
    juce::Array<juce::RangedAudioParameter*> result;
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            result.add (ranged);
    return result;
}

float snappedNormalised (const juce::RangedAudioParameter& parameter, float plain)
{
    const auto& range = parameter.getNormalisableRange();
    return range.convertTo0to1 (range.snapToLegalValue (plain));
}

// Elements of parameters of a later version that a state carries on through save and restore: the
// first of each id, and at most this many.
constexpr size_t maxCarriedUnknownParameters = 64;

// Keeps of a restored tree only the first element of each parameter of this build and the
// parameter elements of a later version's parameters (the first of each id, within the bound
// above): nothing else of an outside state is kept or written again. Built anew rather than
// removed from, so that a state of many elements costs no more than reading it.
void keepOnlyParameterElements (juce::ValueTree& tree, juce::AudioProcessor& processor)
{
    std::set<juce::String> known;
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            known.insert (ranged->paramID);

    std::set<juce::String> taken;
    size_t carried = 0;
    juce::ValueTree kept (tree.getType());
    kept.copyPropertiesFrom (tree, nullptr);
    for (const auto& child : tree)
    {
        const auto id = child.getProperty (idKey).toString();
        const bool isKnown = known.count (id) > 0;
        if (!isKnown &&
            (!child.hasType (paramType) || id.isEmpty() || carried >= maxCarriedUnknownParameters))
            continue;
        if (!taken.insert (id).second)
            continue;
        carried += isKnown ? 0 : 1;
        kept.appendChild (child.createCopy(), nullptr);
    }
    tree = kept;
}

double readNumber (const juce::var& value)
{
    if (value.isString())
        return value.toString().getFloatValue();
    if (value.isInt() || value.isInt64() || value.isBool() || value.isDouble())
        return static_cast<float> (static_cast<double> (value));
    return 0.0;
}
} // namespace

std::optional<Platform::RestoredState> Platform::decodeState (const void* data, int sizeInBytes) const
{
    if (data == nullptr || sizeInBytes < 9)
        return std::nullopt;
    const auto* bytes = static_cast<const juce::uint8*> (data);
    if (bytes[0] != 0x56 || bytes[1] != 0x43 || bytes[2] != 0x32 || bytes[3] != 0x21)
        return std::nullopt;
    const auto length = static_cast<juce::int32> (juce::ByteOrder::littleEndianInt (bytes + 4));
    if (length <= 0)
        return std::nullopt;

    // The text is checked as bytes (size, UTF-8, structure) before anything is made of it.
    const auto xml = vesk::xml::parseUntrustedXml (
        bytes + 8, static_cast<size_t> (std::min (length, sizeInBytes - 8)), vesk::xml::stateXmlLimits);
    if (xml == nullptr || !xml->getTagName().equalsIgnoreCase (stateType.toString()))
        return std::nullopt;

    auto parsed = juce::ValueTree::fromXml (*xml);
    RestoredState restored;
    // A project may carry a name of any length; it is cut as preset files cut theirs.
    restored.identity.name = presets::capPresetName (parsed.getProperty ("presetName", "Default").toString());
    restored.identity.bank = bankFromString (parsed.getProperty ("presetBank").toString());
    restored.identity.slot = 0;
    const double ui = parsed.hasProperty ("uiSize") ? readNumber (parsed.getProperty ("uiSize")) : 0.0;
    restored.uiSize = std::isfinite (ui) ? static_cast<float> (ui) : 0.0f;

    restored.midi = parsed.getChildWithName ("MIDI");
    if (restored.midi.isValid())
        parsed.removeChild (restored.midi, nullptr);

    // The parameter tree keeps its own type, whatever letter case the state used.
    juce::ValueTree tree (stateType);
    tree.copyPropertiesAndChildrenFrom (parsed, nullptr);
    for (const auto* key : {"stateVersion", "presetName", "presetBank", "uiSize"})
        tree.removeProperty (key, nullptr);
    keepOnlyParameterElements (tree, processor);

    for (auto* parameter : stateParameters (processor))
    {
        auto child = tree.getChildWithProperty (idKey, parameter->paramID);
        if (!child.isValid())
            continue;

        // A parameter is set from its first element only; later ones of the same id go.
        for (int i = tree.getNumChildren(); --i > tree.indexOf (child);)
            if (tree.getChild (i).getProperty (idKey).toString() == parameter->paramID)
                tree.removeChild (i, nullptr);

        if (!child.hasProperty (valueKey))
            continue;
        const double v = readNumber (child.getProperty (valueKey));
        const auto& range = parameter->getNormalisableRange();
        if (!std::isfinite (v))
            child.removeProperty (valueKey, nullptr); // the parameter takes its default
        else if (v < range.start || v > range.end)
            child.setProperty (
                valueKey,
                juce::jlimit (static_cast<double> (range.start), static_cast<double> (range.end), v),
                nullptr);
    }

    restored.tree = tree;
    return restored;
}

bool Platform::restoreState (const void* data, int sizeInBytes)
{
    auto restored = decodeState (data, sizeInBytes);
    if (!restored.has_value())
        return false;

    pendingProgram.store (-1);

    if (onMessageThread())
    {
        applyRestoredState (std::move (*restored));
        return true;
    }

    // Off the message thread (a host's own thread) everything the host reads back is restored here,
    // before the call returns: hosts read the parameter values and the program as soon as the state
    // is set. The parameter tree's contents, the undo history and the fade belong to the message
    // thread and follow there; that step moves no parameter, so nothing set in between is undone.
    midiLearn.restoreState (restored->midi);
    if (restored->uiSize > 0.0f)
        setUiSize (restored->uiSize);

    // Queued changes and work handed over before the restore are dropped now, so none of them can
    // overwrite the restored state afterwards.
    std::deque<std::function<void()>> dropped;
    std::deque<std::pair<std::function<void()>, bool>> droppedHandOvers;
    {
        const juce::ScopedLock sl (lock);
        dropped.swap (pendingChanges);
        droppedHandOvers.swap (handedOverChanges);
        for (auto& slot : slots)
            slot = Slot{};
        lastRestoredState = restored->tree.createCopy();
    }
    dropped.clear();
    droppedHandOvers.clear();

    setRestoredValues (restored->tree);
    setRestoredIdentity (restored->identity);

    // Raised only once the values are set: the message-thread step writes them into the parameter
    // tree before it clears the undo history.
    {
        const juce::ScopedLock sl (lock);
        restoreHandedOver = true;
    }
    triggerAsyncUpdate();

    processor.updateHostDisplay (juce::AudioProcessor::ChangeDetails().withProgramChanged (true));
    return true;
}

void Platform::applyRestoredState (RestoredState restored)
{
    midiLearn.restoreState (restored.midi);
    if (restored.uiSize > 0.0f)
        setUiSize (restored.uiSize);

    auto dropped = takeQueuedChanges();
    std::deque<std::pair<std::function<void()>, bool>> droppedHandOvers;
    {
        const juce::ScopedLock sl (lock);
        for (auto& slot : slots)
            slot = Slot{};
        lastRestoredState = restored.tree.createCopy();
        // This restore supersedes one that arrived earlier on another thread, and the work handed
        // over before it.
        restoreHandedOver = false;
        droppedHandOvers.swap (handedOverChanges);
    }
    dropped.clear();
    droppedHandOvers.clear();

    // The Platform lock is not held here: the parameter tree takes its own. The tree gets its own
    // copy; the decoded one stays unchanged.
    apvts.replaceState (restored.tree.createCopy());
    setRestoredValues (restored.tree);
    setRestoredIdentity (restored.identity);

    apvts.copyState();
    undoManager.clearUndoHistory();
    releasePendingFade();

    processor.updateHostDisplay (juce::AudioProcessor::ChangeDetails().withProgramChanged (true));
}

void Platform::setRestoredValues (const juce::ValueTree& tree)
{
    // Each parameter with an element takes its value, snapped to the parameter's steps, or its
    // default when the element has no value; a parameter without an element keeps its value.
    // No change gesture is sent: a restore is no edit.
    for (auto* parameter : stateParameters (processor))
    {
        const auto child = tree.getChildWithProperty (idKey, parameter->paramID);
        if (!child.isValid())
            continue;
        const float n = child.hasProperty (valueKey)
                            ? snappedNormalised (
                                  *parameter, static_cast<float> (readNumber (child.getProperty (valueKey))))
                            : parameter->getDefaultValue();
        if (std::abs (n - parameter->getValue()) > changeTolerance)
            parameter->setValueNotifyingHost (n);
    }
}

void Platform::setRestoredIdentity (const Identity& restoredIdentity)
{
    {
        const juce::ScopedLock sl (lock);
        identity = restoredIdentity;
    }
    const int index = presets::indexOfFactoryPreset (restoredIdentity.name);
    currentProgram.store (restoredIdentity.bank == factory && index > 0 ? index : 0);
    changeBroadcaster.sendChangeMessage();
}

void Platform::completeHandedOverRestore()
{
    juce::ValueTree restoredTree;
    {
        const juce::ScopedLock sl (lock);
        if (!std::exchange (restoreHandedOver, false))
            return;
        restoredTree = lastRestoredState;
    }

    // The parameters already hold the restored values (or what the host or the audio thread set
    // since): the tree takes them as they are, together with the restored state's other elements.
    apvts.copyState();
    carryIntoParameterTree (restoredTree);
    undoManager.clearUndoHistory();

    // A fade requested for the dropped changes ends here; one requested for changes queued after
    // the restore stays and runs them at its flush.
    bool queueEmpty = false;
    {
        const juce::ScopedLock sl (lock);
        queueEmpty = pendingChanges.empty();
    }
    if (queueEmpty)
        releasePendingFade();
}

void Platform::carryIntoParameterTree (const juce::ValueTree& restoredTree)
{
    // The parameter tree is updated in place rather than replaced: a replacement would set every
    // parameter from the tree again, back to values that may be stale by now. The elements of known
    // parameters stay; everything else is taken from the restored state.
    std::set<juce::String> known;
    for (auto* parameter : stateParameters (processor))
        known.insert (parameter->paramID);

    auto& state = apvts.state;
    for (int i = state.getNumChildren(); --i >= 0;)
        if (known.count (state.getChild (i).getProperty (idKey).toString()) == 0)
            state.removeChild (i, nullptr);
    state.copyPropertiesFrom (restoredTree, nullptr);
    for (const auto& child : restoredTree)
        if (known.count (child.getProperty (idKey).toString()) == 0)
            state.appendChild (child.createCopy(), nullptr);
}

void Platform::saveState (juce::MemoryBlock& destination)
{
    juce::ValueTree restoredTree;
    {
        const juce::ScopedLock sl (lock);
        restoredTree = lastRestoredState;
    }
    const auto current = getIdentity();

    juce::XmlElement root (stateType.toString());
    root.setAttribute ("stateVersion", 1);
    root.setAttribute ("presetName", current.name);
    root.setAttribute ("presetBank", bankToString (current.bank));
    const float ui = uiSize.load();
    if (ui > 0.0f)
        root.setAttribute ("uiSize", static_cast<double> (ui));

    std::set<juce::String> known;
    for (auto* parameter : stateParameters (processor))
    {
        known.insert (parameter->paramID);
        const float n = parameter->getValue();

        auto* element = root.createNewChildElement ("PARAM");
        element->setAttribute ("id", parameter->paramID);

        // A restored value text is written back unchanged while it still denotes the value.
        const auto stored = restoredTree.getChildWithProperty (idKey, parameter->paramID);
        if (stored.hasProperty (valueKey))
        {
            const auto& text = stored.getProperty (valueKey);
            const float m = snappedNormalised (*parameter, static_cast<float> (readNumber (text)));
            if (std::abs (m - n) <= changeTolerance)
            {
                element->setAttribute ("value", text.toString());
                continue;
            }
        }
        element->setAttribute (
            "value", static_cast<double> (parameter->convertFrom0to1 (juce::jlimit (0.0f, 1.0f, n))));
    }

    for (const auto& child : restoredTree)
        if (child.hasType (paramType) && known.count (child.getProperty (idKey).toString()) == 0)
            if (auto xml = child.createXml())
                root.addChildElement (xml.release());

    if (auto xml = midiLearn.createState().createXml())
        root.addChildElement (xml.release());

    juce::AudioProcessor::copyXmlToBinary (root, destination);
}
} // namespace skarvel
