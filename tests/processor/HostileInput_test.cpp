#include "processor/Platform.h"
#include "processor/PresetFiles.h"
#include "processor/PresetLists.h"
#include "processor/PresetTextLimits.h"
#include "processor/TorvelProcessor.h"
#include "services/SettingsTestFolder.h"
#include "support/AllocationCount.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <string>

// Crafted states and preset files as a shared project or a downloaded preset brings them: each call
// returns, a refused state leaves the plug-in as it was, a refused preset reads as unreadable and is
// stepped over. Also the preset file operations whose result depends on how names compare.
using skarvel::Platform;
namespace presets = skarvel::presets;

namespace
{
juce::String rep (const juce::String& s, int n)
{
    return juce::String::repeatedString (s, n);
}

juce::MemoryBlock blobOfBytes (const void* text, size_t size)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.write ("VC2!", 4);
    out.writeInt ((int) size);
    out.write (text, size);
    out.writeByte (0);
    out.flush();
    return block;
}

juce::MemoryBlock blobOf (const juce::String& xml)
{
    return blobOfBytes (xml.toRawUTF8(), xml.getNumBytesAsUTF8());
}

// A text of Cyrillic letters with the characters XML escapes among them: the framework writes each
// of its characters as a reference ("&#1046;", "&lt;").
juce::String textOfReferences (int characters)
{
    std::string utf8;
    for (int i = 0; i < characters; ++i)
    {
        if (i % 64 == 63)
        {
            utf8 += "<&>\"'"[(i / 64) % 5];
            continue;
        }
        char bytes[4];
        const auto c = static_cast<juce::juce_wchar> (0x0410 + i % 32);
        juce::CharPointer_UTF8 (bytes).write (c);
        utf8.append (bytes, juce::CharPointer_UTF8::getBytesRequiredFor (c));
    }
    return juce::String::fromUTF8 (utf8.data(), (int) utf8.size());
}

// Reading a file in linear time allocates a few times its size at most; a read that copies a value
// once per reference allocates thousands of times its size.
constexpr size_t linearReadBytesPerFileByte = 64;

// The bytes the calling thread allocates while fn runs (0 where the build cannot count them).
template <typename Fn>
size_t bytesAllocatedBy (Fn&& fn)
{
    torvel_test::CountedAllocations counted;
    fn();
    return counted.bytes;
}

class HostileInputTest : public ::testing::Test
{
protected:
    torvel_test::SettingsTestFolder settings;
    TorvelProcessor processor;
    Platform& platform = processor.platform;

    void SetUp() override { platform.stopTimer(); }

    juce::MemoryBlock save()
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        return block;
    }

    void restore (const juce::MemoryBlock& block)
    {
        processor.setStateInformation (block.getData(), (int) block.getSize());
    }

    std::unique_ptr<juce::XmlElement> xmlOf (const juce::MemoryBlock& block)
    {
        return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    }

    juce::File writePreset (const juce::String& fileName, const void* data, size_t size)
    {
        const auto folder = presets::getUserPresetsFolder();
        folder.createDirectory();
        const auto f = folder.getChildFile (fileName);
        EXPECT_TRUE (f.replaceWithData (data, size));
        return f;
    }

    void saveUser (const juce::String& name, double gain, const juce::String& description = {})
    {
        presets::Preset p;
        p.name = name;
        p.values.set ("gain", gain);
        p.meta.description = description;
        juce::String finalName;
        ASSERT_EQ (presets::saveUserPreset (p, false, finalName), presets::saved) << name;
    }
};
} // namespace

