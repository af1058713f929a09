#include "processor/TorvelProcessor.h"
#include "support/ThreadCount.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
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
