#include "bench/ReferenceLoadRuns.h"
#include "dsp/ReferenceTrackLoader.h"
#include "processor/TorvelProcessor.h"
#include "tests/dsp/ReferenceFiles.h"
#include "tests/support/ResidentMemory.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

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

using torvel_test::peakResidentMb;
using torvel_test::resetPeakResident;
using torvel_test::residentMb;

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
// The worst shapes of hostile reference files, made once per run in a temp folder: compressed
// files that run into a stretch of zeros (sparse files, so the zeros take no disk space) and AIFF
// files of metadata chunks whose counts reach far past their own bytes.
class CraftedFiles
{
public:
    CraftedFiles()
    {
        using namespace reference_files;
        const auto audio = tone (2, 48000.0, 8.0, -12.0);
        for (const auto& [kind, name] : {std::pair{Kind::flac, "song.flac"}, std::pair{Kind::ogg, "song.ogg"},
                                         std::pair{Kind::mp3, "song.mp3"}})
            writeAudio (kind, folder.file (name), audio, 48000.0);
        constexpr juce::int64 mib = 1 << 20;
        const auto zeroTail = [this] (const char* source, bool half, juce::int64 total, const char* name)
        {
            const auto from = folder.file (source);
            writeFirstBytes (from, folder.file (name), half ? static_cast<size_t> (from.getSize() / 2) : 4);
            extendWithZeros (folder.file (name), total);
        };
        zeroTail ("song.flac", true, 520 * mib, "half520.flac");
        zeroTail ("song.flac", true, 2048 * mib, "half2048.flac");
        zeroTail ("song.ogg", true, 520 * mib, "half520.ogg");
        zeroTail ("song.mp3", true, 520 * mib, "half520.mp3");
        zeroTail ("song.mp3", false, 512 * mib, "header512.mp3");
        zeroTail ("song.mp3", false, 2048 * mib, "header2048.mp3");
        const auto shortAudio = tone (2, 48000.0, 4.0, -12.0);
        for (const auto& [names, count, name] :
             {std::tuple{std::vector<const char*>{"MARK"}, 100, "marks100.aiff"},
              std::tuple{std::vector<const char*>{"MARK"}, 1000, "marks1000.aiff"},
              std::tuple{std::vector<const char*>{"MARK", "COMT", "INST", "basc", "cate"}, 1000,
                         "all1000.aiff"}})
        {
            const auto bytes = aiffWithChunks (shortAudio, 48000.0, names, count);
            folder.file (name).replaceWithData (bytes.getData(), bytes.getSize());
        }
    }

    reference_files::TempFolder folder;
};

CraftedFiles& craftedFiles()
{
    static CraftedFiles files;
    return files;
}

// One load of a crafted file (reference_bench::measureLoad).
void loadCrafted (benchmark::State& state, const char* name)
{
    reference_bench::measureLoad (state, craftedFiles().folder.file (name));
}
// A load of a crafted file asked to stop 50 ms after it started (while it reads the stretch of
// zeros), as the processor's reference job asks when the processor goes. "stop_ms" is the longest
// time from the request to the load's return.
void stopCraftedLoad (benchmark::State& state, const char* name)
{
    const auto file = craftedFiles().folder.file (name);
    double longest = 0.0;
    for (auto _ : state)
    {
        longest = std::max (longest, reference_bench::stopTimeOfLoad (file, 50));
    }
    state.counters["stop_ms"] = longest;
}
} // namespace

BENCHMARK_CAPTURE (loadCrafted, flac_half_then_zeros_520MiB, "half520.flac")
    ->Unit (benchmark::kMillisecond)
    ->Iterations (1)
    ->UseRealTime();
BENCHMARK_CAPTURE (loadCrafted, flac_half_then_zeros_2GiB, "half2048.flac")
    ->Unit (benchmark::kMillisecond)
    ->Iterations (1)
    ->UseRealTime();
BENCHMARK_CAPTURE (loadCrafted, ogg_half_then_zeros_520MiB, "half520.ogg")
    ->Unit (benchmark::kMillisecond)
    ->Iterations (1)
    ->UseRealTime();
BENCHMARK_CAPTURE (loadCrafted, mp3_half_then_zeros_520MiB, "half520.mp3")
    ->Unit (benchmark::kMillisecond)
    ->Iterations (1)
    ->UseRealTime();
BENCHMARK_CAPTURE (loadCrafted, mp3_header_then_zeros_512MiB, "header512.mp3")
    ->Unit (benchmark::kMillisecond)
    ->Iterations (1)
    ->UseRealTime();
BENCHMARK_CAPTURE (loadCrafted, mp3_header_then_zeros_2GiB, "header2048.mp3")
    ->Unit (benchmark::kMillisecond)
    ->Iterations (1)
    ->UseRealTime();
BENCHMARK_CAPTURE (loadCrafted, aiff_100_marker_chunks, "marks100.aiff")
    ->Unit (benchmark::kMillisecond)
    ->Iterations (1)
    ->UseRealTime();
BENCHMARK_CAPTURE (loadCrafted, aiff_1000_marker_chunks, "marks1000.aiff")
    ->Unit (benchmark::kMillisecond)
    ->Iterations (1)
    ->UseRealTime();
BENCHMARK_CAPTURE (loadCrafted, aiff_1000_chunks_of_each_metadata_kind, "all1000.aiff")
    ->Unit (benchmark::kMillisecond)
    ->Iterations (1)
    ->UseRealTime();

BENCHMARK_CAPTURE (stopCraftedLoad, mp3_header_then_zeros_512MiB, "header512.mp3")
    ->Unit (benchmark::kMillisecond)
    ->Iterations (3)
    ->UseRealTime();
BENCHMARK_CAPTURE (stopCraftedLoad, flac_half_then_zeros_520MiB, "half520.flac")
    ->Unit (benchmark::kMillisecond)
    ->Iterations (3)
    ->UseRealTime();

BENCHMARK (loadTenMinutesAt48k)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();
BENCHMARK (loadTenMinutesInTheBackground)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();
