/*
 * Checks the factory preset bank against a fixed published listing. It covers the bank's order and
 * category grouping, its names, tags and descriptions, the values each preset sets, lookup by
 * name, host program names and the featured list. Values are checked against a live
 * TorvelProcessor's parameter tree, so every ID a preset lists must exist there and hold a legal
 * value on its step. The bank is a "Default" entry at index 0 followed by 36 presets.
 * getFactoryTable holds those 36 alone, so table entry i always matches bank entry i + 1.
 */
#include "processor/FactoryPresets.h"
#include "processor/TorvelProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>
#include <vector>

using namespace skarvel::presets;

namespace
{
// The parameters that a preset never changes.
const juce::StringArray nonPresetParameters{"bypass", "delta",  "unity",   "keyListen", "preview",
                                            "codec",  "extKey", "quality", "renderOs",  "dither"};

// Looks up a preset by exact name and reports a missing name as a test failure. It still returns a
// usable reference so the caller's own comparisons fail instead of indexing out of range.
const FactoryPreset& presetNamed (const juce::String& name)
{
    const int index = indexOfFactoryPreset (name);
    EXPECT_GE (index, 0) << name;
    // A missing name gives -1, which jmax turns into 0, so the caller gets Default. Default lists
    // no values, so any row compared against it fails on size.
    return getFactoryPresets ()[static_cast<size_t> (juce::jmax (0, index))];
}
} // namespace

TEST (FactoryPresets, BankHoldsDefaultThenTheCategoriesInOrder)
{
    const auto& bank = getFactoryPresets ();
    // An ASSERT rather than an EXPECT, because the fixed indices below (up to 36) would read past
    // a shorter bank.
    ASSERT_EQ (bank.size (), 37u);
    EXPECT_EQ (bank[0].name, "Default");
    EXPECT_EQ (bank[0].category, "Init");
    EXPECT_TRUE (bank[0].values.empty ());
    EXPECT_EQ (bank[0].description, "Every control at its default.");
    EXPECT_EQ (bank[36].name, "Peak Catcher");

    const auto& categories = getFactoryCategories ();
    EXPECT_EQ (categories, juce::StringArray ({"Streaming", "Pop", "Electronic", "Hip-Hop", "Rock",
                                               "Acoustic", "Speech", "Bus / Stems"}));
    // "Init" belongs to Default alone and is not offered as a category to browse.
    EXPECT_FALSE (categories.contains ("Init"));

    // Category sizes in bank order; the bank never returns to a category it has left.
    const int sizes[] = {5, 5, 5, 4, 4, 4, 4, 5};
    // Starts at 1 to step over Default. The sizes add up to 5+5+5+4+4+4+4+5 = 36, so the walk ends
    // at index 37, exactly the bank size.
    size_t index = 1;
    for (int c = 0; c < categories.size (); ++c)
        for (int i = 0; i < sizes[c]; ++i, ++index)
            EXPECT_EQ (bank[index].category, categories[c]) << bank[index].name;

    std::set<juce::String> names;
    for (const auto& preset : bank)
    {
        // std::set::insert returns false in .second when the name is already present, which flags
        // a duplicate.
        EXPECT_TRUE (names.insert (preset.name).second) << "repeated name " << preset.name;
        EXPECT_TRUE (preset.description.isNotEmpty ()) << preset.name;
        EXPECT_FALSE (preset.tags.isEmpty ()) << preset.name;
    }

    // The table leaves out Default, so it is one shorter than the bank.
    ASSERT_EQ (getFactoryTable ().size (), 36u);
    // Table entry i and bank entry i + 1 must name the same preset.
    for (size_t i = 0; i < 36; ++i)
        EXPECT_EQ (getFactoryTable ()[i].preset.name, bank[i + 1].name);
}

