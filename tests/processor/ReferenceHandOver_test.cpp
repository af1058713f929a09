#include "processor/TorvelProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace
{
// A short track of a constant level on both channels, measured as its level says.
std::unique_ptr<ReferenceTrack> constantTrack (float level)
{
    auto track = std::make_unique<ReferenceTrack>();
    track->name = "constant";
    track->audio.setSize (2, 4800);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (track->audio.getWritePointer (c), level, 4800);
    track->integratedLufs = 20.0 * std::log10 (level) - 0.691 + 3.01;
    track->truePeakDb = 20.0 * std::log10 (level);
    track->plr = track->truePeakDb - track->integratedLufs;
    return track;
}
} // namespace

// The audio thread plays the reference while the message thread replaces it hundreds of times:
// every block reads a whole track (the one it announced), so the output stays finite and never
// louder than full scale.
TEST (ReferenceHandOver, AudioThreadPlaysWhileTracksAreReplaced)
{
    TorvelProcessor p;
    p.prepareToPlay (48000.0, 256);
    p.handOverReference (constantTrack (0.5f));
    p.setReferenceListen (true);

    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::atomic<bool> bad{false};
    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> buffer (2, 256);
            juce::MidiBuffer midi;
            while (!stop.load())
            {
                buffer.clear();
                p.processBlock (buffer, midi);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < 256; ++i)
                        if (!std::isfinite (buffer.getSample (c, i)) ||
                            std::abs (buffer.getSample (c, i)) > 1.001f)
                            bad = true;
                ++blocks;
            }
        });

    for (int k = 0; k < 300; ++k)
    {
        p.handOverReference (constantTrack (0.1f + 0.002f * static_cast<float> (k)));
        const int seen = blocks.load();
        while (blocks.load() == seen) // at least one block with each track
            std::this_thread::yield();
    }
    stop = true;
    audio.join();
    EXPECT_FALSE (bad.load());
    EXPECT_GE (blocks.load(), 300);
    EXPECT_NEAR (p.getReference()->audio.getSample (0, 0), 0.1f + 0.002f * 299.0f, 1e-6f);
}