TEST_F (HostileInputTest, RefusedStatesLeaveThePluginAsItWas)
{
    ASSERT_TRUE (platform.loadFactoryPresetByName ("Club Master"));
    processor.apvts.getParameter ("drive")->setValueNotifyingHost (0.3f);
    const auto before = save();

    const unsigned char cutShort[] = {0x56, 0x43, 0x32, 0x21, 0x03, 0x00, 0x00, 0x00, 0x3C, 0x54, 0xF0};
    const char badMiddle[] = "<TORVEL presetName=\"x\xf0\x28\x8c\x28\"/>";
    const std::vector<juce::MemoryBlock> cases{
        blobOf ("<TORVEL stateVersion=\"1\"><?x?>a</TORVEL>"),
        blobOf ("<TORVEL>" + rep ("<a><!-- ></a> -->", 40000) + "</TORVEL>"), // under the size limit
        blobOf ("<TORVEL>" + rep ("<a><![CDATA[></a>]]>", 40000) + "</TORVEL>"),
        blobOf ("<TORVEL>" + rep ("<a><?></a>?>", 40000) + "</TORVEL>"),
        blobOf ("<TORVEL>" + rep ("<a><!-- ></a> -->", 130000) + "</TORVEL>"), // about 2 MB
        blobOf ("<TORVEL>" + rep ("<PARAM id=\"x\"/>", 200000) + "</TORVEL>"),
        juce::MemoryBlock (cutShort, sizeof (cutShort)),
        blobOfBytes (badMiddle, sizeof (badMiddle) - 1),
        blobOf (rep ("<TORVEL>", 30000)),
    };
    for (size_t i = 0; i < cases.size(); ++i)
    {
        restore (cases[i]);
        EXPECT_EQ (save(), before) << i;
        EXPECT_EQ (platform.getPresetName(), "Club Master") << i;
    }
    // Nor does the message thread's part of a restore find anything to do.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_EQ (save(), before);
}

TEST_F (HostileInputTest, OnlyParameterElementsOfAStateAreKept)
{
    juce::String xml = "<TORVEL presetName=\"Kept\"><PARAM id=\"gain\" value=\"2.0\"/><OTHER id=\"foo\"/>";
    xml << rep ("<JUNK a=\"1\"/>", 60000);
    for (int i = 0; i < 300; ++i)
        xml << "<PARAM id=\"later" << i << "\" value=\"1\"/>";
    xml << "<PARAM id=\"later0\" value=\"2\"/><PARAM id=\"\" value=\"3\"/></TORVEL>";
    restore (blobOf (xml));
    EXPECT_EQ (platform.getPresetName(), "Kept");
    EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue ("gain")->load(), 2.0f);

    // Parameters of a later version go on (the first of each id, within a bound); nothing else does.
    const auto root = xmlOf (save());
    ASSERT_NE (root, nullptr);
    int params = 0;
    for (auto* child : root->getChildIterator())
    {
        EXPECT_TRUE (child->hasTagName ("PARAM") || child->hasTagName ("MIDI")) << child->getTagName();
        params += child->hasTagName ("PARAM") ? 1 : 0;
    }
    EXPECT_EQ (params, 32 + 64);
    EXPECT_EQ (root->getChildElement (32)->getStringAttribute ("id"), "later0");
    EXPECT_EQ (root->getChildElement (32)->getStringAttribute ("value"), "1");

    // The parameter tree takes no more of it either.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_FALSE (processor.apvts.state.getChildWithName ("JUNK").isValid());
    EXPECT_FALSE (processor.apvts.state.getChildWithName ("OTHER").isValid());
    EXPECT_LE (processor.apvts.state.getNumChildren(), 32 + 64);
}

