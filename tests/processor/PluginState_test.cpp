/*
 * Exercises how TorvelProcessor saves and restores its whole state as one blob. The blob holds a
 * four-byte magic, a little-endian length, single-line UTF-8 XML and a trailing zero byte. The XML
 * root carries preset name and bank, then one PARAM element per parameter, then a MIDI element
 * last. The fixture owns one processor and reaches its Platform for preset identity, UI size, MIDI
 * learn and faded preset changes, and helpers build blobs by hand so malformed or out-of-range
 * input can be restored. Later tests restore from a second thread and run the message loop to see
 * what a restore has done before it returns and what follows on the message thread.
 */
#include "processor/FactoryPresets.h"
#include "processor/Platform.h"
#include "processor/TorvelProcessor.h"
#include "services/SettingsTestFolder.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

using skarvel::Platform;

namespace
{
// Captures whatever getStateInformation writes, so saved states can be compared byte for byte with
// MemoryBlock's ==.
juce::MemoryBlock save (TorvelProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

// Decodes a blob with JUCE's own reader, which also shows the processor writes a format that
// reader accepts; callers dereference the result, so a null here fails the test.
std::unique_ptr<juce::XmlElement> xmlOf (const juce::MemoryBlock& block)
{
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
}

// Builds a state blob around any XML text, in the layout checked by BlobLayoutAndFreshContent:
// magic, a 32-bit length counting the UTF-8 bytes but not the terminator, the text, then one zero
// byte. For "<TORVEL/>" that is 4 + 4 + 9 + 1 = 18 bytes. No XML header is written, and the tests
// below show such bare XML is restored.
juce::MemoryBlock blobOf (const juce::String& xmlText)
{
    juce::MemoryBlock block;
    // false: the stream writes into the block from its start instead of appending.
    juce::MemoryOutputStream out (block, false);
    out.write ("VC2!", 4);
    out.writeInt ((int) xmlText.getNumBytesAsUTF8());
    out.write (xmlText.toRawUTF8(), xmlText.getNumBytesAsUTF8());
    out.writeByte (0);
    // Flushed so the block's size matches the bytes written before the block is returned.
    out.flush();
    return block;
}

// Hands a blob to setStateInformation as a host would.
void restore (TorvelProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation (block.getData(), (int) block.getSize());
}

// settings is declared before processor, so it is constructed first and destroyed last.
class PluginStateTest : public ::testing::Test
{
protected:
    torvel_test::SettingsTestFolder settings;
    TorvelProcessor processor;
    // A reference into processor, valid exactly as long as the fixture's processor.
    Platform& platform = processor.platform;

    // The timer is stopped so it does not fire while tests run the message loop; the fade tests
    // call timerCallback by hand.
    void SetUp() override { platform.stopTimer(); }
    // Reads the plain, unnormalised value, e.g. 100 for mix at its top.
    float plain (const char* id) { return processor.apvts.getRawParameterValue (id)->load(); }
    // Returns the value text of the first PARAM with that id exactly as saved, or "(none)" so a
    // missing element shows in the failure message.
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
    // The length counts only the XML text: total size minus 4 magic bytes, 4 length bytes and the
    // trailing zero.
    EXPECT_EQ ((size_t) juce::ByteOrder::littleEndianInt (bytes + 4), block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);
    // The XML text lies between the 8-byte header and the trailing zero.
    const juce::String text (juce::CharPointer_UTF8 (bytes + 8), block.getSize() - 9);
    // Header and root are separated by a space, not a line break, and stateVersion is the root's
    // first attribute.
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <TORVEL stateVersion=\"1\""));
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));

    const auto root = xmlOf (block);
    ASSERT_NE (root, nullptr);
    EXPECT_EQ (root->getTagName(), "TORVEL");
    // Exactly stateVersion, presetName and presetBank, so a fresh processor writes no uiSize.
    EXPECT_EQ (root->getNumAttributes(), 3);
    EXPECT_EQ (root->getStringAttribute ("presetName"), "Default");
    EXPECT_EQ (root->getStringAttribute ("presetBank"), "factory");
    // 32 PARAM elements starting with gain, then MIDI.
    EXPECT_EQ (root->getNumChildElements(), 33);
    EXPECT_EQ (root->getChildElement (0)->getStringAttribute ("id"), "gain");
    // Defaults are written with one decimal: target -9 as "-9.0".
    EXPECT_EQ (paramText (*root, "target"), "-9.0");
    EXPECT_EQ (paramText (*root, "codec"), "0.0");
    auto* midi = root->getChildElement (32);
    EXPECT_EQ (midi->getTagName(), "MIDI");
    // No controller learned yet, so MIDI has no children.
    EXPECT_EQ (midi->getNumChildElements(), 0);
}

