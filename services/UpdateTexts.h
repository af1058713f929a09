#pragma once

#include "services/UpdateChecker.h"

// The fixed texts of update results, the update message with its notes and the top bar's status chip.
namespace vesk::online
{
// The answer to a check the user asked for: the up-to-date text, nothing for an available update
// (the update itself is shown), else the could-not-check text.
juce::String updateResultMessage (UpdateChecker::State state);

// "TORVEL 1.2.0 (March 2026) is available." followed by one line "· note" per note.
juce::String updateAvailableMessage (const UpdateInfo& info);

juce::String updateAvailableTitle();

// "UPDATE " + latest when an update is available and latest is known, else empty.
juce::String statusChipText (bool updateAvailable, const juce::String& latest);

// 3 (the update chip) for a text that begins "UPDATE", else 0 (no chip).
int statusChipKind (const juce::String& chipText);

// The chip for the module's checker as it stands.
juce::String currentStatusChip();
} // namespace vesk::online
