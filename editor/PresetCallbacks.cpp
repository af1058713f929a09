#include "editor/PresetCallbacks.h"

#include "editor/OpenFolder.h"
#include "editor/PresetCatalogue.h"
#include "processor/FactoryPresets.h"
#include "processor/PresetFiles.h"
#include "processor/PresetLists.h"
#include "processor/TorvelProcessor.h"

namespace skarvel::ui
{
vesk::PresetBrowser::ChipLook chipLookForStyle (const juce::String& style)
{
    using Look = vesk::PresetBrowser::ChipLook;
    if (style == "TIGHT")
        return Look{juce::Colour (0xffb9e6e5), juce::Colour (0xff172036)};
    if (style == "DENSE")
        return Look{juce::Colour (0xff3b4661), juce::Colour (0xffffffff)};
    if (style == "SAFE")
        return Look{juce::Colour (0xffc6cdd6), juce::Colour (0xff172036)};
    if (style == "BUS")
        return Look{juce::Colour (0xff3fa7b5), juce::Colour (0xffffffff)};
    return Look{juce::Colour (0xff00a3a1), juce::Colour (0xffffffff)};
}

juce::StringArray withoutEmptyOrRepeatedKeys (const juce::StringArray& keys)
{
    juce::StringArray result;
    for (const auto& key : keys)
        if (key.isNotEmpty() && !result.contains (key))
            result.add (key);
    return result;
}

vesk::PresetBrowser::Callbacks presetCallbacks (TorvelProcessor& processor)
{
    using Item = vesk::PresetBrowser::Item;
    vesk::PresetBrowser::Callbacks c;

    c.items = [&processor]
    { return presets::makePresetBrowserItems (presets::buildPresetCatalogue (processor)); };
    c.categories = presets::getFactoryCategories();
    c.hasQuickStart = !presets::getFeaturedPresets().empty();
    c.styleLabel = "STYLE";
    c.chipLook = [] (const Item& item) { return chipLookForStyle (item.style); };
    c.getFavourites = [] { return presets::loadPresetList (presets::favouritesKey); };
    // Merged with what other instances changed in the stored list meanwhile.
    c.setFavourites = [] (const juce::StringArray& keys)
    { presets::setFavouritePresets (withoutEmptyOrRepeatedKeys (keys)); };

    c.rename = [&processor] (const Item& item, const juce::String& newName) -> juce::String
    {
        if (!processor.platform.renameUserPreset (item.name, newName))
            return {};
        return presets::sanitisePresetName (newName);
    };

    // The Platform runs the queued changes first, deletes the file (recycle bin first) and, when the
    // current preset was this one, keeps its settings as a file preset; it tells the host either way.
    c.remove = [&processor] (const Item& item) { return processor.platform.deleteUserPreset (item.name); };

    // The folder holding the file, through the desktop's opener started without a shell.
    c.showInFolder = [] (const Item& item)
    {
        const auto file = presets::userPresetFileFor (item.name);
        if (file.getFullPathName().isNotEmpty())
            openFolder (file.getParentDirectory());
    };

    c.currentName = [&processor]() -> juce::String
    {
        const auto identity = processor.platform.getIdentity();
        if (identity.bank == Platform::factory)
            return "F:" + identity.name;
        if (identity.bank == Platform::user)
            return "U:" + identity.name;
        return {};
    };

    c.setHidden = [] (const Item& item, bool hide) { presets::setFactoryPresetHidden (item.name, hide); };
    c.getRecent = [] { return presets::loadPresetList (presets::recentPresetsKey); };
    return c;
}
} // namespace skarvel::ui
