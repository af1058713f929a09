#include "dsp/LimiterEngine.h"

int LimiterEngine::latencyFor (double sampleRate, int highQuality) noexcept
{
    const auto& q = getQualityProfile (highQuality);
    const int lookahead = msToSamples (q.lookaheadMs, sampleRate);
    const int stage1 = msToSamples (q.stage1LookaheadMs, sampleRate);
    const int stage2 = msToSamples (q.stage2LookaheadMs, sampleRate);
    // The rest of the path: the oversampling half-length minus one, plus 15 samples of filter
    // delay in each true-peak stage.
    const int rest = (highQuality != 0 ? 32 : 12) - 1 + 2 * 15;
    return lookahead + stage1 + stage2 + rest;
}

const QualityProfile& LimiterEngine::getQualityProfile (int highQuality) noexcept
{
    return kQualityProfiles[highQuality != 0 ? 0 : 1];
}
