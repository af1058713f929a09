// The limiter's promise while every setting moves: with blocks of 4096 and 8192 samples and random
// automation of all parameters (between blocks on the audio thread, or from a second thread while
// audio runs), no output sample passes the ceiling, and once the settings hold, neither does the
// output's true peak while true-peak detection is on. The monitoring aids (delta, unity, key listen,
// bypass, previews) stay off: they play other signals on purpose.

#include "dsp/LimiterStageSignals.h"
#include "processor/TorvelProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>

namespace
{
using stage_test::Buffers;

// Parameters the automation leaves alone: the monitoring aids, which play something else than the
// limited output, and the loudness target, which only the automatic gain search reads.
bool isAutomated (const juce::String& id)
{
    for (const char* fixed : {"delta", "unity", "keyListen", "bypass", "preview", "codec", "target"})
        if (id == fixed)
            return false;
    return true;
}

// Sets every automated parameter of the processor to a random value.
void automateAll (TorvelProcessor& p, std::mt19937& rng)
{
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    for (auto* parameter : p.getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter);
            withId != nullptr && isAutomated (withId->paramID))
            parameter->setValueNotifyingHost (unit (rng));
}

float plainValue (TorvelProcessor& p, const char* id)
{
    return p.apvts.getRawParameterValue (id)->load();
}

float ceilingGain (TorvelProcessor& p)
{
    return dbToGain (std::min (plainValue (p, "ceiling"), 0.0f));
}

// Stereo programme with a stereo sidechain: loud drums on the main input, noise on the key.
struct AutomatedRun
{
    AutomatedRun (double rate, double seconds, unsigned seed, bool offline)
        : rate (rate), main (stage_test::programme ("drums", rate, seconds, seed)),
          key (stage_test::programme ("noise", rate, seconds, seed + 1)),
          length (static_cast<int> (main[0].size()))
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::stereo());
        layout.outputBuses.add (juce::AudioChannelSet::stereo());
        layout.inputBuses.add (juce::AudioChannelSet::stereo());
        EXPECT_TRUE (processor.setBusesLayout (layout));
        // Offline, the clip stage may oversample twice as much ("MAX" while rendering).
        processor.setNonRealtime (offline);
        for (auto& channel : main)
            for (auto& v : channel)
                v *= 2.0f; // 6 dB over full scale before the input trim and gain
    }

    // One block from frame pos: main in channels 0 and 1, the key in 2 and 3; the output is kept in
    // place of the main input.
    void process (int pos, int n)
    {
        juce::AudioBuffer<float> buffer (4, n);
        for (int c = 0; c < 2; ++c)
        {
            buffer.copyFrom (c, 0, main[static_cast<size_t> (c)].data() + pos, n);
            buffer.copyFrom (c + 2, 0, key[static_cast<size_t> (c)].data() + pos, n);
        }
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
        for (int c = 0; c < 2; ++c)
            std::copy_n (buffer.getReadPointer (c), n, main[static_cast<size_t> (c)].data() + pos);
    }

    Buffers outputFrom (int from, int to) const
    {
        Buffers out (2);
        for (int c = 0; c < 2; ++c)
            out[static_cast<size_t> (c)].assign (main[static_cast<size_t> (c)].begin() + from,
                                                 main[static_cast<size_t> (c)].begin() + to);
        return out;
    }

    double rate;
    TorvelProcessor processor;
    Buffers main, key;
    int length;
};

struct Config
{
    double rate;
    int block;
    bool offline;
};

std::string configName (const ::testing::TestParamInfo<Config>& info)
{
    return std::to_string (static_cast<int> (info.param.rate)) + "_" + std::to_string (info.param.block) +
           (info.param.offline ? "_offline" : "");
}

class CeilingUnderAutomation : public ::testing::TestWithParam<Config>
{
};

// The ceiling every output sample of a block may reach: the ceiling ramps over 20 ms, so the
// largest of the ceilings the engine saw over that time and the block.
float allowedCeiling (const std::vector<float>& ceilings, double rate, int block)
{
    const int back = 2 + static_cast<int> (rate * 0.02) / block;
    float allowed = 0.0f;
    for (int k = 0; k < back && k < static_cast<int> (ceilings.size()); ++k)
        allowed = std::max (allowed, ceilings[ceilings.size() - 1 - static_cast<size_t> (k)]);
    return allowed;
}

int longestLatency (double rate)
{
    return std::max (LimiterEngine::latencyFor (rate, 1), LimiterEngine::latencyFor (rate, 0));
}

