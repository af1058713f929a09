#include "processor/TorvelProcessor.h"
#include "support/ThreadCount.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <thread>

namespace
{
void setPlain (TorvelProcessor& p, const char* id, float plain)
{
    auto* param = p.apvts.getParameter (id);
    ASSERT_NE (param, nullptr) << id;
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
}

// Plays a chord with a little noise through a processor block by block and keeps the output of
// the left channel.
struct Player
{
    TorvelProcessor& processor;
    double rate;
    int blockSize;
    std::mt19937 rng{11};
    juce::int64 position = 0;
    std::vector<float> out;
    bool finite = true;
    float peak = 0.0f;

    // One block; true when it came out silent.
    bool block()
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        std::uniform_real_distribution<float> noise (-0.01f, 0.01f);
        for (int i = 0; i < blockSize; ++i)
        {
            const double t = static_cast<double> (position + i) / rate;
            const double chord = 0.15 * std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * t) +
                                 0.15 * std::sin (2.0 * juce::MathConstants<double>::pi * 277.18 * t) +
                                 0.15 * std::sin (2.0 * juce::MathConstants<double>::pi * 329.63 * t);
            buffer.setSample (0, i, static_cast<float> (chord) + noise (rng));
            buffer.setSample (1, i, static_cast<float> (-chord) + noise (rng));
        }
        position += blockSize;
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);

        bool silent = true;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
            {
                const float v = buffer.getSample (c, i);
                finite = finite && std::isfinite (v);
                peak = std::max (peak, std::abs (v));
                silent = silent && v == 0.0f;
            }
        const float* left = buffer.getReadPointer (0);
        out.insert (out.end(), left, left + blockSize);
        return silent;
    }

    // Blocks at about eight times real time until decoded audio has been heard for `frames`
    // frames (the worker gets its moments between blocks); false when that never happens.
    bool untilHeard (int frames)
    {
        int heard = 0;
        const auto pause = std::chrono::microseconds (static_cast<int> (blockSize / rate * 1.0e6 / 8.0));
        for (int i = 0; i < 400000 && heard < frames; ++i)
        {
            if (!block())
                heard += blockSize;
            std::this_thread::sleep_for (pause);
        }
        return heard >= frames;
    }

    size_t firstSound (size_t from = 0) const
    {
        while (from < out.size() && out[from] == 0.0f)
            ++from;
        return from;
    }
};

// A codec whose worker, once inside a round trip, stays there after its thread has been asked to
// stop, until the test lets it go: a worker slow to stop. The hold is bounded below the worker's
// stop time-out (2 s), after which the worker would be let go to finish on its own.
struct SlowStop
{
    juce::WaitableEvent entered{true};
    juce::WaitableEvent stopAsked{true};
    juce::WaitableEvent letGo{true};
};

class SlowToStopCodec final : public torvel::codec::Codec
{
public:
    explicit SlowToStopCodec (std::shared_ptr<SlowStop> s) : slow (std::move (s)) {}
    int getSampleRate() const override { return 48000; }
    int getBlockSize() const override { return 480; }
    bool roundTrip (const float* block, std::vector<float>& decoded) override
    {
        slow->entered.signal();
        for (int i = 0; i < 60000 && !juce::Thread::currentThreadShouldExit(); ++i)
            juce::Thread::sleep (1);
        if (juce::Thread::currentThreadShouldExit())
        {
            slow->stopAsked.signal();
            slow->letGo.wait (1500);
        }
        decoded.insert (decoded.end(), block, block + 2 * getBlockSize());
        return true;
    }

private:
    std::shared_ptr<SlowStop> slow;
};

struct ChainCase
{
    double rate;
    int blockSize;
    int codec;
};

class CodecPreviewChain : public ::testing::TestWithParam<ChainCase>
{
};
} // namespace

TEST_P (CodecPreviewChain, DecodedAudioArrivesAfterThePreRoll)
{
    const auto c = GetParam();
    TorvelProcessor p;
    setPlain (p, "preview", 2.0f);
    setPlain (p, "codec", static_cast<float> (c.codec));
    p.prepareToPlay (c.rate, c.blockSize);

    Player player{p, c.rate, c.blockSize};
    const int preRoll = static_cast<int> (0.12 * c.rate);
    ASSERT_TRUE (player.untilHeard (preRoll)) << "no decoded audio";
    EXPECT_GE (player.firstSound(), static_cast<size_t> (preRoll));
    EXPECT_TRUE (player.finite);
    EXPECT_GT (player.peak, 0.05f);
    EXPECT_LT (player.peak, 1.5f);
    p.releaseResources();
}

INSTANTIATE_TEST_SUITE_P (RatesAndBlocks, CodecPreviewChain,
                          ::testing::Values (ChainCase{44100.0, 32, 0}, ChainCase{44100.0, 512, 1},
                                             ChainCase{44100.0, 4096, 2}, ChainCase{48000.0, 32, 1},
                                             ChainCase{48000.0, 1000, 2}, ChainCase{48000.0, 4096, 0}));

