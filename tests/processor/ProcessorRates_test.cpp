/*
 * Checks that TorvelProcessor refuses sample rates it cannot use while keeping the last good rate
 * and its latency, and that it accepts both ends of its range. Each refused rate gets a fresh
 * processor prepared first at 44100 Hz, so the second prepareToPlay has a good rate to fall back
 * on. Twenty blocks of a loud sine must then come out finite.
 */
#include "dsp/LimiterEngine.h"
#include "processor/TorvelProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

// A rate no host plays at is refused: the processor keeps the last good rate, its latency and
// finite output.
TEST (ProcessorRates, AbsurdRatesKeepTheLastGoodOne)
{
    // Non-finite, zero, negative, far too low and far too high rates; every one must be refused.
    const double refused[] = {std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::quiet_NaN(),
                              0.0,
                              -44100.0,
                              1.0,
                              1.0e12};
    for (const double rate : refused)
    {
        TorvelProcessor p;
        p.prepareToPlay (44100.0, 256);
        p.prepareToPlay (rate, 256);
        EXPECT_EQ (p.getSampleRateForChain(), 44100.0) << rate;
        EXPECT_EQ (p.getLatencySamples(), LimiterEngine::latencyFor (44100.0, 1)) << rate;

        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        for (int block = 0; block < 20; ++block)
        {
            // The phase runs on across blocks because the index is block * 256 + i, so the engine
            // sees one sine of 5120 samples peaking at 0.9.
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 256; ++i)
                    buffer.setSample (c, i, 0.9f * std::sin (0.05f * static_cast<float> (block * 256 + i)));
            p.processBlock (buffer, midi);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 256; ++i)
                    ASSERT_TRUE (std::isfinite (buffer.getSample (c, i))) << rate;
        }
    }

    // The edges of the accepted range are taken.
    TorvelProcessor p;
    // One processor takes both edges in turn, so the jump from the minimum straight to the maximum
    // is accepted too.
    p.prepareToPlay (TorvelProcessor::minimumSampleRate, 64);
    EXPECT_EQ (p.getSampleRateForChain(), TorvelProcessor::minimumSampleRate);
    p.prepareToPlay (TorvelProcessor::maximumSampleRate, 64);
    EXPECT_EQ (p.getSampleRateForChain(), TorvelProcessor::maximumSampleRate);
}