TEST (FactoryPresets, ValuesAreInRangeOnTheStepAndOnlyPresetParameters)
{
    // A real processor supplies the parameter layout, with each ID's range, step and type.
    TorvelProcessor processor;
    for (const auto& preset : getFactoryPresets ())
    {
        std::set<juce::String> ids;
        for (const auto& v : preset.values)
        {
            const juce::String id (v.paramID);
            // One preset may list each parameter only once; a second insert of the same ID fails.
            EXPECT_TRUE (ids.insert (id).second) << preset.name << " lists " << id << " twice";
            EXPECT_FALSE (nonPresetParameters.contains (id)) << preset.name << " sets " << id;

            auto* parameter = processor.apvts.getParameter (id);
            // ASSERT stops here on an unknown ID, since every following line dereferences the
            // parameter.
            ASSERT_NE (parameter, nullptr) << preset.name << ": " << id;
            const auto& range = parameter->getNormalisableRange ();
            EXPECT_GE (v.value, range.start) << preset.name << ": " << id;
            EXPECT_LE (v.value, range.end) << preset.name << ": " << id;
            // On the parameter's step: snapping changes nothing.
            const float snapped = range.snapToLegalValue (v.value);
            // The 1e-4 tolerance absorbs float rounding in the snap; any value off its step by
            // more than that fails.
            EXPECT_NEAR (snapped, v.value, 1e-4f) << preset.name << ": " << id;
            // Choices and bools by index.
            if (range.interval >= 1.0f || dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr)
                EXPECT_EQ (v.value, std::round (v.value)) << preset.name << ": " << id;
        }
    }
}

// Checks how many values each preset lists, then spot-checks a few presets' exact values in order.
TEST (FactoryPresets, RowsHoldTheirTabledValues)
{
    // How many values each preset lists, in bank order.
    const size_t counts[] = {0, 4, 3, 4, 5, 4, 5, 4, 4, 5, 6, 6, 5, 5, 5, 5, 5, 6, 5,
                             6, 5, 5, 6, 5, 5, 4, 5, 5, 5, 5, 5, 5, 6, 5, 3, 5, 5};
    // The counts array must cover all 37 entries, Default's zero included, or the loop below would
    // miss or overrun presets.
    ASSERT_EQ (std::size (counts), getFactoryPresets ().size ());
    for (size_t i = 0; i < std::size (counts); ++i)
        EXPECT_EQ (getFactoryPresets ()[i].values.size (), counts[i]) << getFactoryPresets ()[i].name;

    // One expected preset: its name and the values it lists, in the order the preset stores them.
    struct Row
    {
        const char* name;
        std::vector<FactoryValue> values;
    };
    // Each row is compared index by index, so both the order and the content of its values are
    // fixed.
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
        // Sizes must match before the per-index loop reads preset.values[i].
        ASSERT_EQ (preset.values.size (), row.values.size ()) << row.name;
        for (size_t i = 0; i < row.values.size (); ++i)
        {
            // STREQ compares the ID texts rather than the pointers.
            EXPECT_STREQ (preset.values[i].paramID, row.values[i].paramID) << row.name;
            // Exact float equality: each value must be stored just as tabled, for example -7.5f or
            // -0.3f.
            EXPECT_EQ (preset.values[i].value, row.values[i].value)
                << row.name << ": " << row.values[i].paramID;
        }
    }
    EXPECT_EQ (
        presetNamed ("Codec Safe").description,
        "Extra headroom under the ceiling so lossy encoding does not clip. Check it with PREVIEW CODEC.");
}

// Lookup is exact. Case, a trailing space, an empty name or a category name all miss and give -1.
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

// Program names read "Category - Name", except Default, which is its bare name. Out-of-range
// indices such as -1 and 37 give an empty string.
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