TEST (CodecPreviewInProcessor, OfflineRenderingHasNoGapsAndKeepsItsLevel)
{
    // A host rendering offline as fast as it can: after the pre-roll the AAC preview plays on
    // without a gap and at the level of the same audio without the preview.
    const auto render = [] (float previewChoice)
    {
        TorvelProcessor p;
        setPlain (p, "preview", previewChoice);
        setPlain (p, "codec", 1.0f);
        p.setNonRealtime (true);
        p.prepareToPlay (48000.0, 512);
        Player player{p, 48000.0, 512};
        for (int i = 0; i < 6 * 48000 / 512; ++i)
            player.block();
        p.releaseResources();
        return player.out;
    };
    const auto plain = render (0.0f);
    const auto preview = render (2.0f);

    const size_t start = static_cast<size_t> (0.5 * 48000);
    size_t longestSilence = 0, run = 0;
    double plainEnergy = 0.0, previewEnergy = 0.0;
    for (size_t i = start; i < preview.size(); ++i)
    {
        run = std::abs (preview[i]) < 1.0e-6f ? run + 1 : 0;
        longestSilence = std::max (longestSilence, run);
        plainEnergy += static_cast<double> (plain[i]) * plain[i];
        previewEnergy += static_cast<double> (preview[i]) * preview[i];
    }
    EXPECT_LT (longestSilence, 8u);
    EXPECT_NEAR (10.0 * std::log10 (previewEnergy / plainEnergy), 0.0, 0.5);
}

TEST (CodecPreviewInProcessor, OnlyTheCodecPreviewHoldsTheOutputBack)
{
    for (const float previewChoice : {0.0f, 1.0f})
    {
        TorvelProcessor p;
        setPlain (p, "preview", previewChoice);
        p.prepareToPlay (48000.0, 480);
        Player player{p, 48000.0, 480};
        for (int i = 0; i < 12; ++i) // 120 ms
            player.block();
        EXPECT_LT (player.firstSound(), 5760u) << "preview " << previewChoice;
    }
}

TEST (CodecPreviewInProcessor, SwitchingCodecsSilencesUntilTheNewCodecIsHeard)
{
    TorvelProcessor p;
    setPlain (p, "preview", 2.0f);
    setPlain (p, "codec", 0.0f);
    p.prepareToPlay (48000.0, 256);
    Player player{p, 48000.0, 256};
    ASSERT_TRUE (player.untilHeard (2 * 5760));

    setPlain (p, "codec", 1.0f);
    const size_t switched = player.out.size();
    EXPECT_TRUE (player.block()) << "the old codec went on playing";
    ASSERT_TRUE (player.untilHeard (5760));
    EXPECT_GE (player.firstSound (switched) - switched, 5760u);
    EXPECT_TRUE (player.finite);
    EXPECT_LT (player.peak, 1.5f);
}

TEST (CodecPreviewInProcessor, StartingAndStoppingManyTimesLeavesNoThreadBehind)
{
    {
        TorvelProcessor warmUp;
        warmUp.prepareToPlay (48000.0, 512);
        warmUp.releaseResources();
    }
    const int before = torvel_test::threadCount();
    {
        TorvelProcessor p;
        setPlain (p, "preview", 2.0f);
        for (int cycle = 0; cycle < 25; ++cycle)
        {
            p.prepareToPlay (cycle % 2 == 0 ? 44100.0 : 48000.0, 512);
            Player player{p, cycle % 2 == 0 ? 44100.0 : 48000.0, 512};
            for (int i = 0; i < 4; ++i)
                player.block();
            p.releaseResources();
        }
        p.prepareToPlay (48000.0, 512); // destroyed with its worker running
    }
    EXPECT_TRUE (torvel_test::threadCountReturnsTo (before))
        << torvel_test::threadCount() << " threads, " << before << " before";
}

// A host that deactivates the plug-in from its interface thread while its audio thread goes on: the
// audio thread's next block (run under the callback lock, as the wrappers run every block) is not
// held up while the codec preview's worker takes its time to stop.
TEST (CodecPreviewInProcessor, ReleasingLeavesTheAudioThreadFreeWhileTheWorkerStops)
{
    auto slow = std::make_shared<SlowStop>();
    TorvelProcessor p ([slow] (int, double) -> std::unique_ptr<torvel::codec::Codec>
                       { return std::make_unique<SlowToStopCodec> (slow); });
    setPlain (p, "preview", 2.0f);
    p.prepareToPlay (48000.0, 512);
    Player player{p, 48000.0, 512};
    for (int i = 0; i < 6000 && !slow->entered.wait (10); ++i)
        player.block();
    ASSERT_TRUE (slow->entered.wait (0)) << "the worker never took a block";

    std::atomic<bool> released{false};
    std::thread interfaceThread (
        [&]
        {
            p.releaseResources();
            released = true;
        });
    const bool stopping = slow->stopAsked.wait (60000);
    bool blockRan = false;
    bool releasedBeforeTheBlock = released.load();
    if (stopping)
    {
        const juce::ScopedTryLock block (p.getCallbackLock());
        if (block.isLocked())
        {
            player.block();
            blockRan = true;
        }
    }
    slow->letGo.signal();
    interfaceThread.join();

    ASSERT_TRUE (stopping) << "the worker was never asked to stop";
    EXPECT_TRUE (blockRan) << "the audio thread's block waited for the worker to stop"
                           << (releasedBeforeTheBlock ? " (the release had already ended)" : "");
    EXPECT_TRUE (released.load());
    EXPECT_TRUE (player.finite);
}