TEST_F (HostileInputTest, RefusedPresetFilesAreUnreadableAndSteppedOver)
{
    saveUser ("A", 1.0);
    saveUser ("C", 3.0);
    const char badUtf8[] = "<TORVELPRESET gain=\"2\" presetName=\"\xc0\xaf\"/>";
    const juce::String crafted[] = {
        "<TORVELPRESET gain=\"2\"><?x?>a</TORVELPRESET>",
        "<TORVELPRESET gain=\"2\">" + rep ("<a><!-- ></a> -->", 50000) + "</TORVELPRESET>",
        "<TORVELPRESET gain=\"2\">" + rep ("<a><![CDATA[></a>]]>", 40000) + "</TORVELPRESET>",
    };
    for (const auto& text : crafted)
    {
        writePreset ("B.torvel", text.toRawUTF8(), text.getNumBytesAsUTF8());
        ASSERT_LT (presets::userPresetFileFor ("B").getSize(), presets::maxPresetFileBytes);
        EXPECT_FALSE (presets::readPresetFile (presets::userPresetFileFor ("B")).has_value());
        EXPECT_FALSE (platform.loadUserPreset ("B"));
    }
    writePreset ("B.torvel", badUtf8, sizeof (badUtf8) - 1);
    EXPECT_FALSE (platform.loadUserPreset ("B"));

    // Stepping from A passes over the unreadable B to C, and back to A.
    ASSERT_TRUE (platform.loadUserPreset ("A"));
    platform.step (1);
    EXPECT_EQ (platform.getPresetName(), "C");
    EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue ("gain")->load(), 3.0f);
    platform.step (-1);
    EXPECT_EQ (platform.getPresetName(), "A");
}

TEST_F (HostileInputTest, TheExtensionIsComparedAsTheFileSystemComparesNames)
{
    ASSERT_TRUE (juce::File::areFileNamesCaseSensitive());
    const auto folder = presets::getUserPresetsFolder();
    folder.createDirectory();
    processor.apvts.getParameter ("gain")->setValueNotifyingHost (0.6f);

    // "Up.TORVEL" chosen in the user folder becomes the preset "Up", which loads and lists.
    ASSERT_TRUE (platform.exportPresetFile (folder.getChildFile ("Up.TORVEL")));
    EXPECT_FALSE (folder.getChildFile ("Up.TORVEL").exists());
    EXPECT_TRUE (folder.getChildFile ("Up.torvel").existsAsFile());
    EXPECT_EQ (platform.getPresetName(), "Up");
    EXPECT_EQ (platform.getPresetBank(), Platform::user);
    EXPECT_TRUE (platform.loadUserPreset ("Up"));
    ASSERT_EQ (presets::listUserPresetFiles().size(), 1);
    EXPECT_EQ (presets::listUserPresetFiles()[0].getFileName(), "Up.torvel");

    // A second export onto the name that the extension change lands on is refused.
    const auto upBefore = folder.getChildFile ("Up.torvel").loadFileAsString();
    processor.apvts.getParameter ("gain")->setValueNotifyingHost (0.2f);
    EXPECT_FALSE (platform.exportPresetFile (folder.getChildFile ("Up.TORVEL")));
    EXPECT_EQ (folder.getChildFile ("Up.torvel").loadFileAsString(), upBefore);

    // A file with the upper-case extension put there by hand is no user preset anywhere: not
    // listed, not loaded as one, and stepping never stops on it.
    const juce::String text = "<TORVELPRESET gain=\"5\"/>";
    writePreset ("Hand.TORVEL", text.toRawUTF8(), text.getNumBytesAsUTF8());
    EXPECT_FALSE (presets::isUserPresetFile (folder.getChildFile ("Hand.TORVEL")));
    EXPECT_EQ (presets::listUserPresetFiles().size(), 1);
    ASSERT_TRUE (platform.loadPresetFile (folder.getChildFile ("Hand.TORVEL")));
    EXPECT_EQ (platform.getPresetBank(), Platform::file);
    platform.step (1);
    platform.step (1);
    EXPECT_NE (platform.getPresetName(), "Hand");
}

