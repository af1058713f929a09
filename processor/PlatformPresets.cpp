// The Platform's preset side: identity and host programs, loads and steps, the named undo
// transaction of a load, and the user preset file operations.

#include "processor/FactoryPresets.h"
#include "processor/Platform.h"
#include "processor/PresetLists.h"
#include "processor/PresetTextLimits.h"
#include "processor/PresetValues.h"
#include "processor/TorvelProcessor.h"
#include "services/SupportLog.h"
#include "services/SystemInfo.h"

#include <cmath>

namespace skarvel
{
namespace
{
// A normalised change this small or smaller counts as none, so applyTransaction sends no gesture
// or host update for it.
constexpr float changeTolerance = 1.0e-6f;

int programFor (const Platform::Identity& identity)
{
    // Only factory presets have a program; a user or file preset, or a factory name not in the
    // list (index -1), gives program 0.
    if (identity.bank != Platform::factory)
        return 0;
    return std::max (presets::indexOfFactoryPreset (identity.name), 0);
}

bool sameIdentity (const Platform::Identity& a, const Platform::Identity& b)
{
    return a.name == b.name && a.bank == b.bank && a.slot == b.slot;
}
} // namespace

// The identity change of a load or slot switch, as one undoable action of its transaction.
class Platform::IdentityAction : public juce::UndoableAction
{
public:
    // Keeps a reference to its Platform, which clears the undo history in its destructor.
    IdentityAction (Platform& ownerToUse, Identity beforeToUse, Identity afterToUse)
        : owner (ownerToUse), before (std::move (beforeToUse)), after (std::move (afterToUse))
    {
    }

    bool perform() override
    {
        // Both undo and redo notify the host, so its program display follows them.
        owner.setIdentity (after, true);
        return true;
    }

    bool undo() override
    {
        owner.setIdentity (before, true);
        return true;
    }

