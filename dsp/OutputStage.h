#pragma once

#include "dsp/LimiterEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

// The end of the limiter chain: the dry/wet mix in front of the true-peak stages, and after them
// the final per-channel output with the hard ceiling clamp, optional TPDF dither, the monitoring
// modes (unity: listen at input level; delta: listen to what the limiter removes; key listen:
// listen to the sidechain), the fade-in after a reconfiguration and the latency-compensated bypass
// crossfade; then the advance of the three crossfades.
//
// OutputStage holds the values that stay fixed for a block; the crossfades and the dither state
// live in the engine.

// One step of the dither noise generator, a 32-bit xorshift.
inline std::uint32_t nextDitherValue (std::uint32_t v) noexcept
{
    v ^= v << 13;
    v ^= v >> 17;
    v ^= v << 5;
    return v;
}

// The next triangular (TPDF) noise value in (-1, 1): two uniform values from the generator.
inline float nextDitherNoise (std::uint32_t& state) noexcept
{
    const std::uint32_t u1 = nextDitherValue (state);
    const std::uint32_t u2 = nextDitherValue (u1);
    state = u2;
    constexpr float scale = 1.0f / 16777216.0f; // 2^-24
    return (static_cast<float> (u2 >> 8) * scale - 0.5f) + (static_cast<float> (u1 >> 8) * scale - 0.5f);
}

struct OutputStage
{
    bool unity = false;
    bool keyListen = false; // key listen with a usable key
    float ditherStep = 0.0f;
    float deltaScale = 0.0f;

    // The block's values from the engine's settings; useKey tells whether a key is connected.
    static OutputStage forBlock (const LimiterEngine& engine, bool useKey, float deltaScale) noexcept
    {
        OutputStage stage;
        stage.unity = engine.settings.unity;
        stage.keyListen = engine.settings.keyListen && useKey;
        stage.ditherStep = engine.ditherStep;
        stage.deltaScale = deltaScale;
        return stage;
    }

    // The mix in front of the true-peak stages: main against the time-aligned trimmed, gained and
    // filtered input.
    static float mix (float main, float mixDry, float amount) noexcept
    {
        return (main - mixDry) * amount + mixDry;
    }

    // The output of one channel: limited is the second true-peak stage's output, dry the raw input
    // and deltaRef the processed path's input, both aligned with it.
    float output (LimiterEngine& engine, float limited, float dry, float deltaRef, float keyListenSample,
                  float driveLevel, float inverseDriveLevel, float ceiling) const noexcept
    {
        float y = std::clamp (limited, -ceiling, ceiling);
        const float clamped = y;
        if (ditherStep > 0.0f)
            y = std::clamp (y + nextDitherNoise (engine.ditherState) * ditherStep, -ceiling, ceiling);
        if (unity && driveLevel > 1.0e-6f)
            y /= driveLevel;
        if (engine.deltaFade > 0.0f)
        {
            // What went in minus what comes out, brought back by the drive level and soft-limited
            // 1 dB under the ceiling.
            const float k = ceiling * deltaScale;
            const float d = std::tanh ((deltaRef - clamped) * inverseDriveLevel / k) * k;
            y += (d - y) * engine.deltaFade;
        }
        if (keyListen)
            y = keyListenSample;
        if (engine.bypassFade >= 1.0f)
            return dry; // fully bypassed: the delayed input, bit for bit
        // The engine's paths stay finite; this keeps it so at the host's buffer whatever happens.
        if (!std::isfinite (y))
            y = 0.0f;
        return y * engine.fadeIn * (1.0f - engine.bypassFade) + engine.bypassFade * dry;
    }

    // After all channels of a sample: the bypass (20 ms), delta (30 ms) and fade-in (10 ms) ramps.
    static void advance (LimiterEngine& engine) noexcept
    {
        engine.bypassFade = engine.settings.bypass
                                ? std::min (1.0f, engine.bypassFade + engine.bypassFadeStep)
                                : std::max (0.0f, engine.bypassFade - engine.bypassFadeStep);
        engine.deltaFade = engine.settings.delta ? std::min (1.0f, engine.deltaFade + engine.deltaFadeStep)
                                                 : std::max (0.0f, engine.deltaFade - engine.deltaFadeStep);
        engine.fadeIn = std::min (1.0f, engine.fadeIn + engine.fadeInStep);
    }
};
