#include "dsp/TruePeakLimiter.h"

#include "dsp/FirDesign.h"
#include "dsp/VectorLanes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>

// What the detector needs for one channel's run.
struct TruePeakLimiter::DetectRun
{
    const float* coefficients; // the interpolator's taps, phase-major (8 x 33)
    const FoldedTaps* folded;  // the same folded, or null when they are not symmetric
    const float* highTaps;     // the high band's taps, tap k for the input k frames old
    const float* upperTaps;    // the upper band's taps, likewise
    float highScale;
    float upperScale;
    float* input;          // the channel's detectInput, this run's frames already in place
    float* levels;         // the channel's bandLevels; this run's levels are written
    const float* ceilings; // kMaxBlock values, frame by frame
    float* required;       // kMaxBlock values out; those past the run are left undefined
    int n;
    bool truePeak;
};

namespace
{
// The detector of a run for this processor's vector unit, and the smallest gain of a run (kernels
// at the end of the file).
TruePeakLimiter::DetectKernel detectKernelForThisProcessor() noexcept;
float smallestGain (const float* gains, int n) noexcept;

// One channel's window, release state and average, held in locals over a run.
struct GainPath
{
    SlidingMinimum::Cursor window;
    MovingAverage::Cursor average;
    float state;
    double inverseLength;

    // One frame: the window's smallest requested gain, instant attack and exponential release,
    // the average over the lookahead (re-summed now and then). Returns the averaged gain.
    [[gnu::always_inline]] float step (float v, float release) noexcept
    {
        const float w = window.push (v);

        // Instant attack, exponential release towards w: the released value is at most w when the
        // state was, and the smaller of the two is the attack otherwise. Written with the complement
        // of the coefficient, the chain from frame to frame is one multiply-add and one minimum.
        const float released = state * release + w * (1.0f - release);
        state = released < w ? released : w;

        // The product with the reciprocal differs from the quotient by at most one unit in the
        // last place of the double, which the conversion to float absorbs: a full window of
        // unity gains still averages to exactly 1.
        return static_cast<float> (average.push (state) * inverseLength);
    }

    static GainPath from (TruePeakLimiter::Channel& ch) noexcept
    {
        return {ch.window.cursor(), ch.gainAverage.cursor(), ch.gainState, 1.0 / ch.gainAverage.length};
    }

    void to (TruePeakLimiter::Channel& ch, int pushed) const noexcept
    {
        ch.window.store (window, pushed);
        ch.gainState = state;
        ch.gainAverage.store (average);
    }
};
} // namespace