TEST_F (PluginStateTest, SaveRestoreSaveIsByteIdentical)
{
    processor.apvts.getParameter ("drive")->setValueNotifyingHost (0.37f);
    platform.setUiSize (1.25f);
    platform.midiLearn.startLearn ("mix");
    juce::MidiBuffer midi;
    // Controller 12 arriving while "mix" is learning binds 12 to mix.
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 12, 3), 0);
    platform.midiLearn.processMidi (midi);
    ASSERT_TRUE (platform.loadFactoryPresetByName ("Club Master"));

    const auto first = save (processor);
    // Restoring into a new processor shows the blob carries everything; restoring into the
    // original shows a restore over equal state changes no byte.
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
    // No stateVersion; two known values written with two decimals; an element with an unknown id,
    // an extra attribute and a child.
    restore (processor, blobOf ("<TORVEL presetName=\"Mine\" presetBank=\"user\">"
                                "<PARAM id=\"target\" value=\"-9.00\"/><PARAM id=\"gain\" value=\"3.00\"/>"
                                "<PARAM id=\"foo\" value=\"1\" extra=\"x\"><SUB/></PARAM></TORVEL>"));
    // A restored value's text is saved back unchanged, "-9.00" and not "-9.0", as long as the
    // value has not moved.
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
    // A user-bank preset has no factory program, so the index reads 0.
    EXPECT_EQ (platform.getCurrentProgram(), 0);
    EXPECT_EQ (platform.getPresetBank(), Platform::user);

    // Normalised 1.0 is the top of target's range: once moved, its text is regenerated as "-5.0",
    // while untouched gain keeps "3.00".
    processor.apvts.getParameter ("target")->setValueNotifyingHost (1.0f);
    root = xmlOf (save (processor));
    EXPECT_EQ (paramText (*root, "target"), "-5.0");
    EXPECT_EQ (paramText (*root, "gain"), "3.00");
}

TEST_F (PluginStateTest, UiSizeRestoresClamped)
{
    // Sizes clamp to 0.75 to 2.0; zero, a missing attribute and non-numeric text give 1.5. The
    // cases run in order on one processor and 1.5 is also what the "1.5" case left, so these three
    // do not show whether the last size is kept or reset.
    const std::pair<const char*, float> cases[] = {{"3", 2.0f}, {"0.5", 0.75f}, {"1.5", 1.5f},
                                                   {"0", 1.5f}, {"", 1.5f},     {"nan", 1.5f}};
    for (auto [text, expected] : cases)
    {
        // An empty case means no uiSize attribute at all.
        const juce::String attribute =
            juce::String (text).isEmpty() ? juce::String() : " uiSize=\"" + juce::String (text) + "\"";
        restore (processor, blobOf ("<TORVEL" + attribute + "/>"));
        EXPECT_EQ (platform.uiSize.load(), expected) << text;
    }
    // Once restored, uiSize is saved, as "1.5".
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
    // A factory bank gives the named preset's program index, 5 for "Video Platform"; user and file
    // banks give 0. "USER" is not a recognised bank, so it falls back to factory and the name is
    // looked up there. No attributes give Default in the factory bank.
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
        // The root tag is lowercase here and is still accepted.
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
    // Each broken copy differs from a valid save in one way.
    juce::MemoryBlock wrongMagic (before);
    static_cast<char*> (wrongMagic.getData())[0] = 'X';
    juce::MemoryBlock zeroLength (before);
    // All four length bytes zeroed, so the header claims no XML.
    static_cast<char*> (zeroLength.getData())[4] = 0;
    static_cast<char*> (zeroLength.getData())[5] = 0;
    static_cast<char*> (zeroLength.getData())[6] = 0;
    static_cast<char*> (zeroLength.getData())[7] = 0;
    // Besides the two broken copies: non-XML text, another root tag, the 8-byte header alone, and
    // text without the magic.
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
        // Byte equality with the earlier save shows nothing was partly applied.
        EXPECT_EQ (save (processor), before);
    }
    // A null pointer with size 0 is ignored too.
    processor.setStateInformation (nullptr, 0);
    EXPECT_EQ (save (processor), before);
}

