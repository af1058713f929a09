#include "containers/OggPageFilter.h"
#include "containers/ContainerLimits.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace torvel::containers
{
namespace
{
constexpr std::uint32_t kPolynomial = 0x04c11db7u;

const std::array<std::uint32_t, 256>& checksumTable()
{
    static const auto table = []
    {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i)
        {
            std::uint32_t r = i << 24;
            for (int b = 0; b < 8; ++b)
                r = (r & 0x80000000u) != 0 ? (r << 1) ^ kPolynomial : r << 1;
            t[i] = r;
        }
        return t;
    }();
    return table;
}

// The checksum so far with one more byte.
inline std::uint32_t withByte (std::uint32_t crc, std::uint8_t byte) noexcept
{
    return (crc << 8) ^ checksumTable()[((crc >> 24) ^ byte) & 0xff];
}

// Checksums are remainders of polynomials over two elements: the checksum of a message is the
// message times x^32, modulo the polynomial. The product of two remainders, modulo the polynomial.
std::uint32_t times (std::uint32_t a, std::uint32_t b) noexcept
{
    std::uint32_t r = 0;
    for (int i = 31; i >= 0; --i)
    {
        r = (r & 0x80000000u) != 0 ? (r << 1) ^ kPolynomial : r << 1;
        if (((b >> i) & 1u) != 0)
            r ^= a;
    }
    return r;
}

// x^(8n) modulo the polynomial, for n up to the largest page: multiplying a checksum by it gives
// the checksum of the same bytes followed by n zeros.
std::uint32_t shiftByBytes (size_t n) noexcept
{
    static const auto powers = []
    {
        std::vector<std::uint32_t> p (kMostOggPageBytes + 1);
        std::uint32_t r = 1;
        for (auto& v : p)
        {
            v = r;
            for (int b = 0; b < 8; ++b)
                r = (r & 0x80000000u) != 0 ? (r << 1) ^ kPolynomial : r << 1;
        }
        return p;
    }();
    return powers[n];
}

std::uint32_t checksumOf4 (const std::uint8_t* p) noexcept
{
    std::uint32_t crc = 0;
    for (int i = 0; i < 4; ++i)
        crc = withByte (crc, p[i]);
    return crc;
}

std::uint32_t littleEndian32 (const std::uint8_t* p) noexcept
{
    return static_cast<std::uint32_t> (p[0]) | static_cast<std::uint32_t> (p[1]) << 8 |
           static_cast<std::uint32_t> (p[2]) << 16 | static_cast<std::uint32_t> (p[3]) << 24;
}

void putLittleEndian32 (std::uint8_t* p, std::uint32_t v) noexcept
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t> (v >> (8 * i));
}

std::uint64_t granuleOf (const std::uint8_t* page) noexcept
{
    std::uint64_t granule = 0;
    for (int i = 0; i < 8; ++i)
        granule |= static_cast<std::uint64_t> (page[6 + i]) << (8 * i);
    return granule;
}

// The page's checksum after four of its bytes at offset changed from what they were (the page's
// checksum is linear in its bytes).
std::uint32_t checksumAfterChange (std::uint32_t checksum, const std::uint8_t* was, const std::uint8_t* now,
                                   size_t offset, size_t pageSize) noexcept
{
    std::uint8_t change[4];
    for (int i = 0; i < 4; ++i)
        change[i] = was[i] ^ now[i];
    return checksum ^ times (checksumOf4 (change), shiftByBytes (pageSize - offset - 4));
}

// A first page of a Vorbis stream: the start-of-stream flag and the identification header (its
// channels and rate included) as its first packet.
bool beginsVorbisStream (const std::uint8_t* page) noexcept
{
    const size_t segments = page[26];
    return (page[5] & 0x02) != 0 && segments > 0 && page[27] >= 16 &&
           std::memcmp (page + 27 + segments, "\x01vorbis", 7) == 0;
}
} // namespace

std::uint32_t oggPageChecksum (const std::uint8_t* page, size_t size) noexcept
{
    std::uint32_t crc = 0;
    for (size_t i = 0; i < size; ++i)
        crc = withByte (crc, i >= 22 && i < 26 ? 0 : page[i]);
    return crc;
}

bool OggPageFinder::need (BoundedReader& from, size_t n)
{
    while (held.size() - at < n)
    {
        if (ended)
            return false;
        if (at > 0)
        {
            held.erase (held.begin(), held.begin() + static_cast<std::ptrdiff_t> (at));
            running.erase (running.begin(), running.begin() + static_cast<std::ptrdiff_t> (at));
            at = 0;
        }
        const size_t old = held.size();
        held.resize (old + kOggReadBytes);
        const int got = from.pull (held.data() + old, kOggReadBytes);
        held.resize (old + static_cast<size_t> (std::max (0, got)));
        if (got <= 0)
            ended = true;
        running.reserve (held.size() + 1);
        for (size_t i = old; i < held.size(); ++i)
            running.push_back (withByte (running.back(), held[i]));
        checksummed += std::max (0, got);
    }
    return true;
}

