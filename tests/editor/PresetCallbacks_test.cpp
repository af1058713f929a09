/*
 * Tests the preset-browser callback record that skarvel::ui::presetCallbacks builds over a
 * processor: its fixed product data, the chip colours per style, and how its item, hidden, recent
 * and favourite lists and its rename and remove actions read and change the stored preset state.
 * Each fixture test gets a settings test folder and a processor whose platform timer is stopped,
 * then calls the callbacks and checks both what they return and what the preset functions and the
 * processor's platform report afterwards. Rows come from callbacks.items() on every call, so a
 * preset saved in the middle of a test shows up in the next lookup.
 */
#include "editor/PresetCallbacks.h"
#include "processor/FactoryPresets.h"
#include "processor/PresetFiles.h"
#include "processor/PresetLists.h"
#include "processor/TorvelProcessor.h"
#include "services/SettingsStore.h"
#include "services/SettingsTestFolder.h"

#include <gtest/gtest.h>

namespace presets = skarvel::presets;
using skarvel::Platform;
using Item = vesk::PresetBrowser::Item;

namespace
{
// Members are built in declaration order, so the settings folder exists before the processor and
// the callbacks made from it, and is destroyed after them.
class PresetCallbacksTest : public ::testing::Test
{
protected:
    torvel_test::SettingsTestFolder settings;
    TorvelProcessor processor;
    vesk::PresetBrowser::Callbacks callbacks = skarvel::ui::presetCallbacks (processor);

    // Stops the platform's timer before each test, so the tests step the preset state only through
    // the calls they make themselves.
    void SetUp() override { processor.platform.stopTimer(); }

    // Saves a user preset holding only gain = 3; the ASSERT fails the test but only returns from
    // this helper, so the calling test keeps running.
    void saveUser (const juce::String& name)
    {
        presets::Preset p;
        p.name = name;
        p.values.set ("gain", 3.0);
        juce::String finalName;
        ASSERT_EQ (presets::saveUserPreset (p, false, finalName), presets::saved);
    }

    // Searches a freshly built row list and matches on both the bank and the name, so a factory
    // row and a user row with the same name are told apart; nullopt when nothing matches.
    std::optional<Item> itemNamed (bool isUser, const juce::String& name)
    {
        for (const auto& item : callbacks.items())
            if (item.isUser == isUser && item.name == name)
                return item;
        return std::nullopt;
    }
};
} // namespace

TEST (PresetCallbacks, ChipColoursByStyle)
{
    // Each row gives a style, the expected fill ARGB and the expected text ARGB; the empty style
    // and the lowercase "bus" both get the CLEAN look, so the lookup is case-sensitive and unknown
    // styles fall back to it.
    const std::tuple<const char*, juce::uint32, juce::uint32> table[] = {
        {"TIGHT", 0xffb9e6e5, 0xff172036}, {"DENSE", 0xff3b4661, 0xffffffff},
        {"SAFE", 0xffc6cdd6, 0xff172036},  {"BUS", 0xff3fa7b5, 0xffffffff},
        {"CLEAN", 0xff00a3a1, 0xffffffff}, {"", 0xff00a3a1, 0xffffffff},
        {"bus", 0xff00a3a1, 0xffffffff},
    };
    for (const auto& [style, fill, text] : table)
    {
        const auto look = skarvel::ui::chipLookForStyle (style);
        EXPECT_EQ (look.fill.getARGB(), fill) << style;
        EXPECT_EQ (look.text.getARGB(), text) << style;
    }
}

