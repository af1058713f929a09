#pragma once

#include "dsp/EngineBlocks.h"
#include "dsp/PolyphaseInterpolator.h"

#include <array>
#include <vector>

// A short lookahead brickwall limiter that works one sample frame at a time on up to two channels.
// It estimates the true (inter-sample) peak of every sample with an 8-phase interpolator, computes
// the gain that keeps that peak at the ceiling, links the channels, holds the smallest gain over
// the lookahead plus a hold, releases exponentially and smooths with a moving average over the
// lookahead, while the audio waits in a matching delay of 15 + lookahead samples.
//
// The 33-tap interpolator cannot resolve content right under the Nyquist frequency: there its
// response falls off, and a peak estimate made from it alone would let the inter-sample peaks of
// very bright material (full-band noise, hard-clipped programme, dense cymbals) through. The
// detector therefore adds a high-band term: the envelope of the input's band just under Nyquist,
// taken from the same input history, scaled to cover the interpolator's shortfall there.
// That costs bright material a little level: a steady tone between 13 and 20 kHz takes 0.17 to
// 0.35 dB more gain reduction per stage than the interpolator alone would ask for (48 kHz); below
// 11 kHz the terms add nothing measurable. The latency does not change.
class TruePeakLimiter
{
public:
    static constexpr int kMaxChannels = 2;
    static constexpr int kFactor = 8;
    static constexpr int kTapsPerPhase = 33;
    static constexpr int kInterpolatorDelay = 16;

    // The high-band detector: a band of this half-width (cycles per sample) under Nyquist, its
    // envelope held over this many samples and scaled by this factor before it joins the peak.
    static constexpr double kHighBandWidth = 0.03;
    static constexpr int kHighBandHold = 16; // the envelope spans the newest level and 15 before it
    static constexpr float kHighBandScale = 1.0f;

    // A second, weak term for the band from about 0.27 to 0.41 of the rate, where short 4x
    // interpolators (as in common loudness meters) read a little high; it keeps their readings
    // under the ceiling too.
    static constexpr double kUpperBandCentre = 0.34;
    static constexpr double kUpperBandWidth = 0.07;
    static constexpr float kUpperBandScale = 0.04f;

    // The longest run of frames processBlock takes at once.
    static constexpr int kMaxBlock = 64;
    // Inputs kept from earlier runs: the interpolator's reach back from the newest input.
    static constexpr int kHistory = kTapsPerPhase - 1;
    // Band levels kept from earlier runs: the envelope spans the newest level and these.
    static constexpr int kLevelHistory = kHighBandHold - 1;
    // Room after a run, so that whole vectors can be read and written past its last frame.
    static constexpr int kRunPadding = 16;

    // The detector works on runs of frames, several frames side by side in vector lanes: its
    // input and band levels lie in linear buffers whose front holds the end of the previous run.
    // The interpolators hold the coefficients; their own history is not used.
    struct Channel
    {
        PolyphaseInterpolator lowLatencyInterpolator;  // used when prepared for LIVE
        PolyphaseInterpolator highQualityInterpolator; // used when prepared for HQ
        DelayLine signalDelay;                         // the audio path, 15 + lookahead samples
        SlidingMinimum window;                         // smallest requested gain over lookahead + hold
        MovingAverage gainAverage;                     // mean of the gain state over the lookahead
        float gainState = 1.0f;                        // released gain, linear
        // detectInput[kHistory + i] is frame i of the run, detectInput[kHistory + i - k] the input
        // k frames before it.
        alignas (64) std::array<float, kHistory + kMaxBlock + kRunPadding> detectInput{};
        // bandLevels[kLevelHistory + i] is the weighted band level of frame i of the run.
        alignas (64) std::array<float, kLevelHistory + kMaxBlock + kRunPadding> bandLevels{};
    };

