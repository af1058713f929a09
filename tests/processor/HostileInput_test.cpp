#include "processor/Platform.h"
#include "processor/PresetFiles.h"
#include "processor/PresetLists.h"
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
    const auto huge = juce::String::repeatedString ("d", (int) presets::maxPresetFileBytes);
    presets::Preset p;
    p.name = "Long";
    p.meta.description = huge;
    juce::String finalName;
    EXPECT_EQ (presets::saveUserPreset (p, false, finalName), presets::writeFailed);
    EXPECT_FALSE (presets::userPresetFileFor ("Long").exists());

    saveUser ("Short", 1.0, "short");
    const auto bytes = presets::userPresetFileFor ("Short").loadFileAsString();
    presets::PresetMeta meta;
    meta.description = huge;
    EXPECT_FALSE (presets::rewritePresetTags ("Short", meta));
    EXPECT_EQ (presets::userPresetFileFor ("Short").loadFileAsString(), bytes);

    // Just within the bound, a long description saves and loads again.
    p.meta.description = juce::String::repeatedString ("d", (int) presets::maxPresetFileBytes - 4096);
    EXPECT_EQ (presets::saveUserPreset (p, false, finalName), presets::saved);
    ASSERT_TRUE (presets::readPresetFile (presets::userPresetFileFor ("Long")).has_value());
    EXPECT_EQ (presets::readPresetFile (presets::userPresetFileFor ("Long"))->meta.description.length(),
               p.meta.description.length());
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
    EXPECT_EQ (other.platform.getIdentity().name, text);

    presets::Preset preset;
    preset.name = "Long";
    preset.values.set ("gain", 1.5);
    preset.meta.description = text;
    const auto file = presets::getUserPresetsFolder().getChildFile ("Long.torvel");
    presets::getUserPresetsFolder().createDirectory();
    ASSERT_TRUE (presets::writePresetFile (file, preset));
    ASSERT_GT (file.getSize(), 900000);
    std::optional<presets::Preset> read;
    const auto presetBytes = bytesAllocatedBy ([&] { read = presets::readPresetFile (file); });
    ASSERT_TRUE (read.has_value());
    EXPECT_EQ (read->meta.description, text);
    EXPECT_EQ ((double) read->values["gain"], 1.5);

    if (!torvel_test::CountedAllocations::countsAllocations())
        GTEST_SKIP() << "this build does not count allocations";
    EXPECT_LT (stateBytes, linearReadBytesPerFileByte * block.getSize());
    EXPECT_LT (presetBytes, linearReadBytesPerFileByte * (size_t) file.getSize());
}
