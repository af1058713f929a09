/*
 * Tests for TorvelProcessor's processing chain. Helpers build a processor with a chosen main and
 * sidechain layout, fill buffers with seeded noise and scan the main outputs for non-finite
 * samples. The tests drive processBlock or processBlockBypassed and then inspect the readouts,
 * measuredSamples, the reported latency, the preview gain and the shared skin image cache.
 * makeProcessor calls setBusesLayout before prepareToPlay, so buffers sized by bufferChannels
 * match the prepared layout.
 */
#include "editor/SkinLayout.h"
#include "processor/TorvelProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{
// Takes a value in the parameter's plain range and normalises it with convertTo0to1 before setting
// it. The ASSERT_NE can only return from this void helper, so the calling test goes on after a
// missing id.
void setPlain (TorvelProcessor& p, const char* id, float plain)
{
    auto* param = p.apvts.getParameter (id);
    ASSERT_NE (param, nullptr) << id;
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
}

// A processor with the given main width (1 or 2) and, when sideChannels > 0, an enabled sidechain.
std::unique_ptr<TorvelProcessor> makeProcessor (int mainChannels, int sideChannels, double rate = 48000.0)
{
    auto p = std::make_unique<TorvelProcessor>();
    // Any mainChannels other than 1 gives stereo.
    const auto main = mainChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (main);
    layout.outputBuses.add (main);
    // The second input bus is the sidechain: disabled for 0, mono for 1, stereo for any other
    // count.
    layout.inputBuses.add (sideChannels == 0   ? juce::AudioChannelSet::disabled()
                           : sideChannels == 1 ? juce::AudioChannelSet::mono()
                                               : juce::AudioChannelSet::stereo());
    EXPECT_TRUE (p->setBusesLayout (layout));
    // 4096 is the largest block size the tests later pass in.
    p->prepareToPlay (rate, 4096);
    return p;
}

// The buffer must cover every input channel, sidechain included, as well as the outputs. A stereo
// main with a stereo sidechain has 4 inputs and 2 outputs, so this gives 4.
int bufferChannels (const TorvelProcessor& p)
{
    return std::max (p.getTotalNumInputChannels(), p.getTotalNumOutputChannels());
}

void fillNoise (juce::AudioBuffer<float>& b, std::mt19937& rng, float level)
{
    std::uniform_real_distribution<float> d (-level, level);
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample (c, i, d (rng));
}

// Only the first channels are checked, so callers pass the main width and skip sidechain channels.
bool allFinite (const juce::AudioBuffer<float>& b, int channels)
{
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (! std::isfinite (b.getSample (c, i)))
                return false;
    return true;
}
} // namespace

TEST (ProcessorChain, ReadoutsStartWithoutValues)
{
    TorvelProcessor p;
    // Loudness readouts start at -200 and the range, delta and gain-reduction readouts start at 0,
    // before any audio is processed.
    EXPECT_EQ (p.readouts.inputIntegrated.load(), -200.0f);
    EXPECT_EQ (p.readouts.outputIntegrated.load(), -200.0f);
    EXPECT_EQ (p.readouts.outputShortTerm.load(), -200.0f);
    EXPECT_EQ (p.readouts.outputMomentary.load(), -200.0f);
    EXPECT_EQ (p.readouts.outputLoudnessRange.load(), 0.0f);
    EXPECT_EQ (p.readouts.integratedDelta.load(), 0.0f);
    EXPECT_EQ (p.readouts.gainReductionTruePeak.load(), 0.0f);
    EXPECT_EQ (p.readouts.gainReductionMain.load(), 0.0f);
}

TEST (ProcessorChain, RunsEveryBlockSizeAndLayout)
{
    struct Layout
    {
        int main;
        int side;
    };
    // Pairs of {main, side}, covering mono and stereo mains with no, mono or stereo sidechain.
    const Layout layouts[] = { { 2, 0 }, { 1, 0 }, { 2, 1 }, { 2, 2 }, { 1, 2 } };
    std::mt19937 rng (7);
    for (const auto& l : layouts)
    {
        auto p = makeProcessor (l.main, l.side);
        juce::MidiBuffer midi;
        juce::int64 total = 0;
        // The zero-length block checks that an empty buffer is handled, and it adds nothing to
        // total.
        for (int size : { 1, 31, 512, 4096, 0 })
        {
            juce::AudioBuffer<float> b (bufferChannels (*p), size);
            fillNoise (b, rng, 0.5f);
            p->processBlock (b, midi);
            total += size;
            EXPECT_TRUE (allFinite (b, l.main)) << l.main << "/" << l.side << " size " << size;
        }
        // Every processed sample is counted: 1 + 31 + 512 + 4096 + 0 = 4640 per layout.
        EXPECT_EQ (p->measuredSamples.load(), total);
    }
}