    int getSizeInUnits() override { return 1; }

private:
    Platform& owner;
    Identity before;
    Identity after;
};

juce::String Platform::bankToString (int bank)
{
    if (bank == user)
        return "user";
    if (bank == file)
        return "file";
    // Any other number, such as 7, reads as "factory"; bankFromString likewise maps unknown text
    // to factory.
    return "factory";
}

int Platform::bankFromString (const juce::String& text)
{
    if (text == "user")
        return user;
    if (text == "file")
        return file;
    return factory;
}

juce::String Platform::getPresetName() const
{
    const juce::ScopedLock sl (lock);
    return identity.name;
}

int Platform::getPresetBank() const
{
    const juce::ScopedLock sl (lock);
    return identity.bank;
}

void Platform::setIdentity (const Identity& newIdentity, bool notifyHost)
{
    {
        const juce::ScopedLock sl (lock);
        identity = newIdentity;
    }
    const int program = programFor (newIdentity);
    // The atomic exchange lets getCurrentProgram on any thread see either the old or the new
    // index. Listeners hear every call, but the host hears only a changed index, so not a move
    // between two user presets, both program 0.
    const int old = currentProgram.exchange (program);
    changeBroadcaster.sendChangeMessage();
    if (notifyHost && program != old)
        processor.updateHostDisplay (juce::AudioProcessor::ChangeDetails().withProgramChanged (true));
}

bool Platform::isPresetTransactionName (const juce::String& name)
{
    return name.startsWith ("Preset: ") || name.startsWith ("A/B: ");
}

void Platform::applyTransaction (const juce::NamedValueSet& values, const Identity& newIdentity,
                                 const juce::String& transactionName)
{
    // Closing the open transaction first keeps earlier edits out of this named one.
    startNewUndoTransaction();
    undoManager.beginNewTransaction (transactionName);
    // With applying set, the gestures below open no transactions, so the identity action and all
    // parameter changes form one undo step; the old value is put back for nesting.
    const bool wasApplying = applying.exchange (true);

    const auto current = getIdentity();
    if (!sameIdentity (current, newIdentity))
        undoManager.perform (new IdentityAction (*this, current, newIdentity));

    for (auto* parameter : presets::presetParameters (apvts))
    {
        const float n = presets::presetNormalisedValueFor (*parameter, values);
        if (std::abs (n - parameter->getValue()) > changeTolerance)
        {
            // The gesture around each set lets the host record the move as one edit.
            parameter->beginChangeGesture();
            parameter->setValueNotifyingHost (n);
            parameter->endChangeGesture();
        }
    }

    applying.store (wasApplying);
    // Closing again keeps the next user edit out of the preset's transaction.
    startNewUndoTransaction();
}

void Platform::load (const Target& target)
{
    // A fade is asked for only when some parameter would move; a load that only changes the
    // identity needs none. The target is copied into the closure, so it outlives this call while
    // queued.
    const bool changes = presets::countChangedParameters (apvts, target.values) > 0;
    applyChange ([this, target] { applyTarget (target); }, changes);
}

void Platform::applyTarget (const Target& target)
{
    // The current slot is kept; only name and bank come from the target.
    auto next = getIdentity();
    next.name = target.name;
    next.bank = target.bank;
    applyTransaction (target.values, next, "Preset: " + target.name);
}

bool Platform::loadFactoryPreset (int index, bool addToRecent)
{
    const auto& bank = presets::getFactoryPresets();
    if (index < 0 || index >= static_cast<int> (bank.size()))
        return false;
    const auto& preset = bank[static_cast<size_t> (index)];
    // True means the load went to applyChange, which may still hold it behind a fade.
    load ({presets::factoryPresetValues (preset), preset.name, factory});
    // Index 0 is never added to the recent list.
    if (addToRecent && index > 0)
        presets::addRecentPreset (false, preset.name);
    return true;
}

bool Platform::loadFactoryPresetByName (const juce::String& name)
{
    const int index = presets::indexOfFactoryPreset (name);
    if (index < 0)
        vesk::support::postLog ("Preset not loaded: no factory preset \"" + name + "\"");
    return index >= 0 && loadFactoryPreset (index, true);
}

bool Platform::resetToDefault()
{
    return loadFactoryPreset (0, false);
}

bool Platform::loadPresetFile (const juce::File& presetFile)
{
    const auto preset = presets::readPresetFile (presetFile);
    if (!preset.has_value())
    {
        vesk::support::postLog (
            "Preset not loaded: " + vesk::support::shortenPath (presetFile.getFullPathName()) +
            " is no readable preset");
        return false;
    }
    const bool isUser = presets::isUserPresetFile (presetFile);
    const auto trimmed = preset->name.trim();
    // A user file is named by its file name through capPresetName; any other file is named by its
    // trimmed stored name, or by its file name when that is blank, and loads in the file bank.
    const auto name = isUser || trimmed.isEmpty()
                          ? presets::capPresetName (presetFile.getFileNameWithoutExtension())
                          : trimmed;
    load ({preset->values, name, isUser ? user : file});
    if (isUser)
        presets::addRecentPreset (true, name);
    return true;
}

bool Platform::loadUserPreset (const juce::String& name)
{
    if (name.isEmpty())
        return false;
    const auto presetFile = presets::userPresetFileFor (name);
    // An empty path means there is no file for that name, and nothing loads.
    return presetFile.getFullPathName().isNotEmpty() && loadPresetFile (presetFile);
}

void Platform::step (int delta)
{
    applyChange (
        [this, delta]
        {
            // The target is looked up when the change runs, so presses queued behind a fade each
            // move on from where the previous one left.
            const auto target = findStepTarget (delta);
            if (!target.has_value())
                return;
            applyTarget (*target);
            // Only the factory "Default" stays off the recent list; a user preset of that name is
            // added.
            if (target->bank == user || target->name != "Default")
                presets::addRecentPreset (target->bank == user, target->name);
        },
        true);
}

std::optional<Platform::Target> Platform::findStepTarget (int delta) const
{
    const auto hidden = presets::getHiddenPresets();
    const bool showHidden = presets::getShowHiddenPresets();

    std::vector<StepEntry> entries;
    // The order is the visible factory presets, then the user preset files.
    for (const auto& preset : presets::getFactoryPresets())
        if (showHidden || !hidden.contains (preset.name))
            entries.push_back ({false, preset.name});
    for (const auto& userFile : presets::listUserPresetFiles())
        entries.push_back ({true, userFile.getFileNameWithoutExtension()});

    if (entries.empty() || delta == 0)
        return std::nullopt;

    const auto current = getIdentity();
    const bool currentIsUser = current.bank == user;
    // Searching from the end makes the last match the position; with no match, a forward step
    // lands on the first entry and a backward step on the last.
    int pos = delta > 0 ? -1 : 0;
    for (int i = static_cast<int> (entries.size()) - 1; i >= 0; --i)
    {
        const auto& entry = entries[static_cast<size_t> (i)];
        if (entry.isUser == currentIsUser && entry.name == current.name)
        {
            pos = i;
            break;
        }
    }

    const int count = static_cast<int> (entries.size());
    // The outer modulo repairs C++'s negative remainder: with 5 entries, pos 0 and delta -1 give
    // (5 + (-1 % 5)) % 5 = 4.
    int index = (count + (pos + delta) % count) % count;
    // A user preset that cannot be read (damaged, refused, gone since the listing) is stepped over
    // in the same direction, so that one broken file never holds stepping in place.
    for (int tries = 0; tries < count && entries[static_cast<size_t> (index)].isUser; ++tries)
    {
        const auto& entry = entries[static_cast<size_t> (index)];
        if (const auto preset = presets::readPresetFile (presets::userPresetFileFor (entry.name)))
            return Target{preset->values, entry.name, user};
        // The skip moves one entry in delta's direction whatever delta's size; if count tries meet
        // only unreadable user entries, no target is found.
        index = (index + (delta > 0 ? 1 : count - 1)) % count;
    }
    const auto& entry = entries[static_cast<size_t> (index)];
    if (entry.isUser)
        return std::nullopt;

    const int factoryIndex = presets::indexOfFactoryPreset (entry.name);
    // A factory name that is no longer in the bank gives no target.
    if (factoryIndex < 0)
        return std::nullopt;
    return Target{
        presets::factoryPresetValues (presets::getFactoryPresets()[static_cast<size_t> (factoryIndex)]),
        entry.name, factory};
}

int Platform::getNumPrograms() const
{
    return static_cast<int> (presets::getFactoryPresets().size());
}

void Platform::setCurrentProgram (int index)
{
    if (index < 0 || index >= getNumPrograms())
        return;
    // Only the latest request is kept, so calls made before the message thread serves them
    // collapse to the last one.
    pendingProgram.store (index);
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm != nullptr && mm->isThisTheMessageThread())
        servePendingProgram();
    else
        triggerAsyncUpdate();
}