TEST_F (HostileInputTest, ARenameThatCleansToTheSameNameChangesNothing)
{
    saveUser ("Mix", 2.0);
    presets::setFavouritePresets ({"U:Mix", "F:Pop Loud"});
    presets::addRecentPreset (true, "Mix");
    const auto file = presets::userPresetFileFor ("Mix");
    const auto bytes = file.loadFileAsString();

    for (const char* same : {"Mix.", "Mix ", " Mix . "})
    {
        EXPECT_EQ (presets::renameUserPreset ("Mix", same), "Mix") << same;
        EXPECT_TRUE (platform.renameUserPreset ("Mix", same)) << same;
        EXPECT_EQ (presets::getFavouritePresets(), juce::StringArray ({"U:Mix", "F:Pop Loud"})) << same;
        EXPECT_EQ (presets::getRecentPresets(), juce::StringArray ({"U:Mix"})) << same;
        EXPECT_EQ (file.loadFileAsString(), bytes) << same;
    }
    EXPECT_EQ (presets::renameUserPreset ("Gone", "Gone."), "");
}

TEST_F (HostileInputTest, APresetTheReaderWouldRefuseIsNotSaved)
{
    // Texts are cut to their limits when written; values of unknown IDs are not, so a preset can
    // still hold more than a preset file may.
    presets::Preset p;
    p.name = "Long";
    for (int i = 0; i < 1500; ++i)
        p.values.set ("v" + juce::String (i), 1.0);
    juce::String finalName;
    EXPECT_EQ (presets::saveUserPreset (p, false, finalName), presets::writeFailed);
    EXPECT_FALSE (presets::userPresetFileFor ("Long").exists());

    // Just within the bound, a preset with many values saves and loads again.
    p.values.clear();
    for (int i = 0; i < 1000; ++i)
        p.values.set ("v" + juce::String (i), 1.0);
    EXPECT_EQ (presets::saveUserPreset (p, false, finalName), presets::saved);
    ASSERT_TRUE (presets::readPresetFile (presets::userPresetFileFor ("Long")).has_value());
    EXPECT_EQ (presets::readPresetFile (presets::userPresetFileFor ("Long"))->values.size(), 1000);
}

TEST_F (HostileInputTest, AStateAndAPresetOfReferencesReadBackUnchangedInLinearTime)
{
    // 140,000 characters: about a megabyte of references in the state and in the preset file.
    const auto text = textOfReferences (140000);

    platform.setIdentity ({text, Platform::user, 0}, false);
    const auto block = save();
    ASSERT_GT (block.getSize(), 900000u);
    TorvelProcessor other;
    other.platform.stopTimer();
    const auto stateBytes =
        bytesAllocatedBy ([&] { other.setStateInformation (block.getData(), (int) block.getSize()); });
    // The name is read whole and then cut to the longest a name may be.
    EXPECT_EQ (other.platform.getIdentity().name, text.substring (0, presets::maxPresetNameCharacters));

    // The product never writes such a description; a shared file may hold one.
    juce::XmlElement element (presets::presetRootTag);
    element.setAttribute ("gain", 1.5);
    element.setAttribute ("presetName", "Long");
    element.setAttribute ("presetDescription", text);
    const auto file = presets::getUserPresetsFolder().getChildFile ("Long.torvel");
    presets::getUserPresetsFolder().createDirectory();
    ASSERT_TRUE (element.writeTo (file));
    ASSERT_GT (file.getSize(), 900000);
    std::optional<presets::Preset> read;
    const auto presetBytes = bytesAllocatedBy ([&] { read = presets::readPresetFile (file); });
    ASSERT_TRUE (read.has_value());
    EXPECT_EQ (read->meta.description, text.substring (0, presets::maxPresetDescriptionCharacters));
    EXPECT_EQ ((double) read->values["gain"], 1.5);

    if (!torvel_test::CountedAllocations::countsAllocations())
        GTEST_SKIP() << "this build does not count allocations";
    EXPECT_LT (stateBytes, linearReadBytesPerFileByte * block.getSize());
    EXPECT_LT (presetBytes, linearReadBytesPerFileByte * (size_t) file.getSize());
}

