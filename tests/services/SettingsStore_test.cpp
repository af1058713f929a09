#include "services/SettingsHelperProcess.h"
#include "services/SettingsStore.h"
#include "services/SettingsTestFolder.h"

#include <gtest/gtest.h>

#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using torvel_test::SettingsTestFolder;

TEST (SettingsStore, OptionsDescribeOnePerUserXmlFileSavedAtOnce)
{
    const auto o = vesk::settings::options();
    EXPECT_EQ (o.applicationName, "settings");
    EXPECT_EQ (o.filenameSuffix, ".xml");
    EXPECT_EQ (o.folderName, "Vesk DSP/TORVEL");
    EXPECT_EQ (o.osxLibrarySubFolder, "Application Support");
    EXPECT_FALSE (o.commonToAllUsers);
    EXPECT_FALSE (o.ignoreCaseOfKeyNames);
    EXPECT_FALSE (o.doNotSave);
    EXPECT_EQ (o.millisecondsBeforeSaving, 0);
    EXPECT_EQ (o.storageFormat, juce::PropertiesFile::storeAsXML);
    EXPECT_EQ (o.processLock, nullptr);
}

TEST (SettingsStore, FolderLiesInTheUserConfigurationFolder)
{
    SettingsTestFolder folder;
    struct Case
    {
        std::optional<juce::String> xdg; // nullopt: the variable is unset
        juce::File expectedBase;
    };
    const Case cases[] = {
        {folder.config().getFullPathName(), folder.config()},
        {std::nullopt, folder.home().getChildFile (".config")},
        {juce::String(), folder.home().getChildFile (".config")},
        {juce::String ("relative/config"), folder.home().getChildFile (".config")},
    };
    for (const auto& c : cases)
    {
        const auto xdgText = c.xdg.value_or ("(unset)");
        if (c.xdg)
            setenv ("XDG_CONFIG_HOME", c.xdg->toRawUTF8(), 1);
        else
            unsetenv ("XDG_CONFIG_HOME");

        const auto expectedFolder = c.expectedBase.getChildFile ("Vesk DSP").getChildFile ("TORVEL");
        EXPECT_EQ (vesk::settings::settingsFolder(), expectedFolder) << xdgText;
        EXPECT_EQ (vesk::settings::settingsFile(), expectedFolder.getChildFile ("settings.xml")) << xdgText;
    }
}

TEST (SettingsStore, ValuesSurviveANewStoreAndKeysAreCaseSensitive)
{
    SettingsTestFolder folder;
    const juce::String list = "F:Pop Loud\nU:My <Mix> & \"Master\"\nU:tab\there";
    const juce::String xmlLike = "<a b=\"c\"/>";

    auto* store = vesk::settings::file();
    ASSERT_NE (store, nullptr);
    EXPECT_EQ (store, vesk::settings::file()); // one shared object
    EXPECT_FALSE (folder.settings().exists()); // nothing is written before a key changes

    store->setValue ("tooltips", false);
    store->setValue ("Tooltips", true);
    store->setValue ("lastUpdateCheck", juce::String (juce::int64 (1797206400123)));
    store->setValue ("favourites", list);
    store->setValue ("note", xmlLike);
    ASSERT_TRUE (folder.settings().existsAsFile()); // saved at once

    SettingsTestFolder::reload();
    store = vesk::settings::file();
    EXPECT_FALSE (store->getBoolValue ("tooltips", true));
    EXPECT_TRUE (store->getBoolValue ("Tooltips", false));
    EXPECT_EQ (store->getValue ("lastUpdateCheck", "0").getLargeIntValue(), juce::int64 (1797206400123));
    EXPECT_EQ (store->getValue ("favourites"), list);
    EXPECT_EQ (store->getValue ("note"), xmlLike);
    EXPECT_TRUE (store->getBoolValue ("checkForUpdates", true)); // unset keys give the reader's default

    // The framework's own reader sees the same values.
    juce::PropertiesFile plain (folder.settings(), vesk::settings::options());
    EXPECT_EQ (plain.getValue ("favourites"), list);
    EXPECT_FALSE (plain.getBoolValue ("tooltips", true));

    // Only the settings file and its lock file are left in the folder: no temporary file remains.
    for (const auto& f : folder.settings().getParentDirectory().findChildFiles (juce::File::findFiles, false))
        EXPECT_TRUE (f.getFileName() == "settings.xml" || f.getFileName() == "settings.lock")
            << f.getFileName();
}

