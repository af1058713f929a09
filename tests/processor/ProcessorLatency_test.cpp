#include "processor/TorvelProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
struct RateQuality
{
    double rate;
    int quality;
};

class ProcessorLatency : public ::testing::TestWithParam<RateQuality>
{
};
} // namespace

// The latency the host is told is the engine's, and an impulse through processBlock arrives exactly
// that many samples later.
TEST_P (ProcessorLatency, ReportedLatencyIsWhereTheImpulseArrives)
{
    const auto [rate, quality] = GetParam();
    TorvelProcessor p;
    auto* q = p.apvts.getParameter ("quality");
    ASSERT_NE (q, nullptr);
    q->setValueNotifyingHost (quality == 1 ? 1.0f : 0.0f);
    p.prepareToPlay (rate, 512);
    const int latency = LimiterEngine::latencyFor (rate, quality);
    EXPECT_EQ (p.getLatencySamples(), latency);

    const int channels = std::max (p.getTotalNumInputChannels(), p.getTotalNumOutputChannels());
    const int length = latency + 1000;
    std::vector<float> left;
    juce::MidiBuffer midi;
    for (int pos = 0; pos < length; pos += 512)
    {
        const int n = std::min (512, length - pos);
        juce::AudioBuffer<float> buffer (channels, n);
        buffer.clear();
        if (pos == 0)
        {
            buffer.setSample (0, 10, 0.5f);
            buffer.setSample (1, 10, 0.5f);
        }
        p.processBlock (buffer, midi);
        for (int i = 0; i < n; ++i)
            left.push_back (buffer.getSample (0, i));
    }
    int peak = 0;
    for (int i = 1; i < static_cast<int> (left.size()); ++i)
        if (std::abs (left[static_cast<size_t> (i)]) > std::abs (left[static_cast<size_t> (peak)]))
            peak = i;
    EXPECT_EQ (peak, 10 + latency);
    EXPECT_GT (left[static_cast<size_t> (peak)], 0.3f);
    p.releaseResources();
}

INSTANTIATE_TEST_SUITE_P (RatesAndQualities, ProcessorLatency,
                          ::testing::Values (RateQuality{44100, 1}, RateQuality{44100, 0},
                                             RateQuality{48000, 1}, RateQuality{48000, 0},
                                             RateQuality{96000, 1}, RateQuality{96000, 0},
                                             RateQuality{192000, 1}, RateQuality{192000, 0}));
