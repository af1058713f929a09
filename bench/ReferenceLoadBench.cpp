#include "dsp/ReferenceTrackLoader.h"
#include "processor/TorvelProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <string>

namespace
{
// A 10-minute 44.1 kHz stereo 24-bit WAV of band-limited music-like material (two detuned
// tones with a slow level swell and a little noise), written once per run into the temp folder.
class TenMinuteFile
{
public:
    TenMinuteFile()
    {
        constexpr double rate = 44100.0;
        constexpr int frames = 600 * 44100;
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (file), rate, 2, 24, {}, 0));
        juce::AudioBuffer<float> block (2, 44100);
        juce::Random random (3);
        for (int start = 0; start < frames; start += block.getNumSamples())
        {
            for (int i = 0; i < block.getNumSamples(); ++i)
            {
                const double t = (start + i) / rate;
                const double swell = 0.5 + 0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * 0.05 * t);
                const double left = std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * t) +
                                    0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 3300.0 * t);
                const double right = std::sin (2.0 * juce::MathConstants<double>::pi * 221.0 * t) +
                                     0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 2900.0 * t);
                block.setSample (
                    0, i, static_cast<float> (0.4 * swell * left + 0.01 * (random.nextFloat() - 0.5f)));
                block.setSample (
                    1, i, static_cast<float> (0.4 * swell * right + 0.01 * (random.nextFloat() - 0.5f)));
            }
            writer->writeFromAudioSampleBuffer (block, 0, block.getNumSamples());
        }
    }
    ~TenMinuteFile() { file.deleteFile(); }

    juce::File file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getNonexistentChildFile ("torvel-bench-reference", ".wav", false);
};

// The process's peak resident memory in MB since the last reset (Linux).
double peakResidentMb()
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind ("VmHWM:", 0) == 0)
            return std::stod (line.substr (6)) / 1024.0;
    return 0.0;
}

void resetPeakResident()
{
    std::ofstream ("/proc/self/clear_refs") << "5";
}

TenMinuteFile& tenMinutes()
{
    static TenMinuteFile source;
    return source;
}

// Loading the whole file at a 48 kHz host: decoding, resampling to 48 kHz, loudness and 8x true
// peak, on the calling thread. "x_realtime" is seconds of audio loaded per second of work;
// "peak_mb" the process's peak resident memory during the loads.
void loadTenMinutesAt48k (benchmark::State& state)
{
    auto& source = tenMinutes();
    resetPeakResident();
    for (auto _ : state)
    {
        juce::String error;
        auto track = loadReferenceTrack (source.file, 48000.0, error, 600.0);
        if (track == nullptr)
            state.SkipWithError (error.toRawUTF8());
        benchmark::DoNotOptimize (track.get());
    }
    state.counters["x_realtime"] =
        benchmark::Counter (600.0 * static_cast<double> (state.iterations()), benchmark::Counter::kIsRate);
    state.counters["peak_mb"] = peakResidentMb();
}

// The processor loading the same file on its reference job while the message thread keeps
// serving posted messages, as a host's UI does. "busy_max_ms" is the longest the message thread
// was busy in one go during the load: the call that starts it, the longest wait of a posted
// message, and the hand-over of the finished track.
void loadTenMinutesInTheBackground (benchmark::State& state)
{
    auto& source = tenMinutes();
    resetPeakResident();
    double busiest = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto processor = std::make_unique<TorvelProcessor>();
        processor->prepareToPlay (48000.0, 512);
        state.ResumeTiming();

        bool done = false;
        juce::String error;
        auto started = juce::Time::getMillisecondCounterHiRes();
        processor->loadReference (source.file,
                                  [&] (const juce::String& e)
                                  {
                                      error = e;
                                      done = true;
                                  });
        busiest = std::max (busiest, juce::Time::getMillisecondCounterHiRes() - started);
        while (!done)
        {
            bool served = false;
            double servedAt = 0.0;
            const double posted = juce::Time::getMillisecondCounterHiRes();
            juce::MessageManager::callAsync (
                [&]
                {
                    served = true;
                    servedAt = juce::Time::getMillisecondCounterHiRes();
                });
            while (!served)
                juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
            busiest = std::max (busiest, servedAt - posted);
        }
        if (error.isNotEmpty())
            state.SkipWithError (error.toRawUTF8());

        state.PauseTiming();
        processor.reset();
        state.ResumeTiming();
    }
    state.counters["x_realtime"] =
        benchmark::Counter (600.0 * static_cast<double> (state.iterations()), benchmark::Counter::kIsRate);
    state.counters["busy_max_ms"] = busiest;
    state.counters["peak_mb"] = peakResidentMb();
}
} // namespace

BENCHMARK (loadTenMinutesAt48k)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();
BENCHMARK (loadTenMinutesInTheBackground)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();