    // Called when the engine prepares: loads both interpolators of every channel (8 phases x 33
    // taps) and sizes the delay lines (maxLatency + 1 slots) and the windows (windowCapacity).
    void allocate (int windowCapacity, int maxLatency, const std::vector<double>& prototypeA,
                   const std::vector<double>& prototypeB);

    // Called when the engine configures: clears all signal state and puts the gain at unity.
    void prepare (int lookahead, int hold, bool useHighQuality) noexcept;

    // One sample frame of numChannels (1 or 2). in and out are distinct. Returns the smallest
    // gain applied in this frame (1 when nothing was limited).
    float process (const float* in, float* out, int numChannels, float ceiling, float link,
                   bool truePeak) noexcept;

    // Frames 0 .. n - 1 (n at most kMaxBlock) of numChannels (1 or 2), the same as n calls of
    // process with ceilings[i] for frame i; in and out are distinct. Returns the smallest gain
    // applied in these frames (1 when nothing was limited).
    float processBlock (const float* const* in, float* const* out, int numChannels, int n,
                        const float* ceilings, float link, bool truePeak) noexcept;

    // The audio delay of the stage in samples: 15 + lookahead.
    int getDelaySamples() const noexcept { return kInterpolatorDelay - 1 + lookaheadSamples; }

    std::array<Channel, kMaxChannels> channels;
    int lookaheadSamples = 1;
    int interpolatorDelay = kInterpolatorDelay;
    int interpolationFactor = kFactor;
    bool highQuality = false;
    float releaseCoefficient = 0.999f; // written by the engine
    float highBandScale = kHighBandScale;
    float upperBandScale = kUpperBandScale;

    // Taps of the band detectors, tap k for the input k frames old; the bands' centre sits on the
    // interpolator's centre.
    alignas (64) std::array<float, kTapsPerPhase> highBandTaps{};
    alignas (64) std::array<float, kTapsPerPhase> upperBandTaps{};

    // The taps of a symmetric interpolator and the band filters, folded about their centres: a
    // symmetric prototype makes phase 0 and phase 4 mirror themselves and phases p and 8 - p
    // mirror each other, so sums and differences of inputs mirrored about the centre need half the
    // products. For the pair (p, 8 - p), with S and D the sums over `pairSums` and `pairDifferences`
    // (the taps halved), the larger of the two phases' magnitudes is |S| + |D|.
    struct FoldedTaps
    {
        static constexpr int kHalf = 16;
        float phase0Centre;              // phase 0's tap at the centre (16 frames back)
        float highCentre, upperCentre;   // the bands' taps there
        std::array<float, kHalf> phase0; // taps k of phase 0, for x[-k] + x[-32 + k]
        std::array<float, kHalf> high;   // the bands' taps, likewise
        std::array<float, kHalf> upper;
        std::array<float, kHalf> phase4;                         // taps k of phase 4, for x[-k] + x[-31 + k]
        std::array<std::array<float, kHalf>, 3> pairSums;        // phases 1 .. 3 with 7 .. 5
        std::array<std::array<float, kHalf>, 3> pairDifferences; // for x[-k] - x[-31 + k]
    };
    // Per interpolator (0 LIVE, 1 HQ): its folded taps, when its coefficients are symmetric.
    std::array<FoldedTaps, 2> foldedTaps{};
    std::array<bool, 2> foldable{};

    // Folds the interpolator's taps and the band taps; false when they are not symmetric.
    bool foldTaps (const PolyphaseInterpolator& interpolator, FoldedTaps& folded) const noexcept;

    // The detector of one channel over a run, chosen at allocation for the processor.
    struct DetectRun;
    using DetectKernel = void (*) (const DetectRun& run) noexcept;
    DetectKernel detectKernel = nullptr;

private:
    template <int numChannels>
    float processFrames (const float* const* in, float* const* out, int n, const float* ceilings, float link,
                         bool truePeak) noexcept;
    // The gain each frame of one channel asks for, from its true-peak estimate.
    void detect (Channel& ch, const float* in, int n, const float* ceilings, bool truePeak,
                 float* required) noexcept;
};
