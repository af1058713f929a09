#include "services/SettingsHelperProcess.h"
#include "services/SettingsStore.h"
#include "services/SettingsTestFolder.h"
#include "support/AllocationCount.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include <sys/stat.h>

// Settings files that the store must not trust: what it cannot read safely reads as defaults and is
// moved aside (never deleted) by the next write; a link and a read-only file are respected; large
// files merge in one pass; and every write of a key reaches the file.
using torvel_test::SettingsTestFolder;

namespace
{
juce::File setAsideFile (const SettingsTestFolder& folder)
{
    return folder.settings().getSiblingFile ("settings-unreadable.xml");
}

void writeBytes (const juce::File& f, const std::string& bytes)
{
    f.getParentDirectory().createDirectory();
    ASSERT_TRUE (f.replaceWithData (bytes.data(), bytes.size()));
}

std::string rep (const std::string& s, size_t n)
{
    std::string out;
    for (size_t i = 0; i < n; ++i)
        out += s;
    return out;
}
} // namespace

TEST (SettingsHostile, UnsafeFilesReadAsDefaultsAndAreSetAsideByTheNextWrite)
{
    const std::string valueLine = "<VALUE name=\"tooltips\" val=\"0\"/>";
    const std::pair<const char*, std::string> cases[] = {
        {"deep", "<PROPERTIES>" + valueLine + rep ("<a>", 30000) + rep ("</a>", 30000) + "</PROPERTIES>"},
        {"hidden depth", "<PROPERTIES>" + valueLine + rep ("<a><!-- ></a> -->", 30000) + "</PROPERTIES>"},
        {"instruction then text", "<PROPERTIES>" + valueLine + "<?x?>a</PROPERTIES>"},
        {"invalid UTF-8", "<PROPERTIES>" + valueLine + "<VALUE name=\"x\" val=\"\xf0\x28\"/></PROPERTIES>"},
        {"too large", "<PROPERTIES>" + valueLine + std::string (5 << 20, ' ') + "</PROPERTIES>"},
        {"pipe", {}},
    };
    for (const auto& [name, bytes] : cases)
    {
        SettingsTestFolder folder;
        const auto file = folder.settings();
        file.getParentDirectory().createDirectory();
        const bool pipe = bytes.empty();
        if (pipe)
            ASSERT_EQ (::mkfifo (file.getFullPathName().toRawUTF8(), 0600), 0);
        else
            writeBytes (file, bytes);

        // Read without waiting and without trusting any of it.
        EXPECT_TRUE (vesk::settings::file()->getBoolValue ("tooltips", true)) << name;

        ASSERT_TRUE (vesk::settings::setValue ("presetKeepOpen", true)) << name;
        const auto written = torvel_test::readSettingsFile (file);
        EXPECT_EQ (written.size(), 1) << name;
        EXPECT_EQ (written["presetKeepOpen"], "1") << name;

        const auto aside = setAsideFile (folder);
        if (pipe)
        {
            struct stat info
            {
            };
            ASSERT_EQ (::lstat (aside.getFullPathName().toRawUTF8(), &info), 0) << name;
            EXPECT_TRUE (S_ISFIFO (info.st_mode)) << name;
        }
        else
        {
            juce::MemoryBlock kept;
            ASSERT_TRUE (aside.loadFileAsData (kept)) << name;
            EXPECT_EQ (kept.toString().toStdString() == bytes, true) << name;
        }
    }
}

TEST (SettingsHostile, ALinkIsKeptAndAReadOnlyFileIsNotReplaced)
{
    SettingsTestFolder folder;
    juce::StringPairArray values (false);
    values.set ("tooltips", "0");
    const auto real = folder.scratch().getChildFile ("elsewhere/real.xml");
    torvel_test::writeSettingsByHand (real, values);
    folder.settings().getParentDirectory().createDirectory();
    ASSERT_TRUE (real.createSymbolicLink (folder.settings(), true));

    EXPECT_FALSE (vesk::settings::file()->getBoolValue ("tooltips", true));
    ASSERT_TRUE (vesk::settings::setValue ("presetKeepOpen", true));
    EXPECT_TRUE (folder.settings().isSymbolicLink());
    EXPECT_EQ (torvel_test::readSettingsFile (real)["presetKeepOpen"], "1");
    EXPECT_EQ (torvel_test::readSettingsFile (real)["tooltips"], "0");

    // The user made the file read-only: a write fails and changes nothing on disk; the value stays
    // in memory and is written once the file may be written again.
    const auto before = real.loadFileAsString();
    ASSERT_EQ (::chmod (real.getFullPathName().toRawUTF8(), 0444), 0);
    EXPECT_FALSE (vesk::settings::setValue ("checkForUpdates", false));
    EXPECT_EQ (real.loadFileAsString(), before);
    EXPECT_TRUE (folder.settings().isSymbolicLink());
    EXPECT_FALSE (vesk::settings::file()->getBoolValue ("checkForUpdates", true));

    ASSERT_EQ (::chmod (real.getFullPathName().toRawUTF8(), 0644), 0);
    EXPECT_TRUE (vesk::settings::save());
    EXPECT_EQ (torvel_test::readSettingsFile (real)["checkForUpdates"], "0");
    EXPECT_TRUE (folder.settings().isSymbolicLink());
}

