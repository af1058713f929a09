#pragma once

#include "dsp/LimiterEngine.h"
#include "dsp/VectorLanes.h"

#include <algorithm>
#include <cmath>

// The first stage of the limiter chain: input trim and gain, the 22 Hz infrasonic high-pass and an
// oversampled clipper whose threshold follows the programme. A fixed threshold (set by the ceiling,
// the drive and the style) is raised to 1.19 times a slow peak envelope while the drive is low, so
// that short transients are clipped and sustained material is left to the compressor. A tape or
// tube shaper can colour the oversampled signal; a DC blocker follows the tube curve.
//
// The stage works on the engine's per-channel state. ClipStage holds the values that stay fixed
// for a block; processRun runs a stretch of frames: the filters, delays and windows frame by frame,
// the oversampling, clipping and colour over the whole stretch in vector registers (time in the
// lanes), so a stretch gives the same values however the signal is split.

// Soft-knee clip: linear up to lo, then a tanh curve that approaches hi and never reaches it. With
// lo >= hi it is the hard clip clamp (x, -hi, hi). A NaN input passes through unchanged.
inline float clipSample (float x, float lo, float hi) noexcept
{
    if (!(lo < hi))
        return x > hi ? hi : (x < -hi ? -hi : x);
    const float a = std::fabs (x);
    if (!(a > lo))
        return x;
    const float shaped = lo + (hi - lo) * std::tanh ((a - lo) / (hi - lo));
    return x < 0.0f ? -shaped : shaped;
}

// Tape colour: a symmetric saturation.
inline float tapeShape (float v) noexcept
{
    return std::tanh (1.5f * v) / 1.5f;
}

// Tube colour: an asymmetric curve that lifts both half-waves upwards.
inline float tubeShape (float v) noexcept
{
    return v + 0.2f * v * v - 0.05f * v * v * v;
}

// The knee points of n frames from the clip envelope and the fixed threshold: soft, from lo to hi;
// hard, lo = hi = the threshold. Four frames at a time where four are left.
inline void kneePoints (const float* env, const float* clipThreshold, float* lo, float* hi, int n,
                        bool soft) noexcept
{
    using F = vlanes::VectorOf<4>::F;
    int j = 0;
    for (; j + 4 <= n; j += 4)
    {
        const F e = vlanes::load<4> (env + j), t = vlanes::load<4> (clipThreshold + j);
        const F threshold = e < t ? t : e;
        if (soft)
        {
            const F floor = 0.6f * t;
            const F raised = e < floor ? floor : e;
            const F top = 0.999f * threshold;
            const F start = top < raised ? top : raised;
            const F end = start / 0.6f;
            vlanes::store<4> (lo + j, start);
            vlanes::store<4> (hi + j, end < threshold ? threshold : end);
        }
        else
        {
            vlanes::store<4> (lo + j, threshold);
            vlanes::store<4> (hi + j, threshold);
        }
    }
    for (; j < n; ++j)
    {
        const float threshold = std::max (env[j], clipThreshold[j]);
        if (soft)
        {
            lo[j] = std::min (std::max (env[j], 0.6f * clipThreshold[j]), 0.999f * threshold);
            hi[j] = std::max (lo[j] / 0.6f, threshold);
        }
        else
        {
            lo[j] = threshold;
            hi[j] = threshold;
        }
    }
}

struct ClipStage
{
    static constexpr int kRunLength = PolyphaseInterpolator::kRunLength;

    // The signals of one sample frame the stage hands on.
    struct Frame
    {
        float dry[LimiterEngine::kMaxChannels];      // raw input, latency-aligned (bypass)
        float mixDry[LimiterEngine::kMaxChannels];   // trimmed, gained, filtered input for the mix
        float deltaRef[LimiterEngine::kMaxChannels]; // the same signal aligned with the output (delta)
        float clipped[LimiterEngine::kMaxChannels];  // the clipped signal at the base rate
    };

    // Where a run's signals go: one array of at least n values per channel and signal; the clipped
    // arrays with room for kRunLength values.
    struct RunOutputs
    {
        float* dry[LimiterEngine::kMaxChannels];
        float* mixDry[LimiterEngine::kMaxChannels];
        float* deltaRef[LimiterEngine::kMaxChannels];
        float* clipped[LimiterEngine::kMaxChannels];
    };

    using Scratch = LimiterEngine::ClipScratch;

