/*
 * Runs Opus stereo round trips. makeOpusCodec creates the encoder and decoder and sets the
 * encoder's bit rate, complexity, variable bit rate and music signal type. roundTrip encodes one
 * block into the packet buffer, decodes that packet straight back into pcm and appends the result.
 * If the factory gives up halfway, the codec it drops is destroyed, and the destructor frees
 * whatever was already created.
 */
#include "dsp/OpusCodec.h"

#include <opus.h>

namespace torvel::codec
{
OpusCodec::~OpusCodec ()
{
    if (encoder != nullptr)
        opus_encoder_destroy (encoder);
    if (decoder != nullptr)
        opus_decoder_destroy (decoder);
}

bool OpusCodec::roundTrip (const float* block, std::vector<float>& decoded)
{
    const opus_int32 length = opus_encode_float (encoder, block, kBlockSize, packet.data (), kMaxPacketBytes);
    if (length < 0)
        return false;

    const int frames = opus_decode_float (decoder, packet.data (), length, pcm.data (), kBlockSize, 0);
    if (frames < 0)
        return false;

    // The decoded samples are interleaved stereo, so `frames` frames fill 2 * frames floats: 960
    // frames give 1920 values.
    decoded.insert (decoded.end (), pcm.begin (), pcm.begin () + 2 * frames);
    return true;
}

std::unique_ptr<Codec> makeOpusCodec ()
{
    std::unique_ptr<OpusCodec> codec (new OpusCodec ());

    int error = OPUS_OK;
    codec->encoder = opus_encoder_create (OpusCodec::kSampleRate, 2, OPUS_APPLICATION_AUDIO, &error);
    if (error != OPUS_OK || codec->encoder == nullptr)
        return {};

    opus_encoder_ctl (codec->encoder, OPUS_SET_BITRATE (160000));
    opus_encoder_ctl (codec->encoder, OPUS_SET_COMPLEXITY (10));
    opus_encoder_ctl (codec->encoder, OPUS_SET_VBR (1));
    opus_encoder_ctl (codec->encoder, OPUS_SET_SIGNAL (OPUS_SIGNAL_MUSIC));

    error = OPUS_OK;
    codec->decoder = opus_decoder_create (OpusCodec::kSampleRate, 2, &error);
    if (error != OPUS_OK || codec->decoder == nullptr)
        return {};

    return codec;
}
} // namespace torvel::codec
