#pragma once

#include "dsp/LimiterSettings.h"

// The limiter. One per processor, owned by value; at most two main and two sidechain channels.
class LimiterEngine
{
public:
    // Total latency of the signal path in samples for a rate and a quality (1 HQ, 0 LIVE).
    static int latencyFor (double sampleRate, int highQuality) noexcept;

    // The quality row: HQ for any nonzero highQuality.
    static const QualityProfile& getQualityProfile (int highQuality) noexcept;
};
