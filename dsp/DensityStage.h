#pragma once

#include "dsp/LimiterEngine.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The middle of the limiter chain, fed with the clipped signal: it raises quiet passages (lift),
// builds the detector signal (internal or from the sidechain key, with optional bass lock),
// optionally works in mid/side, computes a soft-knee compression gain from the density control
// (with punch, which lets transients through), links the channels and applies the gain through a
// lookahead stage: a sliding minimum over lookahead plus hold, a release envelope with optional
// auto release, a smoothing envelope and a moving average, so that the gain is fully down when a
// peak arrives.
//
// The stage works on the engine's per-channel state. DensityStage holds the values that stay fixed
// for a block; process runs one sample frame.

// The density compressor's static curve in dB: no reduction below the knee, a quadratic knee of
// width kneeDb, then slope x overshoot (slope = 1 - 1 / ratio).
inline float softKneeGain (float overshootDb, float kneeDb, float slope) noexcept
{
    // All three pieces are formed and one is chosen, so that a level moving about the knee costs
    // no mispredicted branches.
    const float half = 0.5f * kneeDb;
    const float x = overshootDb + half;
    const float knee = -slope * x * x / (2.0f * kneeDb);
    const float above = -slope * overshootDb;
    const float upper = overshootDb < half ? knee : above;
    return overshootDb <= -half ? 0.0f : upper;
}

// Decibels to a linear factor, 10^(dB / 20): 2^(dB x log2(10) / 20), the whole power from the
// float's exponent and the rest (at most half an octave) from a short series (relative error
// under 2e-7), no library call. Levels beyond +-750 dB saturate; NaN gives NaN.
inline float decibelsToGain (float db) noexcept
{
    const float y = std::clamp (db * 0.166096404744368f, -126.0f, 126.0f);
    // floor (y + 0.5) by truncation, exact in this range and without a library call; NaN rounds 0.
    const float r = y == y ? y + 0.5f : 0.0f;
    const float truncated = static_cast<float> (static_cast<std::int32_t> (r));
    const float whole = truncated > r ? truncated - 1.0f : truncated;
    const float z = (y - whole) * 0.693147180559945f; // -0.347 .. 0.347
    const float p =
        1.0f + z * (1.0f + z * (0.5f + z * (1.0f / 6.0f +
                                            z * (1.0f / 24.0f + z * (1.0f / 120.0f + z * (1.0f / 720.0f))))));
    const auto exponent = static_cast<std::int32_t> (whole) + 127;
    const float scale = std::bit_cast<float> (static_cast<std::uint32_t> (exponent) << 23);
    return y == y ? p * scale : y;
}

// Linear magnitude to decibels, floored at -240 dB: the exponent from the float's bits and the
// mantissa's logarithm from a short series (error under 1e-5 dB), no library call.
inline float magnitudeToDb (float magnitude) noexcept
{
    const float x = std::max (1.0e-12f, magnitude); // NaN becomes the floor too
    const auto bits = std::bit_cast<std::uint32_t> (x);
    auto exponent = static_cast<std::int32_t> (bits >> 23) - 127;
    float m = std::bit_cast<float> ((bits & 0x007fffffu) | 0x3f800000u); // 1 .. 2
    const bool upper = m > 1.41421356f;
    m = upper ? m * 0.5f : m;
    exponent += upper ? 1 : 0;
    // log2(m) = 2 / ln 2 x atanh(t), t = (m - 1) / (m + 1), |t| <= 0.172.
    const float t = (m - 1.0f) / (m + 1.0f);
    const float t2 = t * t;
    const float series = t * (1.0f + t2 * (1.0f / 3.0f + t2 * (1.0f / 5.0f + t2 * (1.0f / 7.0f))));
    const float log2x = static_cast<float> (exponent) + 2.8853900817779268f * series;
    return 6.0205999132796239f * log2x; // 20 log10(2) x log2(x)
}

namespace density_detail
{
#if defined(__SSE2__)
inline __m128 selectLanes (__m128 mask, __m128 a, __m128 b) noexcept
{
    return _mm_or_ps (_mm_and_ps (mask, a), _mm_andnot_ps (mask, b));
}
#endif
} // namespace density_detail