// Checks preset tags, text splitting and the combined tag list, which must be sorted with no
// repeats and must contain every tag of every preset.
TEST (FactoryPresets, TagsAreLowerCaseWordsAndTheTagListIsSortedAndDistinct)
{
    EXPECT_EQ (presetNamed ("R&B Smooth").tags, juce::StringArray ({"hiphop", "rnb", "smooth", "tube"}));
    EXPECT_EQ (presetNamed ("Hip-Hop Weight").tags, juce::StringArray ({"hiphop", "808", "punch"}));
    EXPECT_EQ (getFactoryPresets ()[0].tags, juce::StringArray ({"default", "init"}));
    // Splitting drops the runs of spaces and lower-cases each word: "  Loud  TAPE warm " gives
    // loud, tape, warm.
    EXPECT_EQ (tagsFromText ("  Loud  TAPE warm "), juce::StringArray ({"loud", "tape", "warm"}));

    const auto& all = getAllFactoryTags ();
    ASSERT_FALSE (all.isEmpty ());
    // "808" comes first because its digits sort before any letter.
    EXPECT_EQ (all[0], "808");
    // A strictly negative compare between neighbours proves both the ordering and that no tag
    // appears twice.
    for (int i = 1; i < all.size (); ++i)
        EXPECT_LT (all[i - 1].compare (all[i]), 0) << all[i - 1] << " / " << all[i];

    for (const auto& preset : getFactoryPresets ())
        for (const auto& tag : preset.tags)
        {
            EXPECT_EQ (tag, tag.toLowerCase ());
            EXPECT_TRUE (all.contains (tag)) << tag;
        }
    // Default's own tags are part of the combined list too.
    EXPECT_TRUE (all.contains ("default"));
}

TEST (FactoryPresets, FeaturedListNamesSixPresetsInTableOrder)
{
    // The featured list must follow table order. Each entry's label is its name in capitals, and
    // its description is the preset's own.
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
    // Exactly six table entries carry the featured flag, matching the six names above.
    int flagged = 0;
    for (const auto& entry : getFactoryTable ())
        flagged += entry.featured ? 1 : 0;
    EXPECT_EQ (flagged, 6);
}

