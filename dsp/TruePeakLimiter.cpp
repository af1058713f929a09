#include "dsp/TruePeakLimiter.h"

#include "dsp/FirDesign.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace
{
// The weighted sum of both band levels for the newest input: two 33-tap dot products over the
// interpolator's history in eight interleaved partial sums each, the newest tap on its own.
[[gnu::always_inline]] inline float bandLevels (const float* __restrict high, const float* __restrict upper,
                                                const float* __restrict x, float highScale,
                                                float upperScale) noexcept
{
    float a[8] = {}, b[8] = {};
    for (int k = 1; k < 33; k += 8)
        for (int j = 0; j < 8; ++j)
        {
            a[j] += high[k + j] * x[k + j];
            b[j] += upper[k + j] * x[k + j];
        }
    const float sa = (((a[0] + a[4]) + (a[2] + a[6])) + ((a[1] + a[5]) + (a[3] + a[7]))) + high[0] * x[0];
    const float sb = (((b[0] + b[4]) + (b[2] + b[6])) + ((b[1] + b[5]) + (b[3] + b[7]))) + upper[0] * x[0];
    return highScale * std::fabs (sa) + upperScale * std::fabs (sb);
}

float bandLevelsBaseline (const float* high, const float* upper, const float* x, float highScale,
                          float upperScale) noexcept
{
    return bandLevels (high, upper, x, highScale, upperScale);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same sums in 256-bit registers: eight lanes per band, the lanes added pairwise at the end.
[[gnu::target ("avx2,fma")]] float bandLevelsAvx2 (const float* high, const float* upper, const float* x,
                                                   float highScale, float upperScale) noexcept
{
    // Taps 1 .. 32 in vectors; the newest input (tap 0, just stored) is read on its own so that no
    // vector load waits for that store.
    __m256 xv = _mm256_loadu_ps (x + 1);
    __m256 a = _mm256_mul_ps (_mm256_loadu_ps (high + 1), xv);
    __m256 b = _mm256_mul_ps (_mm256_loadu_ps (upper + 1), xv);
    for (int k = 9; k < 33; k += 8)
    {
        xv = _mm256_loadu_ps (x + k);
        a = _mm256_fmadd_ps (_mm256_loadu_ps (high + k), xv, a);
        b = _mm256_fmadd_ps (_mm256_loadu_ps (upper + k), xv, b);
    }
    // Lanes (0 + 4), (2 + 6), (1 + 5), (3 + 7) for both bands at once.
    const __m256 ab = _mm256_hadd_ps (a, b); // a01 a23 b01 b23 | a45 a67 b45 b67
    __m128 s = _mm_add_ps (_mm256_castps256_ps128 (ab), _mm256_extractf128_ps (ab, 1));
    s = _mm_hadd_ps (s, s); // sa sb sa sb
    const float sa = _mm_cvtss_f32 (s) + high[0] * x[0];
    const float sb = _mm_cvtss_f32 (_mm_shuffle_ps (s, s, 1)) + upper[0] * x[0];
    return highScale * std::fabs (sa) + upperScale * std::fabs (sb);
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
// One channel's detection over a run in 256-bit registers, for processors where the interpolators
// use their AVX2 kernels: the 8-phase, 33-tap interpolation and both band levels share the history's
// registers and run inline, each with the same operations in the same order as its own kernel
// (interpolate33Phases8Avx2, bandLevelsAvx2), so the results are the same bit for bit.
template <bool truePeak>
[[gnu::target ("avx2,fma")]] void detectRunAvx2 (PolyphaseInterpolator& interpolator, float* ringLevels,
                                                 int& ringPos, const float* high, const float* upper,
                                                 float highScale, float upperScale, const float* in, int n,
                                                 const float* ceilings, float* required) noexcept
{
    constexpr int taps = TruePeakLimiter::kTapsPerPhase;
    const float* c = interpolator.coefficients.data();
    const __m256 first = _mm256_setr_ps (c[0], c[taps], c[2 * taps], c[3 * taps], c[4 * taps], c[5 * taps],
                                         c[6 * taps], c[7 * taps]);
    __m128 ring[4];
    for (int k = 0; k < 4; ++k)
        ring[k] = _mm_load_ps (ringLevels + 4 * k);
    const __m128i laneIndex[4] = {_mm_setr_epi32 (0, 1, 2, 3), _mm_setr_epi32 (4, 5, 6, 7),
                                  _mm_setr_epi32 (8, 9, 10, 11), _mm_setr_epi32 (12, 13, 14, 15)};
    int pos = ringPos;
    for (int i = 0; i < n; ++i)
    {
        interpolator.push (in[i]);
        const float* x = interpolator.history.data() + interpolator.writePos;

        // The interpolation (interpolate33Phases8Avx2).
        const __m256 h0 = _mm256_loadu_ps (x + 1), h1 = _mm256_loadu_ps (x + 9);
        const __m256 h2 = _mm256_loadu_ps (x + 17), h3 = _mm256_loadu_ps (x + 25);
        __m256 acc[8];
        for (int p = 0; p < 8; ++p)
        {
            const float* cp = c + p * taps + 1;
            __m256 s = _mm256_mul_ps (_mm256_loadu_ps (cp), h0);
            __m256 t = _mm256_mul_ps (_mm256_loadu_ps (cp + 8), h1);
            s = _mm256_fmadd_ps (_mm256_loadu_ps (cp + 16), h2, s);
            t = _mm256_fmadd_ps (_mm256_loadu_ps (cp + 24), h3, t);
            acc[p] = _mm256_add_ps (s, t);
        }
        const __m256 s01 = _mm256_hadd_ps (acc[0], acc[1]), s23 = _mm256_hadd_ps (acc[2], acc[3]);
        const __m256 s45 = _mm256_hadd_ps (acc[4], acc[5]), s67 = _mm256_hadd_ps (acc[6], acc[7]);
        const __m256 s0123 = _mm256_hadd_ps (s01, s23), s4567 = _mm256_hadd_ps (s45, s67);
        const __m256 sums = _mm256_add_ps (_mm256_permute2f128_ps (s0123, s4567, 0x20),
                                           _mm256_permute2f128_ps (s0123, s4567, 0x31));
        alignas (32) float v[8];
        _mm256_store_ps (v, _mm256_fmadd_ps (first, _mm256_set1_ps (x[0]), sums));

        // The band levels (bandLevelsAvx2) into the ring, and the ring's envelope.
        __m256 a = _mm256_mul_ps (_mm256_loadu_ps (high + 1), h0);
        __m256 b = _mm256_mul_ps (_mm256_loadu_ps (upper + 1), h0);
        a = _mm256_fmadd_ps (_mm256_loadu_ps (high + 9), h1, a);
        b = _mm256_fmadd_ps (_mm256_loadu_ps (upper + 9), h1, b);
        a = _mm256_fmadd_ps (_mm256_loadu_ps (high + 17), h2, a);
        b = _mm256_fmadd_ps (_mm256_loadu_ps (upper + 17), h2, b);
        a = _mm256_fmadd_ps (_mm256_loadu_ps (high + 25), h3, a);
        b = _mm256_fmadd_ps (_mm256_loadu_ps (upper + 25), h3, b);
        const __m256 ab = _mm256_hadd_ps (a, b);
        __m128 sab = _mm_add_ps (_mm256_castps256_ps128 (ab), _mm256_extractf128_ps (ab, 1));
        sab = _mm_hadd_ps (sab, sab);
        const float sa = _mm_cvtss_f32 (sab) + high[0] * x[0];
        const float sb = _mm_cvtss_f32 (_mm_shuffle_ps (sab, sab, 1)) + upper[0] * x[0];
        const __m128 newest = _mm_set1_ps (highScale * std::fabs (sa) + upperScale * std::fabs (sb));
        const __m128i position = _mm_set1_epi32 (pos);
        for (int k = 0; k < 4; ++k)
        {
            const __m128 mask = _mm_castsi128_ps (_mm_cmpeq_epi32 (position, laneIndex[k]));
            ring[k] = _mm_or_ps (_mm_and_ps (mask, newest), _mm_andnot_ps (mask, ring[k]));
        }
        pos = (pos + 1) & (TruePeakLimiter::kHighBandHold - 1);
        const __m128 m03 = _mm_max_ps (ring[2], ring[0]);
        const __m128 m47 = _mm_max_ps (ring[3], ring[1]);
        const __m128 q = _mm_max_ps (m47, m03);
        const __m128 pairs = _mm_max_ps (_mm_shuffle_ps (q, q, _MM_SHUFFLE (3, 2, 3, 2)), q);
        const float band =
            _mm_cvtss_f32 (_mm_max_ss (_mm_shuffle_ps (pairs, pairs, _MM_SHUFFLE (1, 1, 1, 1)), pairs));

        float p = std::fabs (x[TruePeakLimiter::kInterpolatorDelay]);
        if constexpr (truePeak)
        {
            float m[4];
            for (int j = 0; j < 4; ++j)
                m[j] = std::max (std::fabs (v[j]), std::fabs (v[j + 4]));
            p = std::max (p, std::max (std::max (m[0], m[1]), std::max (m[2], m[3]))) + band;
        }
        const float ceiling = ceilings[i];
        required[i] = p > ceiling ? ceiling / p : 1.0f;
    }
    for (int k = 0; k < 4; ++k)
        _mm_store_ps (ringLevels + 4 * k, ring[k]);
    ringPos = pos;
}
#endif

TruePeakLimiter::BandKernel bandKernelForThisProcessor() noexcept
{
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();
    if (PolyphaseInterpolator::allowWideKernels.load() && __builtin_cpu_supports ("avx2") &&
        __builtin_cpu_supports ("fma"))
        return bandLevelsAvx2;
#endif
    return bandLevelsBaseline;
}
} // namespace

void TruePeakLimiter::allocate (int windowCapacity, int maxLatency, const std::vector<double>& prototypeA,
                                const std::vector<double>& prototypeB)
{
    const int capacity = std::max (1, windowCapacity);
    bandKernel = bandKernelForThisProcessor();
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
        ch.highBandLevels.fill (0.0f);
        ch.highBandPos = 0;
    }
}

float TruePeakLimiter::highBandLevel (const float* taps, const float* newest) noexcept
{
    float s[8] = {};
    for (int k = 0; k < 32; k += 8)
        for (int j = 0; j < 8; ++j)
            s[j] += taps[k + j] * newest[k + j];
    const float sum = ((s[0] + s[4]) + (s[2] + s[6])) + ((s[1] + s[5]) + (s[3] + s[7]));
    return std::fabs (sum + taps[32] * newest[32]);
}

template <bool truePeak>
void TruePeakLimiter::detect (Channel& ch, const float* in, int n, const float* ceilings,
                              float* required) noexcept
{
    PolyphaseInterpolator& interpolator =
        highQuality ? ch.highQualityInterpolator : ch.lowLatencyInterpolator;
#if defined(__x86_64__) && defined(__GNUC__)
    // Where the interpolators and the band kernel were loaded for AVX2, the whole run goes inline
    // in 256-bit registers.
    if (bandKernel == bandLevelsAvx2 && interpolator.phases == kFactor && interpolator.taps == kTapsPerPhase)
    {
        detectRunAvx2<truePeak> (interpolator, ch.highBandLevels.data(), ch.highBandPos, highBandTaps.data(),
                                 upperBandTaps.data(), highBandScale, upperBandScale, in, n, ceilings,
                                 required);
        return;
    }
#endif
    const BandKernel kernel = bandKernel;
    const float* highTaps = highBandTaps.data();
    const float* upperTaps = upperBandTaps.data();
    const float highScale = highBandScale;
    const float upperScale = upperBandScale;
    static_assert (kHighBandHold == 16, "the envelope below reads two halves of eight");
#if defined(__SSE2__)
    // The ring stays in four registers over the run: the newest level goes into its lane by a
    // mask, and the envelope is the same tree of maxima as below, lane by lane. (std::max (a, b)
    // keeps a when the values do not compare, which _mm_max_ps (b, a) does too.)
    __m128 ring[4];
    for (int k = 0; k < 4; ++k)
        ring[k] = _mm_load_ps (ch.highBandLevels.data() + 4 * k);
    const __m128i laneIndex[4] = {_mm_setr_epi32 (0, 1, 2, 3), _mm_setr_epi32 (4, 5, 6, 7),
                                  _mm_setr_epi32 (8, 9, 10, 11), _mm_setr_epi32 (12, 13, 14, 15)};
    int pos = ch.highBandPos;
    for (int i = 0; i < n; ++i)
    {
        interpolator.push (in[i]);
        alignas (32) float v[kFactor];
        interpolator.interpolate (v);
        const float* history = interpolator.history.data() + interpolator.writePos;

        const __m128 newest = _mm_set1_ps (kernel (highTaps, upperTaps, history, highScale, upperScale));
        const __m128i position = _mm_set1_epi32 (pos);
        for (int k = 0; k < 4; ++k)
        {
            const __m128 mask = _mm_castsi128_ps (_mm_cmpeq_epi32 (position, laneIndex[k]));
            ring[k] = _mm_or_ps (_mm_and_ps (mask, newest), _mm_andnot_ps (mask, ring[k]));
        }
        pos = (pos + 1) & (kHighBandHold - 1);

        // m8[j] = max (ring[j], ring[j + 8]); then (m0, m4), (m2, m6), (m1, m5), (m3, m7).
        const __m128 m03 = _mm_max_ps (ring[2], ring[0]);
        const __m128 m47 = _mm_max_ps (ring[3], ring[1]);
        const __m128 q = _mm_max_ps (m47, m03); // max (m0, m4), max (m1, m5), max (m2, m6), max (m3, m7)
        const __m128 upperPairs = _mm_shuffle_ps (q, q, _MM_SHUFFLE (3, 2, 3, 2));
        const __m128 pairs = _mm_max_ps (upperPairs, q); // max (q0, q2), max (q1, q3)
        const float band =
            _mm_cvtss_f32 (_mm_max_ss (_mm_shuffle_ps (pairs, pairs, _MM_SHUFFLE (1, 1, 1, 1)), pairs));

        // The sample at the interpolator's centre (16 samples back), and the values after it.
        float p = std::fabs (history[kInterpolatorDelay]);
        if constexpr (truePeak)
        {
            float a[4];
            for (int j = 0; j < 4; ++j)
                a[j] = std::max (std::fabs (v[j]), std::fabs (v[j + 4]));
            p = std::max (p, std::max (std::max (a[0], a[1]), std::max (a[2], a[3]))) + band;
        }
        // A peak estimate that is not a number asks for no reduction rather than poisoning the gain.
        const float ceiling = ceilings[i];
        required[i] = p > ceiling ? ceiling / p : 1.0f;
    }
    for (int k = 0; k < 4; ++k)
        _mm_store_ps (ch.highBandLevels.data() + 4 * k, ring[k]);
    ch.highBandPos = pos;
#else
    for (int i = 0; i < n; ++i)
    {
        interpolator.push (in[i]);
        alignas (32) float v[kFactor];
        interpolator.interpolate (v);
        const float* history = interpolator.history.data() + interpolator.writePos;

        // The band terms and their envelope: the largest of the last levels, over the whole ring.
        ch.highBandLevels[static_cast<size_t> (ch.highBandPos)] =
            kernel (highTaps, upperTaps, history, highScale, upperScale);
        ch.highBandPos = (ch.highBandPos + 1) & (kHighBandHold - 1);
        float m8[8];
        for (int j = 0; j < 8; ++j)
            m8[j] = std::max (ch.highBandLevels[static_cast<size_t> (j)],
                              ch.highBandLevels[static_cast<size_t> (j + 8)]);
        const float band = std::max (std::max (std::max (m8[0], m8[4]), std::max (m8[2], m8[6])),
                                     std::max (std::max (m8[1], m8[5]), std::max (m8[3], m8[7])));

        // The sample at the interpolator's centre (16 samples back), and the values after it.
        float p = std::fabs (history[kInterpolatorDelay]);
        if constexpr (truePeak)
        {
            float a[4];
            for (int j = 0; j < 4; ++j)
                a[j] = std::max (std::fabs (v[j]), std::fabs (v[j + 4]));
            p = std::max (p, std::max (std::max (a[0], a[1]), std::max (a[2], a[3]))) + band;
        }
        // A peak estimate that is not a number asks for no reduction rather than poisoning the gain.
        const float ceiling = ceilings[i];
        required[i] = p > ceiling ? ceiling / p : 1.0f;
    }
#endif
}

template <int numChannels>
float TruePeakLimiter::processFrames (const float* const* in, float* const* out, int n, const float* ceilings,
                                      float link, bool truePeak) noexcept
{
    // First the gain every frame asks for, channel by channel; then the linked gains through the
    // window, the release and the average, and the delayed audio.
    float required[numChannels][kMaxBlock];
    for (int c = 0; c < numChannels; ++c)
    {
        Channel& ch = channels[static_cast<size_t> (c)];
        if (truePeak)
            detect<true> (ch, in[c], n, ceilings, required[c]);
        else
            detect<false> (ch, in[c], n, ceilings, required[c]);
    }

    float linked[numChannels][kMaxBlock];
    for (int i = 0; i < n; ++i)
    {
        const float gmin =
            numChannels == 2 ? std::min (required[0][i], required[numChannels - 1][i]) : required[0][i];
        for (int c = 0; c < numChannels; ++c)
            linked[c][i] = required[c][i] + (gmin - required[c][i]) * link;
    }

    float result = 1.0f;
    for (int c = 0; c < numChannels; ++c)
    {
        Channel& ch = channels[static_cast<size_t> (c)];
        const float release = releaseCoefficient;
        float state = ch.gainState;
        float* y = out[c];
        float gain[kMaxBlock];
        for (int i = 0; i < n; ++i)
        {
            const float w = ch.window.push (linked[c][i]);
            state = state > w ? w : (state - w) * release + w;
            const float a = ch.gainAverage.push (state);
            result = std::min (result, a);
            gain[i] = a;
        }
        ch.gainState = state;
        ch.signalDelay.processBlock (in[c], y, n);
        for (int i = 0; i < n; ++i)
            y[i] *= gain[i];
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