    // The clip and colour of a run's oversampled values, phase-major per channel (phase p of frame i
    // at rows[c][p x rowStride + i]), with the knee points of each frame; chosen per processor. Rows
    // and knee arrays hold whole vectors: up to kRunLength values from their start may be read and
    // written.
    using ClipRunKernel = void (*) (const ClipStage& stage, float* const* rows, int rowStride,
                                    int numChannels, bool linked, int n, const float* const* lo,
                                    const float* const* hi) noexcept;

    // The clip envelope of a run's gained signal g (see processRun), chosen per processor.
    using EnvelopeRunKernel = void (*) (SlidingMinimum& peak, SlidingMinimum& closing, const float* g,
                                        float* env, int n, float envelopeFactor) noexcept;

    int mode = 2;
    int factor = 4;
    bool infra = true;
    bool softKnee = true;
    bool widthGuard = true;
    bool tapeOn = false;
    bool tubeOn = false;
    float colourAmount = 0.0f;
    float envelopeFactor = 0.0f;
    float tubeDcCoefficient = 0.999f;
    ClipRunKernel clipRunKernel = nullptr;
    EnvelopeRunKernel envelopeRunKernel = nullptr;

    // The block's values from the engine's settings and configuration.
    static ClipStage forBlock (const LimiterEngine& engine) noexcept
    {
        const LimiterSettings& s = engine.settings;
        ClipStage stage;
        stage.mode = engine.oversamplingMode;
        stage.factor = std::clamp (engine.activeFactor, 1, LimiterEngine::kMaxOversamplingFactor);
        stage.infra = s.infra;
        stage.softKnee = s.softKnee;
        stage.widthGuard = s.widthGuard;
        stage.colourAmount = engine.colourAmount;
        stage.tapeOn = s.colourType == 1 && engine.colourAmount > 0.0f;
        stage.tubeOn = s.colourType == 2 && engine.colourAmount > 0.0f;
        stage.envelopeFactor = std::clamp ((10.0f - std::clamp (s.drive, 0.0f, 10.0f)) * 0.25f, 0.0f, 1.0f);
        stage.tubeDcCoefficient = engine.tubeDcCoefficient;
        stage.clipRunKernel = chooseClipRunKernel();
        stage.envelopeRunKernel = chooseEnvelopeRunKernel();
        return stage;
    }

    // The vector kernel for this processor (AVX-512, AVX2 or the baseline), following
    // PolyphaseInterpolator::allowWideKernels.
    static ClipRunKernel chooseClipRunKernel() noexcept;
    static EnvelopeRunKernel chooseEnvelopeRunKernel() noexcept;

    // n frames (n at most kRunLength). raw[c] is the finite input (for the bypass path), input[c]
    // the same limited to a safe magnitude (for the processing path); driveLevel and clipThreshold
    // hold one value per frame.
    template <int numChannels>
    void processRun (LimiterEngine::ChannelState* channels, const float* const* raw,
                     const float* const* input, const float* driveLevel, const float* clipThreshold, int n,
                     const RunOutputs& out, Scratch& scratch) const noexcept;

    // One sample frame: a run of one.
    template <int numChannels>
    void process (LimiterEngine::ChannelState* channels, const float* raw, const float* input,
                  float driveLevel, float clipThreshold, Frame& frame) const noexcept;

    // The run's clip and colour (see ClipRunKernel).
    void clipRun (float* const* rows, int numChannels, bool linked, int n, const float* const* lo,
                  const float* const* hi, int rowStride = kRunLength) const noexcept
    {
        clipRunKernel (*this, rows, rowStride, numChannels, linked, n, lo, hi);
    }

    // The oversampled values of one channel, clipped between lo and hi and coloured, one by one with
    // clipSample: the reference for the vector kernels.
    void clipAndColour (float* values, float lo, float hi) const noexcept;
    // Two channels clipped by one factor per sub-sample (the width guard's link), then coloured.
    void clipLinked (float* left, float* right, float lo, float hi) const noexcept;
};

