/*
 * Tests the stored preset lists: recent, favourite and hidden entries, with keys that carry a bank
 * prefix. Each test builds its own SettingsTestFolder and calls SettingsTestFolder::reload between
 * writing and reading wherever a value must persist. The checks cover the stored text, how line
 * endings, blanks, repeats and embedded line breaks read back, how renames and deletions are
 * followed, and how this process's list changes merge with what another process wrote in between.
 */
#include "processor/FactoryPresets.h"
#include "processor/PresetLists.h"
#include "services/SettingsHelperProcess.h"
#include "services/SettingsStore.h"
#include "services/SettingsTestFolder.h"

#include <gtest/gtest.h>

using namespace skarvel::presets;
using torvel_test::SettingsTestFolder;

namespace
{
// Returns the stored text of one key read straight from the settings file, without the list
// getters, so a test can check the exact written form.
juce::String rawValue (const SettingsTestFolder& folder, const char* key)
{
    return torvel_test::readSettingsFile (folder.settings ())[key];
}
} // namespace

TEST (PresetLists, KeysNameTheBankOfThePreset)
{
    // True selects the user bank with prefix U, false the factory bank with prefix F; the name
    // follows the colon unchanged.
    EXPECT_EQ (presetListKey (true, "My Master"), "U:My Master");
    EXPECT_EQ (presetListKey (false, "Pop Loud"), "F:Pop Loud");
}

TEST (PresetLists, RecentListKeepsTheTenNewestFirst)
{
    SettingsTestFolder folder;
    const auto& bank = getFactoryPresets ();
    // Adds factory presets 1 to 11, eleven in all, so the first one added (index 1) has to fall
    // off a list capped at ten.
    for (size_t i = 1; i <= 11; ++i)
        addRecentPreset (false, bank[i].name);

    SettingsTestFolder::reload ();
    auto recent = getRecentPresets ();
    ASSERT_EQ (recent.size (), 10);
    // Newest first: entry 0 is bank[11] and entry 9 is bank[2].
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ (recent[i], "F:" + bank[static_cast<size_t> (11 - i)].name);

    // Loading one already listed moves it to the front without a second copy.
    addRecentPreset (false, bank[5].name);
    recent = getRecentPresets ();
    EXPECT_EQ (recent.size (), 10);
    EXPECT_EQ (recent[0], "F:" + bank[5].name);
    // Searching from index 1 onward finds no second copy of the entry that moved to the front.
    EXPECT_EQ (recent.indexOf ("F:" + bank[5].name, false, 1), -1);

    // A user entry goes to the front in the same way, and the list stays at ten.
    addRecentPreset (true, "Mine");
    EXPECT_EQ (getRecentPresets ()[0], "U:Mine");
    EXPECT_EQ (getRecentPresets ().size (), 10);
}

TEST (PresetLists, HidingFollowsItsRulesAndSurvivesAReload)
{
    SettingsTestFolder folder;
    // None of these three calls changes the list: Default is not hidden, an unknown name is
    // ignored, and a name that differs only in case does not match.
    setFactoryPresetHidden ("Default", true);
    setFactoryPresetHidden ("No Such Preset", true);
    setFactoryPresetHidden ("pop loud", true); // names compare case included
    EXPECT_TRUE (getHiddenPresets ().isEmpty ());
    // No settings file exists yet, so none of the three calls wrote anything.
    EXPECT_FALSE (folder.settings ().exists ()); // nothing changed, nothing written

    setFactoryPresetHidden ("Pop Loud", true);
    // Hiding the same preset twice keeps a single entry, and entries keep the order in which they
    // were hidden.
    setFactoryPresetHidden ("Pop Loud", true);
    setFactoryPresetHidden ("Jazz Room", true);
    SettingsTestFolder::reload ();
    EXPECT_EQ (getHiddenPresets (), juce::StringArray ({"Pop Loud", "Jazz Room"}));

    // Unhiding removes every copy, also of a list written by hand.
    ASSERT_TRUE (vesk::settings::setValue (hiddenPresetsKey, "Pop Loud\nJazz Room\nPop Loud"));
    // The stored list written just above holds Pop Loud twice, so the expected result after
    // unhiding shows that both copies go.
    setFactoryPresetHidden ("Pop Loud", false);
    SettingsTestFolder::reload ();
    EXPECT_EQ (getHiddenPresets (), juce::StringArray ({"Jazz Room"}));

    EXPECT_FALSE (getShowHiddenPresets ());
    setShowHiddenPresets (true);
    SettingsTestFolder::reload ();
    EXPECT_TRUE (getShowHiddenPresets ());
    setShowHiddenPresets (false);
    // False is stored as the text 0, read here without the getter.
    EXPECT_EQ (rawValue (folder, showHiddenPresetsKey), "0");
}