// The settled part of a run: after the last change, 0.25 s and the latency.
void expectSettledOutputUnderTheCeiling (AutomatedRun& run, int settledFrom, int end)
{
    ASSERT_LT (settledFrom + static_cast<int> (run.rate * 0.1), end);
    const Buffers settled = run.outputFrom (settledFrom, end);
    const float ceiling = ceilingGain (run.processor);
    const bool truePeak = plainValue (run.processor, "truePeak") >= 0.5f;
    SCOPED_TRACE ("ceiling " + std::to_string (stage_test::toDb (ceiling)) + " dB, true peak " +
                  (truePeak ? "on" : "off") + ", mix " + std::to_string (plainValue (run.processor, "mix")) +
                  " %, key " + std::to_string (plainValue (run.processor, "extKey")));
    EXPECT_LE (stage_test::peakOf (settled), ceiling)
        << "sample peak " << stage_test::toDb (stage_test::peakOf (settled) / ceiling) << " dB over";
    if (truePeak)
    {
        const float tp = stage_test::referenceTruePeak (settled);
        EXPECT_LE (tp, ceiling) << "true peak " << stage_test::toDb (tp / ceiling) << " dB over";
    }
}
} // namespace

// Changes between blocks, on the audio thread: the ceiling each block was processed with is known,
// so every sample of the whole run is checked, and after the last change the true peak as well.
TEST_P (CeilingUnderAutomation, RandomChangesBetweenLargeBlocks)
{
    const auto [rate, block, offline] = GetParam();
    for (unsigned seed = 1; seed <= 2; ++seed)
    {
        SCOPED_TRACE ("seed " + std::to_string (seed));
        AutomatedRun run (rate, 2.5, seed, offline);
        std::mt19937 rng (seed * 1000u + static_cast<unsigned> (block));
        automateAll (run.processor, rng);
        run.processor.prepareToPlay (rate, block);

        std::vector<float> ceilings;
        const int changesUntil = run.length - static_cast<int> (rate * 0.9);
        int lastChange = 0;
        float worst = 0.0f;
        const int end = run.length / block * block;
        for (int pos = 0; pos < end; pos += block)
        {
            if (pos > 0 && pos < changesUntil && rng() % 2 == 0)
            {
                automateAll (run.processor, rng);
                lastChange = pos;
            }
            run.process (pos, block);
            ceilings.push_back (ceilingGain (run.processor));
            const float allowed = allowedCeiling (ceilings, rate, block);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < block; ++i)
                    worst = std::max (
                        worst, std::fabs (run.main[static_cast<size_t> (c)][static_cast<size_t> (pos + i)]) /
                                   allowed);
        }
        EXPECT_LE (worst, 1.0f) << "a sample " << stage_test::toDb (worst) << " dB over the ceiling";
        expectSettledOutputUnderTheCeiling (
            run, lastChange + static_cast<int> (rate * 0.25) + longestLatency (rate), end);
    }
}

// Automation from a second thread while the audio thread runs, as a host's automation lane or a
// control surface does; once it stops, the settled output keeps the ceiling.
TEST_P (CeilingUnderAutomation, AutomationFromAnotherThreadWhileAudioRuns)
{
    const auto [rate, block, offline] = GetParam();
    for (unsigned seed = 1; seed <= 2; ++seed)
    {
        SCOPED_TRACE ("seed " + std::to_string (seed));
        AutomatedRun run (rate, 2.5, seed, offline);
        run.processor.prepareToPlay (rate, block);

        std::atomic<bool> stop{false};
        std::atomic<int> changes{0};
        std::thread automation (
            [&]
            {
                std::mt19937 rng (seed * 77u + static_cast<unsigned> (block));
                while (!stop.load())
                {
                    automateAll (run.processor, rng);
                    changes.fetch_add (1);
                    std::this_thread::yield();
                }
            });

        // Each block waits for at least one more change, so the two threads take turns however busy
        // the machine is (bounded far above any load).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (120);
        int seen = 0;
        const auto waitForAnotherChange = [&]
        {
            while (changes.load() == seen && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            seen = changes.load();
        };

        const int end = run.length / block * block;
        const int automatedUntil = run.length - static_cast<int> (rate * 0.9);
        int pos = 0;
        int blocks = 0;
        for (; pos < automatedUntil; pos += block, ++blocks)
        {
            waitForAnotherChange();
            run.process (pos, block);
        }
        stop = true;
        automation.join();
        EXPECT_GE (changes.load(), blocks);
        EXPECT_GT (blocks, 1);
        // The settings the thread left hold from this block on.
        const int stoppedAt = pos;
        for (; pos < end; pos += block)
            run.process (pos, block);
        expectSettledOutputUnderTheCeiling (
            run, stoppedAt + static_cast<int> (rate * 0.25) + longestLatency (rate), end);
    }
}

INSTANTIATE_TEST_SUITE_P (LargeBlocks, CeilingUnderAutomation,
                          ::testing::Values (Config{44100.0, 4096, false}, Config{44100.0, 8192, false},
                                             Config{176400.0, 4096, false}, Config{176400.0, 8192, false},
                                             Config{44100.0, 8192, true}, Config{176400.0, 8192, true}),
                          configName);
