// The Platform's undo and redo, and the four A/B snapshot slots. Undo and redo run through the
// change queue so that jumps as large as a preset load fade; a slot switch is one named
// transaction, a copy to the partner slot touches neither the parameters nor the history.

#include "processor/Platform.h"
#include "processor/PresetValues.h"
#include "processor/TorvelProcessor.h"

#include <cmath>
#include <limits>

namespace skarvel
{
namespace
{
const juce::Identifier idKey ("id");
const juce::Identifier valueKey ("value");

// Equal within the smallest normal float, or within one float epsilon relative to the larger
// magnitude.
bool nearlyEqual (float a, float b)
{
    const float difference = std::abs (a - b);
    return difference < std::numeric_limits<float>::min() ||
           difference <= std::numeric_limits<float>::epsilon() * std::max (std::abs (a), std::abs (b));
}

juce::String slotLetter (int index)
{
    return juce::String::charToString (static_cast<juce::juce_wchar> ('A' + index));
}
} // namespace

// Undo and redo name their transaction when they are asked and act on exactly that one when their
// turn comes (after a fade), or on nothing when it is gone. Presses made while earlier steps still
// wait for the fade name the next transaction along, so that each press moves one step.
void Platform::undo()
{
    queueStep (true);
}

void Platform::redo()
{
    queueStep (false);
}

void Platform::queueStep (bool isUndo)
{
    startNewUndoTransaction();
    auto named = nameStep (isUndo);
    if (!named)
        return;
    const bool fade = isPresetTransactionName (named->name);
    const bool queued = applyChange (
        [this, isUndo, named = std::move (*named)]
        {
            if (isUndo)
                undoNamed (named);
            else
                redoNamed (named);
        },
        fade);
    if (queued)
    {
        const juce::ScopedLock sl (lock);
        if (!pendingChanges.empty())
            queuedSteps += isUndo ? 1 : -1;
    }
}

std::optional<Platform::NamedTransaction> Platform::nameStep (bool isUndo) const
{
    int ahead = 0;
    {
        const juce::ScopedLock sl (lock);
        ahead = pendingChanges.empty() ? 0 : queuedSteps;
    }

    // The history as one line from the oldest transaction; the redo position after the queued
    // steps have run is `position` transactions from its start.
    const auto undos = undoManager.getUndoDescriptions(); // newest first
    const auto redos = undoManager.getRedoDescriptions(); // next first
    const int numUndos = undos.size();
    const int total = numUndos + redos.size();
    const int position = numUndos - ahead;
    const int index = isUndo ? position - 1 : position;
    if (index < 0 || index >= total)
        return std::nullopt;

    NamedTransaction named;
    named.name = index < numUndos ? undos[numUndos - 1 - index] : redos[index - numUndos];
    named.place = isUndo ? index + 1 : total - index;
    named.asked = juce::Time::getCurrentTime();
    if (index == numUndos - 1 || index == numUndos)
    {
        named.madeKnown = true;
        named.made = index < numUndos ? undoManager.getTimeOfUndoTransaction()
                                      : undoManager.getTimeOfRedoTransaction();
    }
    if (ahead == 0)
        named.valuesWhenAsked = parameterValues();
    return named;
}

std::vector<float> Platform::parameterValues() const
{
    std::vector<float> values;
    for (auto* p : processor.getParameters())
        values.push_back (p->getValue());
    return values;
}

bool Platform::isUndoPosition (const NamedTransaction& named) const
{
    return undoManager.canUndo() && undoManager.getUndoDescription() == named.name &&
           undoManager.getUndoDescriptions().size() == named.place &&
           (!named.madeKnown || undoManager.getTimeOfUndoTransaction() == named.made);
}

void Platform::undoNamed (const NamedTransaction& named)
{
    // Changes made since the undo was asked for (host automation, a learned controller, a knob
    // touched during the fade) become transactions of their own above the named one. A step asked
    // while earlier ones waited counts such changes from the values the step before it left.
    startNewUndoTransaction();
    const auto valuesNow = parameterValues();
    const auto valuesAsked = named.valuesWhenAsked.empty() ? valuesAfterStep : named.valuesWhenAsked;
    valuesAfterStep = valuesNow;

    // Steps under those plain edits to reach the named transaction; a newer load or slot switch, or
    // reaching transactions older than the request, means the named one is gone: everything is
    // put back as it was.
    int above = 0;
    while (undoManager.canUndo() && !isUndoPosition (named) &&
           !isPresetTransactionName (undoManager.getUndoDescription()) &&
           undoManager.getTimeOfUndoTransaction() >= named.asked)
    {
        undoManager.undo();
        ++above;
    }
    if (!isUndoPosition (named))
    {
        for (; above > 0; --above)
            undoManager.redo();
        return;
    }

    if (!undoManager.undo())
        return;
    valuesAfterStep = parameterValues();

    // The newer edits stay: their parameters take again the values they had, as one transaction.
    if (above > 0)
    {
        startNewUndoTransaction();
        const bool wasApplying = applying.exchange (true, std::memory_order_relaxed);
        const auto& parameters = processor.getParameters();
        for (size_t i = 0; i < valuesNow.size() && i < valuesAsked.size(); ++i)
        {
            auto* parameter = parameters[static_cast<int> (i)];
            if (valuesNow[i] == valuesAsked[i] || parameter == nullptr)
                continue;
            parameter->beginChangeGesture();
            parameter->setValueNotifyingHost (valuesNow[i]);
            parameter->endChangeGesture();
        }
        applying.store (wasApplying, std::memory_order_relaxed);
        startNewUndoTransaction();
    }
    syncTreeFromParameters();
}

void Platform::redoNamed (const NamedTransaction& named)
{
    // Any change recorded since the redo was asked for has dropped the redo history, and an undo or
    // redo run since has moved it: then there is nothing to redo.
    startNewUndoTransaction();
    valuesAfterStep = parameterValues();
    if (!undoManager.canRedo() || undoManager.getRedoDescription() != named.name ||
        undoManager.getRedoDescriptions().size() != named.place ||
        (named.madeKnown && undoManager.getTimeOfRedoTransaction() != named.made))
        return;
    if (undoManager.redo())
    {
        syncTreeFromParameters();
        valuesAfterStep = parameterValues();
    }
}

bool Platform::canUndo() const
{
    return undoManager.canUndo();
}

bool Platform::canRedo() const
{
    return undoManager.canRedo();
}

void Platform::syncTreeFromParameters()
{
    // After an undo the parameters hold snapped values while the tree may still hold the raw ones;
    // the tree takes the parameters' values so that the next flush records nothing new.
    for (auto* p : processor.getParameters())
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (parameter == nullptr)
            continue;
        auto child = apvts.state.getChildWithProperty (idKey, parameter->paramID);
        if (!child.isValid() || !child.hasProperty (valueKey))
            continue;
        const float plain = parameter->convertFrom0to1 (parameter->getValue());
        const auto stored = static_cast<float> (static_cast<double> (child.getProperty (valueKey)));
        if (!nearlyEqual (stored, plain))
            child.setProperty (valueKey, static_cast<double> (plain), nullptr);
    }
}