TEST_F (PluginStateTest, LengthLargerThanTheDataIsCut)
{
    auto block = blobOf ("<TORVEL presetName=\"Cut\"/>");
    // 2^30 declared bytes against a 35-byte blob; the reader uses the XML that is present instead
    // of refusing it.
    const juce::uint32 huge = 1u << 30;
    // memcpy writes the value in the host's byte order over the length field.
    std::memcpy (static_cast<char*> (block.getData()) + 4, &huge, 4);
    restore (processor, block);
    EXPECT_EQ (platform.getPresetName(), "Cut");
}

TEST_F (PluginStateTest, ValuesAreCleaned)
{
    // Each element breaks one rule. 1e999 overflows a double to infinity and, like NaN, gives the
    // default.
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
    // A repaired value is saved as freshly formatted text: "100.0", not "250".
    EXPECT_EQ (paramText (*root, "mix"), "100.0");
    EXPECT_EQ (paramText (*root, "ceiling"), "-2.5");
    // Every normalised value must be finite, including those of parameters the blob never named.
    for (auto* p : processor.getParameters())
        EXPECT_TRUE (std::isfinite (p->getValue()));
}

TEST_F (PluginStateTest, RestoreDuringAFadedChangeDropsIt)
{
    double clockMs = 1000.0;
    // A fixed clock the test controls, so fade timing does not depend on real time.
    platform.setClock ([&] { return clockMs; });
    processor.setRateAndBufferSizeDetails (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    // With a block begun, a preset load becomes a pending faded change: the name stays "Default"
    // until it is applied.
    platform.beginBlock (buffer, midi, false);

    const auto state = save (processor);
    ASSERT_TRUE (platform.loadFactoryPresetByName ("Parallel Smash"));
    ASSERT_TRUE (platform.isFadePending());
    EXPECT_EQ (platform.getPresetName(), "Default");

    // A restore on the message thread drops the pending fade at once, and the fader's applied id
    // catches up with the requested one.
    restore (processor, state);
    EXPECT_FALSE (platform.isFadePending());
    EXPECT_EQ (platform.fader.appliedId.load(), platform.fader.requestedId.load());
    // Running the timer and flushing shows nothing of the dropped preset arrives later: name, mix
    // 100 and the empty undo history stay as saved.
    platform.timerCallback();
    platform.flushPendingChanges();
    EXPECT_EQ (platform.getPresetName(), "Default");
    EXPECT_FLOAT_EQ (plain ("mix"), 100.0f);
    EXPECT_FALSE (processor.undoManager.canUndo());
}

TEST_F (PluginStateTest, RestoreFromAHostThreadDuringAFadedChangeDropsIt)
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

    // The restore runs on a separate, joined thread, so this thread serves as the message thread.
    std::thread host ([&] { restore (processor, state); });
    host.join();
    // The dropped fade is waited for by running the message loop, where the message thread's part
    // of the restore runs.
    ASSERT_TRUE (torvel_test::runMessageLoopUntil ([this] { return !platform.isFadePending(); }));
    EXPECT_EQ (platform.fader.appliedId.load(), platform.fader.requestedId.load());
    platform.timerCallback();
    platform.flushPendingChanges();
    EXPECT_EQ (platform.getPresetName(), "Default");
    EXPECT_FLOAT_EQ (plain ("mix"), 100.0f);
    EXPECT_FALSE (processor.undoManager.canUndo());
    // The final state is byte-identical to the one restored.
    EXPECT_EQ (save (processor), state);
}

