#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// libavcodec's audio encoders and decoders, reduced to what a stereo round trip needs. No
// libavcodec type appears here; the contexts live in the .cpp.
namespace torvel::codec::ffmpeg
{
// One encoded packet as the encoder hands it on; valid only during the call.
using PacketSink = std::function<void (const std::uint8_t* data, int size)>;

// A stereo encoder fed with interleaved 16-bit frames in any count; it gathers them into the
// encoder's own frame size and stamps them in samples from 0.
class AudioEncoder
{
public:
    // The named encoder opened at sampleRate with bitRate in bit/s, or empty when the encoder is
    // missing or refuses these settings.
    static std::unique_ptr<AudioEncoder> open (const char* name, int sampleRate, int bitRate);
    ~AudioEncoder ();

    // Queues the frames, encodes every whole encoder frame and hands each packet that results to
    // sink. False on an encoder error.
    bool encode (const std::int16_t* interleaved, int frames, const PacketSink& sink);

    // What the decoder needs to know about the stream before its first packet (the AAC
    // configuration); empty for streams that describe themselves.
    const std::vector<std::uint8_t>& getStreamHeader () const noexcept;

    // Frames per encoder frame (1024 for AAC, 1152 for MP3).
    int getFrameSize () const noexcept;

    struct State;

private:
    explicit AudioEncoder (std::unique_ptr<State> s);
    std::unique_ptr<State> state;
};

// A stereo decoder that appends everything it decodes as interleaved stereo floats.
class AudioDecoder
{
public:
    // The named decoder opened for a stream at sampleRate with its header, or empty.
    static std::unique_ptr<AudioDecoder> open (const char* name, int sampleRate,
                                               const std::vector<std::uint8_t>& streamHeader);
    ~AudioDecoder ();

    // Decodes one packet and appends every decoded frame to out; 16-bit output is scaled by
    // 1/32768, a mono stream feeds both channels. False when the decoder rejects the packet.
    bool decode (const std::uint8_t* data, int size, std::vector<float>& out);

    // The decoder delivers 32-bit float samples (true) or 16-bit ones (false).
    bool deliversFloat () const noexcept;

    struct State;

private:
    explicit AudioDecoder (std::unique_ptr<State> s);
    std::unique_ptr<State> state;
};

// Whether libavcodec offers the named encoder or decoder.
bool hasEncoder (const char* name) noexcept;
bool hasDecoder (const char* name) noexcept;
} // namespace torvel::codec::ffmpeg
