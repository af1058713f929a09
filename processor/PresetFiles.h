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
// True when the file name ends in ".torvel", compared as the file system compares names (exactly
// on a case-sensitive one), the same everywhere: listing, the file of a name, export.
bool hasPresetExtension (const juce::File& file);
bool isUserPresetFile (const juce::File& file);

// The file an export to the chosen file writes: the chosen file when its name ends in ".torvel",
// else the chosen file with its extension replaced by ".torvel" (added when it has none): "mix" and
// "mix.txt" both write "mix.torvel". The preset in it is named after that file without the
// extension. An empty file for an empty choice.
juce::File presetExportTarget (const juce::File& chosen);
// True when the export to the chosen file would write over a file the user did not choose: the
// extension change lands on a file that exists. That file is replaced only after the user says so
// (the export of the target itself).
bool exportReplacesAnotherFile (const juce::File& chosen);
// The ".torvel" files of the folder, sorted by file name in natural order; temporary files of
// writes under way or never finished are never among them.
juce::Array<juce::File> listUserPresetFiles();

// Saving, renaming, deleting and rewriting hold a lock on the presets folder shared between
// threads and processes over each check and the write that depends on it; a write replaces a file
// in one step, and neither a save without overwrite nor a rename ever replaces an existing file.
// A preset whose file the reader would refuse (too large) is not written.

int saveUserPreset (const Preset& preset, bool overwrite, juce::String& finalName);
// The new (sanitised) name, empty on failure.
juce::String renameUserPreset (const juce::String& oldName, const juce::String& newName);
bool deleteUserPreset (const juce::String& name);
bool rewritePresetTags (const juce::String& name, const PresetMeta& meta);
} // namespace skarvel::presets
