#include "processor/TorvelProcessor.h"
#include "tests/support/MessageLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

// The hand-over of reference tracks between the message thread and the audio thread. These run in
// the ThreadSanitizer build too.

namespace
{
constexpr int kBlock = 256;
// A sample the audio thread reads from a track the processor has let go.
constexpr float kPoison = 1000.0f;

// Makes the tracks a test hands over, and stands in for their free: when the processor lets go of
// a track, its samples turn into a loud poison at once, so that a read after that is heard, and
// its memory is kept until the audio thread has finished two more blocks, so that no later track
// takes its place while a stale read could still reach it. The tracks differ in length.
class TrackYard
{
public:
    // A constant level on both channels, measured as its level says, of length frames.
    std::shared_ptr<ReferenceTrack> make (float level, int length)
    {
        auto* track = new ReferenceTrack();
        track->name = "constant";
        track->audio.setSize (2, length);
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (track->audio.getWritePointer (c), level, length);
        track->integratedLufs = 20.0 * std::log10 (level) - 0.691 + 3.01;
        track->truePeakDb = 20.0 * std::log10 (level);
        track->plr = track->truePeakDb - track->integratedLufs;
        ++state->made;
        return std::shared_ptr<ReferenceTrack> (track,
                                                [s = state] (ReferenceTrack* t)
                                                {
                                                    for (int c = 0; c < t->audio.getNumChannels(); ++c)
                                                        juce::FloatVectorOperations::fill (
                                                            t->audio.getWritePointer (c), kPoison,
                                                            t->audio.getNumSamples());
                                                    std::lock_guard<std::mutex> guard (s->lock);
                                                    s->graves.push_back ({t, s->blocks.load()});
                                                    ++s->freed;
                                                });
    }

    // The audio thread has finished a block.
    void blockDone() { ++state->blocks; }
    int blocks() const { return state->blocks.load(); }
    int freed() const { return state->freed.load(); }
    int made() const { return state->made.load(); }

    // Frees the memory of tracks let go two blocks ago or earlier.
    void bury()
    {
        std::vector<ReferenceTrack*> gone;
        {
            std::lock_guard<std::mutex> guard (state->lock);
            const int now = state->blocks.load();
            auto& graves = state->graves;
            for (auto it = graves.begin(); it != graves.end();)
                if (now >= it->blocks + 2)
                {
                    gone.push_back (it->track);
                    it = graves.erase (it);
                }
                else
                    ++it;
        }
        for (auto* t : gone)
            delete t;
    }

    ~TrackYard()
    {
        for (auto& g : state->graves)
            delete g.track;
    }

private:
    struct Grave
    {
        ReferenceTrack* track;
        int blocks;
    };
    struct State
    {
        std::mutex lock;
        std::vector<Grave> graves;
        std::atomic<int> blocks{0};
        std::atomic<int> freed{0};
        std::atomic<int> made{0};
    };
    std::shared_ptr<State> state = std::make_shared<State>();
};

// The host's audio thread: silence in, blocks one after another; every output sample must be
// finite and at most full scale (the matched reference never is louder, a poisoned one is).
class AudioThread
{
public:
    AudioThread (TorvelProcessor& p, TrackYard& yard)
        : thread (
              [this, &p, &yard]
              {
                  juce::AudioBuffer<float> buffer (2, kBlock);
                  juce::MidiBuffer midi;
                  while (!stopping.load())
                  {
                      buffer.clear();
                      p.processBlock (buffer, midi);
                      for (int c = 0; c < 2; ++c)
                          for (int i = 0; i < kBlock; ++i)
                              if (!std::isfinite (buffer.getSample (c, i)) ||
                                  std::abs (buffer.getSample (c, i)) > 1.001f)
                                  bad = true;
                      yard.blockDone();
                  }
              })
    {
    }

    ~AudioThread() { stop(); }

    void stop()
    {
        stopping = true;
        if (thread.joinable())
            thread.join();
    }