TEST (SettingsStore, UnreadableFileReadsAsDefaultsAndStaysUntilAKeyChanges)
{
    const char* contents[] = {
        "",
        "garbage \x01\x02 not xml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"tooltips\" val=\"0\"/>\n  "
        "<VAL",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<OTHER><VALUE name=\"tooltips\" val=\"0\"/></OTHER>",
    };
    for (const char* content : contents)
    {
        SettingsTestFolder folder;
        ASSERT_TRUE (folder.settings().getParentDirectory().createDirectory());
        ASSERT_TRUE (folder.settings().replaceWithText (content, false, false, nullptr));

        auto* store = vesk::settings::file();
        EXPECT_TRUE (store->getBoolValue ("tooltips", true)) << content;
        EXPECT_EQ (store->getValue ("favourites", "none"), "none");

        // Reading, saving without changes and a change that changes nothing leave the file alone.
        EXPECT_TRUE (vesk::settings::save());
        EXPECT_TRUE (vesk::settings::modify ([] (juce::PropertiesFile& values)
                                             { juce::ignoreUnused (values.getValue ("tooltips")); }));
        EXPECT_EQ (folder.settings().loadFileAsString(), juce::String (content));

        ASSERT_TRUE (vesk::settings::setValue ("presetKeepOpen", true));
        const auto written = torvel_test::readSettingsFile (folder.settings());
        EXPECT_EQ (written.size(), 1);
        EXPECT_EQ (written["presetKeepOpen"], "1");
    }
}

TEST (SettingsStore, AFailedSaveKeepsTheValueAndTheNextSaveWritesIt)
{
    // What stands in the way: a plain file where the configuration folder should be (the settings
    // folder cannot be made), or a folder where the settings file should be (it cannot be read, so
    // it must not be replaced).
    for (const bool folderInPlaceOfFile : {false, true})
    {
        SettingsTestFolder folder;
        const auto blocker = folderInPlaceOfFile ? folder.settings() : folder.config();
        ASSERT_TRUE (blocker.deleteRecursively());
        ASSERT_TRUE (folderInPlaceOfFile ? blocker.createDirectory().wasOk() : blocker.create().wasOk());
        SettingsTestFolder::reload();

        EXPECT_FALSE (vesk::settings::setValue ("tooltips", false)) << folderInPlaceOfFile;
        EXPECT_FALSE (vesk::settings::file()->getBoolValue ("tooltips", true)); // kept in memory
        EXPECT_FALSE (vesk::settings::save());
        EXPECT_FALSE (vesk::settings::modify ([] (juce::PropertiesFile& values)
                                              { values.setValue ("presetKeepOpen", true); }));

        ASSERT_TRUE (blocker.deleteRecursively());
        EXPECT_TRUE (vesk::settings::save());
        const auto written = torvel_test::readSettingsFile (folder.settings());
        EXPECT_EQ (written["tooltips"], "0") << folderInPlaceOfFile;
        EXPECT_EQ (written["presetKeepOpen"], "1") << folderInPlaceOfFile;
    }
}

