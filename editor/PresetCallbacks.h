#pragma once

#include "kit/PresetBrowser.h"

class TorvelProcessor;

namespace skarvel::ui
{
// The preset browser's functions for this product: rows from the preset catalogue, favourites,
// recent and hidden presets from the preset lists, renames and deletes through the Platform. Loading,
// editing, Save As, closing and the keep-open setting are left empty for the editor to fill.
// Every function holds the processor by reference and runs on the message thread.
vesk::PresetBrowser::Callbacks presetCallbacks (TorvelProcessor& processor);

// The chip colours of a limiter style name; unknown names get CLEAN's.
vesk::PresetBrowser::ChipLook chipLookForStyle (const juce::String& style);

// The keys without empty entries and without repeats, first occurrences in their order.
juce::StringArray withoutEmptyOrRepeatedKeys (const juce::StringArray& keys);
} // namespace skarvel::ui
