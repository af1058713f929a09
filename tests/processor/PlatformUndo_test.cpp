#include "processor/Platform.h"
#include "processor/TorvelProcessor.h"
#include "services/SettingsTestFolder.h"

#include <gtest/gtest.h>

#include <vector>

using skarvel::Platform;

namespace
{
// A processor at 48 kHz whose Platform runs on a clock the test moves by hand; the timer is
// stopped and the tests drive the blocks and ticks themselves.
class PlatformUndoTest : public ::testing::Test
{
protected:
    torvel_test::SettingsTestFolder settings;
    TorvelProcessor processor;
    Platform& platform = processor.platform;
    juce::UndoManager& history = processor.undoManager;
    double clockMs = 10000.0;

    void SetUp() override
    {
        processor.setRateAndBufferSizeDetails (48000.0, 512);
        processor.prepareToPlay (48000.0, 512);
        platform.setClock ([this] { return clockMs; });
        platform.stopTimer();
    }

    // One block of the Platform's part of processBlock.
    void block()
    {
        juce::AudioBuffer<float> buffer (2, 512);
        buffer.clear();
        juce::MidiBuffer midi;
        platform.beginBlock (buffer, midi, false);
        platform.fader.process (buffer.getArrayOfWritePointers(), 2, 512, 48000.0, 20.0);
    }

    // Audio keeps running, the timer ticks, until the pending fade has run its changes.
    void runThroughFade()
    {
        for (int i = 0; i < 50 && platform.isFadePending(); ++i)
        {
            clockMs += 2.0;
            block();
            platform.timerCallback();
        }
        ASSERT_FALSE (platform.isFadePending());
    }

    float plain (const char* id) { return processor.apvts.getRawParameterValue (id)->load(); }
    double treeValue (const char* id)
    {
        return processor.apvts.state.getChildWithProperty ("id", id).getProperty ("value");
    }

    // One user gesture on a parameter, to a plain value.
    void drag (const char* id, float plainValue)
    {
        auto* parameter = processor.apvts.getParameter (id);
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
        parameter->endChangeGesture();
    }

    int transactions() { return history.getUndoDescriptions().size(); }
};
} // namespace

TEST_F (PlatformUndoTest, PresetLoadUndoAndRedoFadeAndRestoreValuesAndIdentity)
{
    block();
    ASSERT_TRUE (platform.loadFactoryPresetByName ("Club Master"));
    EXPECT_TRUE (platform.isFadePending());
    runThroughFade();
    EXPECT_EQ (platform.getPresetName(), "Club Master");
    EXPECT_FLOAT_EQ (plain ("drive"), 7.0f);
    ASSERT_TRUE (platform.canUndo());
    EXPECT_FALSE (platform.canRedo());

    const int requested = platform.fader.requestedId.load();
    platform.undo();
    // The undo waits for the fade: nothing has moved yet.
    EXPECT_TRUE (platform.isFadePending());
    EXPECT_EQ (platform.fader.requestedId.load(), requested + 1);
    EXPECT_FLOAT_EQ (plain ("drive"), 7.0f);
    runThroughFade();
    EXPECT_FLOAT_EQ (plain ("drive"), 5.0f);
    EXPECT_EQ (platform.getPresetName(), "Default");
    EXPECT_EQ (platform.getPresetBank(), Platform::factory);
    EXPECT_EQ (platform.getCurrentProgram(), 0);
    EXPECT_NEAR (treeValue ("drive"), 5.0, 1.0e-6);
    EXPECT_FALSE (platform.canUndo());
    ASSERT_TRUE (platform.canRedo());

    // The tree already holds what the parameters hold: a flush records nothing and keeps the redo.
    processor.apvts.copyState();
    platform.startNewUndoTransaction();
    EXPECT_TRUE (platform.canRedo());

    platform.redo();
    EXPECT_TRUE (platform.isFadePending());
    runThroughFade();
    EXPECT_FLOAT_EQ (plain ("drive"), 7.0f);
    EXPECT_EQ (platform.getPresetName(), "Club Master");
    EXPECT_EQ (platform.getCurrentProgram(), 11);
    EXPECT_FALSE (platform.canRedo());
}

