#pragma once

#include <vector>

namespace torvel::codec
{
// A lossy codec that encodes one fixed block of interleaved stereo audio and decodes it straight
// back. Made by factories that return an empty pointer on any failure; one thread uses an
// instance at a time.
class Codec
{
public:
    virtual ~Codec () = default;

    // The rate in Hz at which blocks are given and returned.
    virtual int getSampleRate () const = 0;

    // Frames consumed by one roundTrip.
    virtual int getBlockSize () const = 0;

    // Encodes exactly getBlockSize() interleaved stereo frames (left, right, ...) from block,
    // decodes whatever the encoder produced and appends the decoded interleaved stereo frames to
    // decoded. The output may be shorter or longer than a block, or empty (codec delay and
    // framing); it is appended, never replacing what the vector holds. The block counts as
    // consumed only when the result is true; on false decoded is left as it was.
    virtual bool roundTrip (const float* block, std::vector<float>& decoded) = 0;
};
} // namespace torvel::codec