namespace
{
// A state saved by another instance with a factory preset loaded, "drive" moved, controller 12
// learned onto "mix", and one element of a parameter this build does not know (which only the
// message thread's part of a restore carries into the parameter tree), with every parameter's
// normalised value.
struct SavedState
{
    juce::MemoryBlock block;
    // Normalised values in getParameters() order, compared index by index.
    std::vector<float> values;
};

// Builds the state in a separate processor, so the processor under test starts out different. The
// unknown PARAM goes in at index 32, after the 32 known elements and before MIDI. The XML is then
// re-encoded with copyXmlToBinary, so tests that compare a save with this block rely on the
// processor writing the same bytes.
SavedState stateOf (const char* preset, const char* unknownId, float drive)
{
    TorvelProcessor source;
    EXPECT_TRUE (source.platform.loadFactoryPresetByName (preset));
    source.apvts.getParameter ("drive")->setValueNotifyingHost (drive);
    source.platform.midiLearn.startLearn ("mix");
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 12, 3), 0);
    source.platform.midiLearn.processMidi (midi);

    auto root = xmlOf (save (source));
    // Owned by root once inserted.
    auto* unknown = new juce::XmlElement ("PARAM");
    unknown->setAttribute ("id", unknownId);
    unknown->setAttribute ("value", 1.0);
    root->insertChildElement (unknown, 32);

    SavedState state;
    juce::AudioProcessor::copyXmlToBinary (*root, state.block);
    // Taken after every change, so they match what the block holds.
    for (auto* p : source.getParameters())
        state.values.push_back (p->getValue());
    return state;
}

// Snapshot of every normalised value in getParameters() order, to compare with SavedState::values.
std::vector<float> valuesOf (juce::AudioProcessor& processor)
{
    std::vector<float> values;
    for (auto* p : processor.getParameters())
        values.push_back (p->getValue());
    return values;
}

// Counts parameter changes from its construction on.
struct ParameterMoves : juce::AudioProcessorListener
{
    // Registers on construction and unregisters in the destructor, so only changes made while it
    // lives are counted.
    explicit ParameterMoves (juce::AudioProcessor& p) : processor (p) { processor.addListener (this); }
    ~ParameterMoves() override { processor.removeListener (this); }
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++count; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    juce::AudioProcessor& processor;
    // Atomic because it is read on the test thread, while changes are reported on whatever thread
    // makes them.
    std::atomic<int> count{0};
};
} // namespace

