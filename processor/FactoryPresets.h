#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// The factory bank: "Default" and 36 presets in eight categories, compiled in and built once on first
// use. The index of a preset in getFactoryPresets() is its host program number.
namespace skarvel::presets
{
// One parameter value of a factory preset, in the parameter's plain units (choices and bools by
// index: 0 or 1 for bools).
struct FactoryValue
{
    const char* paramID;
    float value;
};

struct FactoryPreset
{
    juce::String category;
    juce::String name;
    // Only the values that differ from the parameters' defaults; every other preset parameter goes to
    // its default when the preset is applied.
    std::vector<FactoryValue> values;
    juce::String description;
    juce::StringArray tags;
};

struct FactoryTableEntry
{
    FactoryPreset preset;
    bool featured = false;
};

// A preset offered by the quick start: label is the name in upper case.
struct FeaturedPreset
{
    juce::String label;
    juce::String description;
    juce::String name;
};

// The 36 presets after "Default", grouped by category.
const std::vector<FactoryTableEntry>& getFactoryTable ();

// The 37 presets in index order, "Default" first.
const std::vector<FactoryPreset>& getFactoryPresets ();

// "Streaming", "Pop", "Electronic", "Hip-Hop", "Rock", "Acoustic", "Speech", "Bus / Stems".
const juce::StringArray& getFactoryCategories ();

// The featured presets, in table order.
const std::vector<FeaturedPreset>& getFeaturedPresets ();

// Every distinct tag of the bank, sorted by code point (case-sensitive).
const juce::StringArray& getAllFactoryTags ();

// The index of the first preset whose name equals name exactly, -1 when there is none.
int indexOfFactoryPreset (const juce::String& name);

// "Default" for index 0, "<category> - <name>" for 1 .. 36, empty otherwise.
juce::String getFactoryProgramName (int index);

// A tag text lower-cased and split at blanks, without empty pieces.
juce::StringArray tagsFromText (const juce::String& tagText);
} // namespace skarvel::presets