bool OggPageFinder::next (BoundedReader& from, const std::uint8_t*& page, size_t& size)
{
    at += pending;
    pending = 0;
    static constexpr char capture[] = "OggS";
    for (;;)
    {
        if (!need (from, 27))
            return false;
        const auto* p = held.data() + at;
        if (std::memcmp (p, capture, 4) != 0)
        {
            // Looks for the next capture pattern in what is held; keeps three bytes that may
            // begin one.
            const auto* end = held.data() + held.size();
            const auto* found = std::search (p + 1, end, capture, capture + 4);
            at =
                found != end ? static_cast<size_t> (found - held.data()) : std::max (at + 1, held.size() - 3);
            continue;
        }
        if (p[4] != 0) // not a version this format has
        {
            ++at;
            continue;
        }
        const size_t segments = p[26];
        if (!need (from, 27 + segments))
        {
            ++at; // runs past the end of the file: not a page, but one may begin inside it
            continue;
        }
        p = held.data() + at;
        size_t body = 0;
        for (size_t i = 0; i < segments; ++i)
            body += p[27 + i];
        const size_t total = 27 + segments + body;
        if (!need (from, total))
        {
            ++at;
            continue;
        }
        p = held.data() + at;
        // The checksum of the candidate's bytes from the running checksum at its two ends, then
        // without its own checksum field.
        const std::uint32_t whole = running[at + total] ^ times (running[at], shiftByBytes (total));
        const std::uint32_t crc = whole ^ times (checksumOf4 (p + 22), shiftByBytes (total - 26));
        checksummed += 4;
        if (crc != littleEndian32 (p + 22))
        {
            ++at;
            continue;
        }
        page = p;
        size = total;
        pending = total;
        return true;
    }
}

int OggVorbisPageFilter::read (BoundedReader& from, std::uint8_t* buffer, int size)
{
    while (outPosition >= out.size())
    {
        out.clear();
        outPosition = 0;
        if (!nextPage (from))
            return 0;
    }
    const auto count = std::min (static_cast<size_t> (size), out.size() - outPosition);
    std::memcpy (buffer, out.data() + outPosition, count);
    outPosition += count;
    return static_cast<int> (count);
}

void OggVorbisPageFilter::writePages (const std::vector<const std::vector<std::uint8_t>*>& packets,
                                      std::uint8_t firstFlags, std::uint64_t granule)
{
    std::vector<std::uint8_t> lacing, body;
    for (const auto* p : packets)
    {
        for (size_t left = p->size();; left -= 255)
        {
            lacing.push_back (static_cast<std::uint8_t> (std::min<size_t> (left, 255)));
            if (left < 255)
                break;
        }
        body.insert (body.end(), p->begin(), p->end());
    }
    size_t bodyAt = 0;
    for (size_t first = 0; first < lacing.size(); first += 255)
    {
        const size_t count = std::min<size_t> (255, lacing.size() - first);
        const bool last = first + count == lacing.size();
        bool packetEnds = false;
        size_t bytes = 0;
        for (size_t i = first; i < first + count; ++i)
        {
            bytes += lacing[i];
            packetEnds = packetEnds || lacing[i] < 255;
        }
        std::uint8_t header[27] = {'O', 'g', 'g', 'S', 0};
        header[5] = first == 0 ? firstFlags : (lacing[first - 1] == 255 ? 0x01 : 0x00);
        const std::uint64_t g = last ? granule : (packetEnds ? 0 : ~std::uint64_t{0});
        for (int i = 0; i < 8; ++i)
            header[6 + i] = static_cast<std::uint8_t> (g >> (8 * i));
        putLittleEndian32 (header + 14, serial);
        putLittleEndian32 (header + 18, nextSequence++);
        header[26] = static_cast<std::uint8_t> (count);
        const size_t pageAt = out.size();
        out.insert (out.end(), header, header + 27);
        out.insert (out.end(), lacing.begin() + static_cast<std::ptrdiff_t> (first),
                    lacing.begin() + static_cast<std::ptrdiff_t> (first + count));
        out.insert (out.end(), body.begin() + static_cast<std::ptrdiff_t> (bodyAt),
                    body.begin() + static_cast<std::ptrdiff_t> (bodyAt + bytes));
        bodyAt += bytes;
        putLittleEndian32 (out.data() + pageAt + 22,
                           oggPageChecksum (out.data() + pageAt, out.size() - pageAt));
    }
}

