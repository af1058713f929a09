#include "processor/TorvelProcessor.h"

#include "dsp/LoudnessMeter.h"
#include "dsp/MeterSignals.h"

#include <gtest/gtest.h>

#include <memory>

using namespace meter_signals;

namespace
{
std::unique_ptr<TorvelProcessor> preparedProcessor (double rate, int blockSize)
{
    auto p = std::make_unique<TorvelProcessor> ();
    p->setRateAndBufferSizeDetails (rate, blockSize);
    p->prepareToPlay (rate, blockSize);
    return p;
}

// Runs planar stereo audio through processBlock in blocks and returns what came out.
Audio runThrough (TorvelProcessor& p, const Audio& in, int blockSize)
{
    Audio out;
    out.sampleRate = in.sampleRate;
    out.channels.assign (2, {});
    juce::AudioBuffer<float> buffer (std::max (p.getTotalNumInputChannels (), p.getTotalNumOutputChannels ()),
                                     blockSize);
    juce::MidiBuffer midi;
    for (int pos = 0; pos < in.numFrames (); pos += blockSize)
    {
        const int n = std::min (blockSize, in.numFrames () - pos);
        buffer.setSize (buffer.getNumChannels (), n, false, false, true);
        buffer.clear ();
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, in.channels[static_cast<size_t> (c)].data () + pos, n);
        p.processBlock (buffer, midi);
        for (int c = 0; c < 2; ++c)
            out.channels[static_cast<size_t> (c)].insert (out.channels[static_cast<size_t> (c)].end (),
                                                          buffer.getReadPointer (c),
                                                          buffer.getReadPointer (c) + n);
    }
    return out;
}

LoudnessMeter measured (const Audio& audio, int frames)
{
    LoudnessMeter m;
    m.prepare (audio.sampleRate);
    const auto p = audio.pointers ();
    m.process (p.data (), 2, frames);
    return m;
}
} // namespace

// The readouts fill from real audio: the input and output meters see what enters and leaves the
// chain, the 250 ms values refresh on their clock and the per-block values every block.
TEST (MeterReadouts, FillFromAudioThroughProcessBlock)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 480;
    // The 250 ms values refresh in the first block and then every 12000 samples: end on a refresh.
    constexpr int frames = blockSize + 12000 * 40;

    SineWriter writer (2, rate, 1000.0);
    writer.add (5.0, -20.0).add (5.01, -30.0);
    Audio in = writer.audio;
    for (auto& c : in.channels)
        c.resize (frames);

    auto p = preparedProcessor (rate, blockSize);
    const Audio out = runThrough (*p, in, blockSize);
    const auto& r = p->readouts;

    const LoudnessMeter inRef = measured (in, frames);
    const LoudnessMeter outRef = measured (out, frames);
    EXPECT_NEAR (r.inputIntegrated.load (), inRef.getIntegratedLoudness (), 1e-3);
    EXPECT_NEAR (r.outputIntegrated.load (), outRef.getIntegratedLoudness (), 1e-3);
    EXPECT_NEAR (r.outputShortTerm.load (), outRef.shortTerm, 1e-3);
    EXPECT_NEAR (r.outputMomentary.load (), outRef.momentary, 1e-3);
    EXPECT_NEAR (r.outputLoudnessRange.load (), outRef.getLoudnessRange (), 1e-3);
    EXPECT_NEAR (r.integratedDelta.load (), r.outputIntegrated.load () - r.inputIntegrated.load (), 1e-4);

    // The values themselves, against libebur128 on the same audio.
    ReferenceMeter inEbu (2, rate, EBUR128_MODE_I);
    inEbu.add (in, 0, frames);
    ReferenceMeter outEbu (2, rate, EBUR128_MODE_LRA | EBUR128_MODE_I);
    outEbu.add (out, 0, frames);
    EXPECT_NEAR (r.inputIntegrated.load (), inEbu.integrated (), 0.05);
    EXPECT_NEAR (r.outputIntegrated.load (), outEbu.integrated (), 0.05);
    EXPECT_NEAR (r.outputLoudnessRange.load (), outEbu.range (), 0.5);
    // -20 and -30 dBFS for 5 s each.
    EXPECT_NEAR (r.inputIntegrated.load (), -20.0 + 10.0 * std::log10 (1.1 / 2.0), 0.05);
    EXPECT_GT (r.outputIntegrated.load (), -100.0f);
    EXPECT_GT (r.outputShortTerm.load (), -100.0f);
    EXPECT_GT (r.outputMomentary.load (), -100.0f);
    EXPECT_GT (r.outputLoudnessRange.load (), 5.0f);

    // The peak meter runs on the same blocks: 75 columns a second, input peaks before the engine.
    EXPECT_EQ (p->peakMeter.columnCount.load (), frames / 640);
    EXPECT_NEAR (p->peakMeter.inputMax[0].exchange (0.0f), dbToLinear (-20.0), 1e-3);
    EXPECT_GT (p->peakMeter.truePeakHold.load (), 0.0f);
    EXPECT_EQ (p->peakMeter.width.load (), 0.0f); // identical channels
}

TEST (MeterReadouts, MeterResetRestartsTheLoudnessReadouts)
{
    constexpr double rate = 44100.0;
    SineWriter writer (2, rate, 1000.0);
    writer.add (4.0, -18.0);
    auto p = preparedProcessor (rate, 512);
    runThrough (*p, writer.audio, 512);
    ASSERT_GT (p->readouts.inputIntegrated.load (), -100.0f);
    ASSERT_GT (p->readouts.outputMomentary.load (), -100.0f);
    ASSERT_GT (p->measuredSamples.load (), 0);

    // Any thread asks; the next block takes the request and refreshes the readouts at once.
    p->meterResetRequested.store (true);
    p->peakMeter.resetRequested.store (false);
    SineWriter shortBlock (2, rate, 1000.0);
    shortBlock.add (0.05, -18.0);
    runThrough (*p, shortBlock.audio, 512);
    const auto& r = p->readouts;
    EXPECT_FALSE (p->meterResetRequested.load ());
    EXPECT_EQ (r.inputIntegrated.load (), -200.0f);
    EXPECT_EQ (r.outputIntegrated.load (), -200.0f);
    EXPECT_EQ (r.outputShortTerm.load (), -200.0f);
    EXPECT_EQ (r.outputMomentary.load (), -200.0f);
    EXPECT_EQ (r.outputLoudnessRange.load (), 0.0f);
    EXPECT_EQ (r.integratedDelta.load (), 0.0f);
    EXPECT_EQ (p->measuredSamples.load (), shortBlock.audio.numFrames ());
    // The reset restarted the true-peak hold (its request was taken by the output meter).
    EXPECT_FALSE (p->peakMeter.resetRequested.load ());
    EXPECT_LT (p->peakMeter.truePeakHold.load (), dbToLinear (-18.0) * 1.2);

    // And the values come back once windows are complete again.
    runThrough (*p, writer.audio, 512);
    EXPECT_NEAR (r.inputIntegrated.load (), -18.0, 0.1);
    EXPECT_GT (r.outputMomentary.load (), -100.0f);
}
