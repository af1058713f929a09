#include "dsp/SwitchFader.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double fallbackRate = 44100.0;

// The ramps accumulate their step in float; a residue below a twentieth of a step is rounding,
// not gain, so the ramp ends exactly on the sample its duration gives (240 samples for 5 ms at
// 48 kHz rather than one more).
constexpr float residueOfStep = 0.05f;

float rampWeight (float gain) noexcept
{
    return 0.5f - 0.5f * std::cos (3.14159265358979f * gain);
}
} // namespace

std::int32_t SwitchFader::holdSamplesFor (double holdMs, double sampleRate) noexcept
{
    if (!(sampleRate > 0.0))
        sampleRate = fallbackRate;
    const double samples = std::max (holdMs, 0.0) * 0.001 * sampleRate;
    if (!std::isfinite (samples))
        return 0;
    // A product that lands a hair above an integer through decimal rounding still means that
    // integer (20 ms at 44.1 kHz is 882 samples, not 883).
    const double whole = std::ceil (samples - 1.0e-9 * std::max (samples, 1.0));
    return static_cast<std::int32_t> (std::min (whole, 1.0e9));
}

void SwitchFader::process (float* const* channels, int numChannels, int numSamples, double sampleRate,
                           double holdMs) noexcept
{
    std::int32_t r = 0;
    std::int32_t a = 0;
    if (snapshotValid)
    {
        r = snapshotRequested;
        a = snapshotApplied;
    }
    else
    {
        r = requestedId.load (std::memory_order_acquire);
        a = appliedId.load (std::memory_order_acquire);
    }
    snapshotValid = false;

    const bool closing = r != a && r != latchedId;
    if (!closing && gain >= 1.0f)
    {
        silentSamples = 0;
        return;
    }

    if (!(sampleRate > 0.0))
        sampleRate = fallbackRate;
    numSamples = std::max (numSamples, 0);
    numChannels = std::max (numChannels, 0);

    bool cleared = false;
    if (closing)
    {
        holdSamples = holdSamplesFor (holdMs, sampleRate);
        if (gain <= 0.0f)
        {
            for (int c = 0; c < numChannels; ++c)
                std::fill (channels[c], channels[c] + numSamples, 0.0f);
            cleared = true;
        }
    }

    if (!cleared)
    {
        const float down = static_cast<float> (1000.0 / (sampleRate * closeMs));
        const float up = static_cast<float> (1000.0 / (sampleRate * openMs));
        for (int i = 0; i < numSamples; ++i)
        {
            if (closing)
            {
                gain = std::max (gain - down, 0.0f);
                if (gain < down * residueOfStep)
                    gain = 0.0f;
            }
            else if (gain <= 0.0f && holdSamples > 0)
            {
                --holdSamples;
            }
            else
            {
                gain = std::min (gain + up, 1.0f);
                if (gain > 1.0f - up * residueOfStep)
                    gain = 1.0f;
            }

            const float w = gain <= 0.0f ? 0.0f : rampWeight (gain);
            for (int c = 0; c < numChannels; ++c)
                channels[c][i] = w > 0.0f ? channels[c][i] * w : 0.0f;
        }
    }

    if (closing && gain <= 0.0f)
    {
        reachedId.store (r, std::memory_order_release);
        silentSamples += numSamples;
        if (static_cast<double> (silentSamples) > waitLimitSeconds * sampleRate)
        {
            latchedId = r;
            silentSamples = 0;
        }
    }
    else
    {
        silentSamples = 0;
    }
}
