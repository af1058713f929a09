/*
 * Meters the limiter's signals for the panel. prepare derives the column period from the rate,
 * designs the 4x lowpass, folds its taps for the true-peak kernel and clears the history.
 * processInput raises the input maxima and writes input column peaks into the slot that
 * columnCount names. processOutput raises the output maxima, runs each channel through the kernel
 * in runs of 64 frames and sums mid and side energies. At each column end, closeOutputColumn
 * publishes the output peak and gain reduction, advances columnCount and updates the width.
 */
#include "dsp/PeakMeter.h"

#include "dsp/FirDesign.h"
#include "dsp/VectorLanes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// Raises a shared maximum; never lowers it, so a concurrent exchange by the reader loses nothing.
void raiseTo (std::atomic<float>& target, float value) noexcept
{
    // On failure compare_exchange_weak reloads current, so the loop retries only while value is
    // still above the stored maximum; if the reader has just exchanged in 0, the next try writes
    // value.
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

// The true-peak kernel for this processor's vector unit (kernels at the end of the file).
PeakMeter::TruePeakKernel truePeakKernelForThisProcessor() noexcept;

// The largest of the magnitudes of the values and of their mid and side energies, four lanes at a
// time; the sums are kept in double.
struct SegmentSums
{
    float peak = 0.0f;
    // Sums of (l + r) squared and (l - r) squared over the segment; closeOutputColumn turns their
    // ratio into the width.
    double mid = 0.0;
    double side = 0.0;
};

SegmentSums segmentSums (const float* left, const float* right, int n) noexcept;
} // namespace

void PeakMeter::prepare (double sampleRate)
{
    const double rate = sampleRate > 0.0 ? sampleRate : 48000.0;
    // One column per 1/75 s: 640 samples at 48000 Hz, 588 at 44100; the floor of 1 keeps segments
    // advancing at very low rates.
    columnPeriod = std::max (1, static_cast<int> (std::lround (rate / kColumnsPerSecond)));

    const auto prototype = designKaiserLowpass (kOversampling, kHalfLength, kCutoff, kKaiserBeta);
    for (auto& interpolator : interpolators)
        interpolator.load (prototype, kOversampling, kTapsPerPhase);
    // The first run after prepare sees silence as its history.
    for (auto& input : truePeakInput)
        input.frames.fill (0.0f);

    // The prototype is symmetric: phase p's tap k equals phase (4 - p)'s tap 31 - k, and phase 0
    // mirrors itself about tap 16.
    const PolyphaseInterpolator& taps = interpolators[0];
    foldedTaps.phase0Centre = taps.coefficient (0, kHalfLength / 2);
    for (int k = 0; k < FoldedTaps::kHalf; ++k)
    {
        const auto j = static_cast<size_t> (k);
        foldedTaps.phase0[j] = taps.coefficient (0, k);
        foldedTaps.phase2[j] = taps.coefficient (2, k);
        // With s and d the halves of phase 1's taps k and 31 - k, a pair a, b adds s(a + b) + d(a
        // - b) to phase 1 and s(a + b) - d(a - b) to phase 3, whose taps are mirrored.
        foldedTaps.pairSums[j] = 0.5f * (taps.coefficient (1, k) + taps.coefficient (1, kHistory - 1 - k));
        foldedTaps.pairDifferences[j] =
            0.5f * (taps.coefficient (1, k) - taps.coefficient (1, kHistory - 1 - k));
    }
    truePeakKernel = truePeakKernelForThisProcessor();

    // One-pole smoothing per column with a time constant of 22.5 columns, 0.3 s at 75 columns a
    // second; the coefficient is about 0.0435.
    widthCoefficient = static_cast<float> (1.0 - std::exp (-1.0 / 22.5));

    for (auto& column : history)
    {
        column.inputPeak.store (0.0f, std::memory_order_relaxed);
        column.outputPeak.store (0.0f, std::memory_order_relaxed);
        column.gainReductionDb.store (0.0f, std::memory_order_relaxed);
    }
    // Released after the slots are cleared, so a reader that sees 0 finds no readable column.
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
    // Two groups of four running maxima side by side, then the tail.
    vlanes::VectorOf<4>::F peaks[2] = {};
    int i = 0;
    for (; i + 8 <= count; i += 8)
        for (int h = 0; h < 2; ++h)
            peaks[h] = vlanes::max<4> (vlanes::abs<4> (vlanes::load<4> (samples + i + 4 * h)), peaks[h]);
    for (int h = 0; h < 2; ++h)
        peak = vlanes::highestLane<4> (peaks[h], peak);
    // The tail goes through larger, so a NaN sample there leaves the peak unchanged; with count 0
    // or less no loop runs and 0 comes back.
    for (; i < count; ++i)
        peak = larger (peak, std::fabs (samples[i]));
    return peak;
}

float PeakMeter::raisePeaks (std::array<std::atomic<float>, 2>& maxima, const float* const* channels,
                             int numChannels, int numSamples) noexcept
{
    const float left = absMax (channels[0], numSamples);
    // In mono the left peak also raises the right maximum, so both meters show the same value.
    const float right = numChannels >= 2 ? absMax (channels[1], numSamples) : left;
    raiseTo (maxima[0], left);
    raiseTo (maxima[1], right);
    return larger (left, right);
}

