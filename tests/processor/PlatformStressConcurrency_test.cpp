#include "processor/Platform.h"
#include "processor/PresetFiles.h"
#include "processor/TorvelProcessor.h"
#include "services/SettingsTestFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace
{
// Ends the process when the test does not finish in time: a deadlock must fail, not hang CI.
class Watchdog
{
public:
    explicit Watchdog (std::chrono::seconds limit)
        : thread (
              [this, limit]
              {
                  std::unique_lock<std::mutex> lock (mutex);
                  if (!finished.wait_for (lock, limit, [this] { return done; }))
                  {
                      std::fprintf (stderr, "watchdog: the stress test did not finish (deadlock?)\n");
                      std::abort();
                  }
              })
    {
    }

    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock (mutex);
            done = true;
        }
        finished.notify_all();
        thread.join();
    }

private:
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::thread thread;
};
} // namespace

// An audio thread runs processBlock, a host thread saves and restores state and changes programs,
// and the message thread loads and steps presets and runs its timer, all at once for a few seconds.
TEST (PlatformStressConcurrency, AudioHostAndMessageThreadsAtOnce)
{
    torvel_test::SettingsTestFolder settings;
    Watchdog watchdog (std::chrono::seconds (120));

    TorvelProcessor processor;
    processor.setRateAndBufferSizeDetails (48000.0, 256);
    processor.prepareToPlay (48000.0, 256);
    auto& platform = processor.platform;

    for (const char* name : {"Stress A", "Stress B"})
    {
        skarvel::presets::Preset preset;
        preset.name = name;
        preset.values.set ("gain", juce::String (name).endsWith ("A") ? 3.0 : 6.0);
        juce::String finalName;
        ASSERT_EQ (skarvel::presets::saveUserPreset (preset, false, finalName), skarvel::presets::saved);
    }

    std::atomic<bool> stop{false};
    std::atomic<bool> nonFinite{false};
    std::atomic<int> blocks{0};
    std::atomic<int> restores{0};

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
                        buffer.setSample (c, i, 0.5f * std::sin (0.031f * (float) (n * 256 + i)));
                processor.processBlock (buffer, midi);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < 256; ++i)
                        if (!std::isfinite (buffer.getSample (c, i)))
                            nonFinite = true;
                ++n;
                ++blocks;
                std::this_thread::sleep_for (std::chrono::microseconds (700));
            }
        });

    std::thread host (
        [&]
        {
            juce::Random random (7);
            juce::MemoryBlock kept;
            while (!stop.load())
            {
                juce::MemoryBlock state;
                processor.getStateInformation (state);
                if (kept.isEmpty() || random.nextInt (3) == 0)
                    kept = state;
                if (random.nextBool())
                {
                    processor.setStateInformation (kept.getData(), (int) kept.getSize());
                    ++restores;
                }
                if (random.nextInt (5) == 0)
                    processor.setCurrentProgram (random.nextInt (37));
                std::this_thread::sleep_for (std::chrono::milliseconds (2));
            }
        });

    // At least three seconds, and on until every thread has done enough to race: a busy machine
    // (or a sanitizer build) slows each step, so the amount of work is waited for, not a time. The
    // last bound only ends a run whose threads never get there.
    juce::Random random (11);
    const auto start = std::chrono::steady_clock::now();
    const auto enough = [&] (int done)
    {
        const auto elapsed = std::chrono::steady_clock::now() - start;
        if (elapsed > std::chrono::seconds (90))
            return true;
        return elapsed >= std::chrono::seconds (3) && done > 100 && blocks.load() > 50 &&
               restores.load() > 10;
    };
    int operations = 0;
    while (!enough (operations))
    {
        switch (random.nextInt (5))
        {
        case 0:
            platform.loadFactoryPreset (random.nextInt (37), random.nextBool());
            break;
        case 1:
            platform.step (random.nextBool() ? 1 : -1);
            break;
        case 2:
            platform.loadUserPreset (random.nextBool() ? "Stress A" : "Stress B");
            break;
        case 3:
            platform.resetToDefault();
            break;
        default:
            break;
        }
        ++operations;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (3);
    }

    stop = true;
    audio.join();
    host.join();
    // Let the message thread finish what the others handed over.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
    platform.flushPendingChanges();

    EXPECT_FALSE (nonFinite.load());
    EXPECT_GT (blocks.load(), 50);
    EXPECT_GT (restores.load(), 10);
    EXPECT_GT (operations, 100);
    for (auto* p : processor.getParameters())
        EXPECT_TRUE (std::isfinite (p->getValue()));
    EXPECT_FALSE (platform.isFadePending());
}