namespace
{
// A text of the length that cycles through one-, two-, three- and four-byte characters, so that a
// cut that is not at a character boundary shows.
juce::String mixedText (int characters)
{
    const juce::String cycle (juce::CharPointer_UTF8 ("a\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb5 "));
    return juce::String::repeatedString (cycle, characters / cycle.length() + 1).substring (0, characters);
}

juce::StringArray manyTags (int count, int length)
{
    juce::StringArray tags;
    for (int i = 0; i < count; ++i)
        tags.add (juce::String (i).paddedRight ('t', length));
    return tags;
}
} // namespace

TEST_F (HostileInputTest, LongTextsFromAStateOrAPresetFileAreCutWhenRead)
{
    // 30,000 characters of each text keep the file within the size a preset file may have.
    const auto longText = mixedText (30000);
    const auto longTag = juce::String::repeatedString ("x", 5000);
    auto tagText = longTag + ", " + manyTags (20000, 6).joinIntoString (", ");

    // A preset file as someone could share it: every text far over its limit.
    juce::XmlElement element (presets::presetRootTag);
    element.setAttribute ("gain", 2.0);
    element.setAttribute ("presetName", longText);
    element.setAttribute ("presetCategory", longText);
    element.setAttribute ("presetTags", tagText);
    element.setAttribute ("presetDescription", longText);
    const auto shared = settings.scratch().getChildFile ("Downloads/Shared.torvel");
    ASSERT_TRUE (shared.getParentDirectory().createDirectory());
    ASSERT_TRUE (element.writeTo (shared));
    ASSERT_FALSE (presets::isUserPresetFile (shared));
    const auto inFolder = presets::getUserPresetsFolder().getChildFile ("Listed.torvel");
    ASSERT_TRUE (presets::getUserPresetsFolder().createDirectory());
    ASSERT_TRUE (shared.copyFileTo (inFolder));

    // A state as a project could carry it.
    juce::XmlElement state ("TORVEL");
    state.setAttribute ("presetName", longText);
    state.setAttribute ("presetBank", "file");
    juce::MemoryBlock stateBlock;
    juce::AudioProcessor::copyXmlToBinary (state, stateBlock);

    struct Case
    {
        const char* path;
        std::function<juce::String()> name;
        std::function<std::optional<presets::PresetMeta>()> meta;
    };
    const Case cases[] = {
        {"preset file opened from outside",
         [&]
         {
             EXPECT_TRUE (platform.loadPresetFile (shared));
             platform.flushPendingChanges();
             return platform.getPresetName();
         },
         [&] { return presets::readPresetFile (shared)->meta; }},
        {"preset file read for the list", [&] { return presets::readPresetFile (inFolder)->name; },
         [&] { return presets::readPresetFile (inFolder)->meta; }},
        {"state",
         [&]
         {
             restore (stateBlock);
             return platform.getPresetName();
         },
         [] { return std::optional<presets::PresetMeta>(); }},
        {"state saved again after the shared file",
         [&]
         {
             EXPECT_TRUE (platform.loadPresetFile (shared));
             platform.flushPendingChanges();
             return xmlOf (save())->getStringAttribute ("presetName");
         },
         [] { return std::optional<presets::PresetMeta>(); }},
    };
    for (const auto& c : cases)
    {
        const auto name = c.name();
        EXPECT_EQ (name.length(), presets::maxPresetNameCharacters) << c.path;
        EXPECT_EQ (name, longText.substring (0, presets::maxPresetNameCharacters)) << c.path;
        EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (name.toRawUTF8(), 1 << 20)) << c.path;
        const auto meta = c.meta();
        if (!meta.has_value())
            continue;
        EXPECT_EQ (meta->category, longText.substring (0, presets::maxPresetCategoryCharacters).trim())
            << c.path;
        EXPECT_EQ (meta->description, longText.substring (0, presets::maxPresetDescriptionCharacters).trim())
            << c.path;
        ASSERT_EQ (meta->tags.size(), presets::maxPresetTags) << c.path;
        EXPECT_EQ (meta->tags[0], longTag.substring (0, presets::maxPresetTagCharacters)) << c.path;
        EXPECT_EQ (meta->tags[1], "0ttttt") << c.path;
        EXPECT_EQ (meta->tags[presets::maxPresetTags - 1], "62tttt") << c.path;
    }
}