TEST (ProcessorChain, BypassedBlocksPassTheInputDelayedByTheLatency)
{
    // The host's bypass: after the bypass crossfade the output is the input delayed by the reported
    // latency, bit for bit, and the latency the host compensates for does not change.
    for (const int mainChannels : { 1, 2 })
    {
        auto p = makeProcessor (mainChannels, 0);
        // The gain setting must not reach the bypassed output.
        setPlain (*p, "gain", 12.0f);
        const int latency = p->getLatencySamples();
        ASSERT_GT (latency, 0);
        std::mt19937 rng (3);
        std::vector<std::vector<float>> in (static_cast<size_t> (mainChannels)), out (static_cast<size_t> (mainChannels));
        juce::MidiBuffer midi;
        // 200 blocks of 480 samples give 96000 samples, two seconds at 48 kHz.
        for (int block = 0; block < 200; ++block)
        {
            juce::AudioBuffer<float> buffer (bufferChannels (*p), 480);
            fillNoise (buffer, rng, 0.9f);
            for (int c = 0; c < mainChannels; ++c)
                in[static_cast<size_t> (c)].insert (in[static_cast<size_t> (c)].end(), buffer.getReadPointer (c),
                                                    buffer.getReadPointer (c) + 480);
            p->processBlockBypassed (buffer, midi);
            for (int c = 0; c < mainChannels; ++c)
                out[static_cast<size_t> (c)].insert (out[static_cast<size_t> (c)].end(), buffer.getReadPointer (c),
                                                     buffer.getReadPointer (c) + 480);
        }
        EXPECT_EQ (p->getLatencySamples(), latency);
        for (int c = 0; c < mainChannels; ++c)
        {
            const auto& x = in[static_cast<size_t> (c)];
            const auto& y = out[static_cast<size_t> (c)];
            // Comparison starts one second in, past the bypass crossfade. The index i - latency
            // stays valid only while latency is at most 48000.
            for (size_t i = 48000; i < y.size(); ++i)
                ASSERT_EQ (y[i], x[i - static_cast<size_t> (latency)]) << "channel " << c << ", sample " << i;
        }
    }
}

TEST (ProcessorChain, TheLastProcessorEmptiesTheSkinImageCache)
{
    // Cleared first so that entries from earlier tests do not count.
    skarvel::ui::clearSkinImageCache();
    auto first = std::make_unique<TorvelProcessor>();
    auto second = std::make_unique<TorvelProcessor>();
    ASSERT_TRUE (skarvel::ui::loadSkinImage ("knob_big", "png", false).isValid());
    ASSERT_FALSE (skarvel::ui::skinImageCache().empty());
    first.reset();
    // The cache survives while any processor remains, and only the last destruction empties it.
    EXPECT_FALSE (skarvel::ui::skinImageCache().empty());
    second.reset();
    EXPECT_TRUE (skarvel::ui::skinImageCache().empty());
}

TEST (ProcessorChain, MeterResetRestartsTheMeasuredCount)
{
    auto p = makeProcessor (2, 0);
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> b (2, 480);
    b.clear();
    p->processBlock (b, midi);
    p->processBlock (b, midi);
    // Two blocks of 480 samples.
    EXPECT_EQ (p->measuredSamples.load(), 960);
    // The reset is a request flag that the next processBlock consumes: it clears the flag and
    // restarts the count with that block's 480 samples.
    p->meterResetRequested = true;
    p->processBlock (b, midi);
    EXPECT_FALSE (p->meterResetRequested.load());
    EXPECT_EQ (p->measuredSamples.load(), 480);
}

