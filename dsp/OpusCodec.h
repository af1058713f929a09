#pragma once

#include "dsp/Codec.h"

#include <array>
#include <memory>

struct OpusEncoder;
struct OpusDecoder;

namespace torvel::codec
{
// Opus at 48 kHz stereo: 20 ms blocks of 960 frames, 160 kbit/s, complexity 10, variable bit
// rate, tuned for music.
class OpusCodec final : public Codec
{
public:
    static constexpr int kSampleRate = 48000;
    static constexpr int kBlockSize = 960;
    static constexpr int kMaxPacketBytes = 4000;

    OpusCodec () = default;
    ~OpusCodec () override;

    int getSampleRate () const override { return kSampleRate; }
    int getBlockSize () const override { return kBlockSize; }
    bool roundTrip (const float* block, std::vector<float>& decoded) override;

private:
    friend std::unique_ptr<Codec> makeOpusCodec ();

    OpusEncoder* encoder = nullptr;
    OpusDecoder* decoder = nullptr;
    std::array<unsigned char, kMaxPacketBytes> packet{};
    std::array<float, kBlockSize * 2> pcm{};

    OpusCodec (const OpusCodec&) = delete;
    OpusCodec& operator= (const OpusCodec&) = delete;
};

// A ready Opus codec, or empty when libopus cannot create the encoder or the decoder.
std::unique_ptr<Codec> makeOpusCodec ();
} // namespace torvel::codec
