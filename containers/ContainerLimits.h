#pragma once

#include <cstddef>
#include <cstdint>

// Every cap the container walks and filters put on what a file may hold or make them do, in one
// place. A file chosen as a reference may be damaged or crafted: whatever it claims, a walk takes
// a bounded number of steps and holds a bounded number of bytes, and refuses the file past them.
namespace torvel::containers
{
// The most tags, metadata blocks or such items a walk steps over before it refuses the file.
inline constexpr int kMostMetadataItems = 10000;

// The most chunks a WAV or AIFF walk looks at before it refuses the file: recorders and editors
// write a few dozen at most, and a file of countless tiny chunks would keep a walk busy.
inline constexpr int kMostChunks = 10000;
// Chunks walked between two looks at the stop request.
inline constexpr int kChunksPerStopCheck = 256;

// The most tags at the end of an MP3 file (ID3v1 and APE, in any order) cut off before its
// frames: taggers write one or two; a file with more is refused.
inline constexpr int kMostTrailingTags = 16;

// The largest page Ogg allows: a 27-byte header, 255 lacing values and 255 segments of 255 bytes.
inline constexpr size_t kMostOggPageBytes = 27 + 255 + 255 * 255;
// Bytes the Ogg page search reads from the file at a time.
inline constexpr int kOggReadBytes = 65536;
// The end of an Ogg file looked at for the last page's granule position: the largest page, and
// some bytes after it that are not a page.
inline constexpr std::int64_t kOggTailBytes = std::int64_t{80} << 10;
// Vorbis header packets larger than this are not headers a decoder takes (the setup header of
// common encoders is a few KiB).
inline constexpr size_t kMostOggHeaderPacketBytes = size_t{4} << 20;
} // namespace torvel::containers