TEST (ProcessorChain, NonFiniteInputNeverReachesTheOutput)
{
    for (int side : { 0, 2 })
    {
        auto p = makeProcessor (2, side);
        juce::MidiBuffer midi;
        std::mt19937 rng (3);
        juce::AudioBuffer<float> bad (bufferChannels (*p), 256);
        fillNoise (bad, rng, 0.5f);
        const float specials[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                   -std::numeric_limits<float>::infinity() };
        // Every seventh sample, offset by the channel index, cycles through NaN, +inf and -inf. On
        // channel 0, sample 0 is NaN, 7 is +inf, 14 is -inf and 21 is NaN again. With a sidechain
        // the buffer has 4 channels, so the sidechain input is poisoned too.
        for (int c = 0; c < bad.getNumChannels(); ++c)
            for (int i = c; i < 256; i += 7)
                bad.setSample (c, i, specials[(i / 7) % 3]);
        p->processBlock (bad, midi);
        EXPECT_TRUE (allFinite (bad, 2));

        // Ordinary audio afterwards comes out finite and not silent: no state was poisoned.
        float energy = 0.0f;
        for (int block = 0; block < 40; ++block)
        {
            juce::AudioBuffer<float> good (bufferChannels (*p), 512);
            fillNoise (good, rng, 0.25f);
            p->processBlock (good, midi);
            ASSERT_TRUE (allFinite (good, 2));
            // Energy sums channel 0's RMS from the fourth block on.
            if (block > 2)
                energy += good.getRMSLevel (0, 0, 512);
        }
        EXPECT_GT (energy, 0.1f);
    }
}

TEST (ProcessorChain, StreamingPreviewTargetTurnsDownOnly)
{
    struct Case
    {
        int preview;
        float integrated;
        float target;
    };
    // The cases fit a rule where preview 1 turns loud material down towards -14 and never boosts:
    // -9 gives 10^(-5/20), 0 gives 10^(-14/20), and -14 or anything quieter gives 1. Preview
    // values 0 and 2 give unity.
    const Case cases[] = {
        { 1, -9.0f, std::pow (10.0f, -5.0f / 20.0f) }, { 1, -20.0f, 1.0f }, { 1, -14.0f, 1.0f },
        { 1, -200.0f, 1.0f },                         { 1, -70.0f, 1.0f }, { 0, -9.0f, 1.0f },
        { 2, -9.0f, 1.0f },                           { 1, 0.0f, std::pow (10.0f, -14.0f / 20.0f) },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (TorvelProcessor::streamingPreviewTarget (c.preview, c.integrated), c.target, 1e-5f)
            << c.preview << " " << c.integrated;
}

// The streaming preview gain is applied after the meters: the same audio with the preview on and
// off differs by exactly the preview gain, which ramps linearly at 1/(20 ms) towards its target.
TEST (ProcessorChain, StreamingPreviewGainRampsTowardsTarget)
{
    auto off = makeProcessor (2, 0);
    auto on = makeProcessor (2, 0);
    setPlain (*on, "preview", 1.0f);
    juce::MidiBuffer midi;
    // Equal seeds feed both processors the same noise, so their outputs differ only by the preview
    // gain.
    std::mt19937 rngA (11), rngB (11);
    const int block = 480;
    float lastGain = 1.0f;
    for (int n = 0; n < 500; ++n) // 5 seconds
    {
        juce::AudioBuffer<float> a (2, block), b (2, block);
        fillNoise (a, rngA, 0.9f);
        fillNoise (b, rngB, 0.9f);
        off->processBlock (a, midi);
        on->processBlock (b, midi);
        const float gainBefore = lastGain;
        lastGain = on->getPreviewGain();
        EXPECT_LE (lastGain, 1.0f);
        // A ramp of 1/(20 ms) allows at most 480 / (48000 × 0.02) = 0.5 change per block, plus a
        // small tolerance.
        EXPECT_LE (std::abs (lastGain - gainBefore), block / (48000.0f * 0.02f) + 1e-4f);
        // Uses the last sample's output ratio, falling back to the gain itself when the
        // unprocessed sample is too close to zero to divide by.
        const float ratio = std::abs (a.getSample (0, block - 1)) > 1e-3f
                                ? b.getSample (0, block - 1) / a.getSample (0, block - 1)
                                : lastGain;
        EXPECT_NEAR (ratio, lastGain, 1e-3f);
    }
    // After 500 blocks the ramp has settled on the target for the final integrated reading.
    const float expected
        = TorvelProcessor::streamingPreviewTarget (1, on->readouts.outputIntegrated.load());
    EXPECT_NEAR (lastGain, expected, 1e-3f);
}
