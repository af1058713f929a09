/*
 * Checks the codec from makeOpusCodec: a fixed 48 kHz format of 960-frame blocks and roundTrip
 * appending exactly one interleaved stereo block per call with no start-up gap. Silence must come
 * back as near silence, and a chord with noise must survive with a 312-frame delay and over 24 dB
 * SNR.
 */
#include "dsp/CodecTestSignals.h"
#include "dsp/OpusCodec.h"

#include <gtest/gtest.h>

#include <cstdio>

using torvel::codec::makeOpusCodec;

TEST (OpusCodec, IsAStereo48kHzCodecOf960FrameBlocks)
{
    auto codec = makeOpusCodec ();
    ASSERT_NE (codec, nullptr);
    EXPECT_EQ (codec->getSampleRate (), 48000);
    EXPECT_EQ (codec->getBlockSize (), 960);
}

TEST (OpusCodec, SilenceComesBackAsSilenceOf960FramesPerBlock)
{
    auto codec = makeOpusCodec ();
    ASSERT_NE (codec, nullptr);
    const std::vector<float> silence (2 * 960, 0.0f);
    std::vector<float> decoded{0.25f, -0.25f}; // output is appended to what the vector holds
    for (int block = 0; block < 10; ++block)
    {
        const size_t before = decoded.size ();
        ASSERT_TRUE (codec->roundTrip (silence.data (), decoded));
        EXPECT_EQ (decoded.size () - before, 2u * 960u);
    }
    EXPECT_EQ (decoded[0], 0.25f);
    EXPECT_EQ (decoded[1], -0.25f);
    // Starting at index 2 skips the two pre-filled values, which must be left unchanged.
    for (size_t i = 2; i < decoded.size (); ++i)
        ASSERT_LT (std::abs (decoded[i]), 1.0e-6f) << "at " << i;
}

TEST (OpusCodec, ChordWithNoiseRoundTripsAtA160kbitQuality)
{
    auto codec = makeOpusCodec ();
    ASSERT_NE (codec, nullptr);
    // 100 blocks of 960 frames are 96000 frames, 2 s at 48 kHz.
    constexpr int blocks = 100; // 2 s
    const auto input = codec_test::chordWithNoise (960 * blocks, 48000.0);
    std::vector<float> decoded;
    for (int b = 0; b < blocks; ++b)
    {
        const size_t before = decoded.size ();
        ASSERT_TRUE (codec->roundTrip (input.data () + 2 * 960 * b, decoded));
        // Unlike the MfCodec round trip, every call here must yield a full block.
        ASSERT_EQ (decoded.size () - before, 2u * 960u) << "block " << b;
    }
    ASSERT_TRUE (codec_test::allFinite (decoded));

    const int lag = codec_test::bestLag (input, decoded, 2048, 4800, 48000);
    const double snr = codec_test::snrDb (input, decoded, lag, 4800, 48000);
    std::printf ("Opus 160 kbit/s: delay %d frames, SNR %.1f dB\n", lag, snr);
    EXPECT_EQ (lag, 312); // the encoder's look-ahead
    EXPECT_GT (snr, 24.0);
}
