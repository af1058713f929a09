#pragma once

#include "processor/PresetFiles.h"

// How long the name and the metadata texts of a preset or a state may be. Longer texts from outside
// (a state in a project, a shared preset file) are cut at a character boundary when read, so that
// the project or the file still opens; the preset writer cuts the same way, so that a file reads
// back as it was written. Every text the product itself gives a preset is within them: saved names
// are at most maxPresetNameBytes, exported presets are named after their file (at most 255 bytes
// less the extension), categories are "User" or a factory category, and the plate takes tags of at
// most 32 characters and descriptions of at most maxPresetDescriptionCharacters.
namespace skarvel::presets
{
inline constexpr int maxPresetNameCharacters = 256;
inline constexpr int maxPresetCategoryCharacters = 64;
inline constexpr int maxPresetTagCharacters = 48;
inline constexpr int maxPresetTags = 64;
inline constexpr int maxPresetDescriptionCharacters = 2000;

// The first maxCharacters characters of the text (all of it when it is shorter); walks no further
// than that, however long the text is.
juce::String capPresetText (const juce::String& text, int maxCharacters);
// A preset name as the readers take it: at most maxPresetNameCharacters.
juce::String capPresetName (const juce::String& name);
// The meta with every text within its limit: category and description trimmed and cut, at most
// maxPresetTags tags of at most maxPresetTagCharacters each (parsePresetTags gives no more either).
PresetMeta capPresetMeta (const PresetMeta& meta);
} // namespace skarvel::presets
