#include "dsp/LimiterEngine.h"
#include "dsp/LoudnessMeter.h"
#include "dsp/PeakMeter.h"
#include "dsp/PolyphaseInterpolator.h"
#include "dsp/VectorUnit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

// The whole engine renders a fixed programme in every oversampling mode, and the meters measure
// its output; the checksums of the output samples (bit for bit), the latency and the meter
// readings are compared with a table made from an earlier build. A change to the signal path that
// is meant to leave the sound alone (a faster kernel, a reorganised stage) must keep the table.
//
// The wide kernels round differently from the portable ones (fused multiply-adds, other sums), so
// the table holds a row per vector unit: the portable kernels are checked on every machine, the
// processor's own wide kernels beside them.
//
// What the rows depend on: they were recorded from the project's Release build (GCC 12, x86-64,
// -O3, the GNU dialect of C++20), whose compiler, when optimising, contracts a * b + c into one
// fused multiply-add wherever the instruction set has one (-ffp-contract=fast, GCC's default).
// The baseline instruction set has no fused multiply-add, so the portable row holds at -O0, -O2,
// -O3 and with -ffp-contract=off alike. The AVX2 and AVX-512 kernels are compiled with it, so their
// rows hold only where contraction happens as it did then: -O2 and -O3 (Release, RelWithDebInfo)
// give them, -O0 (Debug) or -ffp-contract=off do not, and another compiler may contract elsewhere.
// Unoptimised builds therefore skip the wide rows; a build that changes contraction otherwise must
// record its own rows.

namespace
{
constexpr double kRate = 48000.0;
constexpr int kLength = 3 * 48000;

using Buffers = std::vector<std::vector<float>>;

// A small fixed-seed generator (xorshift), the same on every platform and library.
struct Noise
{
    std::uint32_t state;

    float next() noexcept
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<float> (state >> 8) * (2.0f / 16777216.0f) - 1.0f;
    }
};

// Half-second sections: mixed tones, loud noise, transients, content near Nyquist, silence with
// a faint tail, and a hard bass with quiet passages (lift). The channels differ a little.
Buffers programme()
{
    Buffers audio (2, std::vector<float> (kLength));
    Noise noise{0x2468aceu};
    constexpr double twoPi = 6.283185307179586;
    const int section = kLength / 6;
    for (int i = 0; i < kLength; ++i)
    {
        const double t = i / kRate;
        const int part = i / section;
        for (int c = 0; c < 2; ++c)
        {
            const double skew = c == 0 ? 1.0 : 1.013;
            double v = 0.0;
            switch (part)
            {
            case 0:
                v = 0.5 * std::sin (twoPi * 100.0 * skew * t) + 0.3 * std::sin (twoPi * 1000.0 * t) +
                    0.25 * std::sin (twoPi * 5100.0 * skew * t + c);
                break;
            case 1:
                v = 0.9 * noise.next();
                break;
            case 2:
            {
                const int sinceClick = i % 2400;
                v = sinceClick < 400 ? (1.2 - 0.002 * sinceClick) * noise.next() : 0.02 * noise.next();
                if (sinceClick == 0)
                    v = c == 0 ? 1.4 : -1.3;
                break;
            }
            case 3:
                v = 0.6 * std::sin (twoPi * 23500.0 * t + 0.3 * c) + ((i & 1) != 0 ? 0.35 : -0.35);
                break;
            case 4:
                v = i % section < section / 2 ? 0.0 : 1.0e-4 * noise.next();
                break;
            default:
            {
                const double bass = std::sin (twoPi * 55.0 * skew * t) > 0.0 ? 0.95 : -0.95;
                const double swell = (i / 6000) % 2 == 0 ? 1.0 : 0.03;
                v = swell * (bass + 0.2 * noise.next());
                break;
            }
            }
            audio[static_cast<size_t> (c)][static_cast<size_t> (i)] = static_cast<float> (v);
        }
    }
    return audio;
}

// A kick pattern for the sidechain key.
Buffers keyProgramme()
{
    Buffers key (2, std::vector<float> (kLength));
    for (int i = 0; i < kLength; ++i)
    {
        const int beat = i % 24000;
        const float v = beat < 4000 ? static_cast<float> (std::exp (-beat / 800.0) *
                                                          std::sin (6.283185307179586 * 60.0 * beat / kRate))
                                    : 0.0f;
        key[0][static_cast<size_t> (i)] = v;
        key[1][static_cast<size_t> (i)] = 0.8f * v;
    }
    return key;
}

