/*
 * Tests the preset catalogue: buildPresetCatalogue collects factory rows and then user preset
 * files for a processor, presetSummaryLine and styleNameOf derive display text from an entry's
 * values, and makePresetBrowserItems turns entries into browser rows. Entries made by entryWith
 * hold only the values given, so the summary fills the rest from defaults, as the first table row
 * shows with target -9, ceiling -1 and density 5. The fixture tests use a settings test folder so
 * user files, hidden presets and the show-hidden switch are kept per test. The last test checks
 * that every text limit the editors and the factory bank use fits within what the preset readers
 * accept.
 */
#include "editor/PresetCatalogue.h"
#include "kit/PresetMetaPlate.h"
#include "processor/FactoryPresets.h"
#include "processor/PresetFiles.h"
#include "processor/PresetLists.h"
#include "processor/PresetTextLimits.h"
#include "processor/TorvelProcessor.h"
#include "services/SettingsTestFolder.h"

#include <gtest/gtest.h>

namespace presets = skarvel::presets;
using presets::CatalogueEntry;

namespace
{
// The separator placed between summary fields, built from UTF-8 bytes.
const juce::String dot = juce::String::fromUTF8 (" \xc2\xb7 ");

// Builds an entry holding only the listed values, so any other field of the summary must come from
// defaults.
CatalogueEntry entryWith (std::initializer_list<std::pair<const char*, double>> values)
{
    CatalogueEntry entry;
    for (const auto& [id, value] : values)
        entry.values.set (id, value);
    return entry;
}

// Writes a user preset and fails the test unless saveUserPreset reports saved; the ASSERT returns
// only from this helper.
void saveUser (const juce::String& name, const juce::NamedValueSet& values,
               const juce::String& category = "User")
{
    presets::Preset p;
    p.name = name;
    p.meta.category = category;
    p.values = values;
    juce::String finalName;
    ASSERT_EQ (presets::saveUserPreset (p, false, finalName), presets::saved);
}

// Returns a pointer into entries, valid only until that vector is rebuilt or destroyed; null when
// no row matches both bank and name.
const CatalogueEntry* find (const std::vector<CatalogueEntry>& entries, bool isUser, const juce::String& name)
{
    for (const auto& e : entries)
        if (e.isUser == isUser && e.name == name)
            return &e;
    return nullptr;
}

class PresetCatalogueTest : public ::testing::Test
{
protected:
    torvel_test::SettingsTestFolder settings;
    TorvelProcessor processor;
};
} // namespace

TEST (PresetCatalogue, SummaryLineShowsPunchAndMixOnlyWhenTheyAct)
{
    // Punch appears from 0.1 but not at 0.05, mix appears at 99.4 but not at 99.5 and is shown as
    // a whole percent (99.4 gives 99), and density 7.34 prints with one decimal as 7.3.
    const std::pair<CatalogueEntry, juce::String> table[] = {
        {entryWith ({}), "TARGET -9.0" + dot + "CEIL -1.0" + dot + "DENSITY 5.0"},
        {entryWith ({{"target", -14.0}, {"ceiling", -1.5}, {"density", 7.34}}),
         "TARGET -14.0" + dot + "CEIL -1.5" + dot + "DENSITY 7.3"},
        {entryWith ({{"punch", 0.05}}), "TARGET -9.0" + dot + "CEIL -1.0" + dot + "DENSITY 5.0"},
        {entryWith ({{"punch", 0.1}}),
         "TARGET -9.0" + dot + "CEIL -1.0" + dot + "DENSITY 5.0" + dot + "PUNCH 0.1"},
        {entryWith ({{"mix", 99.5}}), "TARGET -9.0" + dot + "CEIL -1.0" + dot + "DENSITY 5.0"},
        {entryWith ({{"mix", 99.4}}),
         "TARGET -9.0" + dot + "CEIL -1.0" + dot + "DENSITY 5.0" + dot + "MIX 99 %"},
        {entryWith ({{"punch", 3.0}, {"mix", 80.0}}),
         "TARGET -9.0" + dot + "CEIL -1.0" + dot + "DENSITY 5.0" + dot + "PUNCH 3.0" + dot + "MIX 80 %"},
    };
    for (const auto& [entry, line] : table)
        EXPECT_EQ (presets::presetSummaryLine (entry), line);
}

