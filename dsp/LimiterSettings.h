#pragma once

#include <cstdint>

// The per-block snapshot of the limiter's settings in plain units. The processor builds it from
// the host parameters once per block and in prepareToPlay; it is the engine's only input besides
// audio. Plain values only, copied by value.
struct LimiterSettings
{
    float inputDb = 0.0f;       // dB, -12 .. 12
    float gainDb = 0.0f;        // dB, 0 .. 24
    float ceilingDb = -1.0f;    // dBTP, -3 .. 0 (above 0 acts as 0)
    float drive = 5.0f;         // 0 .. 10
    bool softKnee = true;
    float density = 5.0f;       // 0 .. 10
    float release = 4.0f;       // 0 .. 10
    bool autoRelease = true;
    float link = 1.0f;          // 0 .. 1
    bool splitLink = false;
    bool midSide = false;
    bool extKey = false;
    bool truePeak = true;
    bool infra = true;
    float mix = 1.0f;           // 0 .. 1
    float punch = 0.0f;         // 0 .. 10
    float lift = 0.0f;          // 0 .. 10
    float colour = 0.0f;        // 0 .. 10
    int colourType = 0;         // 0 OFF, 1 TAPE, 2 TUBE
    int style = 0;              // 0 CLEAN .. 4 BUS
    bool bassLock = true;
    bool widthGuard = true;
    int ditherBits = 0;         // 0, 16 or 24
    bool delta = false;
    bool unity = false;
    bool keyListen = false;
    bool bypass = false;
    int highQuality = 1;        // 1 HQ, 0 LIVE
    float holdScale = 1.0f;     // 0 .. 1
    bool renderOversampling = false;
};

// Voicing of the two quality settings. Row 0 is HQ, row 1 is LIVE.
struct QualityProfile
{
    int oversamplingFactor;
    int oversamplingTaps;
    int truePeakFactor;
    int truePeakTaps;
    double lookaheadMs;
    double stage1LookaheadMs;
    double stage2LookaheadMs;
    float truePeakMarginDb;
};

// Voicing of the five styles, indexed by LimiterSettings::style.
struct StyleProfile
{
    float densityOffsetDb;
    float ratioOffset;
    float kneeWidthDb;
    double releaseScale;
    double slowReleaseScale;
    double stageReleaseScale;
    float clipOffsetDb;
};

inline constexpr QualityProfile kQualityProfiles[2] = {
    { 4, 32, 8, 32, 3.0, 1.5, 0.25, 0.05f },  // HQ
    { 2, 12, 8, 32, 1.0, 0.5, 0.25, 0.05f },  // LIVE
};

inline constexpr StyleProfile kStyleProfiles[5] = {
    { 0.0f, 0.0f, 4.0f, 1.0, 1.0, 1.0, 0.0f },    // CLEAN
    { 0.0f, 2.0f, 3.0f, 0.6, 0.8, 0.7, 0.0f },    // TIGHT
    { -1.5f, 3.0f, 6.0f, 1.2, 1.5, 1.0, -1.0f },  // DENSE
    { 1.0f, 0.0f, 4.0f, 1.3, 1.2, 2.0, 3.0f },    // SAFE
    { 0.0f, -1.0f, 8.0f, 1.5, 1.0, 1.2, 1.5f },   // BUS
};

// Time in samples: at least one, the nearest integer with halves away from zero.
int msToSamples (double ms, double sampleRate) noexcept;

// One-pole smoothing coefficient for a time constant in milliseconds.
float msToCoefficient (double ms, double sampleRate) noexcept;

// Decibels to a linear factor, in single precision.
float dbToGain (float db) noexcept;

// Oversampling mode 0..3 of the clip stage: LIVE, LIVE rendering, HQ, HQ rendering.
struct OversamplingMode
{
    int factor;
    int halfLength;
};
OversamplingMode oversamplingModeFor (int highQuality, bool renderOversampling) noexcept;