void TruePeakLimiter::allocate (int windowCapacity, int maxLatency, const std::vector<double>& prototypeA,
                                const std::vector<double>& prototypeB)
{
    const int capacity = std::max (1, windowCapacity);
    detectKernel = detectKernelForThisProcessor();
    for (auto& ch : channels)
    {
        ch.lowLatencyInterpolator.load (prototypeA, kFactor, kTapsPerPhase);
        ch.highQualityInterpolator.load (prototypeB, kFactor, kTapsPerPhase);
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

    for (int which = 0; which < 2; ++which)
    {
        const PolyphaseInterpolator& interpolator =
            which == 1 ? channels[0].highQualityInterpolator : channels[0].lowLatencyInterpolator;
        foldable[static_cast<size_t> (which)] =
            foldTaps (interpolator, foldedTaps[static_cast<size_t> (which)]);
    }
}

bool TruePeakLimiter::foldTaps (const PolyphaseInterpolator& interpolator, FoldedTaps& folded) const noexcept
{
    constexpr int taps = kTapsPerPhase;
    constexpr int half = FoldedTaps::kHalf;
    if (interpolator.phases != kFactor || interpolator.taps != taps)
        return false;
    const auto c = [&interpolator] (int p, int k) { return interpolator.coefficient (p, k); };

    // Phase 0 and the bands mirror about tap 16; phase p about tap 15.5 onto phase 8 - p, whose
    // last tap is then empty.
    for (int k = 0; k < taps; ++k)
    {
        if (c (0, k) != c (0, taps - 1 - k) ||
            highBandTaps[static_cast<size_t> (k)] != highBandTaps[static_cast<size_t> (taps - 1 - k)] ||
            upperBandTaps[static_cast<size_t> (k)] != upperBandTaps[static_cast<size_t> (taps - 1 - k)])
            return false;
        for (int p = 1; p < kFactor; ++p)
            if (c (p, k) != c (kFactor - p, taps - 2 - k))
                return false;
    }

    folded.phase0Centre = c (0, kInterpolatorDelay);
    folded.highCentre = highBandTaps[static_cast<size_t> (kInterpolatorDelay)];
    folded.upperCentre = upperBandTaps[static_cast<size_t> (kInterpolatorDelay)];
    for (int k = 0; k < half; ++k)
    {
        const auto j = static_cast<size_t> (k);
        folded.phase0[j] = c (0, k);
        folded.high[j] = highBandTaps[j];
        folded.upper[j] = upperBandTaps[j];
        folded.phase4[j] = c (4, k);
        for (int p = 1; p <= 3; ++p)
        {
            folded.pairSums[static_cast<size_t> (p - 1)][j] = 0.5f * (c (p, k) + c (p, taps - 2 - k));
            folded.pairDifferences[static_cast<size_t> (p - 1)][j] = 0.5f * (c (p, k) - c (p, taps - 2 - k));
        }
    }
    return true;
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
        ch.signalDelay.reset();
        ch.signalDelay.setDelay (kInterpolatorDelay - 1 + lookaheadSamples);
        ch.window.reset();
        ch.window.setLength (lookaheadSamples + std::max (0, hold));
        ch.gainAverage.setLength (lookaheadSamples);
        ch.gainState = 1.0f;
        ch.detectInput.fill (0.0f);
        ch.bandLevels.fill (0.0f);
    }
}

void TruePeakLimiter::detect (Channel& ch, const float* in, int n, const float* ceilings, bool truePeak,
                              float* required) noexcept
{
    const PolyphaseInterpolator& interpolator =
        highQuality ? ch.highQualityInterpolator : ch.lowLatencyInterpolator;
    if (detectKernel == nullptr ||
        interpolator.coefficients.size() < static_cast<size_t> (kFactor * kTapsPerPhase))
    {
        std::fill (required, required + n, 1.0f); // not allocated yet: nothing to detect with
        return;
    }
    std::copy (in, in + n, ch.detectInput.begin() + kHistory);
    const int which = highQuality ? 1 : 0;
    const DetectRun run{interpolator.coefficients.data(),
                        foldable[static_cast<size_t> (which)] ? &foldedTaps[static_cast<size_t> (which)]
                                                              : nullptr,
                        highBandTaps.data(),
                        upperBandTaps.data(),
                        highBandScale,
                        upperBandScale,
                        ch.detectInput.data(),
                        ch.bandLevels.data(),
                        ceilings,
                        required,
                        n,
                        truePeak};
    detectKernel (run);
    // The end of this run becomes the history of the next one.
    std::copy (ch.detectInput.begin() + n, ch.detectInput.begin() + n + kHistory, ch.detectInput.begin());
    std::copy (ch.bandLevels.begin() + n, ch.bandLevels.begin() + n + kLevelHistory, ch.bandLevels.begin());
}