// reduction[j] = softKneeGain (magnitudeToDb (|detector[j]|) - thresholdDb[j], kneeDb, slope) for
// j in 0 .. n - 1, four values at a time where the processor allows: the same operations in the
// same order, so the results are the same bit for bit.
inline void densityReductionRun (const float* detector, const float* thresholdDb, float* reduction, int n,
                                 float kneeDb, float slope) noexcept
{
    int j = 0;
#if defined(__SSE2__)
    const __m128 absMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    const __m128 floor = _mm_set1_ps (1.0e-12f);
    const __m128i mantissaMask = _mm_set1_epi32 (0x007fffff);
    const __m128i one = _mm_set1_epi32 (0x3f800000);
    const __m128i bias = _mm_set1_epi32 (127);
    const __m128 sqrt2 = _mm_set1_ps (1.41421356f);
    const __m128 halfValue = _mm_set1_ps (0.5f);
    const __m128 unit = _mm_set1_ps (1.0f);
    const __m128 c3 = _mm_set1_ps (1.0f / 3.0f), c5 = _mm_set1_ps (1.0f / 5.0f),
                 c7 = _mm_set1_ps (1.0f / 7.0f);
    const __m128 toLog2 = _mm_set1_ps (2.8853900817779268f);
    const __m128 toDb = _mm_set1_ps (6.0205999132796239f);
    const __m128 half = _mm_set1_ps (0.5f * kneeDb);
    const __m128 minusHalf = _mm_set1_ps (-(0.5f * kneeDb));
    const __m128 minusSlope = _mm_set1_ps (-slope);
    const __m128 twiceKnee = _mm_set1_ps (2.0f * kneeDb);
    for (; j + 4 <= n; j += 4)
    {
        const __m128 x = _mm_max_ps (_mm_and_ps (_mm_loadu_ps (detector + j), absMask), floor);
        const __m128i bits = _mm_castps_si128 (x);
        __m128i exponent = _mm_sub_epi32 (_mm_srli_epi32 (bits, 23), bias);
        __m128 m = _mm_castsi128_ps (_mm_or_si128 (_mm_and_si128 (bits, mantissaMask), one));
        const __m128 upper = _mm_cmpgt_ps (m, sqrt2);
        m = density_detail::selectLanes (upper, _mm_mul_ps (m, halfValue), m);
        exponent = _mm_sub_epi32 (exponent, _mm_castps_si128 (upper));
        const __m128 t = _mm_div_ps (_mm_sub_ps (m, unit), _mm_add_ps (m, unit));
        const __m128 t2 = _mm_mul_ps (t, t);
        const __m128 series = _mm_mul_ps (
            t, _mm_add_ps (
                   unit,
                   _mm_mul_ps (t2, _mm_add_ps (c3, _mm_mul_ps (t2, _mm_add_ps (c5, _mm_mul_ps (t2, c7)))))));
        const __m128 log2x = _mm_add_ps (_mm_cvtepi32_ps (exponent), _mm_mul_ps (toLog2, series));
        const __m128 level = _mm_mul_ps (toDb, log2x);

        const __m128 overshoot = _mm_sub_ps (level, _mm_loadu_ps (thresholdDb + j));
        const __m128 kx = _mm_add_ps (overshoot, half);
        const __m128 knee = _mm_div_ps (_mm_mul_ps (_mm_mul_ps (minusSlope, kx), kx), twiceKnee);
        const __m128 above = _mm_mul_ps (minusSlope, overshoot);
        const __m128 curve = density_detail::selectLanes (_mm_cmplt_ps (overshoot, half), knee, above);
        _mm_storeu_ps (reduction + j, _mm_andnot_ps (_mm_cmple_ps (overshoot, minusHalf), curve));
    }
#endif
    for (; j < n; ++j)
        reduction[j] = softKneeGain (magnitudeToDb (std::fabs (detector[j])) - thresholdDb[j], kneeDb, slope);
}

