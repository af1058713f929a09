/*
 * Steps over a FLAC stream's metadata blocks by the lengths in their 4-byte headers (a last-block
 * bit, a 7-bit type, a 24-bit length), keeping only the stream information and where the frames
 * begin, and rebuilds a minimal header from them.
 */
#include "containers/FlacMetadata.h"
#include "containers/ContainerLimits.h"

#include <cstring>

namespace torvel::containers
{
bool walkFlacMetadata (juce::InputStream& in, std::int64_t start, std::int64_t mostMetadataBytes,
                       const std::function<bool()>& stopRequested, FlacStream& found)
{
    const juce::int64 size = in.getTotalLength();
    std::uint8_t marker[4] = {};
    if (!in.setPosition (start) || in.read (marker, 4) != 4 || std::memcmp (marker, "fLaC", 4) != 0)
        return false;
    bool haveInformation = false;
    std::int64_t at = start + 4;
    for (int blocks = 0;; ++blocks)
    {
        std::uint8_t h[4] = {};
        if (blocks >= kMostMetadataItems || (stopRequested && stopRequested()) || !in.setPosition (at) ||
            in.read (h, 4) != 4)
            return false;
        // A 24-bit big-endian length: bytes 00 00 22 give 34, and no block can claim more than
        // 16,777,215.
        const std::int64_t length = (std::int64_t{h[1]} << 16) | (std::int64_t{h[2]} << 8) | h[3];
        if ((h[0] & 0x7f) == 0) // stream information: one, of its fixed size, as the demuxer wants
        {
            if (haveInformation || length != 34 || in.read (found.streamInformation.data(), 34) != 34)
                return false;
            haveInformation = true;
        }
        at += 4 + length;
        // Checked after stepping, so a last block that ends exactly at the file's end passes; each
        // header is reread from at, so the 34-byte read never shifts the walk.
        if (at > size || at - start > mostMetadataBytes)
            return false;
        if ((h[0] & 0x80) != 0)
            break;
    }
    found.framesStart = at;
    return haveInformation;
}

std::array<std::uint8_t, 4 + 4 + 34> flacHeaderOf (const FlacStream& stream)
{
    std::array<std::uint8_t, 4 + 4 + 34> header{'f', 'L', 'a', 'C', 0x80, 0, 0, 34};
    std::memcpy (header.data() + 8, stream.streamInformation.data(), 34);
    return header;
}
} // namespace torvel::containers
