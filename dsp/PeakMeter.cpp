#include "dsp/PeakMeter.h"

#include "dsp/FirDesign.h"

#include <algorithm>
#include <cmath>

namespace
{
// Raises a shared maximum; never lowers it, so a concurrent exchange by the reader loses nothing.
void raiseTo (std::atomic<float>& target, float value) noexcept
{
    float current = target.load (std::memory_order_relaxed);
    while (value > current && !target.compare_exchange_weak (current, value, std::memory_order_relaxed,
                                                             std::memory_order_relaxed))
    {
    }
}

inline float larger (float running, float value) noexcept
{
    // A NaN value never replaces the running maximum.
    return value > running ? value : running;
}
} // namespace

void PeakMeter::prepare (double sampleRate)
{
    const double rate = sampleRate > 0.0 ? sampleRate : 48000.0;
    columnPeriod = std::max (1, static_cast<int> (std::lround (rate / kColumnsPerSecond)));

    const auto prototype = designKaiserLowpass (kOversampling, kHalfLength, kCutoff, kKaiserBeta);
    for (auto& interpolator : interpolators)
        interpolator.load (prototype, kOversampling, kTapsPerPhase);

    widthCoefficient = static_cast<float> (1.0 - std::exp (-1.0 / 22.5));

    for (auto& column : history)
    {
        column.inputPeak.store (0.0f, std::memory_order_relaxed);
        column.outputPeak.store (0.0f, std::memory_order_relaxed);
        column.gainReductionDb.store (0.0f, std::memory_order_relaxed);
    }
    columnCount.store (0, std::memory_order_release);
    inputSamples = 0;
    outputSamples = 0;
    inputRunning = 0.0f;
    outputRunning = 0.0f;
    gainReductionRunning = 0.0f;
    sumMid = 0.0;
    sumSide = 0.0;
    width.store (0.0f, std::memory_order_relaxed);
    resetRequested.store (true);
}

float PeakMeter::absMax (const float* samples, int count) noexcept
{
    float peak = 0.0f;
    if (samples == nullptr)
        return peak;
    for (int i = 0; i < count; ++i)
        peak = larger (peak, std::fabs (samples[i]));
    return peak;
}

void PeakMeter::raisePeaks (std::array<std::atomic<float>, 2>& maxima, const float* const* channels,
                            int numChannels, int numSamples) noexcept
{
    const float left = absMax (channels[0], numSamples);
    raiseTo (maxima[0], left);
    raiseTo (maxima[1], numChannels >= 2 ? absMax (channels[1], numSamples) : left);
}

void PeakMeter::processInput (const float* const* channels, int numChannels, int numSamples) noexcept
{
    if (!isPrepared () || channels == nullptr || numChannels < 1 || numSamples <= 0 || channels[0] == nullptr)
        return;
    const float* left = channels[0];
    const float* right = numChannels >= 2 && channels[1] != nullptr ? channels[1] : left;

    raisePeaks (inputMax, channels, right == left ? 1 : 2, numSamples);

    auto slot = static_cast<size_t> (columnCount.load (std::memory_order_relaxed) % kHistorySize);
    for (int i = 0; i < numSamples; ++i)
    {
        inputRunning = larger (inputRunning, std::max (std::fabs (left[i]), std::fabs (right[i])));
        if (++inputSamples >= columnPeriod)
        {
            history[slot].inputPeak.store (inputRunning, std::memory_order_relaxed);
            inputSamples = 0;
            inputRunning = 0.0f;
            slot = (slot + 1) % kHistorySize;
        }
    }
}

void PeakMeter::processOutput (const float* const* channels, int numChannels, int numSamples,
                               float gainReductionDb) noexcept
{
    if (!isPrepared () || channels == nullptr || numChannels < 1 || numSamples <= 0 || channels[0] == nullptr)
        return;
    if (!std::isfinite (gainReductionDb))
        gainReductionDb = 0.0f;

    if (resetRequested.exchange (false))
    {
        // The hold restarts with the audio that follows, not with what is still in the filters.
        truePeakRunning = 0.0f;
        for (auto& interpolator : interpolators)
            interpolator.reset ();
    }

    const float* left = channels[0];
    const float* right = numChannels >= 2 && channels[1] != nullptr ? channels[1] : left;

    raisePeaks (outputMax, channels, right == left ? 1 : 2, numSamples);
    gainReductionRunning = std::min (gainReductionRunning, gainReductionDb);

    float oversampled[2][kOversampling];
    for (int i = 0; i < numSamples; ++i)
    {
        const float l = left[i];
        const float r = right[i];
        const float al = std::fabs (l);
        const float ar = std::fabs (r);
        outputRunning = larger (outputRunning, std::max (al, ar));

        const float mid = l + r;
        const float side = l - r;
        sumMid += static_cast<double> (mid) * static_cast<double> (mid);
        sumSide += static_cast<double> (side) * static_cast<double> (side);

        interpolators[0].push (l);
        interpolators[0].interpolate (oversampled[0]);
        interpolators[1].push (r);
        interpolators[1].interpolate (oversampled[1]);
        float peak = std::max (al, ar);
        for (int p = 0; p < kOversampling; ++p)
            peak = std::max ({peak, std::fabs (oversampled[0][p]), std::fabs (oversampled[1][p])});
        truePeakRunning = larger (truePeakRunning, peak);

        if (++outputSamples >= columnPeriod)
            closeOutputColumn (gainReductionDb);
    }

    truePeakHold.store (truePeakRunning, std::memory_order_relaxed);
}

void PeakMeter::closeOutputColumn (float gainReductionDb) noexcept
{
    const std::int64_t column = columnCount.load (std::memory_order_relaxed);
    auto& slot = history[static_cast<size_t> (column % kHistorySize)];
    slot.outputPeak.store (outputRunning, std::memory_order_relaxed);
    slot.gainReductionDb.store (gainReductionRunning, std::memory_order_relaxed);
    columnCount.store (column + 1, std::memory_order_release);

    const double total = sumMid + sumSide;
    const bool measurable = total > 1e-9 && std::isfinite (total);
    const float target = measurable ? static_cast<float> (sumSide / total) : 0.0f;
    widthSmoothed += (target - widthSmoothed) * widthCoefficient;
    width.store (measurable ? widthSmoothed : 0.0f, std::memory_order_relaxed);

    outputSamples = 0;
    outputRunning = 0.0f;
    sumMid = 0.0;
    sumSide = 0.0;
    gainReductionRunning = gainReductionDb;
}
