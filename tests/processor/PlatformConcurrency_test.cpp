/*
 * Drives the processor from several real threads at once, while the test thread acts as the
 * message thread by pumping the JUCE message loop with the runMessageLoopUntil helper. The tests
 * check how platform hands changes over through applyChange with and without a fade, its fader
 * ids, gesture count and MIDI learn, and how state restores behave under load. Each test stops its
 * worker threads with a shared stop flag and joins them before checking results. A non-finite
 * output sample sets an atomic flag that is read only after the join.
 */
#include "processor/Platform.h"
#include "processor/TorvelProcessor.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

// A real audio thread runs processBlock (with controller messages), a host thread sends gestures
// and hands changes over, and the message thread queues faded changes and runs its timer, all at
// once. Every change runs once, in order, on the message thread; the output stays finite.
TEST (PlatformConcurrency, FadedChangesWhileAudioRuns)
{
    TorvelProcessor processor;
    processor.setRateAndBufferSizeDetails (48000.0, 256);
    processor.prepareToPlay (48000.0, 256);
    auto& platform = processor.platform;
    // With drive armed, the CC 7 messages from the audio thread can finish the learn during the
    // run; the end checks that drive maps to 7.
    platform.midiLearn.startLearn ("drive");

    std::atomic<bool> stop{false};
    std::atomic<bool> nonFinite{false};
    std::atomic<int> blocks{0};

    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> buffer (2, 256);
            juce::MidiBuffer midi;
            int n = 0;
            while (!stop.load())
            {
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < 256; ++i)
                        buffer.setSample (c, i, 0.3f * std::sin (0.05f * static_cast<float> (n * 256 + i)));
                midi.clear();
                // Every block carries CC 7, with a value that steps through 0 to 127 and then
                // wraps.
                midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, n % 128), 0);
                processor.processBlock (buffer, midi);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < 256; ++i)
                        if (!std::isfinite (buffer.getSample (c, i)))
                            nonFinite = true;
                ++n;
                ++blocks;
                std::this_thread::sleep_for (std::chrono::microseconds (500));
            }
        });

    // order is not atomic: it is written only inside the queued changes and read by this thread
    // between pumps of the loop.
    std::vector<int> order;
    std::atomic<int> handedOver{0};
    std::thread host (
        [&]
        {
            auto* mix = processor.apvts.getParameter ("mix");
            // The host sends up to 200 complete gestures on mix, and every 20th pass also hands
            // over a faded change; over the full 200 passes that is 10, which the later check
            // expects.
            for (int i = 0; i < 200 && !stop.load(); ++i)
            {
                mix->beginChangeGesture();
                mix->setValueNotifyingHost (static_cast<float> (i % 10) / 10.0f);
                mix->endChangeGesture();
                if (i % 20 == 0)
                    platform.applyChange ([&handedOver] { ++handedOver; }, true);
                std::this_thread::sleep_for (std::chrono::microseconds (300));
            }
        });

    // Changes are queued only once the audio thread has processed at least five blocks, waiting up
    // to 5000 ms.
    ASSERT_TRUE (torvel_test::runMessageLoopUntil ([&] { return blocks.load() > 4; }, 5000));

    bool allRan = true;
    // Each round queues a faded change and then an unfaded one, and waits for both before the next
    // round, so the later check proves the unfaded change never overtook the faded one queued
    // before it.
    for (int change = 0; change < 30 && allRan; ++change)
    {
        platform.applyChange ([&order, change] { order.push_back (change); }, true);
        platform.applyChange ([&order, change] { order.push_back (1000 + change); }, false);
        allRan = torvel_test::runMessageLoopUntil ([&] { return order.size() == (size_t) (2 * change + 2); },
                                                   5000);
    }
    // The host is joined first so that all of its hand-overs are queued before the wait for them
    // starts; the audio thread keeps running meanwhile.
    host.join();
    const bool handOversRan =
        torvel_test::runMessageLoopUntil ([&] { return handedOver.load() == 10; }, 5000);
    stop = true;
    audio.join();

    EXPECT_TRUE (allRan);
    EXPECT_TRUE (handOversRan);
    ASSERT_EQ (order.size(), 60u);
    for (int change = 0; change < 30; ++change)
    {
        EXPECT_EQ (order[(size_t) (2 * change)], change);
        EXPECT_EQ (order[(size_t) (2 * change + 1)], 1000 + change);
    }
    // A requested id above zero shows that fades were asked for, and an applied id equal to it
    // with no fade pending shows the last one was carried out; an active gesture count of 0 shows
    // the host's begins and ends balanced.
    EXPECT_GT (platform.fader.requestedId.load(), 0);
    EXPECT_EQ (platform.fader.appliedId.load(), platform.fader.requestedId.load());
    EXPECT_FALSE (platform.isFadePending());
    EXPECT_FALSE (nonFinite.load());
    EXPECT_EQ (platform.midiLearn.getControllerFor ("drive"), 7);
    EXPECT_EQ (platform.getActiveGestures(), 0);
}

