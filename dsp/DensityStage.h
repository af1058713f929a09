#pragma once

#include "dsp/LimiterEngine.h"
#include "dsp/VectorLanes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

// The middle of the limiter chain, fed with the clipped signal: it raises quiet passages (lift),
// builds the detector signal (internal or from the sidechain key, with optional bass lock),
// optionally works in mid/side, computes a soft-knee compression gain from the density control
// (with punch, which lets transients through), links the channels and applies the gain through a
// lookahead stage: a sliding minimum over lookahead plus hold, a release envelope with optional
// auto release, a smoothing envelope and a moving average, so that the gain is fully down when a
// peak arrives.
//
// The stage works on the engine's per-channel state. DensityStage holds the values that stay fixed
// for a block; processBlock runs a stretch of frames with the run kernels of DensityStage.cpp, built
// for the widest instruction set the processor has, and process runs one frame.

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

struct DensityStage
{
    // The instruction sets the run kernels are built for; results differ between them only by
    // rounding.
    static constexpr int kPortable = 0;
    static constexpr int kAvx2 = 1;
    static constexpr int kAvx512 = 2;

    // The widest kernel this processor runs (kPortable while wide kernels are switched off through
    // PolyphaseInterpolator::allowWideKernels).
    static int widestKernel() noexcept;

    int kernel = kPortable;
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
        stage.kernel = widestKernel();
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
    // signal[c][j] and keyListen[c][j]. Each part of the stage runs over the whole run in turn, with
    // the kernel's instruction set. Built for one and two channels (DensityStage.cpp).
    template <int numChannels>
    void processBlock (LimiterEngine& engine, const float* const* sidechain, int start, int n,
                       const float* driveLevel, const float* ceiling, const float* thresholdDb,
                       float (*signal)[kMaxBlock], float (*keyListen)[kMaxBlock],
                       float& minGain) const noexcept;

    // Lift over all channels for one frame (processBlock runs the same over whole runs): programme under 18
    // dB below the ceiling is raised by half its distance to that reference, at most by the lift maximum;
    // near silence is never lifted.
    template <int numChannels>
    void lift (LimiterEngine& engine, float ceiling, float* signal) const noexcept;
};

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