void Platform::servePendingProgram()
{
    const int program = pendingProgram.exchange (-1);
    // A request for the program that is already current loads nothing.
    if (program >= 0 && program != currentProgram.load())
        loadFactoryPreset (program, false);
}

presets::Preset Platform::makeCurrentPreset() const
{
    const auto current = getIdentity();
    presets::Preset preset;
    preset.name =
        current.bank == factory && current.name == "Default" ? juce::String ("My preset") : current.name;

    // Metadata comes from the user file on disk, or from the factory entry for indexes above 0;
    // other presets keep default metadata.
    if (current.bank == user)
    {
        if (const auto existing = presets::readPresetFile (presets::userPresetFileFor (current.name)))
            preset.meta = existing->meta;
    }
    else if (current.bank == factory)
    {
        const int index = presets::indexOfFactoryPreset (current.name);
        if (index > 0)
        {
            const auto& factoryPreset = presets::getFactoryPresets()[static_cast<size_t> (index)];
            preset.meta.category = factoryPreset.category;
            preset.meta.tags = factoryPreset.tags;
            preset.meta.description = factoryPreset.description;
        }
    }
    preset.values = presets::captureParameterValues (apvts);
    return preset;
}

int Platform::saveUserPreset (const juce::String& name, const presets::PresetMeta& meta, bool overwrite)
{
    // Queued changes run first, so the saved values are the ones last asked for.
    flushPendingChanges();
    presets::Preset preset;
    preset.name = name;
    preset.meta = meta;
    preset.values = presets::captureParameterValues (apvts);

    juce::String finalName;
    const int result = presets::saveUserPreset (preset, overwrite, finalName);
    // finalName, the name the file got, may differ from the one asked for; only a successful save
    // moves the identity to it.
    if (result == presets::saved)
    {
        auto next = getIdentity();
        next.name = finalName;
        next.bank = user;
        setIdentity (next, true);
    }
    return result;
}

