#include "dsp/ReferenceTrackLoader.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <benchmark/benchmark.h>

#include <cmath>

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

// Loading the whole file at a 48 kHz host: decoding, resampling to 48 kHz, loudness and 8x true
// peak. "x_realtime" is seconds of audio loaded per second of work; the iteration time is the
// wait a user has on the message thread.
void loadTenMinutesAt48k (benchmark::State& state)
{
    static TenMinuteFile source;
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
}
} // namespace

BENCHMARK (loadTenMinutesAt48k)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();
