#include "dsp/DensityStage.h"

#include "dsp/VectorLanes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace
{
constexpr int kRun = DensityStage::kMaxBlock;
using Channels = float (*)[kRun];

// The stage over a run, written once on the vector toolkit and compiled for each vector unit. The
// per-frame conversions and the curve work on whole vectors of frames, with the frames past the
// run padded, so every frame goes through the same operations whatever its lane and wherever a run
// starts: the output does not depend on how the audio is split into runs. The recursions (lift,
// bass lock, punch, release envelopes, moving average) run frame by frame, the channels side by
// side. The stage's steps come first; the kernels they call are at the end.
template <int lanes, bool fused, int numChannels>
struct StageRun
{
    using V = typename vlanes::VectorOf<lanes>::F;

    [[gnu::always_inline]] static void run (const DensityStage& stage, LimiterEngine& engine,
                                            const float* const* sidechain, int start, int n,
                                            const float* driveLevel, const float* ceiling,
                                            const float* thresholdIn, Channels signal, Channels keyListen,
                                            float& minGain) noexcept
    {
        const int np = padded (n);

        // Whole runs read the threshold where it stands; a shorter run reads a padded copy.
        float paddedThreshold[kRun];
        const float* threshold = thresholdIn;
        if (np > n)
        {
            std::copy_n (thresholdIn, n, paddedThreshold);
            padTail (paddedThreshold, n, np, 0.0f);
            threshold = paddedThreshold;
        }

        if (stage.liftMaximumDb > 0.0f)
            lift (stage, engine, n, np, ceiling, signal);
        else
            engine.channels[0].liftGainDb = 0.0f;

        float detector[numChannels][kRun];
        keyAndDetector (stage, engine, sidechain, start, n, np, driveLevel, signal, keyListen, detector);

        // The signal the main gain is applied to, in mid/side when asked.
        float main[numChannels][kRun];
        const bool sideCoded = numChannels == 2 && stage.midSide;
        if (sideCoded)
            encodeMidSide (n, signal, detector, main);
        for (int c = 0; c < numChannels; ++c)
            padTail (detector[c], n, np, 0.0f);

        float reduction[numChannels][kRun];
        if (stage.punchDb > 0.0f)
            punchedReduction (stage, engine, n, np, threshold, detector, reduction);
        else
            plainReduction (engine, np, threshold, detector, reduction);

        float requested[numChannels][kRun];
        link (stage.mainLink, np, reduction, requested);

        // Main gain per channel. The lookahead window and the envelopes work in dB (the minimum of
        // the levels is the level of the minimum gain).
        float gainDb[numChannels][kRun];
        for (int c = 0; c < numChannels; ++c)
        {
            engine.channels[static_cast<size_t> (c)].lookaheadWindow.template pushRunLanes<lanes> (
                requested[c], gainDb[c], n);
            floorLevels (gainDb[c], np);
            padTail (gainDb[c], n, np, 0.0f);
        }

        float gain[numChannels][kRun];
        envelopesAndAverage (stage, engine, n, gainDb, gain);
        for (int c = 0; c < numChannels; ++c)
            padTail (gain[c], n, np, std::numeric_limits<float>::infinity());
        minGain = lowestGain (gain, np, minGain);

        // The main signal through its delay, times the gain; mid/side is decoded back to left/right.
        if (sideCoded)
        {
            applyGain (engine, n, main, gain);
            decodeMidSide (n, main, signal);
        }
        else
        {
            applyGain (engine, n, signal, gain);
        }
    }

    // Lift over all channels: the mean square and the lift gain are recursions; the levels, the
    // wanted lift and the gains are formed for the whole run in between.
    [[gnu::always_inline]] static void lift (const DensityStage& stage, LimiterEngine& engine, int n, int np,
                                             const float* ceilingIn, Channels signal) noexcept
    {
        LimiterEngine::ChannelState& first = engine.channels[0];
        float meanSquare[kRun], ceiling[kRun];
        float state = first.liftMeanSquare;
        const float coefficient = engine.liftMeanSquareCoefficient;
        for (int j = 0; j < n; ++j)
        {
            float sum = 0.0f;
            for (int c = 0; c < numChannels; ++c)
                sum += signal[c][j] * signal[c][j];
            state = smooth (state, sum * (1.0f / static_cast<float> (numChannels)), coefficient);
            meanSquare[j] = state;
        }
        first.liftMeanSquare = state;
        std::copy_n (ceilingIn, n, ceiling);
        padTail (meanSquare, n, np, 0.0f);
        padTail (ceiling, n, np, 1.0f);

        float want[kRun];
        wantedLift (meanSquare, ceiling, np, stage.liftMaximumDb, want);

        float liftDb[kRun];
        float gainDb = first.liftGainDb;
        const float rise = engine.liftRiseCoefficient, fall = engine.liftFallCoefficient;
        for (int j = 0; j < n; ++j)
        {
            const float target = want[j];
            gainDb = smooth (gainDb, target, target > gainDb ? rise : fall);
            liftDb[j] = gainDb;
        }
        first.liftGainDb = gainDb;
        padTail (liftDb, n, np, 0.0f);
        float liftGain[kRun];
        gains (liftDb, np, liftGain);
        for (int c = 0; c < numChannels; ++c)
            for (int j = 0; j < n; ++j)
                signal[c][j] *= liftGain[j];
    }

    // The key through its delays and the detector: the delayed key times the drive level, else the
    // (lifted) signal; with bass lock, its bass taken down.
    [[gnu::always_inline]] static void keyAndDetector (const DensityStage& stage, LimiterEngine& engine,
                                                       const float* const* sidechain, int start, int n,
                                                       int np, const float* driveLevel, Channels signal,
                                                       Channels keyListen, Channels detector) noexcept
    {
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
                    vlanes::store<lanes> (key + j, V{});
            }
            st.keyListenDelay.template processRun<lanes> (key, keyListen[c], n);
            if (stage.useKey)
            {
                for (int j = 0; j < n; ++j)
                    detector[c][j] = key[j] * driveLevel[j];
                st.keyDetectDelay.template processRun<lanes> (detector[c], detector[c], n);
            }
        }
        const float* source[numChannels];
        for (int c = 0; c < numChannels; ++c)
            source[c] = stage.useKey ? detector[c] : signal[c];
        if (stage.bassLock)
            bassLock (engine, n, source, detector);
        else if (!stage.useKey)
            for (int c = 0; c < numChannels; ++c)
                copyFloats<lanes> (detector[c], signal[c], n);
    }

    // A 120 Hz low-pass, 70 % of which is taken away: the detector hears the bass 10.5 dB weaker,
    // the audio is untouched. One multiply-add per frame on the recursion's path.
    [[gnu::always_inline]] static void bassLock (LimiterEngine& engine, int n, const float* const* source,
                                                 Channels detector) noexcept
    {
        float state[numChannels];
        for (int c = 0; c < numChannels; ++c)
            state[c] = engine.channels[static_cast<size_t> (c)].bassLockState;
        const float a = engine.bassLockCoefficient;
        const float b = 1.0f - a;
        for (int j = 0; j < n; ++j)
            for (int c = 0; c < numChannels; ++c)
            {
                const float d = source[c][j];
                state[c] = multiplyAdd (a, state[c], b * d);
                detector[c][j] = multiplyAdd (-0.7f, state[c], d);
            }
        for (int c = 0; c < numChannels; ++c)
            engine.channels[static_cast<size_t> (c)].bassLockState = state[c];
    }

    // Density gain per channel in dB, with punch: instant attack, 8 ms release; the slow envelope
    // follows it at 15 ms. Their distance is the transient's strength, which lifts the threshold
    // back and restores gain.
    [[gnu::always_inline]] static void punchedReduction (const DensityStage& stage, LimiterEngine& engine,
                                                         int n, int np, const float* threshold,
                                                         Channels detector, Channels reduction) noexcept
    {
        float level[numChannels][kRun], transient[numChannels][kRun];
        for (int c = 0; c < numChannels; ++c)
            for (int j = 0; j < np; j += lanes)
                vlanes::store<lanes> (level[c] + j,
                                      vlanes::levelDb<lanes> (vlanes::load<lanes> (detector[c] + j)));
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
                const float decayed = smooth (fast[c], lvl, fastCoefficient);
                fast[c] = lvl > decayed ? lvl : decayed;
                slow[c] = smooth (slow[c], fast[c], slowCoefficient);
                transient[c][j] = fast[c] - slow[c];
            }
        for (int c = 0; c < numChannels; ++c)
        {
            engine.channels[static_cast<size_t> (c)].punchFastDb = fast[c];
            engine.channels[static_cast<size_t> (c)].punchSlowDb = slow[c];
            padTail (transient[c], n, np, 0.0f);
        }
        const Curve curve (engine);
        const float punch = stage.punchDb;
        for (int c = 0; c < numChannels; ++c)
            for (int j = 0; j < np; j += lanes)
            {
                const V strength =
                    vlanes::min<lanes> (vlanes::max<lanes> (vlanes::load<lanes> (transient[c] + j), V{}),
                                        vlanes::broadcast<lanes> (6.0f)) *
                    (1.0f / 6.0f);
                const V x = vlanes::load<lanes> (level[c] + j) -
                            (vlanes::load<lanes> (threshold + j) - (1.0f - strength) * punch);
                vlanes::store<lanes> (reduction[c] + j,
                                      vlanes::min<lanes> (V{}, strength * punch + curve (x)));
            }
    }

    // Density gain per channel in dB, without punch.
    [[gnu::always_inline]] static void plainReduction (LimiterEngine& engine, int np, const float* threshold,
                                                       Channels detector, Channels reduction) noexcept
    {
        const Curve curve (engine);
        for (int c = 0; c < numChannels; ++c)
            for (int j = 0; j < np; j += lanes)
            {
                const V overshoot = vlanes::levelDb<lanes> (vlanes::load<lanes> (detector[c] + j)) -
                                    vlanes::load<lanes> (threshold + j);
                vlanes::store<lanes> (reduction[c] + j, curve (overshoot));
            }
    }

    // The channels' requests, linked: link 1 gives every channel the deepest reduction.
    [[gnu::always_inline]] static void link (float link, int np, Channels reduction,
                                             Channels requested) noexcept
    {
        for (int j = 0; j < np; j += lanes)
        {
            V deepest = V{};
            for (int c = 0; c < numChannels; ++c)
                deepest = vlanes::min<lanes> (deepest, vlanes::load<lanes> (reduction[c] + j));
            for (int c = 0; c < numChannels; ++c)
            {
                const V own = vlanes::load<lanes> (reduction[c] + j);
                vlanes::store<lanes> (requested[c] + j, own + (deepest - own) * link);
            }
        }
    }

    // Release, auto release and smoothing, the gains and their moving averages (the divisions are
    // done together afterwards).
    [[gnu::always_inline]] static void envelopesAndAverage (const DensityStage& stage, LimiterEngine& engine,
                                                            int n, Channels gainDb, Channels gain) noexcept
    {
        double sums[numChannels][kRun];
        MovingAverage& leftAverage = engine.channels[0].gainAverage;
        MovingAverage& rightAverage = engine.channels[1].gainAverage;
        MovingAverage::Cursor left = leftAverage.cursor();
        MovingAverage::Cursor right = rightAverage.cursor();
        // The re-sum comes every 65536 values; runs that do not reach it skip the test.
        bool resum = left.count + n >= MovingAverage::kResumInterval;
        if constexpr (numChannels == 2)
            resum = resum || right.count + n >= MovingAverage::kResumInterval;
        const int variant = !stage.autoRelease                                              ? 0
                            : engine.slowAttackCoefficient <= engine.slowReleaseCoefficient ? 1
                                                                                            : 2;
        const auto envelopes = [&]<bool resumHere>() __attribute__ ((always_inline))
        {
            if (variant == 0)
                gainRun<false, true, resumHere> (engine, n, gainDb, gain, sums, left, right);
            else if (variant == 1)
                gainRun<true, true, resumHere> (engine, n, gainDb, gain, sums, left, right);
            else
                gainRun<true, false, resumHere> (engine, n, gainDb, gain, sums, left, right);
        };
        if (resum)
            envelopes.template operator()<true>();
        else
            envelopes.template operator()<false>();
        leftAverage.store (left);
        averagesFromSums (sums[0], gain[0], n, left.length);
        if constexpr (numChannels == 2)
        {
            rightAverage.store (right);
            averagesFromSums (sums[1], gain[1], n, right.length);
        }
    }

    // The main signal (or its mid/side code) through its delay, times the gain.
    [[gnu::always_inline]] static void applyGain (LimiterEngine& engine, int n, Channels audio,
                                                  Channels gain) noexcept
    {
        for (int c = 0; c < numChannels; ++c)
        {
            engine.channels[static_cast<size_t> (c)].mainDelay.template processRun<lanes> (audio[c], audio[c],
                                                                                           n);
            for (int j = 0; j < n; ++j)
                audio[c][j] *= gain[c][j];
        }
    }

    // Kernels.

    // The mid/side encoding loop of the signal and of the detector, frame by frame.
    [[gnu::always_inline]] static void encodeMidSide (int n, Channels signal, Channels detector,
                                                      Channels main) noexcept
    {
        for (int j = 0; j < n; ++j)
        {
            main[0][j] = (signal[0][j] + signal[numChannels - 1][j]) * 0.5f;
            main[numChannels - 1][j] = (signal[0][j] - signal[numChannels - 1][j]) * 0.5f;
            const float d0 = detector[0][j], d1 = detector[numChannels - 1][j];
            detector[0][j] = (d0 + d1) * 0.5f;
            detector[numChannels - 1][j] = (d0 - d1) * 0.5f;
        }
    }

    // The mid/side decoding loop back to left and right, frame by frame.
    [[gnu::always_inline]] static void decodeMidSide (int n, Channels main, Channels signal) noexcept
    {
        for (int j = 0; j < n; ++j)
        {
            signal[0][j] = main[0][j] + main[numChannels - 1][j];
            signal[numChannels - 1][j] = main[0][j] - main[numChannels - 1][j];
        }
    }

    // The wanted-lift loop, a vector of frames at a time: half the level's distance under the
    // reference 18 dB below the ceiling, at most the maximum; near silence (more than 40 dB under
    // the reference) is never lifted. 20 log10 (sqrt (ms)) is 10 log10 (ms), floored at -240 dB.
    [[gnu::always_inline]] static void wantedLift (const float* meanSquare, const float* ceiling, int np,
                                                   float maximumDb, float* want) noexcept
    {
        const V maximum = vlanes::broadcast<lanes> (maximumDb);
        for (int j = 0; j < np; j += lanes)
        {
            const V ms = vlanes::load<lanes> (meanSquare + j);
            const V levelDb =
                0.5f * vlanes::levelDb<lanes> (vlanes::max<lanes> (ms, vlanes::broadcast<lanes> (1.0e-24f)));
            const V referenceDb = vlanes::levelDb<lanes> (vlanes::load<lanes> (ceiling + j)) - 18.0f;
            const V wanted =
                vlanes::min<lanes> (vlanes::max<lanes> ((referenceDb - levelDb) * 0.5f, V{}), maximum);
            vlanes::store<lanes> (want + j, levelDb < referenceDb - 40.0f ? V{} : wanted);
        }
    }

    // The dB-to-gain loop over a run, a vector of frames at a time.
    [[gnu::always_inline]] static void gains (const float* db, int np, float* gain) noexcept
    {
        for (int j = 0; j < np; j += lanes)
            vlanes::store<lanes> (gain + j, vlanes::decibelsToGain<lanes> (vlanes::load<lanes> (db + j)));
    }

    // The -240 dB floor over a run, a vector of frames at a time.
    [[gnu::always_inline]] static void floorLevels (float* db, int np) noexcept
    {
        for (int j = 0; j < np; j += lanes)
            vlanes::store<lanes> (db + j, vlanes::max<lanes> (vlanes::load<lanes> (db + j),
                                                              vlanes::broadcast<lanes> (-240.0f)));
    }

    // The smallest-gain loop over the channels' gains and `start`, a vector of frames at a time.
    [[gnu::always_inline]] static float lowestGain (Channels gain, int np, float start) noexcept
    {
        V lowest = vlanes::broadcast<lanes> (start);
        for (int c = 0; c < numChannels; ++c)
            for (int j = 0; j < np; j += lanes)
                lowest = vlanes::min<lanes> (lowest, vlanes::load<lanes> (gain[c] + j));
        return vlanes::lowestLane<lanes> (lowest, start);
    }

    // The density compressor's static curve (see softKneeGain) on a vector of overshoots, with the
    // knee's factor precomputed.
    struct Curve
    {
        V half, kneeFactor, minusSlope;

        explicit Curve (const LimiterEngine& engine) noexcept
            : half (vlanes::broadcast<lanes> (0.5f * engine.densityKneeDb)),
              kneeFactor (vlanes::broadcast<lanes> (-engine.densitySlope / (2.0f * engine.densityKneeDb))),
              minusSlope (vlanes::broadcast<lanes> (-engine.densitySlope))
        {
        }

        [[gnu::always_inline]] V operator() (V overshoot) const noexcept
        {
            const V x = overshoot + half;
            const V knee = x * x * kneeFactor;
            const V above = overshoot * minusSlope;
            const V curve = overshoot < half ? knee : above;
            return overshoot <= -half ? V{} : curve;
        }
    };

    // The release, auto-release and smoothing envelopes, the gains and their moving averages over
    // a run, a vector of frames (a group) at a time: the envelopes of group g and the moving
    // averages of group g - 1 advance in the same loop, so that their recursions overlap, and the
    // gains of group g are formed as a whole vector in between. Both channels' envelopes step
    // together in the lanes of one register. The running sums advance frame by frame as in
    // MovingAverage::push. gainDb holds the window's targets on entry (padded to whole groups) and
    // the smoothed gains on return; gain receives the gains and sums the running sums.
    template <bool autoRelease, bool attackIsFaster, bool resum>
    [[gnu::always_inline]] static void gainRun (LimiterEngine& engine, int n, Channels gainDb, Channels gain,
                                                double (*sums)[kRun], MovingAverage::Cursor& left,
                                                MovingAverage::Cursor& right) noexcept
    {
        using Pair = vlanes::VectorOf<4>::F;
        const auto pair = [](float a, float b) __attribute__ ((always_inline))
        {
            return Pair{a, b, 0.0f, 0.0f};
        };
        const LimiterEngine::ChannelState& st0 = engine.channels[0];
        const LimiterEngine::ChannelState& st1 = engine.channels[1];
        const bool two = numChannels == 2;
        Pair r = pair (st0.releaseEnvelopeDb, two ? st1.releaseEnvelopeDb : 0.0f);
        Pair s = pair (st0.slowEnvelopeDb, two ? st1.slowEnvelopeDb : 0.0f);
        Pair m = pair (st0.smoothedGainDb, two ? st1.smoothedGainDb : 0.0f);
        const Pair rc = vlanes::broadcast<4> (engine.releaseCoefficient),
                   sa = vlanes::broadcast<4> (engine.slowAttackCoefficient),
                   sr = vlanes::broadcast<4> (engine.slowReleaseCoefficient),
                   sm = vlanes::broadcast<4> (engine.smoothingCoefficient);

        const int groups = padded (n) / lanes;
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
                    // Instant attack: the smoothing step never falls below the target, so the
                    // smaller of the two is the target when the envelope lies above it.
                    const Pair released = (r - target) * rc + target;
                    r = released < target ? released : target;
                    Pair level = r;
                    if constexpr (autoRelease)
                    {
                        // Short peaks barely move the slow envelope; sustained reduction drags it
                        // down and the recovery follows it, slowly. Attack above the target,
                        // release below it: of the two steps, the one with the smaller coefficient
                        // lies nearer the target on either side, so the step wanted is the smaller
                        // of the two when the attack's coefficient is the smaller one, else the
                        // larger (no comparison on the recursion's path).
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
                    vlanes::store<lanes> (gain[c] + first, vlanes::decibelsToGain<lanes> (
                                                               vlanes::load<lanes> (gainDb[c] + first)));
        }

        for (int c = 0; c < numChannels; ++c)
        {
            LimiterEngine::ChannelState& st = engine.channels[static_cast<size_t> (c)];
            st.releaseEnvelopeDb = r[c];
            st.slowEnvelopeDb = s[c];
            st.smoothedGainDb = m[c];
        }
    }

    // The division loop that turns a run's running sums into moving averages.
    [[gnu::always_inline]] static void averagesFromSums (const double* sums, float* out, int n,
                                                         int length) noexcept
    {
        const double divisor = static_cast<double> (length);
        for (int j = 0; j < n; ++j)
            out[j] = static_cast<float> (sums[j] / divisor);
    }

    // a x b + c, fused where the instruction set has it.
    [[gnu::always_inline]] static float multiplyAdd (float a, float b, float c) noexcept
    {
        if constexpr (fused)
            return __builtin_fmaf (a, b, c);
        else
            return a * b + c;
    }

    // One step of one-pole smoothing, (state - target) x coefficient + target, which settles
    // exactly on a steady target.
    [[gnu::always_inline]] static float smooth (float state, float target, float coefficient) noexcept
    {
        return multiplyAdd (state - target, coefficient, target);
    }

    // Fills the frames past a run up to the vector boundary, so that whole vectors read defined
    // values.
    [[gnu::always_inline]] static void padTail (float* values, int n, int np, float value) noexcept
    {
        for (int j = n; j < np; ++j)
            values[j] = value;
    }

    // A count rounded up to whole vectors.
    [[gnu::always_inline]] static int padded (int count) noexcept
    {
        return (count + lanes - 1) / lanes * lanes;
    }
};

