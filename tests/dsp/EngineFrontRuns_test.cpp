/*
 * Runs 16 configurations: two variants, two quality settings, render oversampling off and on, and
 * mono and stereo. Each one processes the same fixed-seed noise twice on fresh engines, once as
 * one 6000-frame block and once split into random block sizes, and the two results are compared
 * byte for byte. A third pass with PolyphaseInterpolator::allowWideKernels off is checked against
 * the first within 2e-4. That flag is static and shared, so it is switched back on before any
 * assertion can stop the test.
 */
#include "LimiterStageSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

// The front of the chain (drive, clip, oversampling) and the output work on whole stretches of
// frames: in every oversampling mode, mono and stereo, any split of the audio into blocks gives
// bit-identical output, and the portable kernels agree with the wide ones up to rounding.
using namespace stage_test;

namespace
{
// Bundles the settings that differ between the two runs, with a name for the failure trace.
struct Variant
{
    const char* name;
    bool softKnee, widthGuard, infra;
    int colourType;
};

const Variant kVariants[] = {
    {"soft knee, tape, linked", true, true, true, 1},
    {"hard knee, tube, unlinked, no infra", false, false, false, 2},
};

LimiterSettings settingsFor (const Variant& v, int highQuality, bool render)
{
    LimiterSettings s;
    s.highQuality = highQuality;
    s.renderOversampling = render;
    // 12 dB of gain and a drive of 8 push the ±0.8 noise well into the clipping and colour stages.
    s.gainDb = 12.0f;
    s.drive = 8.0f;
    s.softKnee = v.softKnee;
    s.widthGuard = v.widthGuard;
    s.infra = v.infra;
    s.colourType = v.colourType;
    s.colour = 10.0f;
    return s;
}

// Each call builds and prepares its own engine, so no filter or ramp state carries over from one
// pass to the next.
Buffers processed (const LimiterSettings& s, Buffers audio, const std::vector<int>& blocks)
{
    LimiterEngine engine;
    engine.prepare (48000.0, s);
    run (engine, audio, s, blocks);
    return audio;
}

Buffers noiseBuffers (int channels, int length)
{
    // The fixed seed gives identical noise on every call, so all three passes see the same input.
    std::mt19937 rng (31);
    std::uniform_real_distribution<float> dist (-0.8f, 0.8f);
    Buffers b = silence (channels, length);
    for (auto& ch : b)
        for (auto& v : ch)
            v = dist (rng);
    return b;
}
} // namespace

TEST (EngineFrontRuns, BlockSplitsAreBitIdenticalInEveryModeAndAgreeAcrossKernels)
{
    constexpr int length = 6000;
    std::mt19937 rng (5);
    // The random block sizes of 1 to 300 frames make block ends fall at irregular offsets.
    std::uniform_int_distribution<int> size (1, 300);
    std::vector<int> blocks;
    for (int k = 0; k < 100; ++k)
        blocks.push_back (size (rng));

    for (const Variant& v : kVariants)
        for (const int highQuality : {0, 1})
            for (const bool render : {false, true})
                for (const int channels : {1, 2})
                {
                    SCOPED_TRACE (testing::Message() << v.name << ", quality " << highQuality << ", render "
                                                     << render << ", channels " << channels);
                    const LimiterSettings s = settingsFor (v, highQuality, render);
                    const Buffers input = noiseBuffers (channels, length);
                    const Buffers whole = processed (s, input, {length});
                    const Buffers split = processed (s, input, blocks);
                    for (int c = 0; c < channels; ++c)
                        ASSERT_EQ (std::memcmp (whole[static_cast<size_t> (c)].data(),
                                                split[static_cast<size_t> (c)].data(),
                                                length * sizeof (float)),
                                   0)
                            << "channel " << c;

                    PolyphaseInterpolator::allowWideKernels = false;
                    const Buffers portable = processed (s, input, {length});
                    PolyphaseInterpolator::allowWideKernels = true;
                    float largest = 0.0f;
                    for (int c = 0; c < channels; ++c)
                        for (int i = 0; i < length; ++i)
                        {
                            const float a = whole[static_cast<size_t> (c)][static_cast<size_t> (i)];
                            largest = std::max (largest, std::fabs (a));
                            ASSERT_NEAR (a, portable[static_cast<size_t> (c)][static_cast<size_t> (i)], 2e-4f)
                                << "channel " << c << " sample " << i;
                        }
                    EXPECT_GT (largest, 0.5f); // the comparison is about real output
                }
}
