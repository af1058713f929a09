/*
 * Converts milliseconds to sample counts and one-pole coefficients, decibels to linear gain, and
 * picks the clip stage's oversampling factor and half-length.
 */
#include "dsp/LimiterSettings.h"

#include <algorithm>
#include <cmath>

int msToSamples (double ms, double sampleRate) noexcept
{
    const double samples = std::round (ms * 0.001 * sampleRate);
    return std::max (1, static_cast<int> (samples));
}

float msToCoefficient (double ms, double sampleRate) noexcept
{
    // Time constants under one sample act as one sample; for example, 1 ms at 48 kHz gives
    // exp(-1/48) ≈ 0.979.
    return static_cast<float> (std::exp (-1.0 / std::max (1.0, ms * 0.001 * sampleRate)));
}

float dbToGain (float db) noexcept
{
    return std::pow (10.0f, db * 0.05f);
}

OversamplingMode oversamplingModeFor (int highQuality, bool renderOversampling) noexcept
{
    // Rendering adds 1 and HQ adds 2, so HQ rendering picks index 3, which is {8, 32}. Only a
    // highQuality of exactly 1 counts as HQ here.
    const int mode = (renderOversampling ? 1 : 0) + (highQuality == 1 ? 2 : 0);
    static constexpr OversamplingMode modes[4] = { { 2, 12 }, { 4, 12 }, { 4, 32 }, { 8, 32 } };
    return modes[mode];
}
