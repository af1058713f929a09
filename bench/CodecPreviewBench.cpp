/*
 * Measures the cost of the codec preview in two places. workerPath resamples, encodes, decodes and
 * resamples back a generated stereo chord through PreviewPipeline, in passes of 1024 frames. Each
 * iteration resets the pipeline with a new codec from createPreviewCodec. audioThread times
 * CodecPreview::processBlock on one 512-frame block. Both report "x_realtime" as a rate counter.
 */
#include "dsp/CodecPreview.h"
#include "dsp/MfCodec.h"
#include "dsp/OpusCodec.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
constexpr int kSeconds = 4;

// Interleaved stereo: a chord with a little noise.
std::vector<float> chord (int frames, double rate)
{
    // A fixed seed gives the same noise on every run, so results can be compared.
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> noise (-0.02f, 0.02f);
    // Interleaved layout: frame i sits at 2i (left) and 2i + 1 (right).
    std::vector<float> out (2 * static_cast<size_t> (frames));
    for (int i = 0; i < frames; ++i)
    {
        const double t = i / rate;
        const double v = 0.2 * std::sin (2.0 * M_PI * 220.0 * t) + 0.2 * std::sin (2.0 * M_PI * 277.18 * t) +
                         0.2 * std::sin (2.0 * M_PI * 329.63 * t);
        out[2 * static_cast<size_t> (i)] = static_cast<float> (v) + noise (rng);
        out[2 * static_cast<size_t> (i) + 1] = static_cast<float> (-v) + noise (rng);
    }
    return out;
}

// The worker's path for four seconds of host audio (resampling, encoding, decoding, resampling
// back) in passes of 1024 frames. "x_realtime" is seconds of audio per second of work.
void workerPath (benchmark::State& state, int codecIndex, double hostRate)
{
    // At 48 kHz this is 192000 frames; at 44.1 kHz it is 176400.
    const int frames = static_cast<int> (hostRate) * kSeconds;
    const auto input = chord (frames, hostRate);
    torvel::codec::PreviewPipeline pipeline;
    for (auto _ : state)
    {
        pipeline.reset (torvel::codec::CodecPreview::createPreviewCodec (codecIndex, hostRate), hostRate);
        // A null codec from createPreviewCodec skips the benchmark instead of timing an empty
        // pipeline.
        if (pipeline.codec == nullptr)
        {
            state.SkipWithError ("codec unavailable");
            return;
        }
        // Only whole passes run, so a tail may be dropped: at 48 kHz, 187 passes leave 512 frames,
        // and at 44.1 kHz, 172 passes leave 272.
        for (int start = 0; start + 1024 <= frames; start += 1024)
        {
            pipeline.process (input.data () + 2 * start, 1024);
            benchmark::DoNotOptimize (pipeline.output.data ());
        }
    }
    // kIsRate divides by elapsed time, so 4 s × iterations over 2 s of work reads as 2 ×
    // iterations.
    state.counters["x_realtime"] =
        benchmark::Counter (static_cast<double> (kSeconds) * static_cast<double> (state.iterations ()),
                            benchmark::Counter::kIsRate);
}

// The audio thread's share: queueing a 512-frame block and reading decoded audio back.
void audioThread (benchmark::State& state)
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    torvel::codec::CodecPreview preview;
    preview.prepare (rate);
    std::vector<float> left (block, 0.1f), right (block, -0.1f);
    float* channels[2] = {left.data (), right.data ()};
    for (auto _ : state)
    {
        preview.processBlock (channels, 2, block, true, 0);
        benchmark::DoNotOptimize (left.data ());
    }
    preview.stop ();
    // Each iteration stands for 512 / 48000 ≈ 10.7 ms of audio.
    state.counters["x_realtime"] =
        benchmark::Counter (static_cast<double> (block) / rate * static_cast<double> (state.iterations ()),
                            benchmark::Counter::kIsRate);
}
} // namespace

BENCHMARK_CAPTURE (workerPath, opus_48k, 0, 48000.0)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (workerPath, opus_44k1, 0, 44100.0)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (workerPath, aac_48k, 1, 48000.0)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (workerPath, mp3_48k, 2, 48000.0)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (workerPath, mp3_44k1, 2, 44100.0)->Unit (benchmark::kMillisecond);
BENCHMARK (audioThread);
