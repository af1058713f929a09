#include "processor/FactoryPresets.h"
#include "processor/TorvelProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using namespace skarvel::presets;

namespace
{
// The parameters that a preset never changes.
const juce::StringArray nonPresetParameters{"bypass", "delta",  "unity",   "keyListen", "preview",
                                            "codec",  "extKey", "quality", "renderOs",  "dither"};

const FactoryPreset& presetNamed (const juce::String& name)
{
    const int index = indexOfFactoryPreset (name);
    EXPECT_GE (index, 0) << name;
    return getFactoryPresets ()[static_cast<size_t> (juce::jmax (0, index))];
}
} // namespace

TEST (FactoryPresets, BankHoldsDefaultThenTheCategoriesInOrder)
{
    const auto& bank = getFactoryPresets ();
    ASSERT_EQ (bank.size (), 37u);
    EXPECT_EQ (bank[0].name, "Default");
    EXPECT_EQ (bank[0].category, "Init");
    EXPECT_TRUE (bank[0].values.empty ());
    EXPECT_EQ (bank[0].description, "Every control at its default.");
    EXPECT_EQ (bank[36].name, "Peak Catcher");

    const auto& categories = getFactoryCategories ();
    EXPECT_EQ (categories, juce::StringArray ({"Streaming", "Pop", "Electronic", "Hip-Hop", "Rock",
                                               "Acoustic", "Speech", "Bus / Stems"}));
    EXPECT_FALSE (categories.contains ("Init"));

    // Category sizes in bank order; the bank never returns to a category it has left.
    const int sizes[] = {5, 5, 5, 4, 4, 4, 4, 5};
    size_t index = 1;
    for (int c = 0; c < categories.size (); ++c)
        for (int i = 0; i < sizes[c]; ++i, ++index)
            EXPECT_EQ (bank[index].category, categories[c]) << bank[index].name;

    std::set<juce::String> names;
    for (const auto& preset : bank)
    {
        EXPECT_TRUE (names.insert (preset.name).second) << "repeated name " << preset.name;
        EXPECT_TRUE (preset.description.isNotEmpty ()) << preset.name;
        EXPECT_FALSE (preset.tags.isEmpty ()) << preset.name;
    }

    ASSERT_EQ (getFactoryTable ().size (), 36u);
    for (size_t i = 0; i < 36; ++i)
        EXPECT_EQ (getFactoryTable ()[i].preset.name, bank[i + 1].name);
}

TEST (FactoryPresets, ValuesAreInRangeOnTheStepAndOnlyPresetParameters)
{
    TorvelProcessor processor;
    for (const auto& preset : getFactoryPresets ())
    {
        std::set<juce::String> ids;
        for (const auto& v : preset.values)
        {
            const juce::String id (v.paramID);
            EXPECT_TRUE (ids.insert (id).second) << preset.name << " lists " << id << " twice";
            EXPECT_FALSE (nonPresetParameters.contains (id)) << preset.name << " sets " << id;

            auto* parameter = processor.apvts.getParameter (id);
            ASSERT_NE (parameter, nullptr) << preset.name << ": " << id;
            const auto& range = parameter->getNormalisableRange ();
            EXPECT_GE (v.value, range.start) << preset.name << ": " << id;
            EXPECT_LE (v.value, range.end) << preset.name << ": " << id;
            // On the parameter's step: snapping changes nothing.
            const float snapped = range.snapToLegalValue (v.value);
            EXPECT_NEAR (snapped, v.value, 1e-4f) << preset.name << ": " << id;
            // Choices and bools by index.
            if (range.interval >= 1.0f || dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr)
                EXPECT_EQ (v.value, std::round (v.value)) << preset.name << ": " << id;
        }
    }
}

