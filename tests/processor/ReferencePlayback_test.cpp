#include "processor/TorvelProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
std::unique_ptr<ReferenceTrack> makeSineReference (double lufs, int seconds = 4)
{
    auto track = std::make_unique<ReferenceTrack>();
    track->name = "sine";
    track->audio.setSize (2, 48000 * seconds);
    for (int i = 0; i < track->audio.getNumSamples(); ++i)
    {
        const float v = 0.25f * static_cast<float> (
                                    std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * i / 48000.0));
        track->audio.setSample (0, i, v);
        track->audio.setSample (1, i, -v);
    }
    track->integratedLufs = lufs;
    return track;
}

struct Capture
{
    std::vector<float> left, right;
};

void runSilence (TorvelProcessor& p, int blocks, int blockSize, Capture& run)
{
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b)
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        buffer.clear();
        p.processBlock (buffer, midi);
        for (int i = 0; i < blockSize; ++i)
        {
            run.left.push_back (buffer.getSample (0, i));
            run.right.push_back (buffer.getSample (1, i));
        }
    }
}

float largestStep (const std::vector<float>& x, size_t from, size_t to)
{
    float step = 0.0f;
    for (size_t i = std::max<size_t> (from, 1); i < to; ++i)
        step = std::max (step, std::abs (x[i] - x[i - 1]));
    return step;
}
} // namespace

// With silence at the input, the output is the loudness-matched reference alone: before the
// output has a measured loudness the target (-9 LUFS) stands in, so a -20 LUFS reference is
// played 11 dB louder. Listening fades it in over 20 ms from its first sample and out again.
TEST (ReferencePlayback, CrossfadesInAndOutWithoutClicks)
{
    TorvelProcessor p;
    p.prepareToPlay (48000.0, 512);
    p.handOverReference (makeSineReference (-20.0));
    const float gain = std::pow (10.0f, 11.0f / 20.0f);

    Capture run;
    runSilence (p, 10, 480, run); // not listening: nothing is heard
    for (float v : run.left)
        EXPECT_EQ (v, 0.0f);

    p.setReferenceListen (true);
    const size_t start = run.left.size();
    runSilence (p, 20, 480, run);
    const float step = 1.0f / 960.0f;
    for (size_t k = 0; k < 960; k += 97) // the ramp follows the reference from its first sample
    {
        const float expected =
            gain * 0.25f *
            static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * k / 48000.0)) *
            std::min (1.0f, step * static_cast<float> (k + 1));
        EXPECT_NEAR (run.left[start + k], expected, 1e-4f) << k;
        EXPECT_NEAR (run.right[start + k], -expected, 1e-4f) << k;
    }
    const float fullStep = 2.0f * 3.14159265f * 440.0f / 48000.0f * 0.25f * gain;
    EXPECT_LE (largestStep (run.left, start, run.left.size()), fullStep * 1.01f);

    p.setReferenceListen (false);
    const size_t stop = run.left.size();
    runSilence (p, 10, 480, run);
    EXPECT_LE (largestStep (run.left, stop, run.left.size()), fullStep * 1.01f);
    for (size_t i = stop + 960; i < run.left.size(); ++i)
        ASSERT_EQ (run.left[i], 0.0f) << i;
}

TEST (ReferencePlayback, HandOverKeepsTheReplacedTrackAndRestarts)
{
    TorvelProcessor p;
    p.prepareToPlay (48000.0, 512);
    EXPECT_EQ (p.getReference(), nullptr);
    p.handOverReference (makeSineReference (-12.0));
    const auto* first = p.getReference();
    ASSERT_NE (first, nullptr);
    p.handOverReference (makeSineReference (-14.0));
    EXPECT_NE (p.getReference(), first);
    EXPECT_DOUBLE_EQ (p.getReference()->integratedLufs, -14.0);
    EXPECT_TRUE (p.referenceRestart.load());
    p.handOverReference (nullptr); // nothing to hand over: the current track stays
    EXPECT_DOUBLE_EQ (p.getReference()->integratedLufs, -14.0);
}
