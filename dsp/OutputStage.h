#pragma once

#include "dsp/LimiterEngine.h"
#include "dsp/VectorLanes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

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

    // The signals of a run of frames for outputRun: one array per channel and signal, one value per
    // frame for the rest.
    struct RunInputs
    {
        const float* limited[LimiterEngine::kMaxChannels] = {};
        const float* dry[LimiterEngine::kMaxChannels] = {};
        const float* deltaRef[LimiterEngine::kMaxChannels] = {};
        const float* keyListen[LimiterEngine::kMaxChannels] = {};
        float* out[LimiterEngine::kMaxChannels] = {};
        const float* driveLevel = nullptr;
        const float* inverseDriveLevel = nullptr;
        const float* ceiling = nullptr;
    };

    static constexpr int kRunLength = 64;

    // n frames (any n >= 0) of output for every channel, each frame followed by advance: the same
    // values as output and advance frame by frame. The crossfade positions and the dither noise are
    // worked out frame by frame first; the rest runs over whole arrays.
    template <int numChannels>
    void outputRun (LimiterEngine& engine, const RunInputs& in, int n) const noexcept
    {
        for (int done = 0; done < n; done += kRunLength)
        {
            RunInputs part = in;
            for (int c = 0; c < numChannels; ++c)
            {
                part.limited[c] += done;
                part.dry[c] += done;
                part.deltaRef[c] += done;
                part.keyListen[c] += done;
                part.out[c] += done;
            }
            part.driveLevel += done;
            part.inverseDriveLevel += done;
            part.ceiling += done;
            outputShortRun<numChannels> (engine, part, std::min (kRunLength, n - done));
        }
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

private:
    static void plainRun (const float* __restrict limited, const float* __restrict ceiling,
                          const float* __restrict dry, float* __restrict out, int n) noexcept
    {
        constexpr float largest = std::numeric_limits<float>::max();
        int j = 0;
        for (; j + 4 <= n; j += 4)
        {
            using F = vlanes::VectorOf<4>::F;
            const F x = vlanes::load<4> (limited + j), k = vlanes::load<4> (ceiling + j);
            const F w = x < -k ? -k : (k < x ? k : x);
            const F v = vlanes::abs<4> (w) <= largest ? w : F{};
            vlanes::store<4> (out + j, v * 1.0f * (1.0f - 0.0f) + 0.0f * vlanes::load<4> (dry + j));
        }
        for (; j < n; ++j)
        {
            const float x = limited[j], k = ceiling[j];
            const float w = x < -k ? -k : (k < x ? k : x);
            const float v = std::fabs (w) <= largest ? w : 0.0f;
            out[j] = v * 1.0f * (1.0f - 0.0f) + 0.0f * dry[j];
        }
    }

    template <int numChannels>
    void outputShortRun (LimiterEngine& engine, const RunInputs& in, int n) const noexcept
    {
        // Crossfade positions of each frame, before its advance. At rest (no bypass, no delta, fully
        // faded in) they stay where they are.
        float bypass[kRunLength], delta[kRunLength], fade[kRunLength];
        const bool atRest = !engine.settings.bypass && !engine.settings.delta && engine.bypassFade == 0.0f &&
                            engine.deltaFade == 0.0f && engine.fadeIn == 1.0f;
        if (atRest && !(ditherStep > 0.0f) && !unity && !keyListen)
        {
            // Plain output: the ceiling clamp, then the general formula with the crossfades at rest
            // (fade-in 1, bypass 0), in one pass.
            for (int c = 0; c < numChannels; ++c)
                plainRun (in.limited[c], in.ceiling, in.dry[c], in.out[c], n);
            return;
        }
        bool anyDelta = false;
        if (atRest)
        {
            std::fill_n (bypass, n, 0.0f);
            std::fill_n (delta, n, 0.0f);
            std::fill_n (fade, n, 1.0f);
        }
        else
        {
            for (int j = 0; j < n; ++j)
            {
                bypass[j] = engine.bypassFade;
                delta[j] = engine.deltaFade;
                fade[j] = engine.fadeIn;
                anyDelta = anyDelta || engine.deltaFade > 0.0f;
                advance (engine);
            }
        }

        // Dither noise, each frame's channels in order.
        float noise[LimiterEngine::kMaxChannels][kRunLength];
        if (ditherStep > 0.0f)
            for (int j = 0; j < n; ++j)
                for (int c = 0; c < numChannels; ++c)
                    noise[c][j] = nextDitherNoise (engine.ditherState) * ditherStep;

        for (int c = 0; c < numChannels; ++c)
        {
            float y[kRunLength], clamped[kRunLength];
            const float* __restrict ceiling = in.ceiling;
            const float* __restrict limited = in.limited[c];
            int j = 0;
            for (; j + 4 <= n; j += 4)
            {
                using F = vlanes::VectorOf<4>::F;
                const F v = vlanes::load<4> (limited + j), k = vlanes::load<4> (ceiling + j);
                const F w = v < -k ? -k : (k < v ? k : v);
                vlanes::store<4> (y + j, w);
                vlanes::store<4> (clamped + j, w);
            }
            for (; j < n; ++j)
            {
                const float v = limited[j], k = ceiling[j];
                const float w = v < -k ? -k : (k < v ? k : v);
                y[j] = w;
                clamped[j] = w;
            }
            if (ditherStep > 0.0f)
                for (int j = 0; j < n; ++j)
                {
                    const float v = y[j] + noise[c][j], k = ceiling[j];
                    y[j] = v < -k ? -k : (k < v ? k : v);
                }
            if (unity)
                for (int j = 0; j < n; ++j)
                    y[j] = in.driveLevel[j] > 1.0e-6f ? y[j] / in.driveLevel[j] : y[j];
            if (anyDelta)
                for (int j = 0; j < n; ++j)
                    if (delta[j] > 0.0f)
                    {
                        // What went in minus what comes out, brought back by the drive level and
                        // soft-limited 1 dB under the ceiling.
                        const float k = ceiling[j] * deltaScale;
                        const float d =
                            std::tanh ((in.deltaRef[c][j] - clamped[j]) * in.inverseDriveLevel[j] / k) * k;
                        y[j] += (d - y[j]) * delta[j];
                    }
            if (keyListen)
                std::copy_n (in.keyListen[c], n, y);
            const float* __restrict dry = in.dry[c];
            float* __restrict out = in.out[c];
            // The engine's paths stay finite; this keeps it so at the host's buffer whatever happens.
            // Fully bypassed: the delayed input, bit for bit.
            constexpr float largest = std::numeric_limits<float>::max();
            j = 0;
            for (; j + 4 <= n; j += 4)
            {
                using F = vlanes::VectorOf<4>::F;
                const F w = vlanes::load<4> (y + j), b = vlanes::load<4> (bypass + j),
                        d = vlanes::load<4> (dry + j);
                const F v = vlanes::abs<4> (w) <= largest ? w : F{};
                const F mixed = v * vlanes::load<4> (fade + j) * (1.0f - b) + b * d;
                vlanes::store<4> (out + j, b >= 1.0f ? d : mixed);
            }
            for (; j < n; ++j)
            {
                const float v = std::fabs (y[j]) <= largest ? y[j] : 0.0f;
                const float mixed = v * fade[j] * (1.0f - bypass[j]) + bypass[j] * dry[j];
                out[j] = bypass[j] >= 1.0f ? dry[j] : mixed;
            }
        }
    }
};
