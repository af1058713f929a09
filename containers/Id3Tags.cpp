/*
 * Finds where a file's content lies from tag sizes alone: leading ID3v2 tags are stepped over from
 * the start, and ID3v1 and APE tags are peeled off the end, with none of their frames or items
 * read.
 */
#include "containers/Id3Tags.h"
#include "containers/ContainerLimits.h"

#include <cstring>

namespace torvel::containers
{
namespace
{
std::uint32_t littleEndian32 (const std::uint8_t* p) noexcept
{
    return static_cast<std::uint32_t> (p[0]) | static_cast<std::uint32_t> (p[1]) << 8 |
           static_cast<std::uint32_t> (p[2]) << 16 | static_cast<std::uint32_t> (p[3]) << 24;
}
} // namespace

std::int64_t id3v2TagSize (juce::InputStream& in)
{
    std::uint8_t h[10] = {};
    if (in.read (h, 10) != 10 || std::memcmp (h, "ID3", 3) != 0 || h[3] == 0xff || h[4] == 0xff ||
        ((h[6] | h[7] | h[8] | h[9]) & 0x80) != 0)
        return 0;
    // Four syncsafe bytes of 7 bits each: 00 00 02 01 give 2 × 128 + 1 = 257 body bytes, a
    // 267-byte tag, or 277 with the footer flag 0x10.
    const std::int64_t body = (std::int64_t{h[6]} << 21) | (std::int64_t{h[7]} << 14) |
                              (std::int64_t{h[8]} << 7) | std::int64_t{h[9]};
    return 10 + body + ((h[5] & 0x10) != 0 ? 10 : 0);
}

std::int64_t afterLeadingId3v2Tags (juce::InputStream& in, const std::function<bool()>& stopRequested)
{
    const juce::int64 size = in.getTotalLength();
    std::int64_t offset = 0;
    for (int tags = 0;; ++tags)
    {
        if ((stopRequested && stopRequested()) || !in.setPosition (offset))
            return -1;
        const auto tag = id3v2TagSize (in);
        if (tag == 0)
            return offset;
        // Checked only once another tag is found, so a file with exactly kMostMetadataItems tags
        // still passes.
        if (tags >= kMostMetadataItems)
            return -1;
        offset += tag;
        if (offset > size)
            return -1;
    }
}

std::int64_t endOfMp3Frames (juce::InputStream& in, std::int64_t start)
{
    std::int64_t end = in.getTotalLength();
    // Tag after tag from the end, ID3v1 or APE in any order, until the frames.
    for (int tags = 0;; ++tags)
    {
        std::uint8_t tail[32] = {};
        std::int64_t tag = 0;
        if (end - start >= 128 && in.setPosition (end - 128) && in.read (tail, 3) == 3 &&
            std::memcmp (tail, "TAG", 3) == 0)
        {
            tag = 128;
        }
        else if (end - start >= 32 && in.setPosition (end - 32) && in.read (tail, 32) == 32 &&
                 std::memcmp (tail, "APETAGEX", 8) == 0)
        {
            // The tag's size counts its items and its footer; a header before them is flagged.
            tag = std::int64_t{littleEndian32 (tail + 12)} +
                  ((littleEndian32 (tail + 20) & 0x80000000u) != 0 ? 32 : 0);
            if (tag < 32 || tag > end - start)
                return -1;
        }
        if (tag == 0)
            return end;
        // Counted before removing, so 16 tags are stripped and finding a 17th returns -1.
        if (tags >= kMostTrailingTags)
            return -1;
        end -= tag;
    }
}
} // namespace torvel::containers
