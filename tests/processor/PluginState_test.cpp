#include "processor/Platform.h"
#include "processor/TorvelProcessor.h"
#include "services/SettingsTestFolder.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>

using skarvel::Platform;

namespace
{
juce::MemoryBlock save (TorvelProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

std::unique_ptr<juce::XmlElement> xmlOf (const juce::MemoryBlock& block)
{
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
}

juce::MemoryBlock blobOf (const juce::String& xmlText)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.write ("VC2!", 4);
    out.writeInt ((int) xmlText.getNumBytesAsUTF8());
    out.write (xmlText.toRawUTF8(), xmlText.getNumBytesAsUTF8());
    out.writeByte (0);
    out.flush();
    return block;
}

void restore (TorvelProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation (block.getData(), (int) block.getSize());
}

class PluginStateTest : public ::testing::Test
{
protected:
    torvel_test::SettingsTestFolder settings;
    TorvelProcessor processor;
    Platform& platform = processor.platform;

    void SetUp() override { platform.stopTimer(); }
    float plain (const char* id) { return processor.apvts.getRawParameterValue (id)->load(); }
    juce::String paramText (const juce::XmlElement& root, const char* id)
    {
        for (auto* e : root.getChildWithTagNameIterator ("PARAM"))
            if (e->getStringAttribute ("id") == id)
                return e->getStringAttribute ("value");
        return "(none)";
    }
};
} // namespace

TEST_F (PluginStateTest, BlobLayoutAndFreshContent)
{
    const auto block = save (processor);
    ASSERT_GT (block.getSize(), 9u);
    const auto* bytes = static_cast<const char*> (block.getData());
    EXPECT_EQ (juce::String (bytes, 4), "VC2!");
    EXPECT_EQ ((size_t) juce::ByteOrder::littleEndianInt (bytes + 4), block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);
    const juce::String text (juce::CharPointer_UTF8 (bytes + 8), block.getSize() - 9);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <TORVEL stateVersion=\"1\""));
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));

    const auto root = xmlOf (block);
    ASSERT_NE (root, nullptr);
    EXPECT_EQ (root->getTagName(), "TORVEL");
    EXPECT_EQ (root->getNumAttributes(), 3);
    EXPECT_EQ (root->getStringAttribute ("presetName"), "Default");
    EXPECT_EQ (root->getStringAttribute ("presetBank"), "factory");
    EXPECT_EQ (root->getNumChildElements(), 33);
    EXPECT_EQ (root->getChildElement (0)->getStringAttribute ("id"), "gain");
    EXPECT_EQ (paramText (*root, "target"), "-9.0");
    EXPECT_EQ (paramText (*root, "codec"), "0.0");
    auto* midi = root->getChildElement (32);
    EXPECT_EQ (midi->getTagName(), "MIDI");
    EXPECT_EQ (midi->getNumChildElements(), 0);
}

TEST_F (PluginStateTest, SaveRestoreSaveIsByteIdentical)
{
    processor.apvts.getParameter ("drive")->setValueNotifyingHost (0.37f);
    platform.setUiSize (1.25f);
    platform.midiLearn.startLearn ("mix");
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 12, 3), 0);
    platform.midiLearn.processMidi (midi);
    ASSERT_TRUE (platform.loadFactoryPresetByName ("Club Master"));

    const auto first = save (processor);
    TorvelProcessor other;
    restore (other, first);
    EXPECT_EQ (save (other), first);
    EXPECT_EQ (other.platform.getPresetName(), "Club Master");
    EXPECT_EQ (other.platform.getCurrentProgram(), 11);
    EXPECT_EQ (other.platform.uiSize.load(), 1.25f);
    EXPECT_EQ (other.platform.midiLearn.getControllerFor ("mix"), 12);
    restore (processor, first);
    EXPECT_EQ (save (processor), first);
}