// gain[j] = decibelsToGain (db[j]) for j in 0 .. n - 1, four values at a time where the processor
// allows, bit for bit the same.
inline void decibelsToGainRun (const float* db, float* gain, int n) noexcept
{
    int j = 0;
#if defined(__SSE2__)
    const __m128 toOctaves = _mm_set1_ps (0.166096404744368f);
    const __m128 lowest = _mm_set1_ps (-126.0f), highest = _mm_set1_ps (126.0f);
    const __m128 halfValue = _mm_set1_ps (0.5f);
    const __m128 unit = _mm_set1_ps (1.0f);
    const __m128 ln2 = _mm_set1_ps (0.693147180559945f);
    const __m128 c2 = _mm_set1_ps (0.5f), c3 = _mm_set1_ps (1.0f / 6.0f), c4 = _mm_set1_ps (1.0f / 24.0f);
    const __m128 c5 = _mm_set1_ps (1.0f / 120.0f), c6 = _mm_set1_ps (1.0f / 720.0f);
    const __m128i bias = _mm_set1_epi32 (127);
    for (; j + 4 <= n; j += 4)
    {
        const __m128 v = _mm_mul_ps (_mm_loadu_ps (db + j), toOctaves);
        __m128 y = density_detail::selectLanes (_mm_cmplt_ps (v, lowest), lowest, v);
        y = density_detail::selectLanes (_mm_cmplt_ps (highest, y), highest, y);
        const __m128 isNumber = _mm_cmpeq_ps (y, y);
        const __m128 r = _mm_and_ps (isNumber, _mm_add_ps (y, halfValue));
        const __m128 truncated = _mm_cvtepi32_ps (_mm_cvttps_epi32 (r));
        const __m128 whole = density_detail::selectLanes (_mm_cmpgt_ps (truncated, r),
                                                          _mm_sub_ps (truncated, unit), truncated);
        const __m128 z = _mm_mul_ps (_mm_sub_ps (y, whole), ln2);
        __m128 p = _mm_add_ps (c5, _mm_mul_ps (z, c6));
        p = _mm_add_ps (c4, _mm_mul_ps (z, p));
        p = _mm_add_ps (c3, _mm_mul_ps (z, p));
        p = _mm_add_ps (c2, _mm_mul_ps (z, p));
        p = _mm_add_ps (unit, _mm_mul_ps (z, p));
        p = _mm_add_ps (unit, _mm_mul_ps (z, p));
        const __m128i exponent = _mm_add_epi32 (_mm_cvttps_epi32 (whole), bias);
        const __m128 scale = _mm_castsi128_ps (_mm_slli_epi32 (exponent, 23));
        _mm_storeu_ps (gain + j, density_detail::selectLanes (isNumber, _mm_mul_ps (p, scale), y));
    }
#endif
    for (; j < n; ++j)
        gain[j] = decibelsToGain (db[j]);
}

struct DensityStage
{
    int numKeyChannels = 0;
    bool useKey = false;
    bool midSide = false;
    bool bassLock = false;
    bool autoRelease = false;
    float mainLink = 1.0f;
    float punchDb = 0.0f;
    float liftMaximumDb = 0.0f;

    // The block's values: the engine's settings plus the block's key, link, punch and lift.
    static DensityStage forBlock (const LimiterEngine& engine, int numChannels, bool useKey,
                                  int numKeyChannels, float mainLink, float punchDb,
                                  float liftMaximumDb) noexcept
    {
        DensityStage stage;
        stage.useKey = useKey && numKeyChannels >= 1;
        stage.numKeyChannels = numKeyChannels;
        stage.midSide = engine.settings.midSide && numChannels == 2;
        stage.bassLock = engine.settings.bassLock;
        stage.autoRelease = engine.settings.autoRelease;
        stage.mainLink = mainLink;
        stage.punchDb = punchDb;
        stage.liftMaximumDb = liftMaximumDb;
        return stage;
    }

    // One sample frame. signal holds the clipped signal on entry and the main stage's output on
    // return; keyListen receives the latency-aligned raw key. minGain is lowered to the smallest
    // gain the main stage applied.
    template <int numChannels>
    void process (LimiterEngine& engine, const float* const* sidechain, int i, float driveLevel,
                  float ceiling, float thresholdDb, float* signal, float* keyListen,
                  float& minGain) const noexcept;