TEST_F (PlatformUndoTest, UndoDuringItsFadeUndoesTheLoadItNamedAndKeepsEditsMadeMeanwhile)
{
    block();
    ASSERT_TRUE (platform.loadFactoryPresetByName ("Club Master"));
    runThroughFade();
    ASSERT_FLOAT_EQ (plain ("drive"), 7.0f);

    platform.undo();
    ASSERT_TRUE (platform.isFadePending());
    // While the output fades: host automation (flushed into the history as the parameter tree does
    // on its timer) and a knob touched by the user.
    clockMs += 2.0;
    block();
    auto* ceiling = processor.apvts.getParameter ("ceiling");
    ceiling->setValueNotifyingHost (ceiling->convertTo0to1 (-2.0f));
    processor.apvts.copyState();
    drag ("mix", 80.0f);
    runThroughFade();

    EXPECT_EQ (platform.getPresetName(), "Default");
    EXPECT_FLOAT_EQ (plain ("drive"), 5.0f);
    EXPECT_FLOAT_EQ (plain ("ceiling"), -2.0f);
    EXPECT_FLOAT_EQ (plain ("mix"), 80.0f);
    EXPECT_NEAR (treeValue ("mix"), 80.0, 1.0e-6);

    // The edits are one transaction of their own on top; below it the history is empty again.
    platform.undo();
    EXPECT_FALSE (platform.isFadePending());
    EXPECT_FLOAT_EQ (plain ("ceiling"), -1.0f);
    EXPECT_FLOAT_EQ (plain ("mix"), 100.0f);
    EXPECT_EQ (platform.getPresetName(), "Default");
    EXPECT_FALSE (platform.canUndo());
}

TEST_F (PlatformUndoTest, RedoDuringItsFadeDoesNothingWhenAnEditDroppedTheRedoHistory)
{
    block();
    ASSERT_TRUE (platform.loadFactoryPresetByName ("Club Master"));
    runThroughFade();
    platform.undo();
    runThroughFade();
    ASSERT_EQ (platform.getPresetName(), "Default");
    ASSERT_TRUE (platform.canRedo());

    platform.redo();
    ASSERT_TRUE (platform.isFadePending());
    drag ("mix", 80.0f);
    runThroughFade();

    EXPECT_EQ (platform.getPresetName(), "Default");
    EXPECT_FLOAT_EQ (plain ("drive"), 5.0f);
    EXPECT_FLOAT_EQ (plain ("mix"), 80.0f);
    EXPECT_FALSE (platform.canRedo());
}

TEST_F (PlatformUndoTest, KnobDragUndoesAtOnceEvenWhileItIsStillOpen)
{
    block();
    drag ("drive", 3.0f);
    EXPECT_TRUE (platform.canUndo());

    auto* drive = processor.apvts.getParameter ("drive");
    drive->beginChangeGesture();
    drive->setValueNotifyingHost (drive->convertTo0to1 (8.0f));

    // The open drag is closed, then undone, without a fade.
    platform.undo();
    EXPECT_FALSE (platform.isFadePending());
    EXPECT_FLOAT_EQ (plain ("drive"), 3.0f);
    drive->endChangeGesture();

    platform.undo();
    EXPECT_FALSE (platform.isFadePending());
    EXPECT_FLOAT_EQ (plain ("drive"), 5.0f);
    EXPECT_FALSE (platform.canUndo());

    platform.redo();
    platform.redo();
    EXPECT_FALSE (platform.isFadePending());
    EXPECT_FLOAT_EQ (plain ("drive"), 8.0f);
}

TEST_F (PlatformUndoTest, HistoryKeepsTheLastHundredTransactions)
{
    for (int i = 0; i < 105; ++i)
        ASSERT_TRUE (platform.loadFactoryPreset (1 + i % 2, false));
    EXPECT_EQ (transactions(), 100);

    int undone = 0;
    while (platform.canUndo() && undone < 200)
    {
        platform.undo();
        ++undone;
    }
    EXPECT_EQ (undone, 100);
    // The oldest five are gone: the earliest reachable state is the sixth load's predecessor.
    EXPECT_EQ (platform.getPresetName(), "Streaming Clean");
    EXPECT_FALSE (platform.canUndo());
}

