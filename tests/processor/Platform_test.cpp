/*
 * Tests for Platform, which runs setting changes either at once or behind a short silence. The
 * fixture injects a hand-moved clock and stops the timer, so each test drives time itself. block()
 * is the audio side: beginBlock records that audio is running and takes MIDI, then fader.process
 * fades the buffer. A faded applyChange raises fader.requestedId, and the audio side reports
 * silence through reachedId. timerCallback then runs the queued changes and sets appliedId, after
 * which the fader holds and fades back in. Further tests cover when fading is skipped, wait
 * limits, MIDI learn, gestures and undo, the timer's lifetime and threading.
 */
#include "processor/Platform.h"
#include "processor/TorvelProcessor.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

namespace
{
// A processor at 48 kHz whose Platform runs on a clock the test moves by hand. The timer is
// stopped; tests call timerCallback themselves.
class PlatformTest : public ::testing::Test
{
protected:
    TorvelProcessor processor;
    // A reference into the processor, so every call here acts on the same Platform that
    // processBlock uses.
    skarvel::Platform& platform = processor.platform;
    // Starts well above zero, so a test that steps the clock back by a window of up to a few
    // hundred milliseconds stays positive.
    double clockMs = 10000.0;
    // Kept beside the processor's own size because block() builds its buffer from it, and a test
    // may change it without preparing again.
    int blockSize = 512;

    void SetUp() override
    {
        prepare (48000.0, 512);
        // The lambda reads clockMs at each call, so a later change to clockMs is seen at once; the
        // fixture must outlive the Platform's use of it, which holds because the processor is a
        // member.
        platform.setClock ([this] { return clockMs; });
        // Stopped so that nothing ticks behind the test's back; each test calls timerCallback
        // exactly where it wants a tick.
        platform.stopTimer();
    }

    void prepare (double rate, int size)
    {
        blockSize = size;
        processor.setRateAndBufferSizeDetails (rate, size);
        processor.prepareToPlay (rate, size);
    }

    // One block of the Platform's part of processBlock on a constant 1.0; returns the faded
    // first channel.
    std::vector<float> block (bool bypassed = false, juce::MidiBuffer midi = {})
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 1.0f, blockSize);
        // Bypassed blocks skip fader.process, as the host would skip processing; beginBlock alone
        // must still answer a pending fade.
        platform.beginBlock (buffer, midi, bypassed);
        if (!bypassed)
            platform.fader.process (buffer.getArrayOfWritePointers(), 2, blockSize, processor.getSampleRate(),
                                    20.0);
        // A constant input of 1.0 makes each returned sample equal to the fader's gain at that
        // sample.
        return {buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize};
    }

    void setParameter (const char* id, float normalised)
    {
        processor.apvts.getParameter (id)->setValueNotifyingHost (normalised);
    }
};

bool allEqual (const std::vector<float>& v, float value)
{
    // Exact comparison is intended: a fader at rest passes 1.0 through unchanged, and a silent one
    // writes exactly 0.0.
    return std::all_of (v.begin(), v.end(), [value] (float x) { return x == value; });
}
} // namespace

TEST_F (PlatformTest, ChangeWithoutFadeRunsBeforeReturning)
{
    block();
    bool ran = false;
    // With fade false the change runs inside the call, and requestedId stays 0 because no fade was
    // asked for.
    platform.applyChange ([&] { ran = true; }, false);
    EXPECT_TRUE (ran);
    EXPECT_EQ (platform.fader.requestedId.load(), 0);
}

