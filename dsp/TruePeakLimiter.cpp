#include "dsp/TruePeakLimiter.h"

#include "dsp/FirDesign.h"

#include <algorithm>
#include <cmath>
#include <numbers>

void TruePeakLimiter::allocate (int windowCapacity, int maxLatency, const std::vector<double>& prototypeA,
                                const std::vector<double>& prototypeB)
{
    const int capacity = std::max (1, windowCapacity);
    for (auto& ch : channels)
    {
        ch.lowLatencyInterpolator.load (prototypeA, kFactor, kTapsPerPhase);
        ch.highQualityInterpolator.load (prototypeB, kFactor, kTapsPerPhase);
        ch.detectDelay.allocate (std::max (1, maxLatency + 1));
        ch.signalDelay.allocate (std::max (1, maxLatency + 1));
        ch.window.allocate (capacity + 2);
        ch.window.setLength (windowCapacity);
        ch.gainAverage.allocate (capacity);
        ch.gainAverage.setLength (windowCapacity);
        ch.gainState = 1.0f;
    }

    // The band under Nyquist: a low-pass of the band's width, shifted up to Nyquist by alternating
    // the signs of its taps. Unit gain at Nyquist, symmetric about the interpolator's centre.
    const auto lowpass = designKaiserLowpass (1, kTapsPerPhase - 1, kHighBandWidth, 4.0);
    highBandTaps.fill (0.0f);
    for (int k = 0; k < kTapsPerPhase; ++k)
        highBandTaps[static_cast<size_t> (k)] =
            static_cast<float> ((k % 2 == 0 ? 1.0 : -1.0) * lowpass[static_cast<size_t> (k)]);

    // The upper band: the same kind of low-pass, shifted up to the band's centre (unit gain there).
    const auto bandpass = designKaiserLowpass (1, kTapsPerPhase - 1, kUpperBandWidth, 4.0);
    upperBandTaps.fill (0.0f);
    for (int k = 0; k < kTapsPerPhase; ++k)
        upperBandTaps[static_cast<size_t> (k)] = static_cast<float> (
            2.0 * bandpass[static_cast<size_t> (k)] *
            std::cos (2.0 * std::numbers::pi * kUpperBandCentre * (k - kInterpolatorDelay)));
}

void TruePeakLimiter::prepare (int lookahead, int hold, bool useHighQuality) noexcept
{
    highQuality = useHighQuality;
    interpolationFactor = kFactor;
    interpolatorDelay = kInterpolatorDelay;
    lookaheadSamples = std::max (1, lookahead);
    for (auto& ch : channels)
    {
        ch.lowLatencyInterpolator.reset();
        ch.highQualityInterpolator.reset();
        ch.detectDelay.reset();
        ch.signalDelay.reset();
        ch.detectDelay.setDelay (kInterpolatorDelay);
        ch.signalDelay.setDelay (kInterpolatorDelay - 1 + lookaheadSamples);
        ch.window.reset();
        ch.window.setLength (lookaheadSamples + std::max (0, hold));
        ch.gainAverage.setLength (lookaheadSamples);
        ch.gainState = 1.0f;
        ch.highBandLevels.fill (0.0f);
        ch.highBandPos = 0;
    }
}

float TruePeakLimiter::highBandLevel (const float* taps, const float* newest) noexcept
{
    // Four partial sums over taps 0 .. 31 (one vector each), the last tap on its own.
    float s[8] = {};
    for (int k = 0; k < 32; k += 8)
        for (int j = 0; j < 8; ++j)
            s[j] += taps[k + j] * newest[k + j];
    const float sum = ((s[0] + s[4]) + (s[2] + s[6])) + ((s[1] + s[5]) + (s[3] + s[7]));
    return std::fabs (sum + taps[32] * newest[32]);
}

float TruePeakLimiter::process (const float* in, float* out, int numChannels, float ceiling, float link,
                                bool truePeak) noexcept
{
    const int n = std::clamp (numChannels, 1, kMaxChannels);
    float required[kMaxChannels] = {1.0f, 1.0f};

    for (int c = 0; c < n; ++c)
    {
        Channel& ch = channels[static_cast<size_t> (c)];
        const float x = in[c];
        PolyphaseInterpolator& interpolator =
            highQuality ? ch.highQualityInterpolator : ch.lowLatencyInterpolator;
        interpolator.push (x);
        alignas (32) float v[kFactor];
        interpolator.interpolate (v);
        // The band's envelope: the largest of its last levels, branch-free over the whole ring.
        const float* history = interpolator.history.data() + interpolator.writePos;
        ch.highBandLevels[static_cast<size_t> (ch.highBandPos)] =
            highBandScale * highBandLevel (highBandTaps.data(), history) +
            upperBandScale * highBandLevel (upperBandTaps.data(), history);
        ch.highBandPos = (ch.highBandPos + 1) % kHighBandHold;
        float band = 0.0f;
        for (float level : ch.highBandLevels)
            band = std::max (band, level);

        float p = std::fabs (ch.detectDelay.process (x));
        if (truePeak)
        {
            float m = std::fabs (v[0]);
            for (int j = 1; j < kFactor; ++j)
                m = std::max (m, std::fabs (v[j]));
            p = std::max (p, m) + band;
        }
        // A peak estimate that is not a number asks for no reduction rather than poisoning the gain.
        required[c] = p > ceiling ? ceiling / p : 1.0f;
    }

    const float gmin = n == 2 ? std::min (required[0], required[1]) : required[0];
    float result = 1.0f;
    for (int c = 0; c < n; ++c)
    {
        Channel& ch = channels[static_cast<size_t> (c)];
        const float g = required[c] + (gmin - required[c]) * link;
        const float w = ch.window.push (g);
        ch.gainState = ch.gainState > w ? w : (ch.gainState - w) * releaseCoefficient + w;
        const float a = ch.gainAverage.push (ch.gainState);
        result = std::min (result, a);
        out[c] = ch.signalDelay.process (in[c]) * a;
    }
    return result;
}