Platform::Slot Platform::captureSlot() const
{
    Slot slot;
    {
        const juce::ScopedLock sl (lock);
        slot.name = identity.name;
        slot.bank = identity.bank;
    }
    slot.used = true;
    slot.values = presets::captureParameterValues (apvts);
    return slot;
}

int Platform::getCurrentSlot() const
{
    const juce::ScopedLock sl (lock);
    return identity.slot;
}

juce::String Platform::getCopySlotLabel() const
{
    const int current = getCurrentSlot();
    return slotLetter (current) + " " + juce::String::charToString (static_cast<juce::juce_wchar> (0x2192)) +
           " " + slotLetter (current ^ 1);
}

void Platform::selectSlot (int index)
{
    const int s = juce::jlimit (0, static_cast<int> (slots.size()) - 1, index);
    bool fade = false;
    {
        const juce::ScopedLock sl (lock);
        fade = slots[static_cast<size_t> (s)].used && s != identity.slot;
    }
    applyChange ([this, s] { switchToSlot (s); }, fade);
}

void Platform::switchToSlot (int index)
{
    const int s = juce::jlimit (0, static_cast<int> (slots.size()) - 1, index);
    const int c = getCurrentSlot();
    if (c == s)
        return;

    Slot target;
    {
        const juce::ScopedLock sl (lock);
        auto& current = slots[static_cast<size_t> (c)];
        auto& next = slots[static_cast<size_t> (s)];
        current = captureSlot();
        // A first visit starts from the current state.
        if (!next.used)
            next = current;
        target = next;
    }

    applyTransaction (target.values, Identity{target.name, target.bank, s}, "A/B: " + slotLetter (s));
}

void Platform::copySlotToOther()
{
    applyChange (
        [this]
        {
            const juce::ScopedLock sl (lock);
            const int c = identity.slot;
            auto& current = slots[static_cast<size_t> (c)];
            current = captureSlot();
            slots[static_cast<size_t> (c ^ 1)] = current;
        },
        false);
}
} // namespace skarvel