template <int numChannels>
float TruePeakLimiter::processFrames (const float* const* in, float* const* out, int n, const float* ceilings,
                                      float link, bool truePeak) noexcept
{
    // First the gain every frame asks for, channel by channel; then the linked gains through the
    // window, the release and the average, and the delayed audio.
    // The detector reads whole vectors of ceilings, past the run's end too.
    alignas (64) float ceiling[kMaxBlock] = {};
    std::copy (ceilings, ceilings + n, ceiling);
    alignas (64) float required[numChannels][kMaxBlock];
    for (int c = 0; c < numChannels; ++c)
        detect (channels[static_cast<size_t> (c)], in[c], n, ceiling, truePeak, required[c]);

    float linked[numChannels][kMaxBlock];
    for (int i = 0; i < n; ++i)
    {
        const float gmin =
            numChannels == 2 ? std::min (required[0][i], required[numChannels - 1][i]) : required[0][i];
        for (int c = 0; c < numChannels; ++c)
            linked[c][i] = required[c][i] + (gmin - required[c][i]) * link;
    }

    // The gain path is a chain from frame to frame in each channel; both channels go through one
    // loop so that their chains overlap, with the window's and the average's positions and sums in
    // registers for the run (the same steps as SlidingMinimum::push and MovingAverage::push).
    const float release = releaseCoefficient;
    GainPath first = GainPath::from (channels[0]);
    GainPath second = GainPath::from (channels[numChannels - 1]);
    float gain[numChannels][kMaxBlock];
    float result = 1.0f;
    for (int i = 0; i < n; ++i)
    {
        gain[0][i] = first.step (linked[0][i], release);
        if constexpr (numChannels == 2)
            gain[1][i] = second.step (linked[1][i], release);
    }
    for (int c = 0; c < numChannels; ++c)
        result = std::min (result, smallestGain (gain[c], n));
    first.to (channels[0], n);
    if constexpr (numChannels == 2)
        second.to (channels[1], n);

    for (int c = 0; c < numChannels; ++c)
    {
        Channel& ch = channels[static_cast<size_t> (c)];
        float* y = out[c];
        ch.signalDelay.processBlock (in[c], y, n);
        for (int i = 0; i < n; ++i)
            y[i] *= gain[c][i];
    }
    return result;
}

float TruePeakLimiter::processBlock (const float* const* in, float* const* out, int numChannels, int n,
                                     const float* ceilings, float link, bool truePeak) noexcept
{
    n = std::clamp (n, 0, kMaxBlock);
    return numChannels >= 2 ? processFrames<2> (in, out, n, ceilings, link, truePeak)
                            : processFrames<1> (in, out, n, ceilings, link, truePeak);
}

float TruePeakLimiter::process (const float* in, float* out, int numChannels, float ceiling, float link,
                                bool truePeak) noexcept
{
    const float* inputs[kMaxChannels] = {in, in + 1};
    float* outputs[kMaxChannels] = {out, out + 1};
    return processBlock (inputs, outputs, numChannels, 1, &ceiling, link, truePeak);
}