// A host thread restores two states in turn while the audio thread runs processBlock and the
// message thread runs its loop with faded changes: each restore holds as soon as it returns, and
// once the message thread has caught up the last one still holds, with an empty undo history.
TEST (PlatformConcurrency, HostRestoresWhileAudioRuns)
{
    TorvelProcessor processor;
    processor.setRateAndBufferSizeDetails (48000.0, 256);
    processor.prepareToPlay (48000.0, 256);
    auto& platform = processor.platform;

    // Pairs a saved state blob with the normalised value of every parameter, in host order, at the
    // time of saving.
    struct State
    {
        juce::MemoryBlock block;
        std::vector<float> values;
    };
    std::vector<State> states;
    // Gain and style are set to 0.25 in one source processor and to 0.75 in the other, so the two
    // states differ.
    for (const float gain : {0.25f, 0.75f})
    {
        TorvelProcessor source;
        source.apvts.getParameter ("gain")->setValueNotifyingHost (gain);
        source.apvts.getParameter ("style")->setValueNotifyingHost (gain);
        State state;
        source.getStateInformation (state.block);
        for (auto* p : source.getParameters())
            state.values.push_back (p->getValue());
        states.push_back (std::move (state));
    }

    std::atomic<bool> stop{false};
    std::atomic<bool> hostDone{false};
    std::atomic<bool> nonFinite{false};
    std::atomic<int> blocks{0};
    std::atomic<int> mismatches{0};

    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> buffer (2, 256);
            juce::MidiBuffer midi;
            int n = 0;
            while (!stop.load())
            {
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < 256; ++i)
                        buffer.setSample (c, i, 0.4f * std::sin (0.043f * static_cast<float> (n * 256 + i)));
                processor.processBlock (buffer, midi);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < 256; ++i)
                        if (!std::isfinite (buffer.getSample (c, i)))
                            nonFinite = true;
                ++n;
                ++blocks;
                std::this_thread::sleep_for (std::chrono::microseconds (500));
            }
        });

    std::thread host (
        [&]
        {
            // The host alternates the two states 60 times and, right after each restore returns,
            // counts every parameter that differs from the saved value by more than 1e-6.
            for (int i = 0; i < 60; ++i)
            {
                const auto& state = states[(size_t) (i % 2)];
                processor.setStateInformation (state.block.getData(), (int) state.block.getSize());
                const auto& params = processor.getParameters();
                for (int p = 0; p < params.size(); ++p)
                    if (std::abs (params[p]->getValue() - state.values[(size_t) p]) > 1.0e-6f)
                        ++mismatches;
                std::this_thread::sleep_for (std::chrono::microseconds (700));
            }
            hostDone = true;
        });

    ASSERT_TRUE (torvel_test::runMessageLoopUntil ([&] { return blocks.load() > 4; }, 5000));
    int changesRun = 0;
    // Until the host is done, the test thread keeps queuing faded changes and pumps the loop in 3
    // ms slices.
    while (!hostDone.load())
    {
        platform.applyChange ([&changesRun] { ++changesRun; }, true);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (3);
    }
    host.join();
    // The test waits until no fade is pending and the undo history is empty, then pumps for
    // another 50 ms so that late messages get through before the audio thread stops.
    const bool settled = torvel_test::runMessageLoopUntil (
        [&] { return !platform.isFadePending() && !processor.undoManager.canUndo(); }, 5000);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    stop = true;
    audio.join();

    EXPECT_EQ (mismatches.load(), 0);
    EXPECT_TRUE (settled);
    EXPECT_FALSE (processor.undoManager.canUndo());
    EXPECT_FALSE (nonFinite.load());
    // The 60th restore, at i = 59, is odd, so states[1] must hold: every value and the saved blob,
    // byte for byte.
    const auto& last = states[1];
    const auto& params = processor.getParameters();
    for (int p = 0; p < params.size(); ++p)
        EXPECT_NEAR (params[p]->getValue(), last.values[(size_t) p], 1.0e-6) << params[p]->getName (64);
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    EXPECT_EQ (saved, last.block);
}