TEST_F (HostileInputTest, EverythingTheProductWritesReadsBackWhole)
{
    // The longest texts the product itself gives a preset: a saved name cleaned to its byte limit,
    // the most tags of the longest kind the plate takes, the longest description.
    presets::PresetMeta meta;
    meta.category = "Streaming";
    meta.tags = manyTags (presets::maxPresetTags, 32);
    meta.description = mixedText (presets::maxPresetDescriptionCharacters).trim();
    for (const auto& category : presets::getFactoryCategories())
        EXPECT_LE (category.length(), presets::maxPresetCategoryCharacters) << category;

    const auto longName = juce::String::repeatedString (juce::CharPointer_UTF8 ("\xe2\x82\xac"), 400);
    ASSERT_EQ (platform.saveUserPreset (longName, meta, false), presets::saved);
    const auto savedName = platform.getPresetName();
    EXPECT_LE ((int) savedName.getNumBytesAsUTF8(), presets::maxPresetNameBytes);
    EXPECT_GE ((int) savedName.getNumBytesAsUTF8(), presets::maxPresetNameBytes - 3);
    const auto saved = presets::readPresetFile (presets::userPresetFileFor (savedName));
    ASSERT_TRUE (saved.has_value());
    EXPECT_EQ (saved->name, savedName);
    EXPECT_EQ (saved->meta.category, meta.category);
    EXPECT_EQ (saved->meta.tags, meta.tags);
    EXPECT_EQ (saved->meta.description, meta.description);

    // An export is named after its file: the longest file name a file system takes (255 bytes) less
    // the extension.
    const auto exportName = juce::String::repeatedString ("e", 255 - 7);
    const auto exported = settings.scratch().getChildFile ("Exports").getChildFile (exportName + ".torvel");
    ASSERT_TRUE (exported.getParentDirectory().createDirectory());
    ASSERT_TRUE (platform.exportPresetFile (exported));
    ASSERT_TRUE (platform.loadPresetFile (exported));
    platform.flushPendingChanges();
    EXPECT_EQ (platform.getPresetName(), exportName);
    TorvelProcessor other;
    other.platform.stopTimer();
    const auto block = save();
    other.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (other.platform.getPresetName(), exportName);

    // Texts over the limits are cut when written, so the file reads back as it was written.
    presets::Preset over;
    over.name = mixedText (presets::maxPresetNameCharacters + 50);
    over.meta.category = mixedText (presets::maxPresetCategoryCharacters + 50);
    over.meta.tags = manyTags (presets::maxPresetTags + 10, presets::maxPresetTagCharacters + 10);
    over.meta.description = mixedText (presets::maxPresetDescriptionCharacters + 500);
    const auto overFile = settings.scratch().getChildFile ("Over.torvel");
    ASSERT_TRUE (presets::writePresetFile (overFile, over));
    const auto read = presets::readPresetFile (overFile);
    ASSERT_TRUE (read.has_value());
    const auto capped = presets::capPresetMeta (over.meta);
    EXPECT_EQ (read->name, presets::capPresetName (over.name).trim());
    EXPECT_EQ (read->meta.category, capped.category);
    EXPECT_EQ (read->meta.tags, capped.tags);
    EXPECT_EQ (read->meta.description, capped.description);
    EXPECT_EQ (capped.tags.size(), presets::maxPresetTags);
    presets::Preset again = *read;
    const auto againFile = settings.scratch().getChildFile ("Again.torvel");
    ASSERT_TRUE (presets::writePresetFile (againFile, again));
    EXPECT_EQ (againFile.loadFileAsString(), overFile.loadFileAsString());
}