// The stage's run for each vector unit.
template <int numChannels>
struct StageKernel
{
    template <VectorUnit unit>
    [[gnu::always_inline]] static void
    run (const DensityStage& stage, LimiterEngine& engine, const float* const* sidechain, int start, int n,
         const float* driveLevel, const float* ceiling, const float* thresholdDb, Channels signal,
         Channels keyListen, float& minGain) noexcept
    {
        StageRun<vlanes::kLanes<unit>, vlanes::kFused<unit>, numChannels>::run (
            stage, engine, sidechain, start, n, driveLevel, ceiling, thresholdDb, signal, keyListen, minGain);
    }
};

template <int numChannels>
using CompiledStage =
    vlanes::Compiled<StageKernel<numChannels>,
                     void (const DensityStage&, LimiterEngine&, const float* const*, int, int, const float*,
                           const float*, const float*, Channels, Channels, float&)>;
} // namespace

int DensityStage::widestKernel() noexcept
{
    return static_cast<int> (kernelVectorUnit());
}

template <int numChannels>
void DensityStage::processBlock (LimiterEngine& engine, const float* const* sidechain, int start, int n,
                                 const float* driveLevel, const float* ceiling, const float* thresholdDb,
                                 float (*signal)[kMaxBlock], float (*keyListen)[kMaxBlock],
                                 float& minGain) const noexcept
{
    if (n <= 0)
        return;
    CompiledStage<numChannels>::forUnit (static_cast<VectorUnit> (kernel)) (
        *this, engine, sidechain, start, n, driveLevel, ceiling, thresholdDb, signal, keyListen, minGain);
}

template void DensityStage::processBlock<1> (LimiterEngine&, const float* const*, int, int, const float*,
                                             const float*, const float*, float (*)[kMaxBlock],
                                             float (*)[kMaxBlock], float&) const noexcept;
template void DensityStage::processBlock<2> (LimiterEngine&, const float* const*, int, int, const float*,
                                             const float*, const float*, float (*)[kMaxBlock],
                                             float (*)[kMaxBlock], float&) const noexcept;
