#include "containers/ChunkWalk.h"

#include <algorithm>
#include <cstring>

namespace torvel::containers
{
namespace
{
bool isChunk (const char* id, const char* name) noexcept
{
    return std::memcmp (id, name, 4) == 0;
}

bool readExactly (juce::InputStream& in, char* to, int count)
{
    return in.read (to, count) == count;
}

juce::uint32 littleEndian32 (const char* p) noexcept
{
    return juce::ByteOrder::littleEndianInt (p);
}

juce::uint32 bigEndian32 (const char* p) noexcept
{
    return juce::ByteOrder::bigEndianInt (p);
}

// start + length, or limit when that lies at or beyond it (start is never beyond limit): a length
// from the file can be anything up to 2^64 - 1, so it is compared, never added blindly.
juce::int64 endWithin (juce::int64 start, juce::uint64 length, juce::int64 limit) noexcept
{
    return length >= static_cast<juce::uint64> (limit - start) ? limit
                                                               : start + static_cast<juce::int64> (length);
}

// The header of the chunk at the stream's position (its name and its length), or false when
// fewer than its 8 bytes are left before size.
bool readChunkHeader (juce::InputStream& in, juce::int64 size, char (&header)[8])
{
    const juce::int64 at = in.getPosition();
    return at <= size - 8 && readExactly (in, header, 8);
}
} // namespace

std::optional<WavChunks> walkWav (juce::InputStream& in, const std::function<bool()>& shouldStop)
{
    const juce::int64 size = in.getTotalLength();
    char header[12] = {};
    if (!in.setPosition (0) || !readExactly (in, header, 12))
        return {};
    WavChunks found;
    found.rf64 = isChunk (header, "RF64");
    if ((!found.rf64 && !isChunk (header, "RIFF")) || !isChunk (header + 8, "WAVE"))
        return {};
    // An RF64 file gives its sizes in the ds64 chunk that must come first: the RIFF's, the
    // data's and the frames'. Only the data's is needed.
    juce::uint64 ds64DataSize = 0;
    if (found.rf64)
    {
        char ds64[8 + 28] = {};
        if (!readExactly (in, ds64, sizeof (ds64)) || !isChunk (ds64, "ds64"))
            return {};
        const juce::uint32 length = littleEndian32 (ds64 + 4);
        if (length < 28)
            return {};
        ds64DataSize = juce::ByteOrder::littleEndianInt64 (ds64 + 16);
        in.setPosition (endWithin (20, juce::uint64{length} + (length & 1), size));
    }

    bool haveFormat = false;
    for (int chunks = 1;; ++chunks)
    {
        if (chunks > kMostChunks || (chunks % kChunksPerStopCheck == 0 && shouldStop()))
            return {};
        const juce::int64 at = in.getPosition();
        char chunk[8] = {};
        if (!readChunkHeader (in, size, chunk))
            return {}; // the file ended before its audio
        const juce::uint32 length = littleEndian32 (chunk + 4);
        const juce::int64 body = at + 8;
        if (isChunk (chunk, "data"))
        {
            if (!haveFormat)
                return {};
            // The audio may run past the file's end (a cut-off copy): it ends there.
            found.audio = {body, endWithin (body, found.rf64 ? ds64DataSize : length, size)};
            return found;
        }
        // Any other chunk before the audio lies within the file (its pad byte may be missing): a
        // chunk that claims more marks a damaged or crafted header.
        const juce::uint64 padded = juce::uint64{length} + (length & 1);
        if (padded > static_cast<juce::uint64> (size - body) + 1)
            return {};
        const juce::int64 end = body + static_cast<juce::int64> (padded);
        if (isChunk (chunk, "fmt ") && !haveFormat)
        {
            if (length < 16)
                return {};
            found.format = {at, std::min (end, size)};
            haveFormat = true;
            // An extensible format (tag 0xfffe) gives its channel mask 20 bytes into its body.
            char head[24] = {};
            if (length >= 24 && readExactly (in, head, 24) &&
                juce::ByteOrder::littleEndianShort (head) == kExtensibleFormatTag)
                found.channelMask = littleEndian32 (head + 20);
        }
        in.setPosition (end);
    }
}

std::optional<AiffChunks> walkAiff (juce::InputStream& in, const std::function<bool()>& shouldStop)
{
    const juce::int64 size = in.getTotalLength();
    char header[12] = {};
    if (!in.setPosition (0) || !readExactly (in, header, 12) || !isChunk (header, "FORM"))
        return {};
    AiffChunks found;
    found.aifc = isChunk (header + 8, "AIFC");
    if (!found.aifc && !isChunk (header + 8, "AIFF"))
        return {};

    bool haveVersion = false, haveFormat = false, haveSound = false;
    for (int chunks = 1; !(haveFormat && haveSound); ++chunks)
    {
        if (chunks > kMostChunks || (chunks % kChunksPerStopCheck == 0 && shouldStop()))
            return {};
        const juce::int64 at = in.getPosition();
        char chunk[8] = {};
        if (!readChunkHeader (in, size, chunk))
            return {};
        const juce::uint32 length = bigEndian32 (chunk + 4);
        const juce::int64 body = at + 8;
        const juce::int64 end = endWithin (body, juce::uint64{length} + (length & 1), size);
        const bool whole = juce::uint64{length} <= static_cast<juce::uint64> (size - body);
        if (isChunk (chunk, "FVER") && !haveVersion)
        {
            if (!whole || length < 4)
                return {};
            found.version = {at, end};
            haveVersion = true;
        }
        else if (isChunk (chunk, "COMM") && !haveFormat)
        {
            if (!whole || length < 18)
                return {};
            found.format = {at, end};
            haveFormat = true;
        }
        else if (isChunk (chunk, "SSND") && !haveSound)
        {
            // The samples begin after the offset and block size, and after as many bytes as the
            // offset says; they may run past the file's end (a cut-off copy) and end there.
            char offset[8] = {};
            if (length < 8 || !readExactly (in, offset, 8))
                return {};
            const juce::int64 audioEnd = endWithin (body, length, size);
            found.audio = {std::min (endWithin (body + 8, bigEndian32 (offset), size), audioEnd), audioEnd};
            haveSound = true;
        }
        in.setPosition (end);
    }
    return found;
}
} // namespace torvel::containers
