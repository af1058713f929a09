#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <vector>

// Signals and measurements shared by the codec tests.
namespace codec_test
{
// Interleaved stereo: an A major chord (220, 277.18, 329.63 Hz) a little different on each side,
// plus white noise about 34 dB below the chord; peaks stay under 0.7.
inline std::vector<float> chordWithNoise (int frames, double rate, int seed = 7)
{
    juce::Random random (seed);
    std::vector<float> out (2 * static_cast<size_t> (frames));
    const double pi2 = 2.0 * juce::MathConstants<double>::pi;
    for (int i = 0; i < frames; ++i)
    {
        const double t = i / rate;
        const double chord = 0.2 * std::sin (pi2 * 220.0 * t) + 0.2 * std::sin (pi2 * 277.18 * t) +
                             0.2 * std::sin (pi2 * 329.63 * t + 0.5);
        const double chordRight = 0.2 * std::sin (pi2 * 220.0 * t + 0.3) +
                                  0.2 * std::sin (pi2 * 277.18 * t + 1.1) + 0.2 * std::sin (pi2 * 329.63 * t);
        out[2 * static_cast<size_t> (i)] =
            static_cast<float> (chord + 0.02 * (random.nextFloat () * 2.0f - 1.0f));
        out[2 * static_cast<size_t> (i) + 1] =
            static_cast<float> (chordRight + 0.02 * (random.nextFloat () * 2.0f - 1.0f));
    }
    return out;
}

// The lag (0 .. maxLag frames) at which the decoded left channel best matches the reference.
inline int bestLag (const std::vector<float>& reference, const std::vector<float>& decoded, int maxLag,
                    int start, int length)
{
    int best = 0;
    double bestScore = -1.0e300;
    for (int lag = 0; lag <= maxLag; ++lag)
    {
        double score = 0.0;
        for (int i = start; i < start + length; ++i)
            score += static_cast<double> (reference[2 * static_cast<size_t> (i)]) *
                     decoded[2 * static_cast<size_t> (i + lag)];
        if (score > bestScore)
        {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

// Signal-to-noise ratio in dB of decoded (delayed by lag frames) against the reference, both
// channels, over length frames from start.
inline double snrDb (const std::vector<float>& reference, const std::vector<float>& decoded, int lag,
                     int start, int length)
{
    double signal = 0.0, noise = 0.0;
    for (int i = 2 * start; i < 2 * (start + length); ++i)
    {
        const double x = reference[static_cast<size_t> (i)];
        const double y = decoded[static_cast<size_t> (i + 2 * lag)];
        signal += x * x;
        noise += (y - x) * (y - x);
    }
    return 10.0 * std::log10 (signal / std::max (noise, 1.0e-30));
}

inline bool allFinite (const std::vector<float>& v)
{
    return std::all_of (v.begin (), v.end (), [] (float x) { return std::isfinite (x); });
}
} // namespace codec_test
