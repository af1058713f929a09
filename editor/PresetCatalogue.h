#pragma once

#include "kit/PresetBrowser.h"

#include <juce_core/juce_core.h>

#include <vector>

class TorvelProcessor;

// Every preset the user can load, as the preset browser and the quick start show it: the factory
// bank (without the presets the user hid, unless hidden ones are shown) followed by the readable
// user preset files, each with its values completed with the parameters' defaults.
namespace skarvel::presets
{
struct CatalogueEntry
{
    bool isUser = false;
    // Factory index, or position in the sorted user file list.
    int index = 0;
    juce::String name;
    juce::String category;
    juce::String description;
    juce::StringArray tags;
    bool hidden = false;
    // Position in the featured list, -1 when not featured.
    int featuredIndex = -1;
    juce::NamedValueSet values;

    // The value of a parameter as a number, or fallback when the entry has none.
    float getValue (const juce::String& paramID, float fallback) const;
};

std::vector<CatalogueEntry> buildPresetCatalogue (TorvelProcessor& processor);

// "TARGET -9.0 · CEIL -1.0 · DENSITY 5.0", with PUNCH and MIX only when they act.
juce::String presetSummaryLine (const CatalogueEntry& entry);

// "CLEAN", "TIGHT", "DENSE", "SAFE" or "BUS" for the entry's style.
juce::String styleNameOf (const CatalogueEntry& entry);

vesk::PresetBrowser::Item makePresetBrowserItem (const CatalogueEntry& entry);
std::vector<vesk::PresetBrowser::Item> makePresetBrowserItems (const std::vector<CatalogueEntry>& entries);
} // namespace skarvel::presets