// The whole bank as published: every listed value of every preset, the featured flag and the tag
// text, and no other parameter listed.
TEST (FactoryPresets, EveryPresetHoldsExactlyItsPublishedValues)
{
    // One published preset: its bank index, whether its table entry is featured, its values in
    // stored order, and its tags as one space-separated text.
    struct Row
    {
        int index;
        const char* name;
        bool featured;
        std::vector<std::pair<const char*, float>> values;
        const char* tagText;
    };
    const std::vector<Row> rows{
        {1, "Streaming Clean", true, {{"target", -14.0f}, {"drive", 3.0f}, {"density", 4.0f}, {"release", 5.0f}}, "streaming clean transparent"},
        {2, "Streaming Plus", false, {{"target", -11.0f}, {"density", 5.0f}, {"punch", 2.0f}}, "streaming loud punch"},
        {3, "Codec Safe", false, {{"target", -12.0f}, {"ceiling", -1.5f}, {"drive", 4.0f}, {"style", 3.0f}}, "streaming codec safe headroom"},
        {4, "Album Gentle", false, {{"target", -13.0f}, {"drive", 2.0f}, {"density", 3.0f}, {"release", 6.0f}, {"lift", 1.0f}}, "album gentle dynamic"},
        {5, "Video Platform", false, {{"target", -14.0f}, {"ceiling", -2.0f}, {"density", 5.0f}, {"style", 3.0f}}, "video streaming safe"},
        {6, "Pop Loud", true, {{"target", -9.0f}, {"drive", 5.0f}, {"density", 6.0f}, {"punch", 2.0f}, {"style", 1.0f}}, "pop loud tight vocal"},
        {7, "Pop Open", false, {{"target", -11.0f}, {"drive", 4.0f}, {"density", 4.0f}, {"release", 5.0f}}, "pop open dynamic"},
        {8, "Vocal Forward", false, {{"target", -10.0f}, {"density", 5.0f}, {"stmode", 1.0f}, {"link", 50.0f}}, "pop vocal ms centre"},
        {9, "Ballad Lift", false, {{"target", -12.0f}, {"drive", 2.0f}, {"density", 3.0f}, {"lift", 3.0f}, {"release", 6.0f}}, "pop ballad lift"},
        {10, "Bright Radio", false, {{"target", -8.0f}, {"drive", 6.0f}, {"density", 7.0f}, {"style", 1.0f}, {"colour", 2.0f}, {"colourType", 1.0f}}, "pop radio loud tape"},
        {11, "Club Master", true, {{"target", -7.0f}, {"drive", 7.0f}, {"knee", 0.0f}, {"density", 7.0f}, {"punch", 3.0f}, {"style", 2.0f}}, "electronic club loud kick"},
        {12, "House Groove", false, {{"target", -8.0f}, {"drive", 6.0f}, {"density", 6.0f}, {"release", 3.0f}, {"punch", 2.0f}}, "electronic house groove"},
        {13, "Techno Weight", false, {{"target", -7.5f}, {"drive", 8.0f}, {"knee", 0.0f}, {"density", 7.0f}, {"style", 2.0f}}, "electronic techno dense"},
        {14, "Ambient Wide", false, {{"target", -14.0f}, {"drive", 1.0f}, {"density", 3.0f}, {"release", 8.0f}, {"widthGuard", 1.0f}}, "electronic ambient wide slow"},
        {15, "Bass Music", false, {{"target", -7.0f}, {"drive", 7.0f}, {"density", 8.0f}, {"bassLock", 1.0f}, {"release", 2.0f}}, "electronic bass sub loud"},
        {16, "Hip-Hop Weight", false, {{"target", -8.0f}, {"drive", 6.0f}, {"density", 6.0f}, {"punch", 3.0f}, {"style", 2.0f}}, "hiphop 808 punch"},
        {17, "Boom Bap", false, {{"target", -9.0f}, {"drive", 5.0f}, {"density", 5.0f}, {"colour", 3.0f}, {"colourType", 1.0f}, {"punch", 2.0f}}, "hiphop boombap tape"},
        {18, "Trap Loud", false, {{"target", -7.0f}, {"drive", 7.0f}, {"knee", 0.0f}, {"density", 7.0f}, {"release", 2.0f}}, "hiphop trap loud"},
        {19, "R&B Smooth", false, {{"target", -10.0f}, {"drive", 3.0f}, {"density", 4.0f}, {"release", 6.0f}, {"colour", 2.0f}, {"colourType", 2.0f}}, "hiphop rnb smooth tube"},
        {20, "Rock Wall", true, {{"target", -9.0f}, {"drive", 6.0f}, {"density", 6.0f}, {"punch", 3.0f}, {"style", 1.0f}}, "rock wall guitars punch"},
        {21, "Indie Live", false, {{"target", -11.0f}, {"drive", 4.0f}, {"density", 4.0f}, {"release", 5.0f}, {"punch", 2.0f}}, "rock indie live"},
        {22, "Metal Tight", false, {{"target", -8.0f}, {"drive", 6.0f}, {"knee", 0.0f}, {"density", 7.0f}, {"release", 2.0f}, {"style", 1.0f}}, "rock metal tight fast"},
        {23, "Classic Warm", false, {{"target", -11.0f}, {"drive", 4.0f}, {"density", 4.0f}, {"colour", 3.0f}, {"colourType", 1.0f}}, "rock classic tape warm"},
        {24, "Acoustic Air", true, {{"target", -13.0f}, {"drive", 2.0f}, {"density", 3.0f}, {"release", 6.0f}, {"style", 0.0f}}, "acoustic air natural"},
        {25, "Jazz Room", false, {{"target", -15.0f}, {"drive", 1.0f}, {"density", 2.0f}, {"release", 7.0f}}, "acoustic jazz dynamic"},
        {26, "Piano Solo", false, {{"target", -15.0f}, {"drive", 0.0f}, {"density", 3.0f}, {"release", 8.0f}, {"lift", 2.0f}}, "acoustic piano slow"},
        {27, "Orchestral", false, {{"target", -16.0f}, {"drive", 0.0f}, {"density", 2.0f}, {"release", 9.0f}, {"style", 3.0f}}, "acoustic orchestral classical safe"},
        {28, "Podcast Safe", true, {{"target", -16.0f}, {"drive", 3.0f}, {"density", 6.0f}, {"lift", 4.0f}, {"style", 3.0f}}, "speech podcast voice"},
        {29, "Broadcast", false, {{"target", -16.0f}, {"ceiling", -2.0f}, {"density", 6.0f}, {"lift", 3.0f}, {"style", 3.0f}}, "speech broadcast"},
        {30, "Audiobook", false, {{"target", -18.0f}, {"ceiling", -3.0f}, {"drive", 2.0f}, {"density", 5.0f}, {"lift", 3.0f}}, "speech audiobook"},
        {31, "Voice Over", false, {{"target", -14.0f}, {"drive", 4.0f}, {"density", 6.0f}, {"punch", 1.0f}, {"style", 1.0f}}, "speech voiceover"},
        {32, "Drum Bus", false, {{"target", -12.0f}, {"drive", 6.0f}, {"density", 5.0f}, {"punch", 4.0f}, {"style", 4.0f}, {"ceiling", -0.5f}}, "bus drums glue"},
        {33, "Mix Bus Glue", false, {{"target", -14.0f}, {"drive", 3.0f}, {"density", 4.0f}, {"style", 4.0f}, {"mix", 70.0f}}, "bus mix glue parallel"},
        {34, "Stem Glue", false, {{"target", -12.0f}, {"density", 5.0f}, {"style", 4.0f}}, "bus stems key sidechain"},
        {35, "Parallel Smash", false, {{"target", -9.0f}, {"drive", 8.0f}, {"density", 9.0f}, {"mix", 40.0f}, {"style", 2.0f}}, "bus parallel smash"},
        {36, "Peak Catcher", false, {{"target", -18.0f}, {"drive", 0.0f}, {"density", 0.0f}, {"ceiling", -0.3f}, {"style", 3.0f}}, "bus safety peak"},
    };

    const auto& bank = getFactoryPresets ();
    // The rows cover indices 1 to 36; the extra bank entry is Default.
    ASSERT_EQ (bank.size (), rows.size () + 1);
    const auto& table = getFactoryTable ();
    TorvelProcessor processor;
    for (const auto& row : rows)
    {
        const auto& preset = bank[static_cast<size_t> (row.index)];
        EXPECT_EQ (preset.name, row.name);
        // The table is offset by one from the bank, so bank index n reads table entry n - 1.
        EXPECT_EQ (table[static_cast<size_t> (row.index - 1)].featured, row.featured) << row.name;
        // Splitting the tag text on single spaces, with no quote characters, yields the tags in
        // order.
        EXPECT_EQ (preset.tags, juce::StringArray::fromTokens (row.tagText, " ", "")) << row.name;

        ASSERT_EQ (preset.values.size (), row.values.size ()) << row.name;
        for (size_t i = 0; i < row.values.size (); ++i)
        {
            EXPECT_STREQ (preset.values[i].paramID, row.values[i].first) << row.name;
            EXPECT_EQ (preset.values[i].value, row.values[i].second) << row.name << " " << row.values[i].first;
        }

        // Every preset parameter a row does not list stands at its default.
        for (auto* raw : processor.getParameters ())
        {
            // Every processor parameter must be a RangedAudioParameter, because the check needs
            // its paramID.
            auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (raw);
            ASSERT_NE (parameter, nullptr);
            // Parameters that no preset may set are skipped.
            if (nonPresetParameters.contains (parameter->paramID))
                continue;
            const auto listed = std::find_if (row.values.begin (), row.values.end (), [&] (const auto& v)
                                              { return parameter->paramID == v.first; });
            // A parameter the published row leaves out must not appear anywhere among the preset's
            // stored values.
            if (listed == row.values.end ())
                EXPECT_TRUE (std::none_of (preset.values.begin (), preset.values.end (), [&] (const auto& v)
                                           { return parameter->paramID == v.paramID; }))
                    << row.name << " lists " << parameter->paramID;
        }
    }
}