TEST (PresetLists, FavouritesDropBlankEntriesAndRepeats)
{
    SettingsTestFolder folder;
    // The stored value has an empty line, a line of spaces, a repeated entry and a trailing
    // newline.
    ASSERT_TRUE (vesk::settings::setValue (favouritesKey, "F:Pop Loud\n\n   \nU:Mine\nF:Pop Loud\n"));
    const auto read = getFavouritePresets ();
    // Reading drops the blank lines but keeps the repeat; only a write removes it, as the next
    // step shows.
    EXPECT_EQ (read, juce::StringArray ({"F:Pop Loud", "U:Mine", "F:Pop Loud"}));

    setFavouritePresets (read);
    SettingsTestFolder::reload ();
    EXPECT_EQ (getFavouritePresets (), juce::StringArray ({"F:Pop Loud", "U:Mine"}));
    // The written form joins entries with one newline and has no trailing newline.
    EXPECT_EQ (rawValue (folder, favouritesKey), "F:Pop Loud\nU:Mine");

    // Writing drops the empty entry and the later copy of U:Mine and keeps the order in which
    // entries first appear.
    setFavouritePresets ({"U:Mine", "", "F:Jazz Room", "U:Mine"});
    SettingsTestFolder::reload ();
    EXPECT_EQ (getFavouritePresets (), juce::StringArray ({"U:Mine", "F:Jazz Room"}));
}

TEST (PresetLists, LineEndsOfEveryKindReadTheSame)
{
    SettingsTestFolder folder;
    // The same two entries in five forms: LF, CRLF, a lone CR, CRLF with leading, doubled and
    // trailing breaks, and a line holding only a space and a tab.
    const char* values[] = {
        "F:Pop Loud\nU:Mine",      "F:Pop Loud\r\nU:Mine",
        "F:Pop Loud\rU:Mine",      "\r\nF:Pop Loud\r\n\r\nU:Mine\r\n",
        "F:Pop Loud\n \t\nU:Mine",
    };
    for (const char* value : values)
    {
        ASSERT_TRUE (vesk::settings::setValue (recentPresetsKey, value));
        SettingsTestFolder::reload ();
        EXPECT_EQ (getRecentPresets (), juce::StringArray ({"F:Pop Loud", "U:Mine"}))
            << juce::String (value).quoted ();
    }
}