TEST_F (PlatformTest, FadedChangeWaitsForSilenceAndFadesBackIn)
{
    block();
    int runs = 0;
    platform.applyChange ([&] { ++runs; }, true);
    EXPECT_EQ (runs, 0);
    EXPECT_TRUE (platform.isFadePending());
    // The first faded request takes id 1; the ids only count up, so reachedId and appliedId can be
    // compared with it.
    EXPECT_EQ (platform.fader.requestedId.load(), 1);
    // While a fade waits, the timer runs at fadeTimerMs to look for the acknowledgement.
    EXPECT_EQ (platform.getTimerInterval(), skarvel::Platform::fadeTimerMs);

    clockMs += 2.0;
    // No block has run since the request, so reachedId is still behind and the change must wait.
    platform.timerCallback(); // not yet silent
    EXPECT_EQ (runs, 0);

    clockMs += 8.0;
    const auto fadeOut = block();
    EXPECT_EQ (fadeOut[238] > 0.0f, true);
    // At 48 kHz the fade-out covers samples 0 to 238 and reaches zero at sample 239, that is 240
    // samples.
    EXPECT_EQ (fadeOut[239], 0.0f);
    EXPECT_EQ (platform.fader.reachedId.load(), 1);

    clockMs += 2.0;
    platform.timerCallback();
    EXPECT_EQ (runs, 1);
    EXPECT_FALSE (platform.isFadePending());
    EXPECT_EQ (platform.fader.appliedId.load(), 1);
    // Nothing waits once the fade is done: the timer stops.
    EXPECT_FALSE (platform.isTimerRunning());

    // 960 samples of hold, then 480 of fade-in.
    std::vector<float> after;
    for (int b = 0; b < 4; ++b)
    {
        clockMs += 10.0;
        const auto out = block();
        after.insert (after.end(), out.begin(), out.end());
    }
    // The hold is 960 samples, 20 ms at 48 kHz, which spans the first block and most of the second
    // (512 + 448).
    for (size_t i = 0; i < 960; ++i)
        ASSERT_EQ (after[i], 0.0f) << i;
    EXPECT_GT (after[960], 0.0f);
    EXPECT_LT (after[1438], 1.0f);
    // The fade-in takes samples 960 to 1438 and is fully open at 1439, 480 samples after the hold,
    // and it stays at 1.0 to the end of the 2048 samples.
    EXPECT_EQ (after[1439], 1.0f);
    EXPECT_EQ (after.back(), 1.0f);

    clockMs += 2.0;
    platform.timerCallback();
    // A tick after the change has run does not run it again.
    EXPECT_EQ (runs, 1);
}

struct ImmediateCase
{
    const char* name;
    std::function<void (PlatformTest&, TorvelProcessor&)> setUp;
};

class PlatformImmediate : public PlatformTest, public ::testing::WithParamInterface<int>
{
};

TEST_P (PlatformImmediate, ChangeRunsAtOnceWithoutFade)
{
    switch (GetParam())
    {
    // shouldFade is false in each case below, and applyChange then runs the change inline even
    // though it asked for a fade.
    case 0: // no audio has ever run
        break;
    case 1: // the host stopped calling longer than max(4 x block, 100 ms) ago
        block();
        // Exactly 100 ms after the last block; at 48 kHz and 512 samples, 4 blocks are 42.7 ms, so
        // the 100 ms floor is the window, and reaching it already counts as stopped.
        clockMs += 100.0;
        break;
    case 2: // the last block was bypassed by the host
        block (true);
        break;
    case 3: // the bypass parameter is on
        block();
        setParameter ("bypass", 1.0f);
        break;
    case 4: // offline rendering
        block();
        // Offline rendering has no listener to protect, so changes do not wait for silence.
        processor.setNonRealtime (true);
        break;
    default:
        FAIL();
    }
    EXPECT_FALSE (platform.shouldFade());
    bool ran = false;
    platform.applyChange ([&] { ran = true; }, true);
    EXPECT_TRUE (ran);
    EXPECT_FALSE (platform.isFadePending());
    EXPECT_EQ (platform.fader.requestedId.load(), 0);
}

INSTANTIATE_TEST_SUITE_P (StoppedOrBypassed, PlatformImmediate, ::testing::Range (0, 5));