TEST (PresetCatalogue, StyleNamesFollowTheRoundedStyle)
{
    // The style value is rounded before the name is picked (2.6 gives 3, SAFE) and held to the
    // known range (9 gives BUS, -3 gives CLEAN); a missing style reads as CLEAN.
    const std::pair<CatalogueEntry, const char*> table[] = {
        {entryWith ({}), "CLEAN"},
        {entryWith ({{"style", 0.0}}), "CLEAN"},
        {entryWith ({{"style", 1.0}}), "TIGHT"},
        {entryWith ({{"style", 2.0}}), "DENSE"},
        {entryWith ({{"style", 2.6}}), "SAFE"},
        {entryWith ({{"style", 4.0}}), "BUS"},
        {entryWith ({{"style", 9.0}}), "BUS"},
        {entryWith ({{"style", -3.0}}), "CLEAN"},
    };
    for (const auto& [entry, name] : table)
        EXPECT_EQ (presets::styleNameOf (entry), name);
}

TEST_F (PresetCatalogueTest, FactoryRowsThenReadableUserFiles)
{
    saveUser ("A", {});
    saveUser ("C",
              []
              {
                  juce::NamedValueSet v;
                  v.set ("style", 2.0);
                  v.set ("mix", 80.0);
                  return v;
              }());
    // B.torvel is not a preset and is left out of the catalogue.
    ASSERT_TRUE (presets::getUserPresetsFolder().getChildFile ("B.torvel").replaceWithText ("not a preset"));
    // Another file without the "density" attribute: the parameter's default fills it.
    ASSERT_TRUE (
        presets::getUserPresetsFolder()
            .getChildFile ("D.torvel")
            .replaceWithText ("<TORVELPRESET presetName=\"D\" presetCategory=\"Keys\" target=\"-12\"/>"));

    const auto entries = presets::buildPresetCatalogue (processor);
    const auto& bank = presets::getFactoryPresets();
    // The factory bank first, in its own order, then the three readable user files A, C and D.
    ASSERT_EQ (entries.size(), bank.size() + 3);
    for (size_t i = 0; i < bank.size(); ++i)
    {
        EXPECT_FALSE (entries[i].isUser);
        EXPECT_EQ (entries[i].index, static_cast<int> (i));
        EXPECT_EQ (entries[i].name, bank[i].name);
    }
    EXPECT_EQ (presets::presetSummaryLine (entries[0]),
               "TARGET -9.0" + dot + "CEIL -1.0" + dot + "DENSITY 5.0");

    // A user entry's index is its position among all files in the folder: A is 0, unreadable B
    // takes 1, so C is 2.
    const auto* a = &entries[bank.size()];
    EXPECT_TRUE (a->isUser);
    EXPECT_EQ (a->name, "A");
    EXPECT_EQ (a->index, 0);
    EXPECT_EQ (a->category, "User");
    EXPECT_EQ (a->featuredIndex, -1);
    EXPECT_EQ (entries[bank.size() + 1].name, "C");
    EXPECT_EQ (entries[bank.size() + 1].index, 2); // the unreadable B still counts
    const auto* d = &entries[bank.size() + 2];
    EXPECT_EQ (d->category, "Keys");
    EXPECT_EQ (presets::presetSummaryLine (*d), "TARGET -12.0" + dot + "CEIL -1.0" + dot + "DENSITY 5.0");

    // Browser rows keep the catalogue order and index; C's style 2 becomes DENSE and its mix 80
    // shows as MIX 80 % in the summary.
    const auto items = presets::makePresetBrowserItems (entries);
    ASSERT_EQ (items.size(), entries.size());
    EXPECT_EQ (items[bank.size() + 1].style, "DENSE");
    EXPECT_EQ (items[bank.size() + 1].summary,
               "TARGET -9.0" + dot + "CEIL -1.0" + dot + "DENSITY 5.0" + dot + "MIX 80 %");
    EXPECT_EQ (items[bank.size() + 1].index, 2);
    EXPECT_TRUE (items[bank.size() + 1].isUser);
    // Every entry carries its full set of preset values.
    for (const auto& e : entries)
        EXPECT_EQ (e.values.size(), entries[0].values.size());
}