TEST_F (PluginStateTest, RestoredTextsAreKeptUntilTheValueMoves)
{
    restore (processor, blobOf ("<TORVEL presetName=\"Mine\" presetBank=\"user\">"
                                "<PARAM id=\"target\" value=\"-9.00\"/><PARAM id=\"gain\" value=\"3.00\"/>"
                                "<PARAM id=\"foo\" value=\"1\" extra=\"x\"><SUB/></PARAM></TORVEL>"));
    auto root = xmlOf (save (processor));
    EXPECT_EQ (paramText (*root, "target"), "-9.00");
    EXPECT_EQ (paramText (*root, "gain"), "3.00");
    // The unknown element follows the 32 known ones, with its attributes and children.
    auto* foo = root->getChildElement (32);
    ASSERT_NE (foo, nullptr);
    EXPECT_EQ (foo->getStringAttribute ("id"), "foo");
    EXPECT_EQ (foo->getStringAttribute ("extra"), "x");
    EXPECT_NE (foo->getChildByName ("SUB"), nullptr);
    EXPECT_EQ (root->getChildElement (33)->getTagName(), "MIDI");
    EXPECT_EQ (platform.getCurrentProgram(), 0);
    EXPECT_EQ (platform.getPresetBank(), Platform::user);

    processor.apvts.getParameter ("target")->setValueNotifyingHost (1.0f);
    root = xmlOf (save (processor));
    EXPECT_EQ (paramText (*root, "target"), "-5.0");
    EXPECT_EQ (paramText (*root, "gain"), "3.00");
}

TEST_F (PluginStateTest, UiSizeRestoresClamped)
{
    const std::pair<const char*, float> cases[] = {{"3", 2.0f}, {"0.5", 0.75f}, {"1.5", 1.5f},
                                                   {"0", 1.5f}, {"", 1.5f},     {"nan", 1.5f}};
    for (auto [text, expected] : cases)
    {
        const juce::String attribute =
            juce::String (text).isEmpty() ? juce::String() : " uiSize=\"" + juce::String (text) + "\"";
        restore (processor, blobOf ("<TORVEL" + attribute + "/>"));
        EXPECT_EQ (platform.uiSize.load(), expected) << text;
    }
    EXPECT_EQ (xmlOf (save (processor))->getStringAttribute ("uiSize"), "1.5");
}

TEST_F (PluginStateTest, IdentityAndProgramAfterRestore)
{
    struct Case
    {
        const char* attributes;
        const char* name;
        int bank;
        int program;
    };
    const Case cases[] = {
        {"presetName=\"Default\" presetBank=\"factory\"", "Default", Platform::factory, 0},
        {"presetName=\"Video Platform\" presetBank=\"factory\"", "Video Platform", Platform::factory, 5},
        {"presetName=\"Video Platform\" presetBank=\"user\"", "Video Platform", Platform::user, 0},
        {"presetName=\"Video Platform\" presetBank=\"file\"", "Video Platform", Platform::file, 0},
        {"presetName=\"Video Platform\" presetBank=\"USER\"", "Video Platform", Platform::factory, 5},
        {"", "Default", Platform::factory, 0},
    };
    for (const auto& c : cases)
    {
        restore (processor, blobOf (juce::String ("<torvel ") + c.attributes + "/>"));
        EXPECT_EQ (platform.getPresetName(), c.name) << c.attributes;
        EXPECT_EQ (platform.getPresetBank(), c.bank) << c.attributes;
        EXPECT_EQ (processor.getCurrentProgram(), c.program) << c.attributes;
    }
}

TEST_F (PluginStateTest, ForeignAndBrokenBlobsAreIgnored)
{
    processor.apvts.getParameter ("drive")->setValueNotifyingHost (0.9f);
    const auto before = save (processor);
    juce::MemoryBlock wrongMagic (before);
    static_cast<char*> (wrongMagic.getData())[0] = 'X';
    juce::MemoryBlock zeroLength (before);
    static_cast<char*> (zeroLength.getData())[4] = 0;
    static_cast<char*> (zeroLength.getData())[5] = 0;
    static_cast<char*> (zeroLength.getData())[6] = 0;
    static_cast<char*> (zeroLength.getData())[7] = 0;
    const juce::MemoryBlock cases[] = {
        wrongMagic,
        zeroLength,
        blobOf ("not xml at all"),
        blobOf ("<OTHERPLUGIN/>"),
        juce::MemoryBlock (before.getData(), 8),
        juce::MemoryBlock ("VST3 state of something else", 28),
    };
    for (const auto& block : cases)
    {
        restore (processor, block);
        EXPECT_EQ (save (processor), before);
    }
    processor.setStateInformation (nullptr, 0);
    EXPECT_EQ (save (processor), before);
}

