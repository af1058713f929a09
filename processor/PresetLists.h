#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

// The per-user preset lists kept in the settings store: hidden factory presets, whether hidden
// presets are shown all the same, the recently loaded presets and the favourites. Every operation
// that changes a list reads it as it is on disk and writes it back under the store's lock shared
// between processes, so two running instances never undo each other's changes.
//
// A list is one settings value, its entries joined with line feeds. An entry holding a line feed,
// a carriage return or a backslash has them written as "\n", "\r" and "\\" so that it stays one
// entry; reading turns them back.
namespace skarvel::presets
{
inline constexpr const char* hiddenPresetsKey = "hiddenPresets";
inline constexpr const char* showHiddenPresetsKey = "showHiddenPresets";
inline constexpr const char* recentPresetsKey = "recentPresets";
inline constexpr const char* favouritesKey = "favourites";
inline constexpr int maxRecentPresets = 10;

// "U:" + name for a user preset, "F:" + name for a factory preset.
juce::String presetListKey (bool isUser, const juce::String& name);

// A list value split into entries at LF, CR LF or CR, without blank entries.
juce::StringArray splitPresetList (const juce::String& value);

// The entries joined with line feeds.
juce::String joinPresetList (const juce::StringArray& entries);

// Reads and writes a list of the settings store; storing saves at once.
juce::StringArray loadPresetList (const juce::String& settingsKey);
void storePresetList (const juce::String& settingsKey, const juce::StringArray& entries);

juce::StringArray getHiddenPresets ();
juce::StringArray getRecentPresets ();
juce::StringArray getFavouritePresets ();

bool getShowHiddenPresets ();
void setShowHiddenPresets (bool show);

// Stores the favourites without blank entries and without repeats. Entries that another process
// added or removed since this one last read the list keep that change; the caller's own additions
// and removals (against the list as this process last saw it) are applied on top.
void setFavouritePresets (const juce::StringArray& favourites);

// Hides or unhides a factory preset by name; "Default" and names of no factory preset are ignored.
void setFactoryPresetHidden (const juce::String& name, bool hide);

// Puts the preset's key first in the recent list, which keeps the ten newest.
void addRecentPreset (bool isUser, const juce::String& name);

// Replaces the first entry equal to oldEntry with newEntry, or removes it when newEntry is empty or
// already in the list.
void replaceInPresetList (const juce::String& settingsKey, const juce::String& oldEntry,
                          const juce::String& newEntry);
} // namespace skarvel::presets