float PeakMeter::truePeakOf (TruePeakInput& input, const float* samples, int numSamples) noexcept
{
    float peak = 0.0f;
    float* frames = input.frames.data();
    for (int start = 0; start < numSamples; start += kRun)
    {
        const int n = std::min (kRun, numSamples - start);
        // The run goes behind the 32-frame history, so the kernel's x[-32] .. x[-1] are the
        // samples before it.
        std::copy (samples + start, samples + start + n, frames + kHistory);
        peak = larger (peak, truePeakKernel (frames + kHistory, n, foldedTaps));
        // The last 32 frames move to the front: positions 64 .. 95 after a full run of 64,
        // positions 10 .. 41 after a short run of 10.
        std::copy (frames + n, frames + n + kHistory, frames); // the next run's history
    }
    return peak;
}

void PeakMeter::processInput (const float* const* channels, int numChannels, int numSamples) noexcept
{
    if (!isPrepared() || channels == nullptr || numChannels < 1 || numSamples <= 0 || channels[0] == nullptr)
        return;
    const float* left = channels[0];
    const float* right = numChannels >= 2 && channels[1] != nullptr ? channels[1] : left;

    raisePeaks (inputMax, channels, right == left ? 1 : 2, numSamples);

    // The columns: the block in segments that end where a column closes.
    auto slot = static_cast<size_t> (columnCount.load (std::memory_order_relaxed) % kHistorySize);
    for (int i = 0; i < numSamples;)
    {
        // Each segment ends where the column closes: period 640 with 600 already counted and a
        // 512-sample block gives 40, then 472; the lower bound 1 keeps the loop advancing.
        const int n = std::clamp (columnPeriod - inputSamples, 1, numSamples - i);
        inputRunning = larger (inputRunning, absMax (left + i, n));
        if (right != left)
            inputRunning = larger (inputRunning, absMax (right + i, n));
        i += n;
        inputSamples += n;
        if (inputSamples >= columnPeriod)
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
    if (!isPrepared() || channels == nullptr || numChannels < 1 || numSamples <= 0 || channels[0] == nullptr)
        return;
    if (!std::isfinite (gainReductionDb))
        gainReductionDb = 0.0f;

    // A reset restarts only the hold. The interpolators keep their history: emptied, they would
    // see a step from silence and read the first samples after the reset too high.
    if (resetRequested.exchange (false))
        truePeakRunning = 0.0f;

    const float* left = channels[0];
    const float* right = numChannels >= 2 && channels[1] != nullptr ? channels[1] : left;

    // The hold takes the sample peaks too, so it never reads below them.
    float peak = raisePeaks (outputMax, channels, right == left ? 1 : 2, numSamples);
    // Keeps the lowest, that is deepest, reduction since the column opened.
    gainReductionRunning = std::min (gainReductionRunning, gainReductionDb);
    peak = larger (peak, truePeakOf (truePeakInput[0], left, numSamples));
    // In mono the left channel also goes through the second interpolator, so each interpolator's
    // history matches what it measures.
    peak = larger (peak, truePeakOf (truePeakInput[1], right, numSamples));
    truePeakRunning = larger (truePeakRunning, peak);

    // The columns: the block in segments that end where a column closes.
    for (int i = 0; i < numSamples;)
    {
        const int n = std::clamp (columnPeriod - outputSamples, 1, numSamples - i);
        const SegmentSums sums = segmentSums (left + i, right + i, n);
        outputRunning = larger (outputRunning, sums.peak);
        sumMid += sums.mid;
        sumSide += sums.side;
        i += n;
        outputSamples += n;
        if (outputSamples >= columnPeriod)
            closeOutputColumn (gainReductionDb);
    }

    // Published once per block; the value only rises until a reset request is taken.
    truePeakHold.store (truePeakRunning, std::memory_order_relaxed);
}

void PeakMeter::closeOutputColumn (float gainReductionDb) noexcept
{
    const std::int64_t column = columnCount.load (std::memory_order_relaxed);
    auto& slot = history[static_cast<size_t> (column % kHistorySize)];
    slot.outputPeak.store (outputRunning, std::memory_order_relaxed);
    slot.gainReductionDb.store (gainReductionRunning, std::memory_order_relaxed);
    // Stored with release after the slot's relaxed stores, so a reader that acquires the count
    // finds the column complete.
    columnCount.store (column + 1, std::memory_order_release);

    const double total = sumMid + sumSide;
    const bool measurable = total > 1e-9 && std::isfinite (total);
    // Width is side energy over total: mono reads 0, one channel alone 0.5, opposite polarity 1.
    // Silence (total up to 1e-9) or a non-finite total targets 0 and shows 0.
    const float target = measurable ? static_cast<float> (sumSide / total) : 0.0f;
    widthSmoothed += (target - widthSmoothed) * widthCoefficient;
    width.store (measurable ? widthSmoothed : 0.0f, std::memory_order_relaxed);

    outputSamples = 0;
    outputRunning = 0.0f;
    sumMid = 0.0;
    sumSide = 0.0;
    // The rest of this block falls into the next column, so its gain reduction seeds that column's
    // minimum.
    gainReductionRunning = gainReductionDb;
}

namespace
{
// The true-peak kernel, written once on the vector toolkit and compiled for each vector unit:
// frames side by side in the lanes, each frame's sums formed in the same order whatever its lane.
template <int lanes>
[[gnu::always_inline]] inline float truePeakLanes (const float* x, int n,
                                                   const PeakMeter::FoldedTaps& f) noexcept
{
    using V = typename vlanes::VectorOf<lanes>::F;
    constexpr int half = PeakMeter::FoldedTaps::kHalf;
    constexpr int centre = PeakMeter::kHalfLength / 2;
    constexpr int span = PeakMeter::kHistory;

    alignas (64) float peaks[PeakMeter::kRun];
    // Takes lanes frames at a time; in the last group, lanes past n are computed from stale frames
    // but never read below.
    for (int first = 0; first < n; first += lanes)
    {
        const float* y = x + first;
        // Phase 0 starts with its centre tap on x[-16]; older32 holds x[-32].
        V v0 = f.phase0Centre * vlanes::load<lanes> (y - centre), v2{}, sums{}, differences{};
        V older32 = vlanes::load<lanes> (y - span);
        for (int k = 0; k < half; ++k)
        {
            const auto j = static_cast<size_t> (k);
            const V newer = vlanes::load<lanes> (y - k);
            // At step k, older31 is x[-31 + k] and older32 the previous step's older31, x[-32 +
            // k]. So phase 0 pairs x[-k] with x[-32 + k] and the other phases pair it with x[-31 +
            // k]; at k = 0 that is x[0] with x[-32] and x[-31].
            const V older31 = vlanes::load<lanes> (y - (span - 1) + k);
            const V sum31 = newer + older31;
            v0 += f.phase0[j] * (newer + older32);
            v2 += f.phase2[j] * sum31;
            sums += f.pairSums[j] * sum31;
            differences += f.pairDifferences[j] * (newer - older31);
            older32 = older31;
        }
        const V a = vlanes::abs<lanes> (v0), b = vlanes::abs<lanes> (v2);
        const V outer = vlanes::abs<lanes> (sums) + vlanes::abs<lanes> (differences);
        // For each frame, the largest of the four phases in magnitude.
        vlanes::store<lanes> (peaks + first, vlanes::max<lanes> (vlanes::max<lanes> (a, b), outer));
    }
    float peak = 0.0f;
    for (int i = 0; i < n; ++i)
        peak = larger (peak, peaks[i]);
    return peak;
}

struct TruePeakKernel
{
    template <VectorUnit unit>
    [[gnu::always_inline]] static float run (const float* x, int n, const PeakMeter::FoldedTaps& f) noexcept
    {
        return truePeakLanes<vlanes::kLanes<unit>> (x, n, f);
    }
};

PeakMeter::TruePeakKernel truePeakKernelForThisProcessor() noexcept
{
    // Picks the build for the unit that kernelVectorUnit reports; prepare stores it in
    // truePeakKernel.
    return vlanes::Compiled<TruePeakKernel, float (const float*, int, const PeakMeter::FoldedTaps&)>::
        forUnit (kernelVectorUnit());
}

SegmentSums segmentSums (const float* left, const float* right, int n) noexcept
{
    using F4 = vlanes::VectorOf<4>::F;
    using D2 = vlanes::Lanes<double, 2>::V;
    F4 peaks{};
    D2 mids[2] = {}, sides[2] = {};
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const F4 l = vlanes::load<4> (left + i), r = vlanes::load<4> (right + i);
        peaks = vlanes::max<4> (vlanes::abs<4> (l), peaks);
        peaks = vlanes::max<4> (vlanes::abs<4> (r), peaks);
        const F4 m = l + r, s = l - r;
        for (int h = 0; h < 2; ++h)
        {
            // Mid and side are squared in double, two lanes per accumulator, so the four lanes
            // stay separate until the fixed-order totals below.
            const D2 md = {m[2 * h], m[2 * h + 1]};
            const D2 sd = {s[2 * h], s[2 * h + 1]};
            mids[h] += md * md;
            sides[h] += sd * sd;
        }
    }
    SegmentSums sums;
    sums.peak = vlanes::highestLane<4> (peaks, sums.peak);
    sums.mid = (mids[0][0] + mids[0][1]) + (mids[1][0] + mids[1][1]);
    sums.side = (sides[0][0] + sides[0][1]) + (sides[1][0] + sides[1][1]);
    for (; i < n; ++i)
    {
        sums.peak = larger (sums.peak, std::max (std::fabs (left[i]), std::fabs (right[i])));
        const float m = left[i] + right[i];
        const float s = left[i] - right[i];
        sums.mid += static_cast<double> (m) * static_cast<double> (m);
        sums.side += static_cast<double> (s) * static_cast<double> (s);
    }
    return sums;
}
} // namespace
