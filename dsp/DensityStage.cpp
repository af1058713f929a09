#include "dsp/DensityStage.h"

#include "dsp/PolyphaseInterpolator.h"
#include "dsp/VectorUnit.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

// Vectors are passed only between inlined helpers of one kernel; the warning about the calling
// convention of wide vectors does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace
{
constexpr int kRun = DensityStage::kMaxBlock;

// The stage over a run, written once with vector types of `lanes` floats and compiled for each
// instruction set below. The per-frame conversions and the curve work on whole vectors of frames,
// with the frames past the run padded, so every frame goes through the same operations whatever its
// lane and wherever a run starts: the output does not depend on how the audio is split into runs.
// The recursions (lift, bass lock, punch, release envelopes, moving average) run frame by frame,
// the channels side by side.
template <int lanes>
struct Lanes
{
    using V [[gnu::vector_size (lanes * sizeof (float)), gnu::aligned (alignof (float))]] = float;
    using I [[gnu::vector_size (lanes * sizeof (float)), gnu::aligned (alignof (float))]] = std::int32_t;

    [[gnu::always_inline]] static V load (const float* p) noexcept { return *reinterpret_cast<const V*> (p); }
    [[gnu::always_inline]] static void store (float* p, V v) noexcept { *reinterpret_cast<V*> (p) = v; }
    [[gnu::always_inline]] static V splat (float x) noexcept { return V{} + x; }
    [[gnu::always_inline]] static V lower (V a, V b) noexcept { return a < b ? a : b; }
    [[gnu::always_inline]] static V higher (V a, V b) noexcept { return a > b ? a : b; }

    // 20 log10 (max (1e-12, |x|)): the exponent from the float's bits, the mantissa's logarithm
    // from a short series (error under 1e-5 dB). NaN gives the floor.
    [[gnu::always_inline]] static V levelDb (V x) noexcept
    {
        const V magnitude = reinterpret_cast<V> (reinterpret_cast<I> (x) & 0x7fffffff);
        const V floored = magnitude > splat (1.0e-12f) ? magnitude : splat (1.0e-12f);
        const I bits = reinterpret_cast<I> (floored);
        I exponent = (bits >> 23) - 127;
        V m = reinterpret_cast<V> ((bits & 0x007fffff) | 0x3f800000); // 1 .. 2
        const I upper = m > splat (1.41421356f);
        m = upper ? m * 0.5f : m;
        exponent -= upper; // upper lanes are -1
        // log2 (m) = 2 / ln 2 x atanh (t), t = (m - 1) / (m + 1), |t| <= 0.172.
        const V t = (m - 1.0f) / (m + 1.0f);
        const V t2 = t * t;
        const V series = t * (1.0f + t2 * (1.0f / 3.0f + t2 * (1.0f / 5.0f + t2 * (1.0f / 7.0f))));
        // 20 log10 (2) x (exponent + 2 / ln 2 x series); the exponent becomes a float through the
        // 1.5 x 2^23 shift, exactly.
        const V whole = reinterpret_cast<V> (exponent + 0x4b400000) - 12582912.0f;
        return 6.0205999132796239f * whole + 17.371779276130073f * series;
    }

    // 10^(dB / 20) for levels that are finite: 2^(dB x log2 (10) / 20), the whole power from the
    // float's exponent (rounded to the nearest by the 1.5 x 2^23 shift) and the rest, at most half an
    // octave, from a short series (relative error under 2e-7). Levels beyond +-750 dB saturate.
    [[gnu::always_inline]] static V gain (V db) noexcept
    {
        constexpr float shift = 12582912.0f; // 1.5 x 2^23
        V y = db * 0.166096404744368f;
        y = lower (higher (y, splat (-126.0f)), splat (126.0f));
        const V shifted = y + shift;
        const V whole = shifted - shift;
        const V z = (y - whole) * 0.693147180559945f; // -0.347 .. 0.347
        V p = 1.0f / 120.0f + z * (1.0f / 720.0f);
        p = 1.0f / 24.0f + z * p;
        p = 1.0f / 6.0f + z * p;
        p = 0.5f + z * p;
        p = 1.0f + z * p;
        p = 1.0f + z * p;
        const I exponent = reinterpret_cast<I> (shifted) - reinterpret_cast<I> (splat (shift)) + 127;
        return p * reinterpret_cast<V> (exponent << 23);
    }

    // Lane k takes lane k - shift (lanes below the shift take +inf), or lane k + shift (lanes
    // above take +inf) when `down`.
    static constexpr int shiftIndex (int k, int shift, bool down) noexcept
    {
        const int from = down ? k + shift : k - shift;
        return from >= 0 && from < lanes ? lanes + from : 0;
    }

    template <int shift, bool down, int... k>
    [[gnu::always_inline]] static V shiftedLanes (V x, std::integer_sequence<int, k...>) noexcept
    {
        return __builtin_shufflevector (splat (std::numeric_limits<float>::infinity()), x,
                                        shiftIndex (k, shift, down)...);
    }

    template <int shift, bool down>
    [[gnu::always_inline]] static V shifted (V x) noexcept
    {
        return shiftedLanes<shift, down> (x, std::make_integer_sequence<int, lanes>{});
    }

    // The running minimum across the lanes, from the first lane up (or from the last lane down).
    // NaN lanes count as +inf, so they never win.
    template <bool down>
    [[gnu::always_inline]] static V runningMinimum (V x) noexcept
    {
        x = x == x ? x : splat (std::numeric_limits<float>::infinity());
        x = lower (x, shifted<1, down> (x));
        x = lower (x, shifted<2, down> (x));
        if constexpr (lanes > 4)
            x = lower (x, shifted<4, down> (x));
        if constexpr (lanes > 8)
            x = lower (x, shifted<8, down> (x));
        return x;
    }

    // The density compressor's static curve (see softKneeGain) with the knee's factor precomputed.
    [[gnu::always_inline]] static V kneeGain (V overshoot, V half, V kneeFactor, V minusSlope) noexcept
    {
        const V x = overshoot + half;
        const V knee = x * x * kneeFactor;
        const V above = overshoot * minusSlope;
        const V curve = overshoot < half ? knee : above;
        return overshoot <= -half ? V{} : curve;
    }
};

// a x b + c, fused where the instruction set has it.
template <bool fused>
[[gnu::always_inline]] inline float multiplyAdd (float a, float b, float c) noexcept
{
    if constexpr (fused)
        return __builtin_fmaf (a, b, c);
    else
        return a * b + c;
}

// One step of one-pole smoothing, (state - target) x coefficient + target, which settles exactly
// on a steady target.
template <bool fused>
[[gnu::always_inline]] inline float smooth (float state, float target, float coefficient) noexcept
{
    return multiplyAdd<fused> (state - target, coefficient, target);
}

// Fills the frames past a run up to the vector boundary, so that whole vectors read defined values.
[[gnu::always_inline]] inline void padTail (float* values, int n, int np, float value) noexcept
{
    for (int j = n; j < np; ++j)
        values[j] = value;
}

template <int n>
[[gnu::always_inline]] inline int padded (int count) noexcept
{
    return (count + n - 1) / n * n;
}

// SlidingMinimum::push over a run, with the running minima of the block being filled and the
// block's suffix minima formed a vector of values at a time. Minima are exact, so the results are
// those of push whatever the grouping.
template <int lanes>
[[gnu::always_inline]] inline void windowRun (SlidingMinimum& window, const float* in, float* out,
                                              int n) noexcept
{
    using L = Lanes<lanes>;
    using V = typename L::V;
    constexpr float inf = std::numeric_limits<float>::infinity();
    const int length = window.length;
    if (length < 2 * lanes)
    {
        window.pushRun (in, out, n);
        return;
    }
    float* values = window.block.data();
    float* tail = window.suffix.data();
    int pos = window.position;
    float running = window.prefix;
    for (int i = 0; i < n;)
    {
        const int m = std::min (n - i, length - pos);
        int k = 0;
        for (; k + lanes <= m; k += lanes)
        {
            const V x = L::template runningMinimum<false> (L::load (in + i + k));
            L::store (values + pos + k, L::load (in + i + k));
            const V prefix = L::lower (x, L::splat (running));
            running = prefix[lanes - 1];
            L::store (out + i + k, L::lower (L::load (tail + pos + k + 1), prefix));
        }
        for (; k < m; ++k)
        {
            const float v = in[i + k];
            values[pos + k] = v;
            running = v < running ? v : running;
            const float next = tail[pos + k + 1];
            out[i + k] = next < running ? next : running;
        }
        i += m;
        pos += m;
        if (pos == length)
        {
            // The block is full: its suffix minima, from the end back.
            float run = inf;
            tail[length] = run;
            int j = length;
            for (; j >= lanes; j -= lanes)
            {
                const V suffix = L::lower (L::template runningMinimum<true> (L::load (values + j - lanes)),
                                           L::splat (run));
                run = suffix[0];
                L::store (tail + j - lanes, suffix);
            }
            for (--j; j >= 0; --j)
            {
                run = values[j] < run ? values[j] : run;
                tail[j] = run;
            }
            pos = 0;
            running = inf;
        }
    }
    window.position = pos;
    window.prefix = running;
    window.counter += n;
}

// count floats from source to target (which do not overlap), whole vectors and then the rest.
template <int lanes>
[[gnu::always_inline]] inline void copyFloats (float* target, const float* source, int count) noexcept
{
    using L = Lanes<lanes>;
    int k = 0;
    for (; k + lanes <= count; k += lanes)
        L::store (target + k, L::load (source + k));
    for (; k + 4 <= count; k += 4)
        Lanes<4>::store (target + k, Lanes<4>::load (source + k));
    if (k < count)
        target[k] = source[k];
    if (k + 1 < count)
        target[k + 1] = source[k + 1];
    if (k + 2 < count)
        target[k + 2] = source[k + 2];
}

// DelayLine::processBlock with the copies done in vector registers: out[i] = delay.process (in[i]),
// the same values. in and out may be the same array.
template <int lanes>
[[gnu::always_inline]] inline void delayRun (DelayLine& delay, const float* in, float* out, int n) noexcept
{
    const int size = delay.capacity();
    if (n + delay.delay > size)
    {
        delay.processBlock (in, out, n);
        return;
    }
    float* b = delay.buffer.data();
    const int firstWrite = std::min (n, size - delay.writePos);
    copyFloats<lanes> (b + delay.writePos, in, firstWrite);
    copyFloats<lanes> (b, in + firstWrite, n - firstWrite);
    int readPos = delay.writePos - delay.delay;
    if (readPos < 0)
        readPos += size;
    const int firstRead = std::min (n, size - readPos);
    copyFloats<lanes> (out, b + readPos, firstRead);
    copyFloats<lanes> (out + firstRead, b, n - firstRead);
    delay.writePos += n;
    if (delay.writePos >= size)
        delay.writePos -= size;
}

// A moving average's running sum advanced value by value exactly as MovingAverage::push does it,
// with its state in registers over a run.
struct AverageCursor
{
    MovingAverage& average;
    float* taps;
    double sum;
    int writePos, count, length;

    explicit AverageCursor (MovingAverage& a) noexcept
        : average (a), taps (a.taps.data()), sum (a.sum), writePos (a.writePos), count (a.pushCount),
          length (a.length)
    {
    }

    template <bool resum>
    [[gnu::always_inline]] double push (float g) noexcept
    {
        sum += static_cast<double> (g) - static_cast<double> (taps[writePos]);
        taps[writePos] = g;
        if (++writePos == length)
            writePos = 0;
        if constexpr (resum)
        {
            if (++count == MovingAverage::kResumInterval)
            {
                count = 0;
                double fresh = 0.0;
                for (int k = 0; k < length; ++k)
                    fresh += taps[k];
                sum = fresh;
            }
        }
        else
        {
            ++count;
        }
        return sum;
    }

    // Stores the state back and turns the run's sums into averages.
    [[gnu::always_inline]] void finish (const double* sums, float* out, int n) noexcept
    {
        average.sum = sum;
        average.writePos = writePos;
        average.pushCount = count;
        const double divisor = static_cast<double> (length);
        for (int j = 0; j < n; ++j)
            out[j] = static_cast<float> (sums[j] / divisor);
    }
};

// The release, auto-release and smoothing envelopes, the gains and their moving averages over a
// run, a vector of frames (a group) at a time: the envelopes of group g and the moving averages of
// group g - 1 advance in the same loop, so that their recursions overlap, and the gains of group g
// are formed as a whole vector in between. Both channels' envelopes step together in the lanes of
// one register. The running sums advance frame by frame as in MovingAverage::push. gainDb holds the
// window's targets on entry (padded to whole groups) and the smoothed gains on return; gain receives
// the gains and sums the running sums.
template <int lanes, bool fused, int numChannels, bool autoRelease, bool attackIsFaster, bool resum>
[[gnu::always_inline]] inline void gainRun (LimiterEngine& engine, int n, float (*gainDb)[kRun],
                                            float (*gain)[kRun], double (*sums)[kRun], AverageCursor& left,
                                            AverageCursor& right) noexcept
{
    using L = Lanes<lanes>;
    using Pair [[gnu::vector_size (4 * sizeof (float))]] = float;
    const auto pair = [] (float a, float b) [[gnu::always_inline]] { return Pair{a, b, 0.0f, 0.0f}; };
    const LimiterEngine::ChannelState& st0 = engine.channels[0];
    const LimiterEngine::ChannelState& st1 = engine.channels[1];
    const bool two = numChannels == 2;
    Pair r = pair (st0.releaseEnvelopeDb, two ? st1.releaseEnvelopeDb : 0.0f);
    Pair s = pair (st0.slowEnvelopeDb, two ? st1.slowEnvelopeDb : 0.0f);
    Pair m = pair (st0.smoothedGainDb, two ? st1.smoothedGainDb : 0.0f);
    const Pair rc = Pair{} + engine.releaseCoefficient, sa = Pair{} + engine.slowAttackCoefficient,
               sr = Pair{} + engine.slowReleaseCoefficient, sm = Pair{} + engine.smoothingCoefficient;

    const int groups = padded<lanes> (n) / lanes;
    for (int g = 0; g <= groups; ++g)
    {
        const int first = g * lanes;
        const int previous = first - lanes;
        const int envelopeCount = g < groups ? std::min (lanes, n - first) : 0;
        const int averageCount = g > 0 ? std::min (lanes, n - previous) : 0;
        const int count = std::max (envelopeCount, averageCount);
        for (int k = 0; k < count; ++k)
        {
            if (k < envelopeCount)
            {
                const int j = first + k;
                const Pair target = pair (gainDb[0][j], two ? gainDb[numChannels - 1][j] : 0.0f);
                // Instant attack: the smoothing step never falls below the target, so the smaller
                // of the two is the target when the envelope lies above it.
                const Pair released = (r - target) * rc + target;
                r = released < target ? released : target;
                Pair level = r;
                if constexpr (autoRelease)
                {
                    // Short peaks barely move the slow envelope; sustained reduction drags it down
                    // and the recovery follows it, slowly. Attack above the target, release below
                    // it: of the two steps, the one with the smaller coefficient lies nearer the
                    // target on either side, so the step wanted is the smaller of the two when the
                    // attack's coefficient is the smaller one, else the larger (no comparison on
                    // the recursion's path).
                    const Pair attacked = (s - target) * sa + target;
                    const Pair recovered = (s - target) * sr + target;
                    if constexpr (attackIsFaster)
                        s = attacked < recovered ? attacked : recovered;
                    else
                        s = attacked > recovered ? attacked : recovered;
                    level = s < level ? s : level;
                }
                const Pair eased = (m - level) * sm + level;
                m = eased < level ? eased : level;
                gainDb[0][j] = m[0];
                if constexpr (numChannels == 2)
                    gainDb[1][j] = m[1];
            }
            if (k < averageCount)
            {
                const int j = previous + k;
                sums[0][j] = left.push<resum> (gain[0][j]);
                if constexpr (numChannels == 2)
                    sums[1][j] = right.push<resum> (gain[1][j]);
            }
        }
        if (g < groups)
            for (int c = 0; c < numChannels; ++c)
                L::store (gain[c] + first, L::gain (L::load (gainDb[c] + first)));
    }

    for (int c = 0; c < numChannels; ++c)
    {
        LimiterEngine::ChannelState& st = engine.channels[static_cast<size_t> (c)];
        st.releaseEnvelopeDb = r[c];
        st.slowEnvelopeDb = s[c];
        st.smoothedGainDb = m[c];
    }
}

template <int lanes, bool fused, int numChannels>
[[gnu::always_inline]] inline void
runStage (const DensityStage& stage, LimiterEngine& engine, const float* const* sidechain, int start, int n,
          const float* driveLevel, const float* ceilingIn, const float* thresholdIn, float (*signal)[kRun],
          float (*keyListen)[kRun], float& minGain) noexcept
{
    using L = Lanes<lanes>;
    using V = typename L::V;
    const int np = padded<lanes> (n);

    // Whole runs read the threshold where it stands; a shorter run reads a padded copy.
    float paddedThreshold[kRun];
    const float* threshold = thresholdIn;
    if (np > n)
    {
        std::copy_n (thresholdIn, n, paddedThreshold);
        padTail (paddedThreshold, n, np, 0.0f);
        threshold = paddedThreshold;
    }

    // Lift over all channels: the mean square and the lift gain are recursions; the levels, the
    // wanted lift and the gains are formed for the whole run in between.
    LimiterEngine::ChannelState& first = engine.channels[0];
    if (stage.liftMaximumDb > 0.0f)
    {
        float meanSquare[kRun], ceiling[kRun];
        float state = first.liftMeanSquare;
        const float coefficient = engine.liftMeanSquareCoefficient;
        for (int j = 0; j < n; ++j)
        {
            float sum = 0.0f;
            for (int c = 0; c < numChannels; ++c)
                sum += signal[c][j] * signal[c][j];
            state = smooth<fused> (state, sum * (1.0f / static_cast<float> (numChannels)), coefficient);
            meanSquare[j] = state;
        }
        first.liftMeanSquare = state;
        std::copy_n (ceilingIn, n, ceiling);
        padTail (meanSquare, n, np, 0.0f);
        padTail (ceiling, n, np, 1.0f);

        // Levels in dB: 20 log10 (sqrt (ms)) is 10 log10 (ms), floored at -240 dB.
        float want[kRun];
        const V maximum = L::splat (stage.liftMaximumDb);
        for (int j = 0; j < np; j += lanes)
        {
            const V ms = L::load (meanSquare + j);
            const V levelDb = 0.5f * L::levelDb (L::higher (ms, L::splat (1.0e-24f)));
            const V referenceDb = L::levelDb (L::load (ceiling + j)) - 18.0f;
            const V wanted = L::lower (L::higher ((referenceDb - levelDb) * 0.5f, V{}), maximum);
            // Near silence (more than 40 dB under the reference) is never lifted.
            L::store (want + j, levelDb < referenceDb - 40.0f ? V{} : wanted);
        }

        float liftDb[kRun];
        float gainDb = first.liftGainDb;
        const float rise = engine.liftRiseCoefficient, fall = engine.liftFallCoefficient;
        for (int j = 0; j < n; ++j)
        {
            const float target = want[j];
            gainDb = smooth<fused> (gainDb, target, target > gainDb ? rise : fall);
            liftDb[j] = gainDb;
        }
        first.liftGainDb = gainDb;
        padTail (liftDb, n, np, 0.0f);
        float liftGain[kRun];
        for (int j = 0; j < np; j += lanes)
            L::store (liftGain + j, L::gain (L::load (liftDb + j)));
        for (int c = 0; c < numChannels; ++c)
            for (int j = 0; j < n; ++j)
                signal[c][j] *= liftGain[j];
    }
    else
    {
        first.liftGainDb = 0.0f;
    }

    // Key and detector.
    float detector[numChannels][kRun];
    for (int c = 0; c < numChannels; ++c)
    {
        LimiterEngine::ChannelState& st = engine.channels[static_cast<size_t> (c)];
        float key[kRun];
        if (stage.useKey)
        {
            const float* keyIn = sidechain[std::min (c, stage.numKeyChannels - 1)] + start;
            for (int j = 0; j < n; ++j)
                key[j] = std::isfinite (keyIn[j]) ? keyIn[j] : 0.0f;
        }
        else
        {
            for (int j = 0; j < np; j += lanes)
                L::store (key + j, V{});
        }
        delayRun<lanes> (st.keyListenDelay, key, keyListen[c], n);
        if (stage.useKey)
        {
            for (int j = 0; j < n; ++j)
                detector[c][j] = key[j] * driveLevel[j];
            delayRun<lanes> (st.keyDetectDelay, detector[c], detector[c], n);
        }
    }
    // The detector's source: the delayed key, else the (lifted) signal.
    const float* source[numChannels];
    for (int c = 0; c < numChannels; ++c)
        source[c] = stage.useKey ? detector[c] : signal[c];
    if (stage.bassLock)
    {
        // A 120 Hz low-pass, 70 % of which is taken away: the detector hears the bass 10.5 dB
        // weaker, the audio is untouched. One multiply-add per frame on the recursion's path.
        float state[numChannels];
        for (int c = 0; c < numChannels; ++c)
            state[c] = engine.channels[static_cast<size_t> (c)].bassLockState;
        const float a = engine.bassLockCoefficient;
        const float b = 1.0f - a;
        for (int j = 0; j < n; ++j)
            for (int c = 0; c < numChannels; ++c)
            {
                const float d = source[c][j];
                state[c] = multiplyAdd<fused> (a, state[c], b * d);
                detector[c][j] = multiplyAdd<fused> (-0.7f, state[c], d);
            }
        for (int c = 0; c < numChannels; ++c)
            engine.channels[static_cast<size_t> (c)].bassLockState = state[c];
    }
    else if (!stage.useKey)
    {
        for (int c = 0; c < numChannels; ++c)
            copyFloats<lanes> (detector[c], signal[c], n);
    }

    // The signal the main gain is applied to, in mid/side when asked.
    float main[numChannels][kRun];
    bool sideCoded = false;
    if constexpr (numChannels == 2)
    {
        if (stage.midSide)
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
    for (int c = 0; c < numChannels; ++c)
        padTail (detector[c], n, np, 0.0f);

    // Density gain per channel, in dB.
    float reduction[numChannels][kRun];
    const float kneeDb = engine.densityKneeDb;
    const V half = L::splat (0.5f * kneeDb);
    const V kneeFactor = L::splat (-engine.densitySlope / (2.0f * kneeDb));
    const V minusSlope = L::splat (-engine.densitySlope);
    if (stage.punchDb > 0.0f)
    {
        // Instant attack, 8 ms release; the slow envelope follows it at 15 ms. Their distance is
        // the transient's strength, which lifts the threshold back and restores gain.
        float level[numChannels][kRun], transient[numChannels][kRun];
        for (int c = 0; c < numChannels; ++c)
            for (int j = 0; j < np; j += lanes)
                L::store (level[c] + j, L::levelDb (L::load (detector[c] + j)));
        float fast[numChannels], slow[numChannels];
        for (int c = 0; c < numChannels; ++c)
        {
            fast[c] = engine.channels[static_cast<size_t> (c)].punchFastDb;
            slow[c] = engine.channels[static_cast<size_t> (c)].punchSlowDb;
        }
        const float fastCoefficient = engine.punchFastCoefficient;
        const float slowCoefficient = engine.punchSlowCoefficient;
        for (int j = 0; j < n; ++j)
            for (int c = 0; c < numChannels; ++c)
            {
                const float lvl = level[c][j];
                const float decayed = smooth<fused> (fast[c], lvl, fastCoefficient);
                fast[c] = lvl > decayed ? lvl : decayed;
                slow[c] = smooth<fused> (slow[c], fast[c], slowCoefficient);
                transient[c][j] = fast[c] - slow[c];
            }
        for (int c = 0; c < numChannels; ++c)
        {
            engine.channels[static_cast<size_t> (c)].punchFastDb = fast[c];
            engine.channels[static_cast<size_t> (c)].punchSlowDb = slow[c];
            padTail (transient[c], n, np, 0.0f);
        }
        const float punch = stage.punchDb;
        for (int c = 0; c < numChannels; ++c)
            for (int j = 0; j < np; j += lanes)
            {
                const V strength =
                    L::lower (L::higher (L::load (transient[c] + j), V{}), L::splat (6.0f)) * (1.0f / 6.0f);
                const V x = L::load (level[c] + j) - (L::load (threshold + j) - (1.0f - strength) * punch);
                L::store (reduction[c] + j,
                          L::lower (V{}, strength * punch + L::kneeGain (x, half, kneeFactor, minusSlope)));
            }
    }
    else
    {
        for (int c = 0; c < numChannels; ++c)
            for (int j = 0; j < np; j += lanes)
            {
                const V overshoot = L::levelDb (L::load (detector[c] + j)) - L::load (threshold + j);
                L::store (reduction[c] + j, L::kneeGain (overshoot, half, kneeFactor, minusSlope));
            }
    }

    // The channels' requests, linked: link 1 gives every channel the deepest reduction.
    float requested[numChannels][kRun];
    {
        const float link = stage.mainLink;
        for (int j = 0; j < np; j += lanes)
        {
            V deepest = V{};
            for (int c = 0; c < numChannels; ++c)
                deepest = L::lower (deepest, L::load (reduction[c] + j));
            for (int c = 0; c < numChannels; ++c)
            {
                const V own = L::load (reduction[c] + j);
                L::store (requested[c] + j, own + (deepest - own) * link);
            }
        }
    }

    // Main gain per channel. The lookahead window and the envelopes work in dB (the minimum of the
    // levels is the level of the minimum gain).
    float gainDb[numChannels][kRun];
    for (int c = 0; c < numChannels; ++c)
    {
        windowRun<lanes> (engine.channels[static_cast<size_t> (c)].lookaheadWindow, requested[c], gainDb[c],
                          n);
        for (int j = 0; j < np; j += lanes)
            L::store (gainDb[c] + j, L::higher (L::load (gainDb[c] + j), L::splat (-240.0f)));
    }

    // Release, auto release and smoothing, the gains and their moving averages (the divisions are
    // done together afterwards).
    for (int c = 0; c < numChannels; ++c)
        padTail (gainDb[c], n, np, 0.0f);
    float gain[numChannels][kRun];
    {
        double sums[numChannels][kRun];
        AverageCursor left (engine.channels[0].gainAverage);
        AverageCursor right (engine.channels[1].gainAverage);
        // The re-sum comes every 65536 values; runs that do not reach it skip the test.
        bool resum = left.count + n >= MovingAverage::kResumInterval;
        if constexpr (numChannels == 2)
            resum = resum || right.count + n >= MovingAverage::kResumInterval;
        const int variant = !stage.autoRelease                                              ? 0
                            : engine.slowAttackCoefficient <= engine.slowReleaseCoefficient ? 1
                                                                                            : 2;
#define TORVEL_GAIN_RUN(autoRelease, faster, resumHere)                                                      \
    gainRun<lanes, fused, numChannels, autoRelease, faster, resumHere> (engine, n, gainDb, gain, sums, left, \
                                                                        right)
        if (resum)
        {
            if (variant == 0)
                TORVEL_GAIN_RUN (false, true, true);
            else if (variant == 1)
                TORVEL_GAIN_RUN (true, true, true);
            else
                TORVEL_GAIN_RUN (true, false, true);
        }
        else
        {
            if (variant == 0)
                TORVEL_GAIN_RUN (false, true, false);
            else if (variant == 1)
                TORVEL_GAIN_RUN (true, true, false);
            else
                TORVEL_GAIN_RUN (true, false, false);
        }
#undef TORVEL_GAIN_RUN
        left.finish (sums[0], gain[0], n);
        if constexpr (numChannels == 2)
            right.finish (sums[1], gain[1], n);
    }

    V lowest = L::splat (minGain);
    for (int c = 0; c < numChannels; ++c)
    {
        padTail (gain[c], n, np, std::numeric_limits<float>::infinity());
        for (int j = 0; j < np; j += lanes)
            lowest = L::lower (lowest, L::load (gain[c] + j));
    }
    for (int k = 0; k < lanes; ++k)
        minGain = lowest[k] < minGain ? lowest[k] : minGain;

    // The main signal through its delay, times the gain; mid/side is decoded back to left/right.
    if (sideCoded)
    {
        for (int c = 0; c < numChannels; ++c)
        {
            delayRun<lanes> (engine.channels[static_cast<size_t> (c)].mainDelay, main[c], main[c], n);
            for (int j = 0; j < n; ++j)
                main[c][j] *= gain[c][j];
        }
        for (int j = 0; j < n; ++j)
        {
            signal[0][j] = main[0][j] + main[1][j];
            signal[1][j] = main[0][j] - main[1][j];
        }
        return;
    }
    for (int c = 0; c < numChannels; ++c)
    {
        delayRun<lanes> (engine.channels[static_cast<size_t> (c)].mainDelay, signal[c], signal[c], n);
        for (int j = 0; j < n; ++j)
            signal[c][j] *= gain[c][j];
    }
}

#define TORVEL_DENSITY_ARGS                                                                                  \
    const DensityStage &stage, LimiterEngine &engine, const float *const *sidechain, int start, int n,       \
        const float *driveLevel, const float *ceiling, const float *thresholdDb, float (*signal)[kRun],      \
        float (*keyListen)[kRun], float &minGain
#define TORVEL_DENSITY_PASS                                                                                  \
    stage, engine, sidechain, start, n, driveLevel, ceiling, thresholdDb, signal, keyListen, minGain

template <int numChannels>
void runPortable (TORVEL_DENSITY_ARGS) noexcept
{
    runStage<4, false, numChannels> (TORVEL_DENSITY_PASS);
}

#if defined(__x86_64__) && defined(__GNUC__)
template <int numChannels>
[[gnu::target ("avx2,fma")]] void runAvx2 (TORVEL_DENSITY_ARGS) noexcept
{
    runStage<8, true, numChannels> (TORVEL_DENSITY_PASS);
}

template <int numChannels>
[[gnu::target ("avx512f,avx512dq,avx512vl,avx512bw,avx2,fma")]] void runAvx512 (TORVEL_DENSITY_ARGS) noexcept
{
    runStage<16, true, numChannels> (TORVEL_DENSITY_PASS);
}
#endif

} // namespace

int DensityStage::widestKernel() noexcept
{
    switch (kernelVectorUnit())
    {
    case VectorUnit::avx512:
        return kAvx512;
    case VectorUnit::avx2:
        return kAvx2;
    case VectorUnit::portable:
        break;
    }
    return kPortable;
}

template <int numChannels>
void DensityStage::processBlock (LimiterEngine& engine, const float* const* sidechain, int start, int n,
                                 const float* driveLevel, const float* ceiling, const float* thresholdDb,
                                 float (*signal)[kMaxBlock], float (*keyListen)[kMaxBlock],
                                 float& minGain) const noexcept
{
    if (n <= 0)
        return;
    const DensityStage& stage = *this;
#if defined(__x86_64__) && defined(__GNUC__)
    if (kernel == kAvx512)
        return runAvx512<numChannels> (TORVEL_DENSITY_PASS);
    if (kernel == kAvx2)
        return runAvx2<numChannels> (TORVEL_DENSITY_PASS);
#endif
    runPortable<numChannels> (TORVEL_DENSITY_PASS);
}

#undef TORVEL_DENSITY_ARGS
#undef TORVEL_DENSITY_PASS

template void DensityStage::processBlock<1> (LimiterEngine&, const float* const*, int, int, const float*,
                                             const float*, const float*, float (*)[kMaxBlock],
                                             float (*)[kMaxBlock], float&) const noexcept;
template void DensityStage::processBlock<2> (LimiterEngine&, const float* const*, int, int, const float*,
                                             const float*, const float*, float (*)[kMaxBlock],
                                             float (*)[kMaxBlock], float&) const noexcept;