TEST_F (PluginStateTest, RestoreFromAHostThreadHoldsBeforeItReturns)
{
    // The preset load leaves an undo entry that the restore must clear.
    ASSERT_TRUE (platform.loadFactoryPresetByName ("Club Master"));
    ASSERT_TRUE (processor.undoManager.canUndo());
    const auto state = stateOf ("Pop Loud", "markerA", 0.2f);

    std::vector<float> seenValues;
    juce::MemoryBlock seenState;
    juce::String seenName;
    int seenProgram = -1;
    int seenController = -1;
    // Everything is read on the host thread right after restore returns, before the message loop
    // has run, so it shows what the restore has done by then.
    std::thread host (
        [&]
        {
            restore (processor, state.block);
            seenValues = valuesOf (processor);
            processor.getStateInformation (seenState);
            seenName = platform.getPresetName();
            seenProgram = processor.getCurrentProgram();
            seenController = platform.midiLearn.getControllerFor ("mix");
        });
    host.join();

    ASSERT_EQ (seenValues.size(), state.values.size());
    for (size_t i = 0; i < seenValues.size(); ++i)
        EXPECT_NEAR (seenValues[i], state.values[i], 1.0e-6)
            << processor.getParameters()[(int) i]->getName (64);
    // The save already equals the blob, unknown element included, even though the parameter tree
    // receives that element later.
    EXPECT_EQ (seenState, state.block);
    EXPECT_EQ (seenName, "Pop Loud");
    EXPECT_EQ (seenProgram, skarvel::presets::indexOfFactoryPreset ("Pop Loud"));
    EXPECT_EQ (seenController, 12);

    // The host moves a parameter before the message thread catches up: the message thread's part
    // of the restore leaves it where the host put it.
    auto* mix = processor.apvts.getParameter ("mix");
    const int mixIndex = mix->getParameterIndex();
    // Makes sure 0.25 differs from the restored mix, so finding 0.25 later is evidence and not
    // coincidence.
    ASSERT_GT (std::abs (state.values[(size_t) mixIndex] - 0.25f), 0.01f);
    mix->setValueNotifyingHost (0.25f);

    // Counting starts after the host's move, so any count is a change made by the message thread's
    // part of the restore.
    ParameterMoves moves (processor);
    ASSERT_TRUE (torvel_test::runMessageLoopUntil (
        [this] { return processor.apvts.state.getChildWithProperty ("id", "markerA").isValid(); }));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

    // That part sends no parameter change, clears the undo history and leaves the host's mix
    // alone.
    EXPECT_EQ (moves.count.load(), 0);
    EXPECT_FALSE (processor.undoManager.canUndo());
    EXPECT_EQ (platform.getPresetName(), "Pop Loud");
    const auto after = valuesOf (processor);
    for (size_t i = 0; i < after.size(); ++i)
        if ((int) i != mixIndex)
            EXPECT_NEAR (after[i], state.values[i], 1.0e-6)
                << processor.getParameters()[(int) i]->getName (64);
    EXPECT_FLOAT_EQ (mix->getValue(), 0.25f);

    // The parameter tree agrees with the parameters.
    const auto tree = processor.apvts.copyState();
    // The tree stores plain values, so each is compared with plain().
    for (const auto* id : {"gain", "drive", "mix", "target", "style"})
        EXPECT_FLOAT_EQ ((float) tree.getChildWithProperty ("id", id).getProperty ("value"), plain (id))
            << id;
}

TEST_F (PluginStateTest, TwoRestoresFromAHostThreadLeaveTheSecond)
{
    const auto first = stateOf ("Pop Loud", "markerA", 0.2f);
    const auto second = stateOf ("Parallel Smash", "markerB", 0.7f);

    std::vector<float> seenValues;
    juce::String seenName;
    std::thread host (
        [&]
        {
            // Two restores back to back before the message loop runs; the host thread already sees
            // the second.
            restore (processor, first.block);
            restore (processor, second.block);
            seenValues = valuesOf (processor);
            seenName = platform.getPresetName();
        });
    host.join();

    EXPECT_EQ (seenName, "Parallel Smash");
    ASSERT_EQ (seenValues.size(), second.values.size());
    for (size_t i = 0; i < seenValues.size(); ++i)
        EXPECT_NEAR (seenValues[i], second.values[i], 1.0e-6) << i;

    ASSERT_TRUE (torvel_test::runMessageLoopUntil (
        [this] { return processor.apvts.state.getChildWithProperty ("id", "markerB").isValid(); }));
    // Once markerB is in the tree, markerA is absent: only the second restore reached it.
    EXPECT_FALSE (processor.apvts.state.getChildWithProperty ("id", "markerA").isValid());
    const auto after = valuesOf (processor);
    for (size_t i = 0; i < after.size(); ++i)
        EXPECT_NEAR (after[i], second.values[i], 1.0e-6) << i;
    EXPECT_EQ (platform.getPresetName(), "Parallel Smash");
    // The saved bytes equal the second blob exactly.
    EXPECT_EQ (save (processor), second.block);
    EXPECT_FALSE (processor.undoManager.canUndo());
}