TEST_F (PresetCatalogueTest, FeaturedPositionsAndHiddenPresets)
{
    const auto& featured = presets::getFeaturedPresets();
    ASSERT_FALSE (featured.empty());
    auto entries = presets::buildPresetCatalogue (processor);
    for (const auto& e : entries)
    {
        // The expected featuredIndex is the position of the name in the featured list, or -1 when
        // it is not featured; with a repeated name the last match wins.
        int expected = -1;
        for (size_t i = 0; i < featured.size(); ++i)
            if (featured[i].name == e.name)
                expected = static_cast<int> (i);
        EXPECT_EQ (e.featuredIndex, expected) << e.name;
        EXPECT_FALSE (e.hidden);
    }
    EXPECT_EQ (find (entries, false, featured[1].name)->featuredIndex, 1);

    // A hidden factory preset drops out of the catalogue, leaving one row fewer than the bank.
    presets::setFactoryPresetHidden ("Pop Loud", true);
    entries = presets::buildPresetCatalogue (processor);
    EXPECT_EQ (find (entries, false, "Pop Loud"), nullptr);
    EXPECT_EQ (entries.size(), presets::getFactoryPresets().size() - 1);

    // With show-hidden on the preset returns, flagged hidden, and the flag carries over to its
    // browser item.
    presets::setShowHiddenPresets (true);
    entries = presets::buildPresetCatalogue (processor);
    ASSERT_NE (find (entries, false, "Pop Loud"), nullptr);
    EXPECT_TRUE (find (entries, false, "Pop Loud")->hidden);
    EXPECT_TRUE (presets::makePresetBrowserItem (*find (entries, false, "Pop Loud")).hidden);
    EXPECT_EQ (presets::styleNameOf (*find (entries, false, "Pop Loud")), "TIGHT");
}

TEST (PresetCatalogue, EveryTextTheProductGivesAPresetIsWithinWhatTheReadersTake)
{
    // What the plate lets the user type.
    EXPECT_LE (vesk::PresetMetaPlate::maxTagCharacters, presets::maxPresetTagCharacters);
    EXPECT_LE (vesk::PresetMetaPlate::maxDescriptionCharacters, presets::maxPresetDescriptionCharacters);
    // Saved names (bytes, so at most as many characters) and exported names (a file name of at most
    // 255 bytes less the extension).
    EXPECT_LE (presets::maxPresetNameBytes, presets::maxPresetNameCharacters);
    // An exported file name is the preset name plus the extension within 255 bytes, so the
    // characters left for the name must fit the readers' name limit.
    EXPECT_LE (255 - juce::String (presets::presetFileExtension).length(), presets::maxPresetNameCharacters);
    // The factory bank, whose texts a saved copy of a factory preset carries.
    for (const auto& entry : presets::getFactoryPresets())
    {
        // A saved copy of a factory preset carries these texts, so each must stay within the
        // corresponding reader limit.
        EXPECT_LE (entry.name.length(), presets::maxPresetNameCharacters) << entry.name;
        EXPECT_LE (entry.category.length(), presets::maxPresetCategoryCharacters) << entry.name;
        EXPECT_LE (entry.description.length(), presets::maxPresetDescriptionCharacters) << entry.name;
        EXPECT_LE (entry.tags.size(), presets::maxPresetTags) << entry.name;
        for (const auto& tag : entry.tags)
            EXPECT_LE (tag.length(), presets::maxPresetTagCharacters) << entry.name;
    }
}