int Platform::saveCurrentUserPreset()
{
    const auto current = getIdentity();
    // Only a user preset whose file still reads is saved over, keeping its metadata; anything else
    // reports invalidName.
    if (current.bank != user)
        return presets::invalidName;
    const auto existing = presets::readPresetFile (presets::userPresetFileFor (current.name));
    if (!existing.has_value())
        return presets::invalidName;
    return saveUserPreset (current.name, existing->meta, true);
}

bool Platform::setUserPresetMeta (const juce::String& name, const presets::PresetMeta& meta)
{
    const bool written = presets::rewritePresetTags (name, meta);
    // Listeners are told even when the rewrite failed.
    changeBroadcaster.sendChangeMessage();
    return written;
}

bool Platform::renameUserPreset (const juce::String& oldName, const juce::String& newName)
{
    flushPendingChanges();
    const auto name = presets::renameUserPreset (oldName, newName);
    if (name.isEmpty())
        return false;
    {
        const juce::ScopedLock sl (lock);
        // A/B slots holding the renamed user preset take the new name too.
        for (auto& slot : slots)
            if (slot.used && slot.bank == user && slot.name == oldName)
                slot.name = name;
    }
    auto next = getIdentity();
    if (next.bank == user && next.name == oldName)
        next.name = name;
    // Called even when the renamed preset is not the current one, so listeners always get a change
    // message.
    setIdentity (next, true);
    return true;
}

bool Platform::deleteUserPreset (const juce::String& name)
{
    flushPendingChanges();
    if (!presets::deleteUserPreset (name))
        return false;
    auto next = getIdentity();
    if (next.bank == user && next.name == name)
        next.bank = file;
    setIdentity (next, true);
    return true;
}

bool Platform::exportPresetFile (const juce::File& chosen)
{
    flushPendingChanges();
    if (chosen.getFullPathName().isEmpty() || chosen.getFileName().isEmpty())
        return false;

    // The user chose another file: one that the extension change lands on is not overwritten.
    if (presets::exportReplacesAnotherFile (chosen))
        return false;
    const auto target = presets::presetExportTarget (chosen);

    auto preset = makeCurrentPreset();
    // The preset inside the file takes the target's file name.
    preset.name = target.getFileNameWithoutExtension();
    if (!presets::writePresetFile (target, preset))
        return false;

    // A file inside the user presets becomes the current user preset; for a file elsewhere, only
    // listeners are told.
    if (presets::isUserPresetFile (target))
    {
        auto next = getIdentity();
        next.name = preset.name;
        next.bank = user;
        setIdentity (next, true);
    }
    else
    {
        changeBroadcaster.sendChangeMessage();
    }
    return true;
}
} // namespace skarvel
