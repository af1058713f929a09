#include "processor/TorvelProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <memory>
#include <random>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kSeconds = 10;
constexpr int kBlock = 512;

// The whole plug-in as a host runs it: ten seconds of stereo noise at 48 kHz through processBlock
// in 512-sample blocks, with the meters, readouts and every stage of the chain. The processor's
// settings live in a temporary folder for the run. "x_realtime" is the cost as a multiple of real
// time.
void runProcessor (benchmark::State& state, int highQuality)
{
    static const juce::TemporaryFile settingsFolder;
    settingsFolder.getFile().createDirectory();
    setenv ("XDG_CONFIG_HOME", settingsFolder.getFile().getFullPathName().toRawUTF8(), 1);

    auto processor = std::make_unique<TorvelProcessor>();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::stereo());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    layout.inputBuses.add (juce::AudioChannelSet::disabled());
    processor->setBusesLayout (layout);
    for (const auto& [id, plain] :
         {std::pair{"quality", static_cast<float> (highQuality)}, std::pair{"gain", 6.0f}})
    {
        auto* parameter = processor->apvts.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
    }
    processor->prepareToPlay (kRate, kBlock);

    const int length = static_cast<int> (kRate) * kSeconds;
    std::mt19937 rng (1);
    std::uniform_real_distribution<float> dist (-0.7f, 0.7f);
    juce::AudioBuffer<float> source (2, length);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            source.setSample (c, i, dist (rng));
    const int channels =
        std::max (processor->getTotalNumInputChannels(), processor->getTotalNumOutputChannels());
    juce::AudioBuffer<float> block (channels, kBlock);
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        for (int pos = 0; pos < length; pos += kBlock)
        {
            block.clear();
            for (int c = 0; c < 2; ++c)
                block.copyFrom (c, 0, source, c, pos, kBlock);
            processor->processBlock (block, midi);
        }
        benchmark::DoNotOptimize (block.getReadPointer (0));
        benchmark::ClobberMemory();
    }
    processor->releaseResources();
    state.counters["x_realtime"] =
        benchmark::Counter (static_cast<double> (kSeconds), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ProcessorHQ (benchmark::State& state)
{
    runProcessor (state, 1);
}
void BM_ProcessorLIVE (benchmark::State& state)
{
    runProcessor (state, 0);
}
} // namespace

BENCHMARK (BM_ProcessorHQ)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_ProcessorLIVE)->Unit (benchmark::kMillisecond)->UseRealTime();