TEST (SettingsHostile, AFileOfManyKeysMergesWithoutLosingAny)
{
    // Written and read back here in one pass each (the shared helpers take their time over so many).
    SettingsTestFolder folder;
    std::string text = "<PROPERTIES>";
    for (int i = 0; i < 20000; ++i)
        text += "<VALUE name=\"key" + std::to_string (i) + "\" val=\"" + std::to_string (i) + "\"/>";
    writeBytes (folder.settings(), text + "</PROPERTIES>");

    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE (vesk::settings::setValue ("mine" + juce::String (i), i));
    std::map<juce::String, juce::String> written;
    const auto doc = juce::parseXML (folder.settings());
    ASSERT_NE (doc, nullptr);
    for (auto* e : doc->getChildWithTagNameIterator ("VALUE"))
        written[e->getStringAttribute ("name")] = e->getStringAttribute ("val");
    EXPECT_EQ (written.size(), 20005u);
    EXPECT_EQ (written["key19999"], "19999");
    EXPECT_EQ (written["mine4"], "4");
}

TEST (SettingsHostile, EveryWriteOfAKeyReachesTheFile)
{
    SettingsTestFolder folder;
    // Process 1 sets the key to 1, process 2 sets it to 0, process 1 sets it to 1 again.
    ASSERT_TRUE (vesk::settings::setValue ("sequence", 1));
    {
        torvel_test::HelperProcess helper ("setkey", 0, folder.scratch().getChildFile ("barrier"));
        ASSERT_TRUE (helper.startTogether());
        juce::String output;
        ASSERT_TRUE (helper.finish (output)) << output;
    }
    EXPECT_EQ (torvel_test::readSettingsFile (folder.settings())["sequence"], "0");
    EXPECT_TRUE (vesk::settings::setValue ("sequence", 1));
    EXPECT_EQ (torvel_test::readSettingsFile (folder.settings())["sequence"], "1");

    // The same with the other writer in this process's place (a second module).
    juce::StringPairArray elsewhere (false);
    elsewhere.set ("sequence", "0");
    torvel_test::writeSettingsByHand (folder.settings(), elsewhere);
    EXPECT_TRUE (vesk::settings::setValue ("sequence", 1));
    EXPECT_EQ (torvel_test::readSettingsFile (folder.settings())["sequence"], "1");
}

TEST (SettingsHostile, AFileOfReferencesNearItsCapReadsBackUnchangedInLinearTime)
{
    // A value of Cyrillic letters and the characters XML escapes, which the framework writes as
    // references ("&#1046;", "&lt;"): about 3.9 MB on disk, within the reader's 4 MiB.
    std::string utf8;
    for (int i = 0; i < 560000; ++i)
        utf8 += i % 64 == 63 ? std::string (1, "<&>\"'"[(i / 64) % 5]) : std::string ("\xd0\x96");
    const auto text = juce::String::fromUTF8 (utf8.data(), (int) utf8.size());

    SettingsTestFolder folder;
    ASSERT_TRUE (vesk::settings::setValue ("big", text));
    ASSERT_GT (folder.settings().getSize(), 3800000);

    // Read as a new instance reads it. In linear time that allocates a few times the file's size; a
    // read that copies the value once per reference allocates thousands of times as much.
    SettingsTestFolder::reload();
    juce::String read;
    size_t allocated = 0;
    {
        torvel_test::CountedAllocations counted;
        read = vesk::settings::file()->getValue ("big");
        allocated = counted.bytes;
    }
    EXPECT_EQ (read, text);
    if (!torvel_test::CountedAllocations::countsAllocations())
        GTEST_SKIP() << "this build does not count allocations";
    EXPECT_LT (allocated, 64 * (size_t) folder.settings().getSize());
}

TEST (SettingsHostile, AFullFileRefusesANewKeyAloneAndStillTakesChangesToItsKeys)
{
    // As many keys as a file the reader accepts may hold: the root element and 65,535 values.
    SettingsTestFolder folder;
    std::string text = "<PROPERTIES>";
    for (int i = 0; i < 65535; ++i)
        text += "<VALUE name=\"key" + std::to_string (i) + "\" val=\"" + std::to_string (i) + "\"/>";
    writeBytes (folder.settings(), text + "</PROPERTIES>");
    ASSERT_EQ (vesk::settings::file()->getValue ("key65534"), "65534");

    auto onDisk = [&folder]
    {
        std::map<juce::String, juce::String> values;
        if (const auto doc = juce::parseXML (folder.settings()))
            for (auto* e : doc->getChildWithTagNameIterator ("VALUE"))
                values[e->getStringAttribute ("name")] = e->getStringAttribute ("val");
        return values;
    };

    // A new key would take the file past the cap: that write fails, and says so.
    EXPECT_FALSE (vesk::settings::setValue ("newKey", 1));
    EXPECT_FALSE (vesk::settings::file()->containsKey ("newKey"));

    // Later writes of existing keys reach the file, through either way of writing.
    EXPECT_TRUE (vesk::settings::setValue ("key7", "changed"));
    vesk::settings::file()->setValue ("key8", "changed too");
    EXPECT_TRUE (vesk::settings::save());
    EXPECT_TRUE (vesk::settings::modify ([] (juce::PropertiesFile& p) { p.removeValue ("key9"); }));
    const auto values = onDisk();
    EXPECT_EQ (values.size(), 65534u);
    EXPECT_EQ (values.at ("key7"), "changed");
    EXPECT_EQ (values.at ("key8"), "changed too");
    EXPECT_EQ (values.count ("key9"), 0u);
    EXPECT_EQ (values.count ("newKey"), 0u);

    // With a key removed there is room again for one new key.
    EXPECT_TRUE (vesk::settings::setValue ("newKey", 1));
    EXPECT_EQ (onDisk().at ("newKey"), "1");
}
