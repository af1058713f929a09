/*
 * Builds the list the preset browser shows. Factory presets come first in bank order and readable
 * user preset files follow, each with its values completed against the processor's parameter tree.
 * The entries are then turned into browser items, and each item's summary line and style name are
 * derived from those completed values. Hidden and featured state is looked up only for factory
 * presets.
 */
#include "editor/PresetCatalogue.h"

#include "processor/FactoryPresets.h"
#include "processor/PresetFiles.h"
#include "processor/PresetLists.h"
#include "processor/PresetValues.h"
#include "processor/TorvelProcessor.h"

namespace skarvel::presets
{
namespace
{
// The loop has no break, so when a name repeats in the featured list the last position wins; a
// name not in the list gives -1.
int featuredPositionOf (const juce::String& name)
{
    const auto& featured = getFeaturedPresets();
    int position = -1;
    for (size_t i = 0; i < featured.size(); ++i)
        if (featured[i].name == name)
            position = static_cast<int> (i);
    return position;
}
} // namespace

float CatalogueEntry::getValue (const juce::String& paramID, float fallback) const
{
    // The stored var is read as a double and then narrowed to float; an id with no value gives the
    // fallback.
    if (const auto* value = values.getVarPointer (paramID))
        return static_cast<float> (static_cast<double> (*value));
    return fallback;
}

std::vector<CatalogueEntry> buildPresetCatalogue (TorvelProcessor& processor)
{
    const auto hidden = getHiddenPresets();
    const auto showHidden = getShowHiddenPresets();

    std::vector<CatalogueEntry> entries;
    const auto& bank = getFactoryPresets();
    for (size_t i = 0; i < bank.size(); ++i)
    {
        const auto& preset = bank[i];
        // When hidden presets are shown, a hidden one stays in the list with its flag set so the
        // browser can mark it.
        const auto hiddenFlag = hidden.contains (preset.name);
        if (hiddenFlag && !showHidden)
            continue;
        CatalogueEntry entry;
        // The index counts the skipped presets too, so it stays the factory bank position and is
        // not the row number.
        entry.index = static_cast<int> (i);
        entry.name = preset.name;
        entry.category = preset.category;
        entry.description = preset.description;
        entry.tags = preset.tags;
        entry.hidden = hiddenFlag;
        entry.featuredIndex = featuredPositionOf (preset.name);
        entry.values = completePresetValues (processor.apvts, factoryPresetValues (preset));
        entries.push_back (std::move (entry));
    }

    const auto files = listUserPresetFiles();
    for (int i = 0; i < files.size(); ++i)
    {
        const auto preset = readPresetFile (files.getReference (i));
        // Files that cannot be read are left out silently, but i still counts them, so index stays
        // the position in the file list.
        if (!preset)
            continue;
        CatalogueEntry entry;
        entry.isUser = true;
        entry.index = i;
        // A user entry takes its name from the file name and is never hidden or featured.
        entry.name = files.getReference (i).getFileNameWithoutExtension();
        entry.category = preset->meta.category;
        entry.description = preset->meta.description;
        entry.tags = preset->meta.tags;
        entry.values = completePresetValues (processor.apvts, preset->values);
        entries.push_back (std::move (entry));
    }
    return entries;
}

juce::String presetSummaryLine (const CatalogueEntry& entry)
{
    juce::StringArray parts;
    parts.add ("TARGET " + juce::String (entry.getValue ("target", -9.0f), 1));
    parts.add ("CEIL " + juce::String (entry.getValue ("ceiling", -1.0f), 1));
    parts.add ("DENSITY " + juce::String (entry.getValue ("density", 5.0f), 1));
    const auto punch = entry.getValue ("punch", 0.0f);
    // Punch shows only above 0.05, and mix only below 99.5, rounded: 72.4 prints "MIX 72 %", while
    // 99.6 is left out.
    if (punch > 0.05f)
        parts.add ("PUNCH " + juce::String (punch, 1));
    const auto mix = entry.getValue ("mix", 100.0f);
    if (mix < 99.5f)
        parts.add ("MIX " + juce::String (juce::roundToInt (mix)) + " %");
    return parts.joinIntoString (juce::String::fromUTF8 (" \xc2\xb7 "));
}

juce::String styleNameOf (const CatalogueEntry& entry)
{
    static const char* const names[] = {"CLEAN", "TIGHT", "DENSE", "SAFE", "BUS"};
    // The style value is rounded and clamped to a valid index: 2.6 gives "SAFE", -1 gives "CLEAN"
    // and 7 gives "BUS".
    const auto style = juce::jlimit (0, 4, juce::roundToInt (entry.getValue ("style", 0.0f)));
    return names[style];
}

vesk::PresetBrowser::Item makePresetBrowserItem (const CatalogueEntry& entry)
{
    vesk::PresetBrowser::Item item;
    item.isUser = entry.isUser;
    item.index = entry.index;
    item.name = entry.name;
    item.category = entry.category;
    item.description = entry.description;
    item.tags = entry.tags;
    item.hidden = entry.hidden;
    item.featured = entry.featuredIndex;
    item.summary = presetSummaryLine (entry);
    item.style = styleNameOf (entry);
    return item;
}

std::vector<vesk::PresetBrowser::Item> makePresetBrowserItems (const std::vector<CatalogueEntry>& entries)
{
    std::vector<vesk::PresetBrowser::Item> items;
    items.reserve (entries.size());
    for (const auto& entry : entries)
        items.push_back (makePresetBrowserItem (entry));
    return items;
}
} // namespace skarvel::presets