TEST_F (PlatformTest, RunningWindowAndWaitLimitFollowTheBlockLength)
{
    struct Case
    {
        double rate;
        int size;
        double window;
        double waitLimit;
    };
    for (const auto& c : {Case{48000.0, 512, 100.0, 200.0},
                          Case{44100.0, 8192, 4.0 * 8192000.0 / 44100.0, 3.0 * 8192000.0 / 44100.0 + 5.0}})
    {
        prepare (c.rate, c.size);
        const double start = clockMs;
        block();
        // The half-millisecond margins on either side pin the window edge without depending on how
        // equality is treated.
        clockMs = start + c.window - 0.5;
        EXPECT_TRUE (platform.shouldFade()) << c.size;
        clockMs = start + c.window + 0.5;
        EXPECT_FALSE (platform.shouldFade()) << c.size;

        // A fade that is never acknowledged runs the change at the wait limit while blocks keep
        // arriving (beginBlock alone, so nothing fades out).
        juce::AudioBuffer<float> buffer (2, c.size);
        juce::MidiBuffer midi;
        const double blockMs = c.size * 1000.0 / c.rate;
        // Jumping far ahead leaves the previous case's window behind, so this case starts fresh.
        clockMs = start + 10000.0;
        platform.beginBlock (buffer, midi, false);
        const double requestedAt = clockMs;
        bool ran = false;
        platform.applyChange ([&] { ran = true; }, true);
        ASSERT_TRUE (platform.isFadePending());
        // Blocks keep arriving every blockMs, so the audio counts as running and the wait ends
        // only through the limit, not through shouldFade turning false.
        while (clockMs + blockMs < requestedAt + c.waitLimit - 0.25)
        {
            clockMs += blockMs;
            platform.beginBlock (buffer, midi, false);
        }
        clockMs = requestedAt + c.waitLimit - 0.25;
        platform.timerCallback();
        EXPECT_FALSE (ran) << c.size;
        clockMs = requestedAt + c.waitLimit + 0.25;
        platform.timerCallback();
        EXPECT_TRUE (ran) << c.size;
        clockMs += 10000.0;
    }
}

TEST_F (PlatformTest, BypassedBlockAcknowledgesAPendingFade)
{
    block();
    bool ran = false;
    platform.applyChange ([&] { ran = true; }, true);
    block (true);
    EXPECT_EQ (platform.fader.reachedId.load(), 1);
    // The bypassed block sets the fader's gain to zero directly, so processing that resumes later
    // starts silent.
    EXPECT_EQ (platform.fader.gain, 0.0f);
    EXPECT_FALSE (ran);
    platform.timerCallback();
    EXPECT_TRUE (ran);

    block (true); // settled: the next bypassed block leaves the fader open
    // Once the change has been applied, a bypassed block no longer forces silence and leaves the
    // gain at 1.0.
    EXPECT_EQ (platform.fader.gain, 1.0f);
}