    std::atomic<bool> bad{false};

private:
    std::atomic<bool> stopping{false};
    std::thread thread;
};

// Waits until the audio thread has begun another block, and then a random part of a block's
// time, so that hand-overs fall on every moment of a block, the reading of the track included.
class BlockMoments
{
public:
    explicit BlockMoments (const TrackYard& y) : yard (y) {}

    void waitForOne()
    {
        const int seen = yard.blocks();
        while (yard.blocks() == seen)
            std::this_thread::yield();
        const auto now = std::chrono::steady_clock::now();
        const auto perBlock = (now - started) / std::max (yard.blocks(), 1);
        const auto until = now + std::chrono::duration_cast<std::chrono::steady_clock::duration> (
                                     perBlock * (1.2 * random.nextDouble()));
        while (std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
    }

private:
    const TrackYard& yard;
    const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    juce::Random random{1234};
};

float levelFor (int k)
{
    return 0.1f + 0.0002f * static_cast<float> (k);
}

int lengthFor (int k)
{
    return 64 + (k * 37) % (kBlock - 64); // shorter than a block: every block reads all of it
}
} // namespace

// The audio thread plays the reference while the message thread replaces it thousands of times,
// at every moment of a block: no block ever reads a track the processor has let go (its samples
// are poisoned the moment it is), so the output stays finite and never louder than full scale.
TEST (ReferenceHandOverConcurrency, AudioThreadNeverReadsATrackLetGo)
{
    TrackYard yard;
    {
        TorvelProcessor p;
        p.prepareToPlay (48000.0, kBlock);
        p.handOverReference (yard.make (0.5f, kBlock));
        p.setReferenceListen (true);

        AudioThread audio (p, yard);
        BlockMoments moments (yard);
        constexpr int kHandOvers = 3000;
        for (int k = 0; k < kHandOvers; ++k)
        {
            moments.waitForOne();
            p.handOverReference (yard.make (levelFor (k), lengthFor (k)));
            yard.bury();
            if (k % 100 == 0)
                torvel_test::settle (0); // the processor's own looks at the replaced tracks
        }
        audio.stop();
        EXPECT_FALSE (audio.bad.load());
        EXPECT_GE (yard.blocks(), kHandOvers);
        EXPECT_NEAR (p.getReference()->audio.getSample (0, 0), levelFor (kHandOvers - 1), 1e-6f);
        EXPECT_EQ (p.getReference()->audio.getNumSamples(), lengthFor (kHandOvers - 1));
        // Every replaced track has been let go once the audio thread stopped reading it.
        EXPECT_TRUE (
            torvel_test::runMessageLoopUntil ([&] { return yard.freed() == yard.made() - 1; }, 10000));
    }
    EXPECT_EQ (yard.freed(), yard.made());
}

// A track replaced while the audio thread reads it is kept for that block and let go as soon as
// the block is over, without waiting for another hand-over (a track may hold hundreds of
// megabytes).
TEST (ReferenceHandOverConcurrency, TrackReadDuringItsReplacementIsFreedWhenTheBlockEnds)
{
    TrackYard yard;
    TorvelProcessor p;
    p.prepareToPlay (48000.0, kBlock);
    p.handOverReference (yard.make (0.5f, kBlock));
    p.setReferenceListen (true);

    AudioThread audio (p, yard);
    BlockMoments moments (yard);
    bool caught = false;
    int freedBefore = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (120);
    for (int k = 0; !caught && std::chrono::steady_clock::now() < end; ++k)
    {
        moments.waitForOne();
        freedBefore = yard.freed();
        p.handOverReference (yard.make (levelFor (k % 3000), lengthFor (k)));
        caught = yard.freed() == freedBefore; // the replaced track was being read: kept
        yard.bury();
    }
    ASSERT_TRUE (caught) << "no hand-over met a block reading the track";
    EXPECT_TRUE (torvel_test::runMessageLoopUntil ([&] { return yard.freed() == freedBefore + 1; }, 10000));
    audio.stop();
    EXPECT_FALSE (audio.bad.load());
    EXPECT_EQ (yard.freed(), yard.made() - 1);
}
