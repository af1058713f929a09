#pragma once

// Programme material, an engine runner and two true-peak meters for the limiter stage tests.

#include "dsp/FirDesign.h"
#include "dsp/LimiterEngine.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace stage_test
{
using Buffers = std::vector<std::vector<float>>;

inline Buffers silence (int channels, int length)
{
    return Buffers (static_cast<size_t> (channels), std::vector<float> (static_cast<size_t> (length), 0.0f));
}

// Runs the buffers through the engine in blocks whose sizes cycle through blockSizes, handing the
// settings over before every block as the processor does.
inline void run (LimiterEngine& engine, Buffers& audio, const LimiterSettings& settings,
                 const std::vector<int>& blockSizes = {512}, const Buffers* key = nullptr)
{
    const int length = static_cast<int> (audio[0].size());
    size_t next = 0;
    for (int pos = 0; pos < length;)
    {
        const int n = std::min (blockSizes[next++ % blockSizes.size()], length - pos);
        float* ptrs[2] = {audio[0].data() + pos, audio.size() > 1 ? audio[1].data() + pos : nullptr};
        const float* keyPtrs[2] = {nullptr, nullptr};
        if (key != nullptr)
            for (size_t c = 0; c < key->size() && c < 2; ++c)
                keyPtrs[c] = (*key)[c].data() + pos;
        engine.setParameters (settings);
        engine.process (ptrs, static_cast<int> (audio.size()), key != nullptr ? keyPtrs : nullptr,
                        key != nullptr ? static_cast<int> (key->size()) : 0, n);
        pos += n;
    }
}

inline float peakOf (const Buffers& audio, size_t from = 0)
{
    float m = 0.0f;
    for (const auto& ch : audio)
        for (size_t i = from; i < ch.size(); ++i)
            m = std::max (m, std::fabs (ch[i]));
    return m;
}

inline void normalisePeak (Buffers& audio, float peak)
{
    const float m = std::max (1.0e-9f, peakOf (audio));
    for (auto& ch : audio)
        for (auto& v : ch)
            v *= peak / m;
}

// Generated programme, stereo, normalised to a sample peak of 1.0, followed by 50 ms of silence
// so that everything the limiter holds back comes out.
//   "noise"      full-band white noise
//   "bandnoise"  noise band-limited to 0.45 of the rate
//   "quarter"    a sine at a quarter of the rate, 45 degree phase (samples at 0.707 of its peak)
//   "square"     square waves of 997 Hz and 3001 Hz, not band-limited
//   "drums"      a kick, a snare and bright hats on a 125 ms grid
//   "music"      drums over chords of band-limited saw tones
//   "clipped"    the music driven 12 dB into a hard clip
inline Buffers programme (const std::string& kind, double rate, double seconds, unsigned seed = 7)
{
    const int n = static_cast<int> (rate * seconds);
    Buffers out = silence (2, n + static_cast<int> (rate * 0.05));
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    constexpr double pi = std::numbers::pi;

    if (kind == "noise" || kind == "bandnoise")
    {
        for (int i = 0; i < n; ++i)
            for (auto& ch : out)
                ch[static_cast<size_t> (i)] = uniform (rng);
        if (kind == "bandnoise")
        {
            const auto h = designKaiserLowpass (1, 128, 0.45, 9.0);
            for (auto& ch : out)
            {
                std::vector<float> y (ch.size(), 0.0f);
                for (int i = 0; i < n; ++i)
                {
                    double s = 0.0;
                    for (size_t k = 0; k < h.size() && static_cast<int> (k) <= i; ++k)
                        s += h[k] * ch[static_cast<size_t> (i) - k];
                    y[static_cast<size_t> (i)] = static_cast<float> (s);
                }
                ch = y;
            }
        }
    }
    else if (kind == "quarter")
    {
        for (int i = 0; i < n; ++i)
            out[0][static_cast<size_t> (i)] = out[1][static_cast<size_t> (i)] =
                static_cast<float> (std::sin (pi * 0.5 * i + pi * 0.25));
    }
    else if (kind == "square")
    {
        for (int i = 0; i < n; ++i)
        {
            out[0][static_cast<size_t> (i)] = std::fmod (i * 997.0 / rate, 1.0) < 0.5 ? 1.0f : -1.0f;
            out[1][static_cast<size_t> (i)] = std::fmod (i * 3001.0 / rate, 1.0) < 0.5 ? 1.0f : -1.0f;
        }
    }
    else // drums, music, clipped
    {
        const int beat = static_cast<int> (rate * 0.125);
        float previous = 0.0f;
        for (int i = 0; i < n; ++i)
        {
            const int b = i / beat;
            const double t = (i % beat) / rate;
            const float kick =
                b % 4 == 0 ? static_cast<float> (std::sin (2 * pi * (50 * t + 2 * (1 - std::exp (-t * 30)))) *
                                                 std::exp (-t * 12))
                           : 0.0f;
            const float snare = b % 4 == 2 ? uniform (rng) * static_cast<float> (std::exp (-t * 25)) : 0.0f;
            const float white = uniform (rng);
            const float hat = (white - previous) * 0.4f * static_cast<float> (std::exp (-t * 60));
            previous = white;
            float left = kick + 0.6f * snare + hat;
            float right = kick + 0.5f * snare - hat;
            if (kind != "drums")
            {
                static constexpr double notes[] = {110.0, 138.59, 164.81, 220.0, 277.18, 329.63};
                double tone = 0.0;
                for (const double f0 : notes)
                    for (int k = 1; k * f0 < rate * 0.5; ++k)
                        tone += std::sin (2 * pi * k * f0 * i / rate + k) / (k * k * 0.05 + k);
                left += 0.15f * static_cast<float> (tone);
                right += 0.12f * static_cast<float> (tone);
            }
            out[0][static_cast<size_t> (i)] = left;
            out[1][static_cast<size_t> (i)] = right;
        }
        if (kind == "clipped")
        {
            normalisePeak (out, 4.0f);
            for (auto& ch : out)
                for (auto& v : ch)
                    v = std::clamp (v, -1.0f, 1.0f);
        }
    }
    normalisePeak (out, 1.0f);
    return out;
}

inline const std::vector<std::string>& programmeKinds()
{
    static const std::vector<std::string> kinds{"noise", "bandnoise", "quarter", "square",
                                                "drums", "music",     "clipped"};
    return kinds;
}

// A long, high-quality 8x interpolator: the largest magnitude of the band-limited signal on a grid
// of eighth samples, with silence before and after the buffer.
inline float referenceTruePeak (const Buffers& audio)
{
    constexpr int factor = 8;
    constexpr int halfLength = 96;
    static const std::vector<float> phases = []
    {
        const auto h = designKaiserLowpass (factor, halfLength, 0.5 / factor, 10.0);
        std::vector<float> p (static_cast<size_t> (factor * (halfLength + 1)), 0.0f);
        for (int ph = 0; ph < factor; ++ph)
            for (int k = 0; k <= halfLength; ++k)
                if (k * factor + ph < static_cast<int> (h.size()))
                    p[static_cast<size_t> (ph * (halfLength + 1) + k)] =
                        static_cast<float> (factor * h[static_cast<size_t> (k * factor + ph)]);
        return p;
    }();
    constexpr int taps = halfLength + 1;
    float peak = 0.0f;
    for (const auto& ch : audio)
    {
        // Padded with silence on both sides, reversed so that each phase is a forward dot product.
        std::vector<float> padded (ch.size() + 2 * taps, 0.0f);
        std::copy (ch.begin(), ch.end(), padded.begin() + taps);
        for (size_t i = 0; i + taps <= padded.size(); ++i)
            for (int ph = 0; ph < factor; ++ph)
            {
                const float* c = phases.data() + ph * taps;
                float s = 0.0f;
                for (int k = 0; k < taps; ++k)
                    s += c[k] * padded[i + static_cast<size_t> (taps - 1 - k)];
                peak = std::max (peak, std::fabs (s));
            }
    }
    return peak;
}

// The true peak that libebur128 (ITU-R BS.1770-4) reads, as a linear value over both channels.
inline float ebur128TruePeak (const Buffers& audio, double rate)
{
    const auto channels = static_cast<unsigned> (audio.size());
    ebur128_state* state = ebur128_init (channels, static_cast<unsigned long> (rate), EBUR128_MODE_TRUE_PEAK);
    std::vector<float> interleaved (audio[0].size() * channels);
    for (size_t i = 0; i < audio[0].size(); ++i)
        for (unsigned c = 0; c < channels; ++c)
            interleaved[i * channels + c] = audio[c][i];
    ebur128_add_frames_float (state, interleaved.data(), audio[0].size());
    double peak = 0.0;
    for (unsigned c = 0; c < channels; ++c)
    {
        double p = 0.0;
        ebur128_true_peak (state, c, &p);
        peak = std::max (peak, p);
    }
    ebur128_destroy (&state);
    return static_cast<float> (peak);
}

inline float toDb (float linear)
{
    return 20.0f * std::log10 (std::max (1.0e-12f, linear));
}
} // namespace stage_test