TEST_F (PlatformTest, QueuedChangesRunInOrderInOneFlush)
{
    block();
    std::vector<int> order;
    platform.applyChange ([&] { order.push_back (1); }, true);
    // This change does not fade, yet it waits behind the faded one queued before it; the order of
    // changes is kept.
    platform.applyChange ([&] { order.push_back (2); }, false);
    platform.applyChange (
        [&]
        {
            order.push_back (3);
            // A change queued by a running change runs in the same flush.
            platform.applyChange ([&] { order.push_back (4); }, true);
        },
        true);
    // The queue holds three changes, but only one fade was requested; requestedId stays at 1 for
    // all of them.
    EXPECT_TRUE (order.empty());
    EXPECT_EQ (platform.fader.requestedId.load(), 1);

    block();
    platform.timerCallback();
    // Change 4, queued while change 3 was running, runs in the same flush, so no second fade
    // starts.
    EXPECT_EQ (order, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ (platform.fader.requestedId.load(), 1);
    EXPECT_EQ (platform.fader.appliedId.load(), 1);
}

TEST_F (PlatformTest, FaderLatchesWhenTheChangeIsNeverApplied)
{
    // 480 samples is 10 ms at 48 kHz, which matches the clock step of each block below.
    blockSize = 480;
    block();
    bool ran = false;
    platform.applyChange ([&] { ran = true; }, true);

    // The timer does not run: after more than 12000 counted silent samples the fader stops
    // waiting, holds 960 samples and opens again.
    std::vector<float> out;
    for (int b = 0; b < 30; ++b)
    {
        clockMs += 10.0;
        const auto o = block();
        out.insert (out.end(), o.begin(), o.end());
    }
    EXPECT_EQ (platform.fader.latchedId, 1);
    // Silence begins at sample 240. After 25 blocks, 12000 samples, 11760 of them are counted as
    // silent. After 26 blocks, 12480 samples, the count is 12240, above 12000, so the latch takes
    // effect at sample 12480.
    const size_t latchedAt = 26 * 480;
    for (size_t i = 240; i < latchedAt + 960; ++i)
        ASSERT_EQ (out[i], 0.0f) << i;
    // The hold ends at 13440 and the fade-in at 13920, both inside the 14400 samples of 30 blocks,
    // so the last sample is fully open.
    EXPECT_EQ (out.back(), 1.0f);

    platform.timerCallback(); // the acknowledgement is there: the change runs late
    EXPECT_TRUE (ran);
    // Applying the late change does not close the fader a second time; the next block passes at
    // full gain.
    EXPECT_TRUE (allEqual (block(), 1.0f));
}

TEST_F (PlatformTest, EndToEndThroughTheProcessor)
{
    auto runBlock = [this]
    {
        juce::AudioBuffer<float> buffer (2, 512);
        for (int i = 0; i < 512; ++i)
            for (int c = 0; c < 2; ++c)
                buffer.setSample (c, i, 0.25f * std::sin (0.13f * static_cast<float> (i)));
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
        // Each block moves the clock by 10 ms, inside the running window, so the processor counts
        // as playing and changes fade.
        clockMs += 10.0;
        return std::vector<float> (buffer.getReadPointer (0), buffer.getReadPointer (0) + 512);
    };
    // Twenty blocks let any processing inside the processor settle, so the level measured next is
    // steady output.
    for (int b = 0; b < 20; ++b)
        runBlock();

    float before = 0.0f;
    for (float x : runBlock())
        before = std::max (before, std::abs (x));
    ASSERT_GT (before, 0.01f);

    bool ran = false;
    platform.applyChange ([&] { ran = true; }, true);
    // This block fades out; the next one is fully silent.
    runBlock();
    EXPECT_TRUE (allEqual (runBlock(), 0.0f));
    platform.timerCallback();
    EXPECT_TRUE (ran);
    // A 512-sample block lies wholly inside the 960-sample hold.
    EXPECT_TRUE (allEqual (runBlock(), 0.0f)); // hold
    // These four blocks cover the rest of the hold and the 480-sample fade-in, so the measured
    // block after them has full level.
    for (int b = 0; b < 4; ++b)
        runBlock();
    float afterwards = 0.0f;
    for (float x : runBlock())
        afterwards = std::max (afterwards, std::abs (x));
    EXPECT_GT (afterwards, 0.01f);
}

TEST_F (PlatformTest, MidiControllerMovesItsParameterOnTheNextTick)
{
    platform.midiLearn.startLearn ("style");
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 21, 64), 0);
    block (false, midi);
    auto* style = dynamic_cast<juce::AudioParameterChoice*> (processor.apvts.getParameter ("style"));
    // The controller value is only stored on the audio side; the parameter has not moved yet.
    EXPECT_EQ (style->getCurrentChoiceName(), "CLEAN");

    platform.timerCallback();
    EXPECT_EQ (style->getCurrentChoiceName(), "DENSE");
    // Applying a learned value opens and closes its own gesture, so no gesture is left counted
    // afterwards.
    EXPECT_EQ (platform.getActiveGestures(), 0);
    EXPECT_FALSE (platform.isApplying());

    // The bypassed path captures controllers as well.
    juce::MidiBuffer again;
    // Channel 3 still moves the mapping learned from channel 1, so the match shown here is on
    // controller number 21 alone.
    again.addEvent (juce::MidiMessage::controllerEvent (3, 21, 127), 0);
    block (true, again);
    platform.timerCallback();
    EXPECT_EQ (style->getCurrentChoiceName(), "BUS");
}

TEST_F (PlatformTest, GesturesAreCountedAndNeverGoBelowZero)
{
    auto* drive = processor.apvts.getParameter ("drive");
    // An end without a begin must leave the count at zero rather than making it negative.
    drive->endChangeGesture();
    EXPECT_EQ (platform.getActiveGestures(), 0);
    drive->beginChangeGesture();
    processor.apvts.getParameter ("gain")->beginChangeGesture();
    EXPECT_EQ (platform.getActiveGestures(), 2);
    drive->endChangeGesture();
    processor.apvts.getParameter ("gain")->endChangeGesture();
    EXPECT_EQ (platform.getActiveGestures(), 0);
}

