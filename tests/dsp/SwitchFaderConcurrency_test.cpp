/*
 * Runs SwitchFader's request, reach and apply handshake between a real audio thread and a
 * controlling thread. The controller raises requestedId, waits until reachedId matches, then
 * stores appliedId, for 100 rounds within a 20-second deadline. Before each 128-sample block of
 * 0.5, the audio thread copies both ids into the fader's snapshot fields. Only the audio thread
 * writes those fields, and the two threads share only the atomics.
 */
#include "dsp/SwitchFader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

// The handshake between a real audio thread and a controlling thread: every request is
// acknowledged in silence and released by the controller, many times in a row.
TEST (SwitchFaderConcurrency, HandshakeAcrossThreads)
{
    SwitchFader fader;
    std::atomic<bool> stop{false};
    std::atomic<bool> nonSilentWhileReached{false};

    std::thread audio (
        [&]
        {
            std::vector<float> left (128), right (128);
            while (!stop.load())
            {
                std::fill (left.begin(), left.end(), 0.5f);
                std::fill (right.begin(), right.end(), 0.5f);
                // The snapshot fixes the ids this block acts on, so the waiting test below is
                // judged from the same values that process reads.
                fader.snapshotRequested = fader.requestedId.load();
                fader.snapshotApplied = fader.appliedId.load();
                fader.snapshotValid = true;
                const bool waiting = fader.snapshotRequested != fader.snapshotApplied &&
                                     fader.reachedId.load() == fader.snapshotRequested;
                float* channels[] = {left.data(), right.data()};
                fader.process (channels, 2, 128, 48000.0, 20.0);
                // A latched request may reopen without being applied, so the all-zero check covers
                // only blocks where the request is reached but neither applied nor latched.
                if (waiting && fader.latchedId != fader.snapshotRequested)
                    for (float x : left)
                        if (x != 0.0f)
                            nonSilentWhileReached = true;
                std::this_thread::sleep_for (std::chrono::microseconds (200));
            }
        });

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
    int completed = 0;
    for (int round = 1; round <= 100 && std::chrono::steady_clock::now() < deadline; ++round)
    {
        // fetch_add returns the value before the increment, so adding one gives the id this round
        // requested.
        const auto id = fader.requestedId.fetch_add (1) + 1;
        while (fader.reachedId.load() != id && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        // At the deadline the loop stops short, which leaves completed below 100 and fails the
        // expectation instead of hanging the test.
        if (fader.reachedId.load() != id)
            break;
        fader.appliedId.store (id);
        ++completed;
    }
    stop = true;
    audio.join();

    EXPECT_EQ (completed, 100);
    EXPECT_FALSE (nonSilentWhileReached.load());
}