void OggVorbisPageFilter::readHeaders (const std::uint8_t* page)
{
    const size_t segments = page[26];
    const std::uint8_t* body = page + 27 + segments;
    for (size_t i = 0; i < segments; ++i)
    {
        const size_t length = page[27 + i];
        if (packetsDone != 1) // the comments are passed over unread
            packet.insert (packet.end(), body, body + length);
        body += length;
        if (packet.size() > kMostOggHeaderPacketBytes)
        {
            failed = true;
            return;
        }
        if (length < 255)
        {
            if (packetsDone != 1)
                kept.push_back (std::move (packet));
            packet.clear();
            ++packetsDone;
        }
    }
    if (packetsDone < 3)
        return;
    static const std::vector<std::uint8_t> noComments = {3, 'v', 'o', 'r', 'b', 'i', 's', 0,
                                                         0, 0,   0,   0,   0,   0,   0,   1};
    nextSequence = 0;
    writePages ({&kept[0]}, 0x02, 0);
    std::vector<const std::vector<std::uint8_t>*> rest{&noComments};
    for (size_t k = 1; k < kept.size(); ++k)
        rest.push_back (&kept[k]);
    writePages (rest, 0x00, kept.size() > 2 ? granuleOf (page) : 0);
    kept.clear();
    packet.clear(); // a packet that runs on past the headers' last page is not one to decode
    phase = Phase::audio;
}

void OggVorbisPageFilter::readLength (BoundedReader& from)
{
    lengthRead = true;
    auto& in = from.input();
    const juce::int64 resume = in.getPosition();
    // The end of the file, even where the pages read so far reach into it (a short file).
    if (in.setPosition (std::max<juce::int64> (0, in.getTotalLength() - kOggTailBytes)))
    {
        OggPageFinder tail;
        const std::uint8_t* page = nullptr;
        size_t size = 0;
        std::uint64_t last = ~std::uint64_t{0};
        // The stream's last granule position, unless another stream's page follows it (the next
        // link of a chain, whose granule positions count from its own start).
        while (tail.next (from, page, size))
            if (littleEndian32 (page + 14) != serial)
                last = ~std::uint64_t{0};
            else if (granuleOf (page) != ~std::uint64_t{0})
                last = granuleOf (page);
        if (last < (std::uint64_t{1} << 62))
            announced = static_cast<std::int64_t> (last);
    }
    in.setPosition (resume);
}

bool OggVorbisPageFilter::nextPage (BoundedReader& from)
{
    const std::uint8_t* page = nullptr;
    size_t size = 0;
    if (failed || shapeChanged || unkeptLink || !finder.next (from, page, size))
        return false;
    const std::uint32_t pageSerial = littleEndian32 (page + 14);
    // A link of a chain begins with the first pages of all its streams, one after the other,
    // before any other page of it.
    const bool beginsStream = (page[5] & 0x02) != 0;
    if (beginsStream && !inLinkStart)
    {
        inLinkStart = true;
        linkKept = false;
    }
    else if (!beginsStream && inLinkStart)
    {
        inLinkStart = false;
        if (!linkKept)
        {
            // A link without a Vorbis stream (Opus, FLAC, another codec) cannot be shown, and the
            // links after it shown in its place would be spliced onto the ones before: the
            // file's audio ends here.
            unkeptLink = true;
            return false;
        }
    }
    if (beginsVorbisStream (page) && (phase != Phase::headers || pageSerial == serial))
    {
        // A stream begins: the first, or the next link of a chain, which must keep the first
        // one's channels and rate (the identification header's bytes 11 to 15).
        const std::uint8_t* identification = page + 27 + page[26];
        const int linkChannels = identification[11];
        const std::uint32_t linkRate = littleEndian32 (identification + 12);
        if (!haveShape)
        {
            haveShape = true;
            channels = linkChannels;
            rate = linkRate;
        }
        else if (linkChannels != channels || linkRate != rate)
        {
            shapeChanged = true;
            return false;
        }
        phase = Phase::headers;
        serial = pageSerial;
        linkKept = true;
        packetsDone = 0;
        packet.clear();
        kept.clear();
    }
    if (phase == Phase::headers && pageSerial == serial)
    {
        readHeaders (page);
        if (phase == Phase::audio && !lengthRead)
            readLength (from);
    }
    else if (phase == Phase::audio && pageSerial == serial)
    {
        if ((page[5] & 0x02) != 0)
        {
            // Another kind of stream begins under this serial: a link that is not Vorbis, whose
            // next page ends the audio.
            phase = Phase::lookingForStream;
            return true;
        }
        const size_t pageAt = out.size();
        out.insert (out.end(), page, page + size);
        auto* shown = out.data() + pageAt;
        std::uint8_t sequence[4];
        putLittleEndian32 (sequence, nextSequence++);
        putLittleEndian32 (shown + 22,
                           checksumAfterChange (littleEndian32 (page + 22), page + 18, sequence, 18, size));
        std::memcpy (shown + 18, sequence, 4);
        if ((page[5] & 0x04) != 0)
            phase = Phase::lookingForStream;
    }
    return true;
}
} // namespace torvel::containers
