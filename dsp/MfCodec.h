#pragma once

#include "dsp/Codec.h"
#include "dsp/FfmpegAudioCodec.h"

#include <array>
#include <cstdint>
#include <memory>

namespace torvel::codec
{
// AAC (192 kbit/s) or MP3 (320 kbit/s, or the highest rate at or below it that the encoder
// takes) round trips in blocks of 1024 stereo frames at 44100 or 48000 Hz. Each block is turned
// into 16-bit PCM, encoded, every packet goes straight to the decoder and everything decoded is
// appended. The encoder and decoder are libavcodec's ("aac" both ways, "libmp3lame" and
// "mp3float" for MP3).
class MfCodec final : public Codec
{
public:
    static constexpr int kAac = 1;
    static constexpr int kBlockSize = 1024;

    // kind 1 makes AAC, any other non-zero value MP3.
    explicit MfCodec (int kindToUse) noexcept : kind (kindToUse) {}
    ~MfCodec () override;

    // Opens the encoder and the decoder at the codec rate for hostRate; true when ready.
    bool init (double hostRate);

    int getSampleRate () const override { return static_cast<int> (codecRate); }
    int getBlockSize () const override { return kBlockSize; }
    bool roundTrip (const float* block, std::vector<float>& decoded) override;

    // The decoder delivers 32-bit float samples (true) or 16-bit ones (false).
    bool hasFloatOutput () const noexcept { return floatOutput; }

    // The bit rate the encoder was opened with, in bit/s (0 before init).
    int getBitRate () const noexcept { return bitRate; }

    // The codec rate for a host rate: 44100 when the host runs at 44.1 kHz, else 48000.
    static std::uint32_t codecRateFor (double hostRate) noexcept;

    // One sample as the encoder receives it: clamped to [-1, 32767/32768], times 32768, rounded
    // to the nearest integer with ties to even.
    static std::int16_t toPcm16 (float value) noexcept;

private:
    int kind;
    std::unique_ptr<ffmpeg::AudioEncoder> encoder;
    std::unique_ptr<ffmpeg::AudioDecoder> decoder;
    std::uint32_t codecRate = 48000;
    bool floatOutput = true;
    int bitRate = 0;
    std::array<std::int16_t, 2 * kBlockSize> pcm{};

    MfCodec (const MfCodec&) = delete;
    MfCodec& operator= (const MfCodec&) = delete;
};

// Empty for kind 0; else a new codec of that kind whose init succeeded, or empty (for example
// when the system's libavcodec has no such encoder).
std::unique_ptr<Codec> makeMfCodec (int kind, double hostRate);
} // namespace torvel::codec