TEST_F (PlatformUndoTest, FirstSwitchToBRecordsOneIdentityOnlyTransaction)
{
    block();
    drag ("drive", 6.0f);
    const int before = transactions();

    platform.selectSlot (1);
    EXPECT_FALSE (platform.isFadePending()); // B is empty: it starts from A, nothing moves
    EXPECT_EQ (platform.getCurrentSlot(), 1);
    EXPECT_EQ (transactions(), before + 1);
    EXPECT_EQ (history.getUndoDescription(), "A/B: B");
    EXPECT_FLOAT_EQ (plain ("drive"), 6.0f);
    EXPECT_EQ (platform.getPresetName(), "Default");
    EXPECT_EQ (platform.getCopySlotLabel(), juce::String (juce::CharPointer_UTF8 ("B \xe2\x86\x92 A")));

    // Selecting the current slot does nothing.
    platform.selectSlot (1);
    EXPECT_FALSE (platform.isFadePending());
    EXPECT_EQ (transactions(), before + 1);

    // Undo returns to A; the switch held no parameter change, so the drag stays.
    platform.undo();
    runThroughFade();
    EXPECT_EQ (platform.getCurrentSlot(), 0);
    EXPECT_FLOAT_EQ (plain ("drive"), 6.0f);
    EXPECT_EQ (history.getUndoDescriptions().size(), before);
    platform.redo();
    runThroughFade();
    EXPECT_EQ (platform.getCurrentSlot(), 1);
    EXPECT_EQ (platform.getPresetName(), "Default");
}

TEST_F (PlatformUndoTest, SlotsKeepTheirOwnSettingsAndSwitchWithAFade)
{
    block();
    drag ("drive", 2.0f);
    platform.selectSlot (1);
    ASSERT_TRUE (platform.loadFactoryPresetByName ("Club Master"));
    runThroughFade();
    drag ("punch", 4.0f);

    platform.selectSlot (0);
    EXPECT_TRUE (platform.isFadePending()); // A is filled and differs
    EXPECT_FLOAT_EQ (plain ("punch"), 4.0f);
    runThroughFade();
    EXPECT_EQ (platform.getCurrentSlot(), 0);
    EXPECT_EQ (history.getUndoDescription(), "A/B: A");
    EXPECT_FLOAT_EQ (plain ("drive"), 2.0f);
    EXPECT_FLOAT_EQ (plain ("punch"), 0.0f);
    EXPECT_EQ (platform.getPresetName(), "Default");

    platform.selectSlot (1);
    runThroughFade();
    EXPECT_FLOAT_EQ (plain ("drive"), 7.0f);
    EXPECT_FLOAT_EQ (plain ("punch"), 4.0f);
    EXPECT_EQ (platform.getPresetName(), "Club Master");
    EXPECT_EQ (platform.getCurrentProgram(), 11);

    const auto slot = platform.captureSlot();
    EXPECT_TRUE (slot.used);
    EXPECT_EQ (slot.name, "Club Master");
    EXPECT_EQ (slot.bank, Platform::factory);
    EXPECT_DOUBLE_EQ (static_cast<double> (slot.values["punch"]), 4.0);
    EXPECT_FALSE (slot.values.contains ("bypass"));
}

TEST_F (PlatformUndoTest, CopyToTheOtherSlotAddsNoHistoryAndNeverFades)
{
    block();
    platform.selectSlot (1);
    drag ("lift", 3.0f);
    const auto undoNames = history.getUndoDescriptions();
    const int requested = platform.fader.requestedId.load();

    platform.copySlotToOther(); // B into A
    EXPECT_EQ (history.getUndoDescriptions(), undoNames);
    EXPECT_FALSE (history.canRedo());
    EXPECT_EQ (platform.fader.requestedId.load(), requested);
    EXPECT_EQ (platform.getCurrentSlot(), 1);
    EXPECT_FLOAT_EQ (plain ("lift"), 3.0f);

    // A now holds B's settings: switching there keeps them.
    platform.selectSlot (0);
    runThroughFade();
    EXPECT_EQ (platform.getCurrentSlot(), 0);
    EXPECT_FLOAT_EQ (plain ("lift"), 3.0f);
}

TEST_F (PlatformUndoTest, SelectSlotClampsAndTheLabelNamesThePartner)
{
    struct Case
    {
        int requested;
        int selected;
        const char* label;
    };
    const Case cases[] = {{1, 1, "B \xe2\x86\x92 A"},
                          {7, 3, "D \xe2\x86\x92 C"},
                          {2, 2, "C \xe2\x86\x92 D"},
                          {-2, 0, "A \xe2\x86\x92 B"}};
    for (const auto& c : cases)
    {
        platform.selectSlot (c.requested);
        EXPECT_EQ (platform.getCurrentSlot(), c.selected) << c.requested;
        EXPECT_EQ (platform.getCopySlotLabel(), juce::String (juce::CharPointer_UTF8 (c.label)))
            << c.requested;
    }

    // C's partner is D.
    platform.selectSlot (2);
    drag ("colour", 6.0f);
    platform.copySlotToOther();
    drag ("colour", 1.0f);
    platform.selectSlot (3);
    EXPECT_FLOAT_EQ (plain ("colour"), 6.0f);
}