TEST_F (PresetCallbacksTest, RecordHoldsTheProductsData)
{
    EXPECT_EQ (callbacks.categories, presets::getFactoryCategories());
    EXPECT_TRUE (callbacks.hasQuickStart);
    EXPECT_EQ (callbacks.styleLabel, "STYLE");
    // The per-product actions are all left empty in this record.
    EXPECT_FALSE (callbacks.load || callbacks.editMeta || callbacks.saveAs || callbacks.close ||
                  callbacks.getKeepOpen || callbacks.setKeepOpen);
    Item dense;
    dense.style = "DENSE";
    EXPECT_EQ (callbacks.chipLook (dense).fill.getARGB(), 0xff3b4661u);

    // Rows are built afresh on every call.
    EXPECT_EQ (callbacks.items().size(), presets::getFactoryPresets().size());
    saveUser ("Pad");
    const auto pad = itemNamed (true, "Pad");
    ASSERT_TRUE (pad.has_value());
    EXPECT_EQ (pad->category, "User");

    // Hiding a factory row takes it out of items() and stores its bare name in the hidden list.
    callbacks.setHidden (*itemNamed (false, "Pop Loud"), true);
    EXPECT_FALSE (itemNamed (false, "Pop Loud").has_value());
    EXPECT_EQ (presets::getHiddenPresets(), juce::StringArray ({"Pop Loud"}));

    // Recent keys carry U: for user and F: for factory presets and list the newest first: Pad,
    // added after Club Master, comes first.
    presets::addRecentPreset (false, "Club Master");
    presets::addRecentPreset (true, "Pad");
    EXPECT_EQ (callbacks.getRecent(), juce::StringArray ({"U:Pad", "F:Club Master"}));
}

TEST_F (PresetCallbacksTest, FavouritesDropEmptyAndRepeatedKeysAndMergeWithOtherProcesses)
{
    // The empty key and the repeated F:Pop Loud are dropped, and the first occurrence keeps its
    // place.
    callbacks.setFavourites ({"F:Pop Loud", "", "F:Pop Loud", "U:Mine"});
    // Reloading makes the next read come from the stored file, so the check sees what was written
    // rather than a cached list.
    torvel_test::SettingsTestFolder::reload();
    EXPECT_EQ (callbacks.getFavourites(), juce::StringArray ({"F:Pop Loud", "U:Mine"}));

    // This process has read the list; another one then adds a favourite of its own and removes one.
    auto seen = callbacks.getFavourites();
    juce::StringPairArray file;
    file.set (presets::favouritesKey, "F:Pop Loud\nU:Theirs");
    // The hand-written file removes U:Mine and adds U:Theirs behind this process's back; the merge
    // below keeps that removal even though seen still holds U:Mine, keeps this process's new
    // F:Club Master, and appends U:Theirs.
    torvel_test::writeSettingsByHand (settings.settings(), file);

    seen.add ("F:Club Master");
    callbacks.setFavourites (seen);
    torvel_test::SettingsTestFolder::reload();
    EXPECT_EQ (callbacks.getFavourites(), juce::StringArray ({"F:Pop Loud", "F:Club Master", "U:Theirs"}));
}

TEST_F (PresetCallbacksTest, CurrentNameRenameAndRemoveFollowTheUserPreset)
{
    // With nothing loaded yet the current name is the factory Default.
    EXPECT_EQ (callbacks.currentName(), "F:Default");
    saveUser ("Pad");
    ASSERT_TRUE (processor.platform.loadUserPreset ("Pad"));
    EXPECT_EQ (callbacks.currentName(), "U:Pad");

    // The name comes back as it was stored: without blanks around it and without the final dot.
    const auto renamed = callbacks.rename (*itemNamed (true, "Pad"), "  Soft Pad. ");
    EXPECT_EQ (renamed, "Soft Pad");
    EXPECT_EQ (callbacks.currentName(), "U:Soft Pad");
    // A name the save rules refuse gives an empty result, and the preset keeps its name.
    EXPECT_EQ (callbacks.rename (*itemNamed (true, "Soft Pad"), "con"), "");
    Item missing;
    missing.isUser = true;
    missing.name = "Missing";
    // A user item with no preset file behind it cannot be renamed either.
    EXPECT_EQ (callbacks.rename (missing, "Other"), "");

    EXPECT_FALSE (callbacks.remove (missing));
    EXPECT_TRUE (callbacks.remove (*itemNamed (true, "Soft Pad")));
    EXPECT_FALSE (itemNamed (true, "Soft Pad").has_value());
    // After the loaded preset is removed currentName is empty, while the platform still reports
    // the file bank and the old name.
    EXPECT_EQ (callbacks.currentName(), "");
    EXPECT_EQ (processor.platform.getPresetBank(), Platform::file);
    EXPECT_EQ (processor.platform.getPresetName(), "Soft Pad");
}