// Two records that between them switch on every stage: drive and soft clip with tape colour,
// density with punch, lift and auto release, true peak, 24-bit dither (its generator starts from a
// fixed seed); then mid/side with tube colour, the sidechain key, bass lock, mix and 16-bit dither.
LimiterSettings settingsFor (int record, int highQuality, bool render)
{
    LimiterSettings s;
    s.highQuality = highQuality;
    s.renderOversampling = render;
    s.gainDb = 9.0f;
    s.ceilingDb = -1.0f;
    s.drive = 7.0f;
    s.density = 7.0f;
    s.truePeak = true;
    if (record == 0)
    {
        s.inputDb = 2.0f;
        s.softKnee = true;
        s.release = 3.0f;
        s.autoRelease = true;
        s.link = 0.7f;
        s.punch = 5.0f;
        s.lift = 4.0f;
        s.colour = 6.0f;
        s.colourType = 1;
        s.style = 2;
        s.bassLock = false;
        s.ditherBits = 24;
    }
    else
    {
        s.inputDb = -1.0f;
        s.softKnee = false;
        s.release = 6.0f;
        s.autoRelease = false;
        s.link = 1.0f;
        s.splitLink = true;
        s.midSide = true;
        s.extKey = true;
        s.mix = 0.8f;
        s.colour = 4.0f;
        s.colourType = 2;
        s.style = 4;
        s.bassLock = true;
        s.holdScale = 0.5f;
        s.ditherBits = 16;
    }
    return s;
}

struct Hash
{
    std::uint64_t value = 0xcbf29ce484222325ull;

    void add (std::uint64_t word) noexcept
    {
        for (int b = 0; b < 8; ++b)
        {
            value ^= (word >> (8 * b)) & 0xffu;
            value *= 0x100000001b3ull;
        }
    }
    void add (float x) noexcept { add (static_cast<std::uint64_t> (std::bit_cast<std::uint32_t> (x))); }
    void add (double x) noexcept { add (std::bit_cast<std::uint64_t> (x)); }
};

// Block sizes that vary, as a host's may.
constexpr int kBlocks[] = {512, 77, 1024, 33, 480, 1, 256, 999};

// The engine's output in one mode with one record (latency included), then the meters' readings
// of that output.
struct Checksums
{
    std::uint64_t engine;
    std::uint64_t meters;
};

Checksums render (int record, int mode)
{
    const bool highQuality = mode >= 2;
    const bool renderMode = mode % 2 == 1;
    const LimiterSettings settings = settingsFor (record, highQuality ? 1 : 0, renderMode);
    LimiterEngine engine;
    engine.prepare (kRate, settings);
    Buffers audio = programme();
    const Buffers key = keyProgramme();

    PeakMeter peaks;
    peaks.prepare (kRate);
    LoudnessMeter loudness;
    loudness.prepare (kRate);

    Hash output, meters;
    float loudest = 0.0f, deepestMain = 0.0f, deepestTruePeak = 0.0f;
    output.add (static_cast<std::uint64_t> (engine.getLatencySamples()));
    int block = 0;
    for (int pos = 0; pos < kLength; ++block)
    {
        const int n = std::min (kBlocks[block % std::size (kBlocks)], kLength - pos);
        float* io[2] = {audio[0].data() + pos, audio[1].data() + pos};
        const float* keyIn[2] = {key[0].data() + pos, key[1].data() + pos};
        engine.setParameters (settings);
        engine.process (io, 2, keyIn, 2, n);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
            {
                output.add (io[c][i]);
                loudest = std::max (loudest, std::fabs (io[c][i]));
            }
        deepestMain = std::min (deepestMain, engine.mainGainReductionDb);
        deepestTruePeak = std::min (deepestTruePeak, engine.truePeakGainReductionDb);
        output.add (engine.truePeakGainReductionDb);
        output.add (engine.mainGainReductionDb);

        const float* measured[2] = {io[0], io[1]};
        peaks.processOutput (measured, 2, n, engine.mainGainReductionDb);
        loudness.process (measured, 2, n);
        meters.add (peaks.truePeakHold.load());
        meters.add (peaks.outputMax[0].exchange (0.0f));
        meters.add (peaks.outputMax[1].exchange (0.0f));
        meters.add (peaks.width.load());
        meters.add (loudness.getMeanOfLastBlocks (4));
        pos += n;
    }
    // The programme drives every stage: the density and true-peak stages reduce, the output stays
    // under the ceiling.
    EXPECT_LT (deepestMain, -1.0f);
    EXPECT_LT (deepestTruePeak, -0.5f);
    EXPECT_GT (loudest, 0.5f);
    EXPECT_LE (loudest, dbToGain (settings.ceilingDb) * 1.001f);
    meters.add (loudness.getIntegratedLoudness());
    meters.add (loudness.getLoudnessRange());
    return {output.value, meters.value};
}