TEST_F (PlatformUndoTest, TreeTakesTheSnappedParameterValuesWithoutHistory)
{
    struct Case
    {
        const char* id;
        double written;
        double afterSync;
    };
    // Off-grid values are replaced by the snapped ones; a difference within one float epsilon of the
    // larger magnitude (here below zero) is left alone.
    const float nearNine = std::nextafter (-9.0f, -10.0f);
    const Case cases[] = {{"style", 1.4, 1.0}, {"drive", 5.04, 5.0}, {"target", nearNine, nearNine}};

    for (const auto& c : cases)
        processor.apvts.state.getChildWithProperty ("id", c.id).setProperty ("value", c.written, nullptr);
    const int before = transactions();

    platform.syncTreeFromParameters();
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (treeValue (c.id), c.afterSync) << c.id;
    EXPECT_FLOAT_EQ (plain ("target"), -9.0f);
    EXPECT_EQ (transactions(), before);
    EXPECT_FALSE (history.canRedo());
}

namespace
{
// Keys pressed while the history holds Default -> Streaming Clean -> Pop Loud -> Club Master: first
// some presses each with its own fade, then some presses all within one fade (a double press, or
// a held key repeating).
struct StepsInAFade
{
    const char* eachOwnFade;
    const char* withinOneFade;
    const char* endsOn;
    int undos;
    int redos;
};

const StepsInAFade stepsInAFade[] = {
    {"", "u", "Pop Loud", 2, 1},
    {"", "uu", "Streaming Clean", 1, 2},
    {"", "uuu", "Default", 0, 3},
    {"", "uuuuuu", "Default", 0, 3},
    {"", "uur", "Pop Loud", 2, 1},
    {"", "uuurr", "Pop Loud", 2, 1},
    {"uuu", "rr", "Pop Loud", 2, 1},
    {"uuu", "rrrrr", "Club Master", 3, 0},
    {"uuu", "rru", "Streaming Clean", 1, 2},
};
} // namespace

TEST_F (PlatformUndoTest, EveryPressDuringAFadeMovesOneStep)
{
    for (const auto& c : stepsInAFade)
    {
        SCOPED_TRACE (juce::String (c.eachOwnFade) + " then " + c.withinOneFade);
        platform.startNewUndoTransaction();
        history.clearUndoHistory();
        block();
        ASSERT_TRUE (platform.loadFactoryPresetByName ("Default"));
        runThroughFade();
        history.clearUndoHistory();
        for (const char* name : {"Streaming Clean", "Pop Loud", "Club Master"})
        {
            ASSERT_TRUE (platform.loadFactoryPresetByName (name));
            runThroughFade();
        }
        ASSERT_EQ (transactions(), 3);

        for (const char* key = c.eachOwnFade; *key != 0; ++key)
        {
            *key == 'u' ? platform.undo() : platform.redo();
            runThroughFade();
        }
        for (const char* key = c.withinOneFade; *key != 0; ++key)
        {
            *key == 'u' ? platform.undo() : platform.redo();
            ASSERT_TRUE (platform.isFadePending());
            clockMs += 1.0;
            block();
        }
        runThroughFade();

        EXPECT_EQ (platform.getPresetName(), juce::String (c.endsOn));
        EXPECT_EQ (transactions(), c.undos);
        EXPECT_EQ (history.getRedoDescriptions().size(), c.redos);
    }
}

TEST_F (PlatformUndoTest, TwoUndosInOneFadeKeepAKnobTouchedMeanwhile)
{
    block();
    for (const char* name : {"Streaming Clean", "Club Master"})
    {
        ASSERT_TRUE (platform.loadFactoryPresetByName (name));
        runThroughFade();
    }
    const float drive = plain ("drive");
    platform.undo();
    platform.undo();
    ASSERT_TRUE (platform.isFadePending());
    drag ("mix", 80.0f);
    runThroughFade();

    EXPECT_EQ (platform.getPresetName(), "Default");
    EXPECT_FLOAT_EQ (plain ("drive"), 5.0f);
    EXPECT_NE (plain ("drive"), drive);
    EXPECT_FLOAT_EQ (plain ("mix"), 80.0f);
    EXPECT_NEAR (treeValue ("mix"), 80.0, 1.0e-6);
    // Below the edit, which stays as a transaction of its own, the history is empty again.
    EXPECT_EQ (transactions(), 1);
    platform.undo();
    EXPECT_FLOAT_EQ (plain ("mix"), 100.0f);
    EXPECT_EQ (platform.getPresetName(), "Default");
    EXPECT_FALSE (platform.canUndo());
}
