#pragma once

#include "dsp/LimiterEngine.h"

#include <algorithm>
#include <cmath>

// The first stage of the limiter chain: input trim and gain, the 22 Hz infrasonic high-pass and an
// oversampled clipper whose threshold follows the programme. A fixed threshold (set by the ceiling,
// the drive and the style) is raised to 1.19 times a slow peak envelope while the drive is low, so
// that short transients are clipped and sustained material is left to the compressor. A tape or
// tube shaper can colour the oversampled signal; a DC blocker follows the tube curve.
//
// The stage works on the engine's per-channel state. ClipStage holds the values that stay fixed
// for a block; process runs one sample frame.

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

struct ClipStage
{
    // The signals of one sample frame the stage hands on.
    struct Frame
    {
        float dry[LimiterEngine::kMaxChannels];      // raw input, latency-aligned (bypass)
        float mixDry[LimiterEngine::kMaxChannels];   // trimmed, gained, filtered input for the mix
        float deltaRef[LimiterEngine::kMaxChannels]; // the same signal aligned with the output (delta)
        float clipped[LimiterEngine::kMaxChannels];  // the clipped signal at the base rate
    };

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
        return stage;
    }

    // One sample frame. raw is the finite input (for the bypass path), input the same limited to
    // a safe magnitude (for the processing path).
    template <int numChannels>
    void process (LimiterEngine::ChannelState* channels, const float* raw, const float* input,
                  float driveLevel, float clipThreshold, Frame& frame) const noexcept;

    // The oversampled values of one channel, clipped between lo and hi and coloured.
    void clipAndColour (float* values, float lo, float hi) const noexcept;
    // Two channels clipped by one factor per sub-sample (the width guard's link), then coloured.
    void clipLinked (float* left, float* right, float lo, float hi) const noexcept;
};

template <int numChannels>
void ClipStage::process (LimiterEngine::ChannelState* channels, const float* raw, const float* input,
                         float driveLevel, float clipThreshold, Frame& frame) const noexcept
{
    alignas (32) float oversampled[numChannels][LimiterEngine::kMaxOversamplingFactor];
    float envelope[numChannels];
    float threshold[numChannels];

    for (int c = 0; c < numChannels; ++c)
    {
        LimiterEngine::ChannelState& st = channels[c];
        frame.dry[c] = st.dryDelay.process (raw[c]);
        float x = input[c];
        if (infra)
            x = st.infraStage2.process (st.infraStage1.process (x));
        const float g = x * driveLevel;
        frame.mixDry[c] = st.mixDelay.process (g);
        frame.deltaRef[c] = st.deltaDelay.process (g);
        // The 12 ms maximum followed by the 25 ms minimum follows sustained material and ignores
        // isolated peaks shorter than the windows.
        const float peak = st.peakWindow.push (std::fabs (g));
        envelope[c] = st.closingWindow.push (peak) * 1.19f * envelopeFactor;
        threshold[c] = std::max (envelope[c], clipThreshold);
        auto& up = st.upsamplers[static_cast<size_t> (mode)];
        up.push (g);
        up.interpolate (oversampled[c]);
    }

    const bool linked = numChannels == 2 && widthGuard;
    if (linked)
    {
        const float env = std::max (envelope[0], envelope[numChannels - 1]);
        for (int c = 0; c < numChannels; ++c)
        {
            envelope[c] = env;
            threshold[c] = std::max (env, clipThreshold);
        }
    }

    float lo[numChannels], hi[numChannels];
    for (int c = 0; c < numChannels; ++c)
    {
        if (softKnee)
        {
            lo[c] = std::min (std::max (envelope[c], 0.6f * clipThreshold), 0.999f * threshold[c]);
            hi[c] = std::max (lo[c] / 0.6f, threshold[c]);
        }
        else
        {
            lo[c] = threshold[c];
            hi[c] = threshold[c];
        }
    }

    if constexpr (numChannels == 2)
    {
        if (linked)
            clipLinked (oversampled[0], oversampled[1], lo[0], hi[0]);
        else
            for (int c = 0; c < 2; ++c)
                clipAndColour (oversampled[c], lo[c], hi[c]);
    }
    else
    {
        clipAndColour (oversampled[0], lo[0], hi[0]);
    }

    for (int c = 0; c < numChannels; ++c)
    {
        LimiterEngine::ChannelState& st = channels[c];
        float y = st.downsamplers[static_cast<size_t> (mode)].decimate (oversampled[c]);
        if (tubeOn)
        {
            // The tube curve's even term leaves an offset; an 8 Hz DC blocker removes it.
            const float out = tubeDcCoefficient * st.tubeDcOutput + (y - st.tubeDcInput);
            st.tubeDcInput = y;
            st.tubeDcOutput = out;
            y = out;
        }
        frame.clipped[c] = y;
    }
}