TEST_F (PlatformTest, EachGestureIsOneUndoTransaction)
{
    auto& undo = processor.undoManager;
    EXPECT_FALSE (undo.canUndo());
    auto* drive = processor.apvts.getParameter ("drive");
    for (float v : {0.2f, 0.7f})
    {
        drive->beginChangeGesture();
        // Each gesture records a value below its final one, so an undo that lands on the wrong
        // step would show a different value.
        drive->setValueNotifyingHost (v - 0.1f);
        processor.apvts.copyState(); // the tree records what the parameter did
        drive->setValueNotifyingHost (v);
        drive->endChangeGesture();
    }
    ASSERT_TRUE (undo.canUndo());
    undo.undo();
    // The first undo removes the whole second gesture and returns drive to the 2.0 left by the
    // first gesture.
    EXPECT_NEAR (processor.apvts.state.getChildWithProperty ("id", "drive").getProperty ("value"), 2.0,
                 1.0e-6);
    undo.undo();
    // The second undo removes the first gesture and returns drive to its default of 5.0.
    EXPECT_NEAR (processor.apvts.state.getChildWithProperty ("id", "drive").getProperty ("value"), 5.0,
                 1.0e-6);
}

TEST_F (PlatformTest, AutomationWithoutGesturesIsCappedPerTransaction)
{
    auto& undo = processor.undoManager;
    undo.beginNewTransaction();
    auto* gain = processor.apvts.getParameter ("gain");
    auto* input = processor.apvts.getParameter ("input");
    for (int i = 0; i < 256; ++i)
    {
        // Alternating parameters keep the tree from merging the actions.
        (i % 2 == 0 ? gain : input)->setValueNotifyingHost ((i / 2) % 2 == 0 ? 0.2f : 0.8f);
        processor.apvts.copyState();
        if (i == 254)
        {
            // 255 actions are still below the cap, so the tick leaves the transaction open.
            platform.timerCallback(); // 255 actions: not yet capped
            EXPECT_EQ (undo.getNumActionsInCurrentTransaction(), 255);
        }
    }
    EXPECT_EQ (undo.getNumActionsInCurrentTransaction(), 256);
    platform.timerCallback();
    // At 256 actions the tick starts a new transaction, so the next automation step begins a count
    // of its own.
    EXPECT_EQ (undo.getNumActionsInCurrentTransaction(), 0);
    gain->setValueNotifyingHost (0.9f);
    processor.apvts.copyState();
    EXPECT_EQ (undo.getNumActionsInCurrentTransaction(), 1);

    // With a gesture open the cap waits for its end.
    platform.audioProcessorParameterChangeGestureBegin (&processor, 0);
    for (int i = 0; i < 300; ++i)
    {
        (i % 2 == 0 ? gain : input)->setValueNotifyingHost ((i / 2) % 2 == 0 ? 0.3f : 0.7f);
        processor.apvts.copyState();
    }
    EXPECT_EQ (undo.getNumActionsInCurrentTransaction(), 300);
    platform.timerCallback();
    // Capping is held back while a gesture is open, even at 300 actions.
    EXPECT_EQ (undo.getNumActionsInCurrentTransaction(), 300);
    platform.audioProcessorParameterChangeGestureEnd (&processor, 0);
    // Closing the gesture starts the new transaction.
    EXPECT_EQ (undo.getNumActionsInCurrentTransaction(), 0);
}