    // The longest run of frames processBlock takes at once.
    static constexpr int kMaxBlock = 64;

    // Frames 0 .. n - 1 of a run (n at most kMaxBlock), the same as n calls of process: frame j
    // reads the sidechain at start + j, the drive level, ceiling and threshold at j, and works on
    // signal[c][j] and keyListen[c][j]. Each part of the stage runs over the whole run in turn.
    template <int numChannels>
    void processBlock (LimiterEngine& engine, const float* const* sidechain, int start, int n,
                       const float* driveLevel, const float* ceiling, const float* thresholdDb,
                       float (*signal)[kMaxBlock], float (*keyListen)[kMaxBlock],
                       float& minGain) const noexcept;

    // The release, auto-release and smoothing envelopes over a run: gainDb holds the window's
    // targets on entry and the smoothed gains on return.
    template <int numChannels, bool autoRelease>
    static void envelopes (LimiterEngine& engine, int n, float (*gainDb)[kMaxBlock]) noexcept;

    // Lift over all channels: programme under 18 dB below the ceiling is raised by half its
    // distance to that reference, at most by the lift maximum; near silence is never lifted.
    template <int numChannels>
    void lift (LimiterEngine& engine, float ceiling, float* signal) const noexcept;
};

template <int numChannels, bool autoRelease>
void DensityStage::envelopes (LimiterEngine& engine, int n, float (*gainDb)[kMaxBlock]) noexcept
{
    float release[numChannels], slow[numChannels], smoothed[numChannels];
    for (int c = 0; c < numChannels; ++c)
    {
        const LimiterEngine::ChannelState& st = engine.channels[static_cast<size_t> (c)];
        release[c] = st.releaseEnvelopeDb;
        slow[c] = st.slowEnvelopeDb;
        smoothed[c] = st.smoothedGainDb;
    }
    const float releaseCoefficient = engine.releaseCoefficient;
    const float slowAttack = engine.slowAttackCoefficient;
    const float slowRelease = engine.slowReleaseCoefficient;
    const float smoothing = engine.smoothingCoefficient;
    for (int j = 0; j < n; ++j)
    {
        for (int c = 0; c < numChannels; ++c)
        {
            const float target = gainDb[c][j];
            release[c] =
                release[c] > target ? target : smoothTowards (release[c], target, releaseCoefficient);
            float g = release[c];
            if constexpr (autoRelease)
            {
                // Short peaks barely move the slow envelope; sustained reduction drags it down and the
                // recovery follows it, slowly.
                const float coefficient = slow[c] > target ? slowAttack : slowRelease;
                slow[c] = smoothTowards (slow[c], target, coefficient);
                g = std::min (slow[c], release[c]);
            }
            smoothed[c] = smoothed[c] > g ? g : smoothTowards (smoothed[c], g, smoothing);
            gainDb[c][j] = smoothed[c];
        }
    }
    for (int c = 0; c < numChannels; ++c)
    {
        LimiterEngine::ChannelState& st = engine.channels[static_cast<size_t> (c)];
        st.releaseEnvelopeDb = release[c];
        st.slowEnvelopeDb = slow[c];
        st.smoothedGainDb = smoothed[c];
    }
}

template <int numChannels>
void DensityStage::lift (LimiterEngine& engine, float ceiling, float* signal) const noexcept
{
    LimiterEngine::ChannelState& state = engine.channels[0];
    if (!(liftMaximumDb > 0.0f))
    {
        state.liftGainDb = 0.0f;
        return;
    }
    float meanSquare = 0.0f;
    for (int c = 0; c < numChannels; ++c)
        meanSquare += signal[c] * signal[c];
    meanSquare *= 1.0f / static_cast<float> (numChannels);
    state.liftMeanSquare = smoothTowards (state.liftMeanSquare, meanSquare, engine.liftMeanSquareCoefficient);

    const float levelDb = magnitudeToDb (std::sqrt (state.liftMeanSquare));
    const float referenceDb = magnitudeToDb (ceiling) - 18.0f;
    float want = std::clamp ((referenceDb - levelDb) * 0.5f, 0.0f, liftMaximumDb);
    if (levelDb < referenceDb - 40.0f)
        want = 0.0f;
    const float coefficient =
        want > state.liftGainDb ? engine.liftRiseCoefficient : engine.liftFallCoefficient;
    state.liftGainDb = smoothTowards (state.liftGainDb, want, coefficient);
    const float gain = decibelsToGain (state.liftGainDb);
    for (int c = 0; c < numChannels; ++c)
        signal[c] *= gain;
}