template <int numChannels>
void ClipStage::processRun (LimiterEngine::ChannelState* channels, const float* const* raw,
                            const float* const* input, const float* driveLevel, const float* clipThreshold,
                            int n, const RunOutputs& out, Scratch& scratch) const noexcept
{
    const auto m = static_cast<size_t> (mode);
    for (int c = 0; c < numChannels; ++c)
        channels[c].dryDelay.processBlock (raw[c], out.dry[c], n);

    // The gained signal goes straight into the upsamplers' input lines.
    float* g[LimiterEngine::kMaxChannels] = {};
    for (int c = 0; c < numChannels; ++c)
        g[c] = channels[c].upsamplers[m].interpolatorInput (n);

    // Infra high-pass and drive level, the channels side by side so that their filter chains
    // overlap.
    if (infra)
    {
        Biquad first[numChannels], second[numChannels];
        for (int c = 0; c < numChannels; ++c)
        {
            first[c] = channels[c].infraStage1;
            second[c] = channels[c].infraStage2;
        }
        for (int j = 0; j < n; ++j)
            for (int c = 0; c < numChannels; ++c)
                g[c][j] = second[c].process (first[c].process (input[c][j])) * driveLevel[j];
        for (int c = 0; c < numChannels; ++c)
        {
            channels[c].infraStage1 = first[c];
            channels[c].infraStage2 = second[c];
        }
    }
    else
    {
        for (int c = 0; c < numChannels; ++c)
            for (int j = 0; j < n; ++j)
                g[c][j] = input[c][j] * driveLevel[j];
    }

    // The oversampled values go straight into the downsamplers' phase streams, where the clip and
    // colour then work in place.
    float* rows[LimiterEngine::kMaxChannels] = {};
    int rowStride = kRunLength;
    for (int c = 0; c < numChannels; ++c)
    {
        LimiterEngine::ChannelState& st = channels[c];
        st.mixDelay.processBlock (g[c], out.mixDry[c], n);
        st.deltaDelay.processBlock (g[c], out.deltaRef[c], n);
        // The 12 ms maximum followed by the 25 ms minimum follows sustained material and ignores
        // isolated peaks shorter than the windows.
        envelopeRunKernel (st.peakWindow.queue, st.closingWindow, g[c], scratch.envelope[c], n,
                           envelopeFactor);
        rows[c] = st.downsamplers[m].decimatorInput (n);
        rowStride = st.downsamplers[m].decimatorStride();
        st.upsamplers[m].interpolatePending (n, rows[c], rowStride);
    }

    const bool linked = numChannels == 2 && widthGuard;
    if (linked)
        for (int j = 0; j < n; ++j)
        {
            const float e = std::max (scratch.envelope[0][j], scratch.envelope[numChannels - 1][j]);
            scratch.envelope[0][j] = e;
            scratch.envelope[numChannels - 1][j] = e;
        }

    for (int c = 0; c < (linked ? 1 : numChannels); ++c)
        kneePoints (scratch.envelope[c], clipThreshold, scratch.lo[c], scratch.hi[c], n, softKnee);

    const float* lo[LimiterEngine::kMaxChannels] = {scratch.lo[0], scratch.lo[1]};
    const float* hi[LimiterEngine::kMaxChannels] = {scratch.hi[0], scratch.hi[1]};
    clipRun (rows, numChannels, linked, n, lo, hi, rowStride);

    for (int c = 0; c < numChannels; ++c)
    {
        LimiterEngine::ChannelState& st = channels[c];
        float* y = out.clipped[c];
        st.downsamplers[m].decimatePending (n, y);
        if (tubeOn)
        {
            // The tube curve's even term leaves an offset; an 8 Hz DC blocker removes it.
            float in = st.tubeDcInput, state = st.tubeDcOutput;
            for (int j = 0; j < n; ++j)
            {
                state = tubeDcCoefficient * state + (y[j] - in);
                in = y[j];
                y[j] = state;
            }
            st.tubeDcInput = in;
            st.tubeDcOutput = state;
        }
    }
}

template <int numChannels>
void ClipStage::process (LimiterEngine::ChannelState* channels, const float* raw, const float* input,
                         float driveLevel, float clipThreshold, Frame& frame) const noexcept
{
    Scratch scratch{};
    float clipped[LimiterEngine::kMaxChannels][kRunLength];
    const float* rawRows[LimiterEngine::kMaxChannels] = {raw, raw + numChannels - 1};
    const float* inputRows[LimiterEngine::kMaxChannels] = {input, input + numChannels - 1};
    RunOutputs out{};
    for (int c = 0; c < numChannels; ++c)
    {
        out.dry[c] = frame.dry + c;
        out.mixDry[c] = frame.mixDry + c;
        out.deltaRef[c] = frame.deltaRef + c;
        out.clipped[c] = clipped[c];
    }
    processRun<numChannels> (channels, rawRows, inputRows, &driveLevel, &clipThreshold, 1, out, scratch);
    for (int c = 0; c < numChannels; ++c)
        frame.clipped[c] = clipped[c][0];
}