TEST (PresetLists, NamesWithLineBreaksOrBackslashesStayOneEntry)
{
    SettingsTestFolder folder;
    // Names with LF, CRLF, a backslash inside or at the end, and a literal backslash followed by n
    // must each come back as one unchanged entry, which a plain newline join could not give.
    const juce::String names[] = {"Two\nLines", "Carriage\r\nReturn", "Back\\slash", "Ends with \\",
                                  "\\n literally"};
    for (const auto& name : names)
        addRecentPreset (true, name);
    setFavouritePresets ({"U:Two\nLines", "U:Back\\slash"});

    SettingsTestFolder::reload ();
    const auto recent = getRecentPresets ();
    ASSERT_EQ (recent.size (), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (recent[i], "U:" + names[4 - i]);
    EXPECT_EQ (getFavouritePresets (), juce::StringArray ({"U:Two\nLines", "U:Back\\slash"}));

    // Replacement matches the whole entry, embedded line break included.
    replaceInPresetList (favouritesKey, "U:Two\nLines", "U:Three\nLines");
    EXPECT_EQ (getFavouritePresets (), juce::StringArray ({"U:Three\nLines", "U:Back\\slash"}));

    // A plain name is written as it stands.
    addRecentPreset (false, "Pop Loud");
    // The check uses startsWith because older entries follow the first newline.
    EXPECT_TRUE (rawValue (folder, recentPresetsKey).startsWith ("F:Pop Loud\n"));
}

TEST (PresetLists, ReplacingFollowsRenamesAndDeletions)
{
    SettingsTestFolder folder;
    setFavouritePresets ({"U:a", "F:Pop Loud", "U:b"});

    // Rename a to c: replaced in place.
    replaceInPresetList (favouritesKey, "U:a", "U:c");
    EXPECT_EQ (getFavouritePresets (), juce::StringArray ({"U:c", "F:Pop Loud", "U:b"}));

    // Rename c to b while b is already listed: the entry of c goes.
    replaceInPresetList (favouritesKey, "U:c", "U:b");
    // U:c is removed rather than turned into a second U:b.
    EXPECT_EQ (getFavouritePresets (), juce::StringArray ({"F:Pop Loud", "U:b"}));

    // Delete b.
    replaceInPresetList (favouritesKey, "U:b", "");
    EXPECT_EQ (getFavouritePresets (), juce::StringArray ({"F:Pop Loud"}));

    // An entry that is not there: nothing is stored.
    const auto before = folder.settings ().loadFileAsString ();
    // The recent list has no U:none, so the settings file stays the same byte for byte.
    replaceInPresetList (recentPresetsKey, "U:none", "U:other");
    EXPECT_EQ (folder.settings ().loadFileAsString (), before);

    SettingsTestFolder::reload ();
    EXPECT_EQ (getFavouritePresets (), juce::StringArray ({"F:Pop Loud"}));
}

TEST (PresetLists, ChangesOfAnotherProcessSurviveThisProcesssListChanges)
{
    SettingsTestFolder folder;
    setFavouritePresets ({"U:a", "U:b"});
    addRecentPreset (true, "a");
    // seen is the favourites list as this process read it, before the other process writes.
    const auto seen = getFavouritePresets ();

    // Another process adds X, removes b, hides a preset and loads one.
    juce::StringPairArray elsewhere (false);
    elsewhere.set (favouritesKey, "U:a\nU:X");
    elsewhere.set (hiddenPresetsKey, "Pop Loud");
    elsewhere.set (recentPresetsKey, "F:Jazz Room\nU:a");
    // Rewrites all three keys in the file, the way another process would, without this process
    // knowing.
    torvel_test::writeSettingsByHand (folder.settings (), elsewhere);

    // This process stars Y in the list it had read, hides another preset and loads one.
    auto mine = seen;
    mine.add ("U:Y");
    setFavouritePresets (mine);
    setFactoryPresetHidden ("Rock Wall", true);
    addRecentPreset (false, "Orchestral");

    SettingsTestFolder::reload ();
    // The merge keeps this process's addition Y, the other process's addition X and its removal of
    // b, while a, present on both sides, stays once; the other side's addition comes after this
    // process's list.
    EXPECT_EQ (getFavouritePresets (), juce::StringArray ({"U:a", "U:Y", "U:X"}));
    // Hidden entries from both sides are joined.
    EXPECT_EQ (getHiddenPresets (), juce::StringArray ({"Pop Loud", "Rock Wall"}));
    // The new recent entry goes in front of the list the other process wrote, and the earlier U:a
    // is not duplicated.
    EXPECT_EQ (getRecentPresets (), juce::StringArray ({"F:Orchestral", "F:Jazz Room", "U:a"}));

    // Removing a favourite that the other process has already removed stays a removal.
    elsewhere.set (favouritesKey, "U:a\nU:Y");
    torvel_test::writeSettingsByHand (folder.settings (), elsewhere);
    // withoutX comes from whatever getFavouritePresets returns at this point; in either case the
    // stored result must not contain X.
    auto withoutX = getFavouritePresets ();
    withoutX.removeString ("U:X");
    setFavouritePresets (withoutX);
    EXPECT_EQ (getFavouritePresets (), juce::StringArray ({"U:a", "U:Y"}));
}

TEST (PresetLists, TwoProcessesChangingListsAtOnceLoseNoEntry)
{
    SettingsTestFolder folder;
    setFavouritePresets ({"U:parent-old", "U:child-old"});

    // The helper process and this one each replace their own old entry with count new ones while
    // the other does the same; every one of the 120 entries must remain, so no write may discard
    // the other's.
    constexpr int count = 60;
    // The helper runs in lists mode with the same count and meets this process at the barrier file
    // before either side starts.
    torvel_test::HelperProcess helper ("lists", count, folder.scratch ().getChildFile ("barrier"));
    ASSERT_TRUE (helper.startTogether ());
    // This process does the parent half of the work while the helper does the child half.
    torvel_test::changeOwnListEntries ("parent", count);

    juce::String output;
    ASSERT_TRUE (helper.finish (output)) << output;

    SettingsTestFolder::reload ();
    const auto favourites = getFavouritePresets ();
    EXPECT_EQ (favourites.size (), 2 * count);
    for (int i = 0; i < count; ++i)
    {
        EXPECT_TRUE (favourites.contains ("U:parent-" + juce::String (i))) << i;
        EXPECT_TRUE (favourites.contains ("U:child-" + juce::String (i))) << i;
    }
    EXPECT_FALSE (favourites.contains ("U:parent-old"));
    EXPECT_FALSE (favourites.contains ("U:child-old"));

    const auto hidden = getHiddenPresets ();
    // 36 means the two processes together hid exactly the factory presets from index 1 on, which
    // the loop then checks one at a time.
    EXPECT_EQ (hidden.size (), 36);
    for (size_t i = 1; i < getFactoryPresets ().size (); ++i)
        EXPECT_TRUE (hidden.contains (getFactoryPresets ()[i].name)) << getFactoryPresets ()[i].name;

    // However many loads the two processes made, the recent list stays at ten entries.
    EXPECT_EQ (getRecentPresets ().size (), 10);
}
