#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <optional>

// User presets as ".torvel" files (root "TORVELPRESET") in the "Presets" folder beside the
// settings file: reading, writing, naming, listing, saving, renaming and deleting.
namespace skarvel::presets
{
struct PresetMeta
{
    juce::String category{"User"};
    juce::StringArray tags;
    juce::String description;
};

struct Preset
{
    juce::String name;
    PresetMeta meta;
    juce::NamedValueSet values;
};

// Results of saveUserPreset.
enum SaveResult
{
    saved = 0,
    presetExists = 1,
    invalidName = 2,
    writeFailed = 3
};

inline constexpr const char* presetFileExtension = ".torvel";
inline constexpr const char* presetRootTag = "TORVELPRESET";
// Preset files are small; anything larger is not read.
inline constexpr juce::int64 maxPresetFileBytes = 1 << 20;
// A preset name in bytes, so that name and extension fit every file system's 255-byte limit.
inline constexpr int maxPresetNameBytes = 200;

std::optional<Preset> readPresetFile (const juce::File& file);
bool writePresetFile (const juce::File& file, const Preset& preset);

// The name as a file name: control characters and characters that file systems refuse removed,
// trimmed, no final dots, at most maxPresetNameBytes; empty when it cannot be used (device names
// such as "con" or "LPT3").
juce::String sanitisePresetName (const juce::String& name);

// Tags from a text: split at "," and ";" (not inside double quotes), "#" removed, lower case,
// each once, in order of first appearance.
juce::StringArray parsePresetTags (const juce::String& text);

juce::File getUserPresetsFolder();
// The file of the user preset called name, always inside the presets folder; an invalid File
// (empty path) for a name that could leave it or that no file system takes.
juce::File userPresetFileFor (const juce::String& name);
bool isUserPresetFile (const juce::File& file);
// The ".torvel" files of the folder, sorted by file name in natural order.
juce::Array<juce::File> listUserPresetFiles();

int saveUserPreset (const Preset& preset, bool overwrite, juce::String& finalName);
// The new (sanitised) name, empty on failure.
juce::String renameUserPreset (const juce::String& oldName, const juce::String& newName);
bool deleteUserPreset (const juce::String& name);
bool rewritePresetTags (const juce::String& name, const PresetMeta& meta);
} // namespace skarvel::presets