// A write that does not get the settings lock in time (another program's write holds it) fails and
// keeps its value, and the next save writes it: also when the value is the one this process last
// saw and another process has changed the key on disk since.
TEST (SettingsStore, AWriteWithoutTheLockIsWrittenByTheNextSave)
{
    struct Case
    {
        const char* what;
        int value;
        const char* setElsewhere; // the key's value another process writes first; nullptr: none
    };
    const Case cases[] = {
        {"a new value", 2, nullptr},
        {"the value this process saw, changed elsewhere since", 1, "5"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SettingsTestFolder folder;
        ASSERT_TRUE (vesk::settings::setValue ("counter", 1));
        if (c.setElsewhere != nullptr)
        {
            juce::StringPairArray elsewhere (false);
            elsewhere.set ("counter", c.setElsewhere);
            torvel_test::writeSettingsByHand (folder.settings(), elsewhere);
        }
        {
            torvel_test::SettingsLockHeld held (folder.settings());
            ASSERT_TRUE (held.isHeld());
            EXPECT_FALSE (vesk::settings::setValue ("counter", c.value));
            EXPECT_EQ (vesk::settings::file()->getIntValue ("counter"), c.value); // kept in memory
        }
        EXPECT_TRUE (vesk::settings::save());
        EXPECT_EQ (torvel_test::readSettingsFile (folder.settings())["counter"], juce::String (c.value));
    }
}

// A set that does not get the settings lock is taken to the file by a later write only while the
// file still holds the write of the key it held when the set failed: a value another process writes
// after the failed set is newer and stays, in the file and in this process, also when it is the value
// the file held before (7, then 1 again); one written before it is not, nor is a write of another key.
TEST (SettingsStore, ASetWithoutTheLockNeverOverwritesANewerValue)
{
    // A write of another process: through its own store, or as an earlier version of this store or a
    // person writes the file (without its count of writes).
    struct Write
    {
        const char* key;
        int value;
        bool earlierVersion = false;
    };
    struct Case
    {
        const char* what;
        bool fileOfAnEarlierVersion;      // the file holds no count of writes when the set fails
        std::vector<Write> before, after; // the other writes, before the set and after it
        bool nextWriteIsAnotherKey;       // else a save of what is left unsaved
        const char* expected;
    };
    const std::vector<Write> seven{{"sequence", 7}}, sevenThenOne{{"sequence", 7}, {"sequence", 1}};
    const Case cases[] = {
        {"7 after the set, then another key", false, {}, seven, true, "7"},
        {"7 after the set, then a save", false, {}, seven, false, "7"},
        {"7 before the set, then another key", false, seven, {}, true, "3"},
        {"7 and then 1 again after the set, then another key", false, {}, sevenThenOne, true, "1"},
        {"7 and then 1 again after the set, then a save", false, {}, sevenThenOne, false, "1"},
        {"another key after the set, then a save", false, {}, {{"other", 5}}, false, "3"},
        {"an earlier version's file at the set, 7 and 1 again after it", true, {}, sevenThenOne, true, "1"},
        {"7 by an earlier version after the set", false, {}, {{"sequence", 7, true}}, true, "7"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SettingsTestFolder folder;
        ASSERT_TRUE (vesk::settings::setValue ("sequence", 1));
        if (c.fileOfAnEarlierVersion)
        {
            juce::StringPairArray earlier (false);
            earlier.set ("sequence", "1");
            torvel_test::writeSettingsByHand (folder.settings(), earlier);
        }

        int helpers = 0;
        const auto otherWrites = [&] (const std::vector<Write>& writes)
        {
            for (const auto& w : writes)
            {
                if (w.earlierVersion)
                {
                    auto values = torvel_test::readSettingsFile (folder.settings());
                    values.set (w.key, juce::String (w.value));
                    torvel_test::writeSettingsByHand (folder.settings(), values);
                    continue;
                }
                torvel_test::HelperProcess helper (
                    juce::String (w.key) == "sequence" ? "setkey" : "setother", w.value,
                    folder.scratch().getChildFile ("barrier" + juce::String (++helpers)));
                ASSERT_TRUE (helper.startTogether());
                juce::String output;
                ASSERT_TRUE (helper.finish (output)) << output;
                ASSERT_EQ (torvel_test::readSettingsFile (folder.settings())[w.key], juce::String (w.value));
            }
        };

        otherWrites (c.before);
        {
            torvel_test::SettingsLockHeld held (folder.settings());
            ASSERT_TRUE (held.isHeld());
            EXPECT_FALSE (vesk::settings::setValue ("sequence", 3));
        }
        otherWrites (c.after);

        EXPECT_TRUE (c.nextWriteIsAnotherKey ? vesk::settings::setValue ("tooltips", false)
                                             : vesk::settings::save());
        const auto written = torvel_test::readSettingsFile (folder.settings());
        EXPECT_EQ (written["sequence"], juce::String (c.expected));
        EXPECT_EQ (vesk::settings::file()->getValue ("sequence"), juce::String (c.expected));
        if (c.nextWriteIsAnotherKey)
            EXPECT_EQ (written["tooltips"], "0");
        for (const auto& w : c.after)
            if (juce::String (w.key) != "sequence")
                EXPECT_EQ (written[w.key], juce::String (w.value)) << w.key;
    }
}

// A change of the values that does not get the settings lock shows in this process at once and is run
// again, in its order, on the file's values by the next write that gets the lock: an item that another
// process adds to the same list meanwhile (before the change or after it) stays.
TEST (SettingsStore, AModifyWithoutTheLockIsRunAgainOnTheFileAtTheNextWrite)
{
    enum class NextWrite
    {
        save,
        anotherKey,
        anotherChangeOfTheList
    };
    struct Case
    {
        const char* what;
        bool otherAddsFirst;
        bool renameToo; // a second change without the lock renames the first one's item
        NextWrite next;
        const char* expected;
    };
    const Case cases[] = {
        {"the other process adds after the change, then a save", false, false, NextWrite::save,
         "base,child,parent"},
        {"the other process adds before the change, then another key is set", true, false,
         NextWrite::anotherKey, "base,child,parent"},
        {"two changes, the other process adds after them, then another change of the list", false, true,
         NextWrite::anotherChangeOfTheList, "base,child,renamed,last"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SettingsTestFolder folder;
        ASSERT_TRUE (vesk::settings::setValue (torvel_test::itemListKey, "base"));
        // The other process adds "child" through its own store.
        const auto otherProcessAdds = [&folder]
        {
            torvel_test::HelperProcess helper ("additem", 0, folder.scratch().getChildFile ("barrier"));
            ASSERT_TRUE (helper.startTogether());
            juce::String output;
            ASSERT_TRUE (helper.finish (output)) << output;
        };

        if (c.otherAddsFirst)
            otherProcessAdds();
        {
            torvel_test::SettingsLockHeld held (folder.settings());
            ASSERT_TRUE (held.isHeld());
            EXPECT_FALSE (torvel_test::addListItem ("parent"));
            EXPECT_EQ (vesk::settings::file()->getValue (torvel_test::itemListKey), "base,parent");
            if (c.renameToo)
            {
                EXPECT_FALSE (vesk::settings::modify (
                    [] (juce::PropertiesFile& values)
                    {
                        auto list = juce::StringArray::fromTokens (values.getValue (torvel_test::itemListKey),
                                                                   ",", {});
                        if (const int index = list.indexOf ("parent"); index >= 0)
                            list.set (index, "renamed");
                        values.setValue (torvel_test::itemListKey, list.joinIntoString (","));
                    }));
                EXPECT_EQ (vesk::settings::file()->getValue (torvel_test::itemListKey), "base,renamed");
            }
        }
        if (!c.otherAddsFirst)
            otherProcessAdds();

        switch (c.next)
        {
        case NextWrite::save:
            EXPECT_TRUE (vesk::settings::save());
            break;
        case NextWrite::anotherKey:
            EXPECT_TRUE (vesk::settings::setValue ("tooltips", false));
            break;
        case NextWrite::anotherChangeOfTheList:
            EXPECT_TRUE (torvel_test::addListItem ("last"));
            break;
        }
        const auto written = torvel_test::readSettingsFile (folder.settings());
        EXPECT_EQ (written[torvel_test::itemListKey], juce::String (c.expected));
        EXPECT_EQ (vesk::settings::file()->getValue (torvel_test::itemListKey), juce::String (c.expected));
        EXPECT_TRUE (vesk::settings::save()); // nothing is left to write
        EXPECT_EQ (torvel_test::readSettingsFile (folder.settings())[torvel_test::itemListKey],
                   juce::String (c.expected));
    }
}

// At most the newest 32 changes made without the lock are kept to be run again; older ones are given
// up. Here the lock cannot be had because a plain file stands where the settings folder belongs, so
// that no change waits for it.
TEST (SettingsStore, TheNewest32ChangesWithoutTheLockAreKept)
{
    SettingsTestFolder folder;
    const auto blocker = folder.settings().getParentDirectory().getParentDirectory();
    ASSERT_TRUE (blocker.create().wasOk());
    SettingsTestFolder::reload();

    constexpr int changes = 40;
    constexpr int kept = 32;
    juce::StringArray all, newest{"other"};
    for (int i = 0; i < changes; ++i)
    {
        EXPECT_FALSE (torvel_test::addListItem (juce::String (i)));
        all.add (juce::String (i));
        if (i >= changes - kept)
            newest.add (juce::String (i));
    }
    EXPECT_EQ (vesk::settings::file()->getValue (torvel_test::itemListKey), all.joinIntoString (","));

    // The folder comes free, and another process writes the list first.
    ASSERT_TRUE (blocker.deleteFile());
    juce::StringPairArray elsewhere (false);
    elsewhere.set (torvel_test::itemListKey, "other");
    torvel_test::writeSettingsByHand (folder.settings(), elsewhere);

    EXPECT_TRUE (vesk::settings::save());
    EXPECT_EQ (torvel_test::readSettingsFile (folder.settings())[torvel_test::itemListKey],
               newest.joinIntoString (","));
    EXPECT_EQ (vesk::settings::file()->getValue (torvel_test::itemListKey), newest.joinIntoString (","));
}

TEST (SettingsStore, AWriteChangesOnlyThisProcesssKeys)
{
    SettingsTestFolder folder;
    ASSERT_TRUE (vesk::settings::setValue ("tooltips", false));
    ASSERT_TRUE (vesk::settings::setValue ("presetKeepOpen", true));

    // Another process changes one key, adds one and removes one after this store was made.
    juce::StringPairArray elsewhere (false);
    elsewhere.set ("tooltips", "1");
    elsewhere.set ("quickStartShown", "1");
    torvel_test::writeSettingsByHand (folder.settings(), elsewhere);

    ASSERT_TRUE (vesk::settings::setValue ("checkForUpdates", false));
    auto written = torvel_test::readSettingsFile (folder.settings());
    EXPECT_EQ (written.size(), 3);
    EXPECT_EQ (written["tooltips"], "1");
    EXPECT_EQ (written["quickStartShown"], "1");
    EXPECT_EQ (written["checkForUpdates"], "0");
    EXPECT_FALSE (written.getAllKeys().contains ("presetKeepOpen"));

    // This store now sees the other process's values too.
    auto* store = vesk::settings::file();
    EXPECT_TRUE (store->getBoolValue ("tooltips", false));
    EXPECT_TRUE (store->getBoolValue ("quickStartShown", false));

    // A key this process removes goes; the others stay.
    store->removeValue ("checkForUpdates");
    written = torvel_test::readSettingsFile (folder.settings());
    EXPECT_EQ (written.size(), 2);
    EXPECT_FALSE (written.getAllKeys().contains ("checkForUpdates"));
}

TEST (SettingsStore, ModifyReadsTheValueAsItIsOnDisk)
{
    SettingsTestFolder folder;
    ASSERT_TRUE (vesk::settings::setValue ("counter", 1));

    juce::StringPairArray elsewhere (false);
    elsewhere.set ("counter", "5");
    torvel_test::writeSettingsByHand (folder.settings(), elsewhere);

    EXPECT_TRUE (
        vesk::settings::modify ([] (juce::PropertiesFile& values)
                                { values.setValue ("counter", values.getIntValue ("counter") + 1); }));
    EXPECT_EQ (torvel_test::readSettingsFile (folder.settings())["counter"], "6");
}

// A write that does not get the settings lock in time fails and keeps its value; a later write takes
// it to the file: when both processes are done, every key of each is on disk, whether a write got
// the lock in time or not (on a busy machine many do not).
TEST (SettingsStore, TwoProcessesWritingAtOnceLoseNoKey)
{
    SettingsTestFolder folder;
    constexpr int count = 150;
    torvel_test::HelperProcess helper ("keys", count, folder.scratch().getChildFile ("barrier"));
    ASSERT_TRUE (helper.startTogether());
    {
        // A third program holds the lock for longer than a write waits: this process's first write
        // fails (and so may the other process's first ones).
        torvel_test::SettingsLockHeld held (folder.settings());
        ASSERT_TRUE (held.isHeld());
        EXPECT_FALSE (vesk::settings::setValue ("parentKey0", 0));
    }
    const int failed = 1 + torvel_test::writeOwnKeys ("parent", count, 1);
    RecordProperty ("parentWritesThatFailed", failed);

    juce::String output;
    ASSERT_TRUE (helper.finish (output)) << output;

    const auto written = torvel_test::readSettingsFile (folder.settings());
    EXPECT_EQ (written.size(), 2 * count);
    for (int i = 0; i < count; ++i)
    {
        EXPECT_EQ (written["parentKey" + juce::String (i)], juce::String (i));
        EXPECT_EQ (written["childKey" + juce::String (i)], juce::String (i));
    }
}

TEST (SettingsStore, TheFrameworksShutdownReleasesTheStoreOnceAMessageManagerExists)
{
    SettingsTestFolder folder;
    torvel_test::HelperProcess helper ("shutdown", 0, folder.scratch().getChildFile ("barrier"));
    juce::String output;
    ASSERT_TRUE (helper.finish (output)) << output;
    EXPECT_EQ (torvel_test::readSettingsFile (folder.settings())["fromElsewhere"], "3");
}

// What a write killed half-way leaves beside the settings file is removed when the store opens,
// under the lock every write holds: while another open file holds that lock (a write under way in
// another process), the files stay.
TEST (SettingsStore, OpeningTheStoreRemovesWhatKilledWritesLeft)
{
    for (const bool lockHeldElsewhere : {false, true})
    {
        SCOPED_TRACE (lockHeldElsewhere ? "lock held elsewhere" : "lock free");
        SettingsTestFolder folder;
        ASSERT_TRUE (vesk::settings::setValue ("kept", "yes"));
        SettingsTestFolder::reload();

        const auto dir = folder.settings().getParentDirectory();
        const juce::StringArray leftovers{".partial-1f2e-3-5a5a5a.tmp", ".partial-0-1-0.tmp"};
        const juce::StringArray others{".partial-notes.txt", "partial-1.tmp", "notes.tmp"};
        for (const auto& name : leftovers)
            ASSERT_TRUE (dir.getChildFile (name).replaceWithText ("<PROPERTIES><VALUE name=\"half"));
        for (const auto& name : others)
            ASSERT_TRUE (dir.getChildFile (name).replaceWithText ("mine"));
        const auto presets = dir.getChildFile ("Presets");
        ASSERT_TRUE (presets.createDirectory());
        ASSERT_TRUE (presets.getChildFile (".partial-9-9-9.tmp").replaceWithText ("a preset write"));

        const int holder =
            ::open (folder.settings().withFileExtension (".lock").getFullPathName().toRawUTF8(),
                    O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE (holder, 0);
        if (lockHeldElsewhere)
            ASSERT_EQ (::flock (holder, LOCK_EX | LOCK_NB), 0);

        EXPECT_EQ (vesk::settings::file()->getValue ("kept"), "yes");
        for (const auto& name : leftovers)
            EXPECT_EQ (dir.getChildFile (name).existsAsFile(), lockHeldElsewhere) << name;
        for (const auto& name : others)
            EXPECT_TRUE (dir.getChildFile (name).existsAsFile()) << name;
        // The presets folder has its own lock and is cleaned under it.
        EXPECT_TRUE (presets.getChildFile (".partial-9-9-9.tmp").existsAsFile());
        ::close (holder);
    }
}

// Writers killed half-way while they held the settings lock leave their temporary files; this store
// was opened before, so its opening could not remove them. While a writer holds the lock its file
// stays; the next write that gets the lock removes every one of them, and nothing else.
TEST (SettingsStore, AStoreThatGetsTheLockRemovesWhatKilledWritersLeft)
{
    SettingsTestFolder folder;
    ASSERT_TRUE (vesk::settings::setValue ("kept", "yes"));
    const auto dir = folder.settings().getParentDirectory();
    const juce::StringArray others{".partial-notes.txt", "partial-1.tmp", "notes.tmp"};
    for (const auto& name : others)
        ASSERT_TRUE (dir.getChildFile (name).replaceWithText ("mine"));
    const auto presets = dir.getChildFile ("Presets");
    ASSERT_TRUE (presets.createDirectory());
    ASSERT_TRUE (presets.getChildFile (".partial-9-9-9.tmp").replaceWithText ("a preset write"));

    auto leftovers = [&dir]
    {
        juce::StringArray names;
        for (const auto& f : dir.findChildFiles (juce::File::findFiles, false, ".partial-*.tmp"))
            names.add (f.getFileName());
        return names;
    };

    // Writers, one after another, each killed while it writes; this store tries to write meanwhile.
    constexpr int writers = 4;
    for (int i = 0; i < writers; ++i)
    {
        torvel_test::HelperProcess writer ("killedwriter", 0,
                                           folder.scratch().getChildFile ("barrier" + juce::String (i)));
        ASSERT_TRUE (writer.startTogether());
        ASSERT_TRUE (writer.waitForHelper ("writing"));
        EXPECT_FALSE (vesk::settings::setValue ("round", i)); // the writer holds the lock
        EXPECT_EQ (leftovers().size(), i + 1);                // and its file is not touched
        ASSERT_TRUE (writer.killAndWait());
    }
    EXPECT_EQ (leftovers().size(), writers);

    ASSERT_TRUE (vesk::settings::setValue ("after", "yes"));
    EXPECT_TRUE (leftovers().isEmpty()) << leftovers().joinIntoString (", ");
    for (const auto& name : others)
        EXPECT_TRUE (dir.getChildFile (name).existsAsFile()) << name;
    EXPECT_TRUE (presets.getChildFile (".partial-9-9-9.tmp").existsAsFile());

    const auto written = torvel_test::readSettingsFile (folder.settings());
    EXPECT_EQ (written["kept"], "yes");
    EXPECT_EQ (written["round"], juce::String (writers - 1));
    EXPECT_EQ (written["after"], "yes");
}

// The count of writes lives in attributes that the framework's reader and earlier versions pass over:
// a file without one (an earlier version's) reads as before and takes one on at the next write; each
// write counts one more and gives the keys it changes its number, the others keep theirs; a count that
// cannot be trusted starts a new line of counted writes, and the values read all the same.
TEST (SettingsStore, TheFileCountsItsWritesWhereEarlierReadersDoNotLook)
{
    struct Case
    {
        const char* what;
        const char* rootAttributes;
        bool keepsItsLine;
    };
    const Case cases[] = {
        {"no count (an earlier version's file)", "", false},
        {"a count", R"( countId="00ab" writeCount="41")", true},
        {"a count that is no number", R"( countId="00ab" writeCount="many")", false},
        {"a negative count", R"( countId="00ab" writeCount="-3")", false},
        {"a count past its limit", R"( countId="00ab" writeCount="99999999999999999999")", false},
        {"a count without its line", R"( writeCount="41")", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SettingsTestFolder folder;
        ASSERT_TRUE (folder.settings().getParentDirectory().createDirectory());
        ASSERT_TRUE (folder.settings().replaceWithText (
            juce::String ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES") + c.rootAttributes +
            "><VALUE name=\"a\" val=\"1\" writtenAt=\"40\"/><VALUE name=\"b\" val=\"2\"/></PROPERTIES>\n"));
        EXPECT_EQ (vesk::settings::file()->getValue ("a"), "1");
        EXPECT_EQ (vesk::settings::file()->getValue ("b"), "2");

        ASSERT_TRUE (vesk::settings::setValue ("b", 3));
        auto doc = juce::parseXML (folder.settings());
        ASSERT_NE (doc, nullptr);
        const auto line = doc->getStringAttribute ("countId");
        const auto first = doc->getStringAttribute ("writeCount").getLargeIntValue();
        auto writtenAt = [&doc] (const char* key)
        {
            for (auto* e : doc->getChildWithTagNameIterator ("VALUE"))
                if (e->getStringAttribute ("name") == key)
                    return e->getStringAttribute ("writtenAt", "none");
            return juce::String ("no key");
        };
        if (c.keepsItsLine)
        {
            EXPECT_EQ (line, "00ab");
            EXPECT_EQ (first, 42);
            EXPECT_EQ (writtenAt ("a"), "40");
        }
        else
        {
            EXPECT_EQ (line.length(), 16);
            EXPECT_TRUE (line.containsOnly ("0123456789abcdef")) << line;
            EXPECT_EQ (first, 1);
            EXPECT_EQ (writtenAt ("a"), "none"); // a number of another line means nothing in this one
        }
        EXPECT_EQ (writtenAt ("b"), juce::String (first));

        // The next write counts one more; a key it does not change keeps its number.
        ASSERT_TRUE (vesk::settings::setValue ("c", 4));
        doc = juce::parseXML (folder.settings());
        ASSERT_NE (doc, nullptr);
        EXPECT_EQ (doc->getStringAttribute ("countId"), line);
        EXPECT_EQ (doc->getStringAttribute ("writeCount").getLargeIntValue(), first + 1);
        EXPECT_EQ (writtenAt ("b"), juce::String (first));
        EXPECT_EQ (writtenAt ("c"), juce::String (first + 1));

        // The framework's reader, and a reader of values alone as earlier versions are, see the values.
        juce::PropertiesFile plain (folder.settings(), vesk::settings::options());
        const auto earlier = torvel_test::readSettingsFile (folder.settings());
        for (const auto& [key, value] : {std::pair{"a", "1"}, std::pair{"b", "3"}, std::pair{"c", "4"}})
        {
            EXPECT_EQ (plain.getValue (key), value) << key;
            EXPECT_EQ (earlier[key], value) << key;
        }
        EXPECT_EQ (plain.getAllProperties().size(), 3);
        EXPECT_EQ (earlier.size(), 3);
    }
}