template <int numChannels>
void DensityStage::process (LimiterEngine& engine, const float* const* sidechain, int i, float driveLevel,
                            float ceiling, float thresholdDb, float* signal, float* keyListen,
                            float& minGain) const noexcept
{
    float runSignal[numChannels][kMaxBlock];
    float runKeyListen[numChannels][kMaxBlock];
    for (int c = 0; c < numChannels; ++c)
        runSignal[c][0] = signal[c];
    processBlock<numChannels> (engine, sidechain, i, 1, &driveLevel, &ceiling, &thresholdDb, runSignal,
                               runKeyListen, minGain);
    for (int c = 0; c < numChannels; ++c)
    {
        signal[c] = runSignal[c][0];
        keyListen[c] = runKeyListen[c][0];
    }
}

template <int numChannels>
void DensityStage::processBlock (LimiterEngine& engine, const float* const* sidechain, int start, int n,
                                 const float* driveLevel, const float* ceiling, const float* thresholdDb,
                                 float (*signal)[kMaxBlock], float (*keyListen)[kMaxBlock],
                                 float& minGain) const noexcept
{
    // Lift, frame by frame over all channels.
    if (liftMaximumDb > 0.0f)
    {
        for (int j = 0; j < n; ++j)
        {
            float frame[numChannels];
            for (int c = 0; c < numChannels; ++c)
                frame[c] = signal[c][j];
            lift<numChannels> (engine, ceiling[j], frame);
            for (int c = 0; c < numChannels; ++c)
                signal[c][j] = frame[c];
        }
    }
    else
    {
        engine.channels[0].liftGainDb = 0.0f;
    }

    // Key and detector.
    float detector[numChannels][kMaxBlock];
    for (int c = 0; c < numChannels; ++c)
    {
        LimiterEngine::ChannelState& st = engine.channels[static_cast<size_t> (c)];
        float key[kMaxBlock];
        if (useKey)
        {
            const float* keyIn = sidechain[std::min (c, numKeyChannels - 1)] + start;
            for (int j = 0; j < n; ++j)
                key[j] = std::isfinite (keyIn[j]) ? keyIn[j] : 0.0f;
        }
        else
        {
            std::fill_n (key, n, 0.0f);
        }
        st.keyListenDelay.processBlock (key, keyListen[c], n);
        if (useKey)
        {
            for (int j = 0; j < n; ++j)
                detector[c][j] = key[j] * driveLevel[j];
            st.keyDetectDelay.processBlock (detector[c], detector[c], n);
        }
        else
        {
            std::copy_n (signal[c], n, detector[c]);
        }
    }
    if (bassLock)
    {
        // A 120 Hz low-pass, 70 % of which is taken away: the detector hears the bass 10.5 dB
        // weaker, the audio is untouched. Both channels side by side.
        float state[numChannels];
        for (int c = 0; c < numChannels; ++c)
            state[c] = engine.channels[static_cast<size_t> (c)].bassLockState;
        const float coefficient = engine.bassLockCoefficient;
        for (int j = 0; j < n; ++j)
            for (int c = 0; c < numChannels; ++c)
            {
                const float d = detector[c][j];
                state[c] = smoothTowards (state[c], d, coefficient);
                detector[c][j] = d - 0.7f * state[c];
            }
        for (int c = 0; c < numChannels; ++c)
            engine.channels[static_cast<size_t> (c)].bassLockState = state[c];
    }

    // The signal the main gain is applied to, in mid/side when asked.
    float main[numChannels][kMaxBlock];
    bool sideCoded = false;
    if constexpr (numChannels == 2)
    {
        if (midSide)
        {
            sideCoded = true;
            for (int j = 0; j < n; ++j)
            {
                main[0][j] = (signal[0][j] + signal[1][j]) * 0.5f;
                main[1][j] = (signal[0][j] - signal[1][j]) * 0.5f;
                const float d0 = detector[0][j], d1 = detector[1][j];
                detector[0][j] = (d0 + d1) * 0.5f;
                detector[1][j] = (d0 - d1) * 0.5f;
            }
        }
    }
    if (!sideCoded)
        for (int c = 0; c < numChannels; ++c)
            for (int j = 0; j < n; ++j)
                main[c][j] = signal[c][j];

    // Density gain per channel, in dB.
    float reduction[numChannels][kMaxBlock];
    const float kneeDb = engine.densityKneeDb;
    const float slope = engine.densitySlope;
    for (int c = 0; c < numChannels; ++c)
    {
        LimiterEngine::ChannelState& st = engine.channels[static_cast<size_t> (c)];
        if (punchDb > 0.0f)
        {
            for (int j = 0; j < n; ++j)
            {
                const float level = magnitudeToDb (std::fabs (detector[c][j]));
                // Instant attack, 8 ms release; the slow envelope follows it at 15 ms. Their distance
                // is the transient's strength, which lifts the threshold back and restores gain.
                st.punchFastDb = level > st.punchFastDb
                                     ? level
                                     : smoothTowards (st.punchFastDb, level, engine.punchFastCoefficient);
                st.punchSlowDb = smoothTowards (st.punchSlowDb, st.punchFastDb, engine.punchSlowCoefficient);
                const float transient = std::clamp (st.punchFastDb - st.punchSlowDb, 0.0f, 6.0f);
                const float x = level - (thresholdDb[j] - (1.0f - transient / 6.0f) * punchDb);
                reduction[c][j] =
                    std::min (0.0f, (transient / 6.0f) * punchDb + softKneeGain (x, kneeDb, slope));
            }
        }
        else
        {
            densityReductionRun (detector[c], thresholdDb, reduction[c], n, kneeDb, slope);
        }
    }

    // The channels' requests, linked.
    float requested[numChannels][kMaxBlock];
    for (int j = 0; j < n; ++j)
    {
        float minReduction = 0.0f;
        for (int c = 0; c < numChannels; ++c)
            minReduction = std::min (minReduction, reduction[c][j]);
        for (int c = 0; c < numChannels; ++c)
            requested[c][j] = reduction[c][j] + (minReduction - reduction[c][j]) * mainLink;
    }

    // Main gain per channel. The lookahead window and the envelopes work in dB (the minimum of the
    // levels is the level of the minimum gain). First the windows, then the envelopes of both
    // channels side by side (their recursions overlap), then the averages and the delayed audio.
    float gainDb[numChannels][kMaxBlock];
    for (int c = 0; c < numChannels; ++c)
    {
        SlidingMinimum& window = engine.channels[static_cast<size_t> (c)].lookaheadWindow;
        for (int j = 0; j < n; ++j)
            gainDb[c][j] = std::max (-240.0f, window.push (requested[c][j]));
    }
    if (autoRelease)
        envelopes<numChannels, true> (engine, n, gainDb);
    else
        envelopes<numChannels, false> (engine, n, gainDb);

    float out[numChannels][kMaxBlock];
    for (int c = 0; c < numChannels; ++c)
    {
        LimiterEngine::ChannelState& st = engine.channels[static_cast<size_t> (c)];
        float gain[kMaxBlock];
        decibelsToGainRun (gainDb[c], gain, n);
        for (int j = 0; j < n; ++j)
        {
            const float average = st.gainAverage.push (gain[j]);
            minGain = std::min (minGain, average);
            gain[j] = average;
        }
        st.mainDelay.processBlock (main[c], out[c], n);
        for (int j = 0; j < n; ++j)
            out[c][j] *= gain[j];
    }

    if (sideCoded)
    {
        for (int j = 0; j < n; ++j)
        {
            signal[0][j] = out[0][j] + out[1][j];
            signal[1][j] = out[0][j] - out[1][j];
        }
        return;
    }
    for (int c = 0; c < numChannels; ++c)
        for (int j = 0; j < n; ++j)
            signal[c][j] = out[c][j];
}