TEST (FactoryPresets, RowsHoldTheirTabledValues)
{
    // How many values each preset lists, in bank order.
    const size_t counts[] = {0, 4, 3, 4, 5, 4, 5, 4, 4, 5, 6, 6, 5, 5, 5, 5, 5, 6, 5,
                             6, 5, 5, 6, 5, 5, 4, 5, 5, 5, 5, 5, 5, 6, 5, 3, 5, 5};
    ASSERT_EQ (std::size (counts), getFactoryPresets ().size ());
    for (size_t i = 0; i < std::size (counts); ++i)
        EXPECT_EQ (getFactoryPresets ()[i].values.size (), counts[i]) << getFactoryPresets ()[i].name;

    struct Row
    {
        const char* name;
        std::vector<FactoryValue> values;
    };
    const Row rows[] = {
        {"Streaming Clean", {{"target", -14}, {"drive", 3}, {"density", 4}, {"release", 5}}},
        {"Vocal Forward", {{"target", -10}, {"density", 5}, {"stmode", 1}, {"link", 50}}},
        {"Techno Weight", {{"target", -7.5f}, {"drive", 8}, {"knee", 0}, {"density", 7}, {"style", 2}}},
        {"R&B Smooth",
         {{"target", -10}, {"drive", 3}, {"density", 4}, {"release", 6}, {"colour", 2}, {"colourType", 2}}},
        {"Drum Bus",
         {{"target", -12}, {"drive", 6}, {"density", 5}, {"punch", 4}, {"style", 4}, {"ceiling", -0.5f}}},
        {"Parallel Smash", {{"target", -9}, {"drive", 8}, {"density", 9}, {"mix", 40}, {"style", 2}}},
        {"Peak Catcher", {{"target", -18}, {"drive", 0}, {"density", 0}, {"ceiling", -0.3f}, {"style", 3}}},
    };
    for (const auto& row : rows)
    {
        const auto& preset = presetNamed (row.name);
        ASSERT_EQ (preset.values.size (), row.values.size ()) << row.name;
        for (size_t i = 0; i < row.values.size (); ++i)
        {
            EXPECT_STREQ (preset.values[i].paramID, row.values[i].paramID) << row.name;
            EXPECT_EQ (preset.values[i].value, row.values[i].value)
                << row.name << ": " << row.values[i].paramID;
        }
    }
    EXPECT_EQ (
        presetNamed ("Codec Safe").description,
        "Extra headroom under the ceiling so lossy encoding does not clip. Check it with PREVIEW CODEC.");
}

TEST (FactoryPresets, FindsPresetsByExactName)
{
    const std::pair<const char*, int> cases[] = {
        {"Default", 0},
        {"Streaming Clean", 1},
        {"Techno Weight", 13},
        {"techno weight", -1},
        {"", -1},
        {"Techno Weight ", -1},
        {"Peak Catcher", 36},
        {"R&B Smooth", 19},
        {"Bus / Stems", -1},
    };
    for (const auto& [name, index] : cases)
        EXPECT_EQ (indexOfFactoryPreset (name), index) << name;
}

TEST (FactoryPresets, ProgramNamesJoinCategoryAndName)
{
    const std::pair<int, const char*> cases[] = {
        {0, "Default"},
        {1, "Streaming - Streaming Clean"},
        {13, "Electronic - Techno Weight"},
        {19, "Hip-Hop - R&B Smooth"},
        {34, "Bus / Stems - Stem Glue"},
        {36, "Bus / Stems - Peak Catcher"},
        {-1, ""},
        {37, ""},
    };
    for (const auto& [index, name] : cases)
        EXPECT_EQ (getFactoryProgramName (index), name) << index;
}

TEST (FactoryPresets, TagsAreLowerCaseWordsAndTheTagListIsSortedAndDistinct)
{
    EXPECT_EQ (presetNamed ("R&B Smooth").tags, juce::StringArray ({"hiphop", "rnb", "smooth", "tube"}));
    EXPECT_EQ (presetNamed ("Hip-Hop Weight").tags, juce::StringArray ({"hiphop", "808", "punch"}));
    EXPECT_EQ (getFactoryPresets ()[0].tags, juce::StringArray ({"default", "init"}));
    EXPECT_EQ (tagsFromText ("  Loud  TAPE warm "), juce::StringArray ({"loud", "tape", "warm"}));

    const auto& all = getAllFactoryTags ();
    ASSERT_FALSE (all.isEmpty ());
    EXPECT_EQ (all[0], "808");
    for (int i = 1; i < all.size (); ++i)
        EXPECT_LT (all[i - 1].compare (all[i]), 0) << all[i - 1] << " / " << all[i];

    for (const auto& preset : getFactoryPresets ())
        for (const auto& tag : preset.tags)
        {
            EXPECT_EQ (tag, tag.toLowerCase ());
            EXPECT_TRUE (all.contains (tag)) << tag;
        }
    EXPECT_TRUE (all.contains ("default"));
}

TEST (FactoryPresets, FeaturedListNamesSixPresetsInTableOrder)
{
    const auto& featured = getFeaturedPresets ();
    const char* names[] = {"Streaming Clean", "Pop Loud",     "Club Master",
                           "Rock Wall",       "Acoustic Air", "Podcast Safe"};
    const char* labels[] = {"STREAMING CLEAN", "POP LOUD",     "CLUB MASTER",
                            "ROCK WALL",       "ACOUSTIC AIR", "PODCAST SAFE"};
    ASSERT_EQ (featured.size (), 6u);
    for (size_t i = 0; i < featured.size (); ++i)
    {
        EXPECT_EQ (featured[i].name, names[i]);
        EXPECT_EQ (featured[i].label, labels[i]);
        EXPECT_EQ (featured[i].description, presetNamed (names[i]).description);
    }
    int flagged = 0;
    for (const auto& entry : getFactoryTable ())
        flagged += entry.featured ? 1 : 0;
    EXPECT_EQ (flagged, 6);
}