namespace
{
// The detector, written once on the vector toolkit and compiled for each vector unit. Frames lie
// side by side in the lanes; every frame's sums are formed tap by tap in the same order whatever
// its lane, so the results do not depend on how the audio is split into runs.
template <int lanes, bool folded, bool truePeak>
[[gnu::always_inline]] inline void detectLanes (const TruePeakLimiter::DetectRun& run) noexcept
{
    using V = typename vlanes::VectorOf<lanes>::F;
    constexpr int taps = TruePeakLimiter::kTapsPerPhase;
    constexpr int phases = TruePeakLimiter::kFactor;
    constexpr int history = TruePeakLimiter::kHistory;
    constexpr int levelHistory = TruePeakLimiter::kLevelHistory;
    constexpr int centre = TruePeakLimiter::kInterpolatorDelay;
    constexpr int half = TruePeakLimiter::FoldedTaps::kHalf;
    const auto load = [](const float* p) __attribute__ ((always_inline))
    {
        return vlanes::load<lanes> (p);
    };
    const auto store = [](float* p, V v) __attribute__ ((always_inline))
    {
        vlanes::store<lanes> (p, v);
    };
    const auto magnitude = [](V v) __attribute__ ((always_inline))
    {
        return vlanes::abs<lanes> (v);
    };
    const auto larger = [](V a, V b) __attribute__ ((always_inline))
    {
        return vlanes::max<lanes> (a, b);
    };

    const float* c = run.coefficients;
    for (int first = 0; first < run.n; first += lanes)
    {
        const float* x = run.input + history + first; // x[-k]: the input k frames before
        const V mid = load (x - centre);              // the sample at the interpolator's centre

        // The band levels (two 33-tap filters over the input, weighted and added) and, with true
        // peaks, the eight interpolated values after the centre sample, their largest magnitude.
        V high, upper, interpolated{};
        if constexpr (folded)
        {
            const TruePeakLimiter::FoldedTaps& f = *run.folded;
            high = f.highCentre * mid;
            upper = f.upperCentre * mid;
            V v0 = f.phase0Centre * mid, v4{};
            V sums[3] = {}, differences[3] = {};
            V older32 = load (x - (taps - 1));
            for (int k = 0; k < half; ++k)
            {
                const auto j = static_cast<size_t> (k);
                const V newer = load (x - k);
                const V older31 = load (x - (taps - 2) + k);
                const V sum32 = newer + older32;
                high += f.high[j] * sum32;
                upper += f.upper[j] * sum32;
                if constexpr (truePeak)
                {
                    const V sum31 = newer + older31, difference31 = newer - older31;
                    v0 += f.phase0[j] * sum32;
                    v4 += f.phase4[j] * sum31;
                    for (int p = 0; p < 3; ++p)
                    {
                        sums[p] += f.pairSums[static_cast<size_t> (p)][j] * sum31;
                        differences[p] += f.pairDifferences[static_cast<size_t> (p)][j] * difference31;
                    }
                }
                older32 = older31; // the input 32 frames before, for the next tap
            }
            if constexpr (truePeak)
            {
                interpolated = larger (magnitude (v0), magnitude (v4));
                for (int p = 0; p < 3; ++p)
                    interpolated = larger (interpolated, magnitude (sums[p]) + magnitude (differences[p]));
            }
        }
        else
        {
            high = run.highTaps[0] * load (x);
            upper = run.upperTaps[0] * load (x);
            for (int k = 1; k < taps; ++k)
            {
                const V xk = load (x - k);
                high += run.highTaps[k] * xk;
                upper += run.upperTaps[k] * xk;
            }
            if constexpr (truePeak)
            {
                V v[phases];
                for (int p = 0; p < phases; ++p)
                    v[p] = c[p * taps] * load (x);
                for (int k = 1; k < taps; ++k)
                {
                    const V xk = load (x - k);
                    for (int p = 0; p < phases; ++p)
                        v[p] += c[p * taps + k] * xk;
                }
                interpolated = magnitude (v[0]);
                for (int p = 1; p < phases; ++p)
                    interpolated = larger (interpolated, magnitude (v[p]));
            }
        }
        store (run.levels + levelHistory + first,
               run.highScale * magnitude (high) + run.upperScale * magnitude (upper));

        V peak = magnitude (mid);
        if constexpr (truePeak)
        {
            // The bands' envelope: the largest of the newest level and the 15 before it.
            const float* l = run.levels + first;
            V band = load (l);
            for (int j = 1; j <= levelHistory; ++j)
                band = larger (band, load (l + j));
            peak = larger (peak, interpolated) + band;
        }

        // A peak estimate that is not a number asks for no reduction rather than poisoning the gain.
        const V ceiling = load (run.ceilings + first);
        const V unity = vlanes::broadcast<lanes> (1.0f);
        store (run.required + first, peak > ceiling ? ceiling / peak : unity);
    }
}

// The four variants of the detector for each vector unit.
struct DetectKernel
{
    template <VectorUnit unit>
    [[gnu::always_inline]] static void run (const TruePeakLimiter::DetectRun& run) noexcept
    {
        constexpr int lanes = vlanes::kLanes<unit>;
        if (run.folded != nullptr)
            run.truePeak ? detectLanes<lanes, true, true> (run) : detectLanes<lanes, true, false> (run);
        else
            run.truePeak ? detectLanes<lanes, false, true> (run) : detectLanes<lanes, false, false> (run);
    }
};

TruePeakLimiter::DetectKernel detectKernelForThisProcessor() noexcept
{
    return vlanes::Compiled<DetectKernel, void (const TruePeakLimiter::DetectRun&)>::forUnit (
        kernelVectorUnit());
}

// The smallest-gain loop over a run: the smallest of n finite values and 1, four lanes at a time.
float smallestGain (const float* gains, int n) noexcept
{
    auto lanes = vlanes::broadcast<4> (1.0f);
    int i = 0;
    for (; i + 4 <= n; i += 4)
        lanes = vlanes::min<4> (vlanes::load<4> (gains + i), lanes);
    float result = vlanes::lowestLane<4> (lanes, 1.0f);
    for (; i < n; ++i)
        result = std::min (result, gains[i]);
    return result;
}
} // namespace