TEST_F (PluginStateTest, LengthLargerThanTheDataIsCut)
{
    auto block = blobOf ("<TORVEL presetName=\"Cut\"/>");
    const juce::uint32 huge = 1u << 30;
    std::memcpy (static_cast<char*> (block.getData()) + 4, &huge, 4);
    restore (processor, block);
    EXPECT_EQ (platform.getPresetName(), "Cut");
}

TEST_F (PluginStateTest, ValuesAreCleaned)
{
    restore (processor, blobOf ("<TORVEL>"
                                "<PARAM id=\"gain\" value=\"nan\"/>"
                                "<PARAM id=\"drive\" value=\"1e999\"/>"
                                "<PARAM id=\"mix\" value=\"250\"/>"
                                "<PARAM id=\"ceiling\" value=\"-2.5\"/>"
                                "<PARAM id=\"ceiling\" value=\"-0.5\"/>"
                                "<PARAM id=\"density\" value=\"abc\"/>"
                                "<PARAM id=\"lift\"/>"
                                "</TORVEL>"));
    EXPECT_FLOAT_EQ (plain ("gain"), 0.0f);     // default
    EXPECT_FLOAT_EQ (plain ("drive"), 5.0f);    // default
    EXPECT_FLOAT_EQ (plain ("mix"), 100.0f);    // clamped
    EXPECT_FLOAT_EQ (plain ("ceiling"), -2.5f); // the first of two
    EXPECT_FLOAT_EQ (plain ("density"), 0.0f);  // text that is no number reads 0
    EXPECT_FLOAT_EQ (plain ("lift"), 0.0f);     // no value: default
    const auto root = xmlOf (save (processor));
    EXPECT_EQ (paramText (*root, "mix"), "100.0");
    EXPECT_EQ (paramText (*root, "ceiling"), "-2.5");
    for (auto* p : processor.getParameters())
        EXPECT_TRUE (std::isfinite (p->getValue()));
}

TEST_F (PluginStateTest, RestoreDuringAFadedChangeDropsIt)
{
    double clockMs = 1000.0;
    platform.setClock ([&] { return clockMs; });
    processor.setRateAndBufferSizeDetails (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    platform.beginBlock (buffer, midi, false);

    const auto state = save (processor);
    ASSERT_TRUE (platform.loadFactoryPresetByName ("Parallel Smash"));
    ASSERT_TRUE (platform.isFadePending());
    EXPECT_EQ (platform.getPresetName(), "Default");

    restore (processor, state);
    EXPECT_FALSE (platform.isFadePending());
    EXPECT_EQ (platform.fader.appliedId.load(), platform.fader.requestedId.load());
    platform.timerCallback();
    platform.flushPendingChanges();
    EXPECT_EQ (platform.getPresetName(), "Default");
    EXPECT_FLOAT_EQ (plain ("mix"), 100.0f);
    EXPECT_FALSE (processor.undoManager.canUndo());
}

TEST_F (PluginStateTest, RestoreFromAHostThreadIsAppliedOnTheMessageThread)
{
    TorvelProcessor source;
    source.apvts.getParameter ("drive")->setValueNotifyingHost (0.2f);
    ASSERT_TRUE (source.platform.loadFactoryPresetByName ("Pop Loud"));
    const auto state = save (source);

    juce::MemoryBlock seenByHost;
    std::thread host (
        [&]
        {
            restore (processor, state);
            processor.getStateInformation (seenByHost); // before the message thread applied it
        });
    host.join();
    EXPECT_EQ (seenByHost, state);
    EXPECT_EQ (platform.getPresetName(), "Default");
    ASSERT_TRUE (
        torvel_test::runMessageLoopUntil ([this] { return platform.getPresetName() == "Pop Loud"; }));
    EXPECT_EQ (save (processor), state);
    EXPECT_FLOAT_EQ (plain ("density"), 6.0f);
}
