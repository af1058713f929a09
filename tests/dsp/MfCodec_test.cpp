/*
 * Checks the codec made by makeMfCodec and the ffmpeg encoder and decoder wrappers. The tests
 * cover how the codec rate follows the host rate, how floats become 16-bit samples, and that kind
 * 0 or an unknown encoder gives null. A parameterised round trip for kinds 1 and 2 then feeds
 * interleaved stereo in 1024-frame blocks and lets roundTrip append whatever has been decoded so
 * far. It finds the codec delay by a lag search and measures SNR over one second at that lag.
 */
#include "dsp/CodecTestSignals.h"
#include "dsp/FfmpegAudioCodec.h"
#include "dsp/MfCodec.h"

#include <gtest/gtest.h>

#include <cstdio>

using torvel::codec::makeMfCodec;
using torvel::codec::MfCodec;

TEST (MfCodec, CodecRateFollowsTheHostRate)
{
    // Rates just off 44100 (44100.5, 44099.2) still give 44100, while 88200, 96000, 22050 and 0
    // all fall back to 48000.
    const struct
    {
        double host;
        unsigned expected;
    } cases[] = {{44100.0, 44100u}, {44100.5, 44100u}, {44099.2, 44100u}, {48000.0, 48000u},
                 {88200.0, 48000u}, {96000.0, 48000u}, {22050.0, 48000u}, {0.0, 48000u}};
    for (const auto& c : cases)
        EXPECT_EQ (MfCodec::codecRateFor (c.host), c.expected) << c.host;
}

TEST (MfCodec, SamplesAreClampedAndRoundedTo16Bits)
{
    // The scale is 32768 with round-half-to-even: 0.5 gives 16384, 1.5 and 2.5 steps both give 2,
    // and -0.5 steps gives 0. 1.0 clamps to 32767, out-of-range values clamp, and NaN gives 0.
    const struct
    {
        float in;
        int expected;
    } cases[] = {{1.0f, 32767},
                 {-1.0f, -32768},
                 {2.5f, 32767},
                 {-7.0f, -32768},
                 {0.0f, 0},
                 {0.5f, 16384},
                 {1.5f / 32768.0f, 2},
                 {2.5f / 32768.0f, 2},
                 {-0.5f / 32768.0f, 0},
                 {0.999969482421875f, 32767},
                 {std::nanf (""), 0}};
    for (const auto& c : cases)
        EXPECT_EQ (MfCodec::toPcm16 (c.in), c.expected) << c.in;
}

TEST (MfCodec, KindZeroMakesNoCodec)
{
    EXPECT_EQ (makeMfCodec (0, 48000.0), nullptr);
}

TEST (MfCodec, AMissingEncoderGivesNoCodec)
{
    EXPECT_EQ (torvel::codec::ffmpeg::AudioEncoder::open ("no-such-encoder", 48000, 192000), nullptr);
    EXPECT_EQ (torvel::codec::ffmpeg::AudioDecoder::open ("no-such-decoder", 48000, {}), nullptr);
    EXPECT_FALSE (torvel::codec::ffmpeg::hasEncoder ("no-such-encoder"));
    // An encoder that exists but refuses the rate is missing for that rate as well.
    EXPECT_EQ (torvel::codec::ffmpeg::AudioEncoder::open ("libmp3lame", 47000, 320000), nullptr);
}

namespace
{
struct RoundTripCase
{
    int kind;
    double hostRate;
    int expectedRate;
    int expectedBitRate;
    double minimumSnrDb;
    const char* name;
};

class MfCodecRoundTrip : public ::testing::TestWithParam<RoundTripCase>
{
};
} // namespace

TEST_P (MfCodecRoundTrip, ChordWithNoiseMatchesAfterTheCodecDelay)
{
    const auto& c = GetParam ();
    auto made = makeMfCodec (c.kind, c.hostRate);
    ASSERT_NE (made, nullptr) << c.name;
    // The checks below go through the MfCodec type; a failed cast would mean the factory made some
    // other codec.
    auto* codec = dynamic_cast<MfCodec*> (made.get ());
    ASSERT_NE (codec, nullptr);
    EXPECT_EQ (codec->getSampleRate (), c.expectedRate);
    EXPECT_EQ (codec->getBlockSize (), 1024);
    EXPECT_EQ (codec->getBitRate (), c.expectedBitRate);
    EXPECT_TRUE (codec->hasFloatOutput ());

    // 96 blocks of 1024 frames are 98304 frames, about 2.05 s at 48 kHz.
    constexpr int blocks = 96; // about 2 s
    const auto input = codec_test::chordWithNoise (1024 * blocks, c.expectedRate);
    std::vector<float> decoded;
    int emptyCalls = 0;
    for (int b = 0; b < blocks; ++b)
    {
        const size_t before = decoded.size ();
        // Input is interleaved stereo, hence the factor 2 in the block offset; roundTrip appends
        // to decoded and may append nothing while the codec holds data back.
        ASSERT_TRUE (codec->roundTrip (input.data () + 2 * 1024 * b, decoded));
        ASSERT_EQ ((decoded.size () - before) % 2, 0u);
        emptyCalls += decoded.size () == before ? 1 : 0;
    }
    ASSERT_TRUE (codec_test::allFinite (decoded));
    // Whatever the codec holds back, nearly everything given has come out again.
    EXPECT_GE (decoded.size (), input.size () - 2u * 4096u);
    EXPECT_LE (decoded.size (), input.size ());

    const int length = c.expectedRate; // 1 s
    // bestLag and snrDb get the same 8192 and length arguments, so the SNR is measured at the lag
    // just found.
    const int lag = codec_test::bestLag (input, decoded, 4096, 8192, length);
    const double snr = codec_test::snrDb (input, decoded, lag, 8192, length);
    std::printf ("%s at %d Hz: delay %d frames, %d calls without output, SNR %.1f dB\n", c.name,
                 c.expectedRate, lag, emptyCalls, snr);
    EXPECT_GT (snr, c.minimumSnrDb);

    // Float output stays within the 16-bit range of the input.
    for (const float v : decoded)
        ASSERT_LE (std::abs (v), 1.0f);
}

// Kind 1 is checked as AAC at 192 kbit/s and kind 2 as MP3 at 320 kbit/s, each at 48000 and 44100
// Hz; MP3 must pass 30 dB SNR and AAC 22 dB.
INSTANTIATE_TEST_SUITE_P (Codecs, MfCodecRoundTrip,
                          ::testing::Values (RoundTripCase{1, 48000.0, 48000, 192000, 22.0, "AAC"},
                                             RoundTripCase{1, 44100.0, 44100, 192000, 22.0, "AAC"},
                                             RoundTripCase{2, 48000.0, 48000, 320000, 30.0, "MP3"},
                                             RoundTripCase{2, 44100.0, 44100, 320000, 30.0, "MP3"}));
