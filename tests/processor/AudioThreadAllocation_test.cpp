// Counts heap allocations made on a thread that plays the audio thread. The sanitizer builds
// replace the allocator themselves, so the count exists only in the plain build.
#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)

#include "processor/TorvelProcessor.h"
#include "support/AllocationCount.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

// A host automating the latency switch sets the parameter on its audio thread between blocks, as
// the VST3 and CLAP wrappers do. Neither that nor the blocks may allocate; the reported latency
// still follows on the message thread.
namespace
{
void automateQuality (bool fixed)
{
    TorvelProcessor p;
    p.setLatencyFixedAtHighQuality (fixed);
    p.prepareToPlay (48000.0, 512);
    auto* quality = p.apvts.getParameter ("quality");
    ASSERT_NE (quality, nullptr);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    size_t allocations = 0;
    std::thread audio (
        [&]
        {
            torvel_test::CountedAllocations counted;
            for (int block = 0; block < 4000; ++block)
            {
                const float v = (block / 100) % 2 == 0 ? 0.0f : 1.0f;
                quality->setValue (v);
                quality->sendValueChangedMessageToListeners (v);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < 512; ++i)
                        buffer.setSample (c, i, 0.25f * std::sin (0.01f * static_cast<float> (i + c)));
                p.processBlock (buffer, midi);
            }
            quality->setValue (0.0f);
            quality->sendValueChangedMessageToListeners (0.0f);
            counted.stop();
            allocations = counted.allocations;
        });
    audio.join();

    EXPECT_EQ (allocations, 0u);
    const int latency = fixed ? 289 : 125;
    EXPECT_TRUE (torvel_test::runMessageLoopUntil ([&] { return p.getLatencySamples() == latency; }))
        << "latency " << p.getLatencySamples();
}
} // namespace

TEST (AudioThreadAllocation, AutomatingQualityNeitherAllocatesNorPostsMessages)
{
    // Also with the latency fixed at HQ's (LIVE then pads its output through a delay made in
    // prepareToPlay).
    for (const bool fixed : {false, true})
    {
        SCOPED_TRACE (fixed ? "latency fixed" : "latency follows the quality");
        automateQuality (fixed);
    }
}

#endif