// Per vector unit (portable, AVX2, AVX-512), per record, per oversampling mode (LIVE, LIVE
// rendering, HQ, HQ rendering). A row of zeros would be one not recorded yet (the test skips it).
constexpr int kUnits = 3;
constexpr Checksums kRecorded[kUnits][2][LimiterEngine::kNumOversamplingModes] = {
    // portable
    {{{0x7874cdf5f0b5d8beull, 0xa26aa858a49cdff2ull},
      {0x3ad075c7d49f1e5eull, 0x6048e805710872d2ull},
      {0xdca4bcc8b1cbabaaull, 0x1b66f74140840889ull},
      {0xf0c6d3bbe9bd7b8bull, 0xfc62156d1142e540ull}},
     {{0xe477fefa892c0912ull, 0xd17eb45acfa12105ull},
      {0x0a698a0eb45a8f5full, 0x9ccc18011923424full},
      {0xb9f1e45759dad336ull, 0x56fe3434539e7e84ull},
      {0xaec694a77eecba94ull, 0xcdfa4cd8bf2d070full}}},
    // AVX2 with FMA (recorded with the AVX2 kernels forced on an AVX-512 machine: the two units
    // round alike)
    {{{0xc1f16573a98c336eull, 0x5f16a4e35f38a78cull},
      {0x5e456ace624cf8adull, 0x6c188342c6f1e747ull},
      {0x72aa957ca819b6eaull, 0xafe3b03ce1cae476ull},
      {0xff612ae82a5a0aceull, 0x3a6141649287d4b1ull}},
     {{0x0ba3a5ba8eca06e4ull, 0xc6a6732f028f804full},
      {0x648f70bca8445d2cull, 0x5011d670a4bd81c7ull},
      {0x466d3c1dbadd4badull, 0x572d4029648634b1ull},
      {0x78033eb4164dca72ull, 0x0c962bcc419fefadull}}},
    // AVX-512
    {{{0xc1f16573a98c336eull, 0x5f16a4e35f38a78cull},
      {0x5e456ace624cf8adull, 0x6c188342c6f1e747ull},
      {0x72aa957ca819b6eaull, 0xafe3b03ce1cae476ull},
      {0xff612ae82a5a0aceull, 0x3a6141649287d4b1ull}},
     {{0x0ba3a5ba8eca06e4ull, 0xc6a6732f028f804full},
      {0x648f70bca8445d2cull, 0x5011d670a4bd81c7ull},
      {0x466d3c1dbadd4badull, 0x572d4029648634b1ull},
      {0x78033eb4164dca72ull, 0x0c962bcc419fefadull}}},
};

void checkUnit (VectorUnit unit)
{
    const auto row = static_cast<int> (unit);
    const bool wide = unit != VectorUnit::portable;
    if (kRecorded[row][0][0].engine == 0)
        GTEST_SKIP() << "no checksums recorded for vector unit " << row;
    PolyphaseInterpolator::allowWideKernels = wide;
    LoudnessMeter::allowWideKernels = wide;
    for (int record = 0; record < 2; ++record)
        for (int mode = 0; mode < LimiterEngine::kNumOversamplingModes; ++mode)
        {
            const Checksums got = render (record, mode);
            const Checksums& want = kRecorded[row][record][mode];
            EXPECT_EQ (got.engine, want.engine)
                << "engine output, record " << record << " mode " << mode << std::hex << ": 0x" << got.engine;
            EXPECT_EQ (got.meters, want.meters) << "meter readings, record " << record << " mode " << mode
                                                << std::hex << ": 0x" << got.meters;
        }
    PolyphaseInterpolator::allowWideKernels = true;
    LoudnessMeter::allowWideKernels = true;
}
} // namespace

TEST (EngineGoldenOutput, PortableKernelsRenderTheRecordedOutput)
{
    checkUnit (VectorUnit::portable);
}

TEST (EngineGoldenOutput, ProcessorsWideKernelsRenderTheRecordedOutput)
{
    if (processorVectorUnit() == VectorUnit::portable)
        GTEST_SKIP() << "the processor has no wide vector unit";
#if !defined(__OPTIMIZE__)
    GTEST_SKIP() << "the wide rows were recorded with multiply-adds contracted, which an unoptimised "
                    "build does not do";
#endif
    checkUnit (processorVectorUnit());
}
