#include "dsp/MfCodec.h"

#include <algorithm>
#include <cmath>

namespace torvel::codec
{
namespace
{
constexpr int kAacBitRate = 192000;

// MPEG-1 Layer III bit rates from 320 kbit/s down: the MP3 encoder takes the first it accepts.
constexpr int kMp3BitRates[] = {320000, 256000, 224000, 192000, 160000, 128000};
} // namespace

MfCodec::~MfCodec ()
{
    encoder.reset ();
    decoder.reset ();
}

std::uint32_t MfCodec::codecRateFor (double hostRate) noexcept
{
    return std::abs (hostRate - 44100.0) < 1.0 ? 44100u : 48000u;
}

std::int16_t MfCodec::toPcm16 (float value) noexcept
{
    // NaN counts as silence; nearbyint rounds ties to even in the default rounding mode.
    const float v = std::isnan (value) ? 0.0f : std::clamp (value, -1.0f, 0.999969482421875f);
    return static_cast<std::int16_t> (std::nearbyint (v * 32768.0f));
}

bool MfCodec::init (double hostRate)
{
    codecRate = codecRateFor (hostRate);
    const int rate = static_cast<int> (codecRate);

    if (kind == kAac)
    {
        encoder = ffmpeg::AudioEncoder::open ("aac", rate, kAacBitRate);
        bitRate = encoder != nullptr ? kAacBitRate : 0;
    }
    else
    {
        for (const int candidate : kMp3BitRates)
        {
            encoder = ffmpeg::AudioEncoder::open ("libmp3lame", rate, candidate);
            if (encoder != nullptr)
            {
                bitRate = candidate;
                break;
            }
        }
    }
    if (encoder == nullptr)
        return false;

    decoder =
        ffmpeg::AudioDecoder::open (kind == kAac ? "aac" : "mp3float", rate, encoder->getStreamHeader ());
    if (decoder == nullptr)
        return false;
    floatOutput = decoder->deliversFloat ();
    return true;
}

bool MfCodec::roundTrip (const float* block, std::vector<float>& decoded)
{
    if (encoder == nullptr || decoder == nullptr)
        return false;

    for (size_t i = 0; i < pcm.size (); ++i)
        pcm[i] = toPcm16 (block[i]);

    // Every packet goes straight to the decoder; a packet the decoder rejects is skipped.
    const size_t before = decoded.size ();
    const bool ok = encoder->encode (pcm.data (), kBlockSize,
                                     [this, &decoded] (const std::uint8_t* data, int size)
                                     { decoder->decode (data, size, decoded); });
    if (!ok)
        decoded.resize (before);
    return ok;
}

std::unique_ptr<Codec> makeMfCodec (int kind, double hostRate)
{
    if (kind == 0)
        return {};
    auto codec = std::make_unique<MfCodec> (kind);
    if (!codec->init (hostRate))
        return {};
    return codec;
}
} // namespace torvel::codec