// The timer runs only while there is work for it: while MIDI learn is armed or has a mapping
// (controller values arrive on the audio thread and are applied from the timer). Without work it
// stays stopped, and automation's undo cap follows the undo history's own change messages.
TEST_F (PlatformTest, TimerRunsOnlyWhileThereIsWork)
{
    // A fresh processor with its own real timer, because this test needs the timer to start and
    // stop by itself.
    TorvelProcessor fresh;
    EXPECT_FALSE (fresh.platform.isTimerRunning());
    EXPECT_FALSE (fresh.isTimerRunning());

    auto& learn = fresh.platform.midiLearn;
    auto running = [&] { return fresh.platform.getTimerInterval() == skarvel::Platform::idleTimerMs; };
    auto stopped = [&] { return !fresh.platform.isTimerRunning(); };
    struct Step
    {
        const char* what;
        std::function<void()> act;
        bool expectRunning;
    };
    const std::vector<Step> steps = {
        {"learn armed", [&] { learn.startLearn ("style"); }, true},
        {"learn cancelled", [&] { learn.cancelLearn(); }, false},
        {"controller mapped",
         [&]
         {
             learn.startLearn ("gain");
             juce::MidiBuffer midi;
             midi.addEvent (juce::MidiMessage::controllerEvent (1, 30, 64), 0);
             learn.processMidi (midi);
             fresh.platform.timerCallback();
         },
         true},
        {"mappings cleared", [&] { learn.clearAll(); }, false},
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        step.act();
        EXPECT_TRUE (torvel_test::runMessageLoopUntil (step.expectRunning ? std::function<bool()> (running)
                                                                          : std::function<bool()> (stopped)));
        // Checking the state again after settling makes sure the timer stayed in the expected
        // state after the loop first saw it there.
        torvel_test::settle (80);
        EXPECT_EQ (fresh.platform.isTimerRunning(), step.expectRunning);
    }

    // Automation without gestures is capped per transaction with the timer stopped.
    auto& undo = fresh.undoManager;
    undo.beginNewTransaction();
    auto* gain = fresh.apvts.getParameter ("gain");
    auto* input = fresh.apvts.getParameter ("input");
    for (int i = 0; i < 300; ++i)
    {
        (i % 2 == 0 ? gain : input)->setValueNotifyingHost ((i / 2) % 2 == 0 ? 0.2f : 0.8f);
        fresh.apvts.copyState();
    }
    // No Platform timer is running, so the cap here has to come from the undo history's change
    // messages.
    EXPECT_TRUE (
        torvel_test::runMessageLoopUntil ([&] { return undo.getNumActionsInCurrentTransaction() < 256; }))
        << undo.getNumActionsInCurrentTransaction();
    EXPECT_FALSE (fresh.platform.isTimerRunning());
}

TEST_F (PlatformTest, UiSizeIsClampedOrCleared)
{
    // Zero and NaN clear the size to 0; a negative value also clears it. Other values are clamped
    // to the range 0.75 to 2.0.
    const std::pair<float, float> cases[] = {{0.0f, 0.0f},  {-1.0f, 0.0f},
                                             {0.5f, 0.75f}, {1.25f, 1.25f},
                                             {3.0f, 2.0f},  {std::numeric_limits<float>::quiet_NaN(), 0.0f}};
    for (auto [in, expected] : cases)
    {
        platform.setUiSize (in);
        EXPECT_EQ (platform.uiSize.load(), expected) << in;
    }
}

TEST_F (PlatformTest, ChangeFromAnotherThreadRunsOnTheMessageThread)
{
    std::atomic<bool> ranOnMessageThread{false};
    std::atomic<bool> ran{false};
    std::thread host (
        [&]
        {
            platform.applyChange (
                [&]
                {
                    ranOnMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
                    ran = true;
                },
                false);
        });
    host.join();
    // A change requested from a thread other than the message thread is not run inline, even
    // without a fade; it waits for the message loop.
    EXPECT_FALSE (ran.load());
    ASSERT_TRUE (torvel_test::runMessageLoopUntil ([&] { return ran.load(); }));
    EXPECT_TRUE (ranOnMessageThread.load());
}

TEST (Platform, DestructionDropsQueuedChangesWithoutRunningThem)
{
    int runs = 0;
    {
        TorvelProcessor processor;
        processor.setRateAndBufferSizeDetails (48000.0, 512);
        double clockMs = 5000.0;
        processor.platform.setClock ([&] { return clockMs; });
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        // Starting a block marks the audio as running, so the first change waits for a fade, and
        // the second waits behind it.
        processor.platform.beginBlock (buffer, midi, false);
        processor.platform.applyChange ([&] { ++runs; }, true);
        processor.platform.applyChange ([&] { ++runs; }, false);
    }
    // Both changes were still queued when the processor was destroyed, and neither ran.
    EXPECT_EQ (runs, 0);
}

TEST (Platform, StartsWithTheDefaultIdentityAndAnEmptyHistory)
{
    TorvelProcessor processor;
    const auto identity = processor.platform.getIdentity();
    EXPECT_EQ (identity.name, "Default");
    EXPECT_EQ (identity.bank, skarvel::Platform::factory);
    EXPECT_EQ (identity.slot, 0);
    EXPECT_FALSE (processor.undoManager.canUndo());
    // Nothing waits for the timer yet: it starts with work (a fade, MIDI learn).
    EXPECT_FALSE (processor.platform.isTimerRunning());
    // A ui size of 0 means no size is stored.
    EXPECT_EQ (processor.platform.uiSize.load(), 0.0f);
}
