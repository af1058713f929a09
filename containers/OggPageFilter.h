#pragma once

#include "containers/BoundedReader.h"

#include <cstdint>
#include <vector>

namespace torvel::containers
{
// The CRC of an Ogg page (polynomial 0x04c11db7, not reflected, starting at 0), computed with its
// own CRC field taken as zeros.
std::uint32_t oggPageChecksum (const std::uint8_t* page, size_t size) noexcept;

// Finds the whole pages with good checksums in a file read from where it stands, stepping over
// anything between them. The search is linear in the bytes read: each byte runs through the
// checksum once, and a candidate page's checksum is worked out from the running checksum at its
// two ends, whatever length the candidate claims, so that a stretch of false pages (each claiming
// up to 64 KiB) costs no more than its own bytes.
class OggPageFinder
{
public:
    // The next page (valid until the next call); false at the end of the file or when reading
    // ended.
    bool next (BoundedReader& from, const std::uint8_t*& page, size_t& size);

    // The bytes run through the checksum so far.
    std::int64_t getChecksummedBytes() const noexcept { return checksummed; }

private:
    bool need (BoundedReader& from, size_t n);

    std::vector<std::uint8_t> held; // read from the file; from `at` on not yet looked at
    // running[i]: the checksum of everything read before held[i], from the first byte read on
    // (one more entry than held)
    std::vector<std::uint32_t> running{0};
    size_t at = 0;
    size_t pending = 0; // the size of the page last returned, stepped over at the next call
    bool ended = false;
    std::int64_t checksummed = 0;
};

// The pages of the first Ogg Vorbis stream (and of each link of a chain that follows it), as
// FFmpeg's demuxer is handed them: the comment header is replaced by an empty one (no vendor, no
// comments, no pictures) and the pages of every other logical stream are left out, so that no
// comment list of the file reaches a parser. A link of a chain without a Vorbis stream ends the
// stream: the links after it are never joined onto the ones before. Pages that fail their
// checksum and bytes between pages are left out too. The pages shown are numbered again, carry no
// start-of-stream flag but on the first header page, and carry their checksums; the granule
// positions and the audio packets are the file's own. Read once from start to end: the demuxer
// cannot seek in it.
class OggVorbisPageFilter
{
public:
    // Up to size bytes of the filtered stream into buffer; 0 at its end.
    int read (BoundedReader& from, std::uint8_t* buffer, int size);

    // The frames the stream holds by the granule position of its last page, read from the file's
    // last 80 KiB once its headers are read (a header, not a promise); -1 when not known (no such
    // page there, or another stream's page follows it, as in a chain).
    std::int64_t getAnnouncedFrames() const noexcept { return announced; }

    // True when a later link of a chain changes the rate or the channels: the stream ends before
    // that link, and what came before it is not the file's whole audio.
    bool changesShape() const noexcept { return shapeChanged; }

    // True when the stream ended at a link of a chain that holds no Vorbis stream (Opus, FLAC or
    // another codec): the file's audio is what came before it, and no later link is shown.
    bool endedAtUnkeptLink() const noexcept { return unkeptLink; }

    // The bytes the page search has run through the checksum.
    std::int64_t getChecksummedBytes() const noexcept { return finder.getChecksummedBytes(); }

private:
    enum class Phase
    {
        lookingForStream, // before the first Vorbis stream begins, or after one ended
        headers,          // reading the three header packets of the stream
        audio
    };

    bool nextPage (BoundedReader& from);
    void readHeaders (const std::uint8_t* page);
    void writePages (const std::vector<const std::vector<std::uint8_t>*>& packets, std::uint8_t firstFlags,
                     std::uint64_t granule);
    void readLength (BoundedReader& from);

    OggPageFinder finder;
    std::vector<std::uint8_t> out; // ready for the demuxer, from outPosition on
    size_t outPosition = 0;

    Phase phase = Phase::lookingForStream;
    std::uint32_t serial = 0;
    std::uint32_t nextSequence = 0;
    int packetsDone = 0;                         // header packets complete so far
    std::vector<std::uint8_t> packet;            // the header packet being read (not the comments)
    std::vector<std::vector<std::uint8_t>> kept; // identification, setup and any packet after it
    bool failed = false;
    bool haveShape = false; // the first link's channels and rate are known
    int channels = 0;
    std::uint32_t rate = 0;
    bool shapeChanged = false;
    bool inLinkStart = false; // the last page began a stream: the first pages of a link
    bool linkKept = false;    // a Vorbis stream of the link is the one shown
    bool unkeptLink = false;
    bool lengthRead = false;
    std::int64_t announced = -1;
};
} // namespace torvel::containers
