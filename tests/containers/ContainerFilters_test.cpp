#include "containers/FlacMetadata.h"
#include "containers/Id3Tags.h"
#include "containers/OggPageFilter.h"
#include "tests/containers/ContainerFixtures.h"
#include "tests/dsp/ReferenceFiles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace reference_files;
using namespace reference_files::crafted;

namespace
{
using Bytes = std::vector<std::uint8_t>;

Bytes bytesFrom (const juce::MemoryBlock& block)
{
    const auto* data = static_cast<const std::uint8_t*> (block.getData());
    return Bytes (data, data + block.getSize());
}

juce::MemoryBlock blockFrom (const Bytes& bytes)
{
    return juce::MemoryBlock (bytes.data(), bytes.size());
}

// A file in memory read through the filters' reader, counting the bytes taken.
class MemoryReader : public torvel::containers::BoundedReader
{
public:
    explicit MemoryReader (const Bytes& bytes) : stream (bytes.data(), bytes.size(), false) {}
    int pull (void* buffer, int size) override
    {
        const int got = stream.read (buffer, size);
        taken += std::max (0, got);
        return got;
    }
    juce::InputStream& input() override { return stream; }

    juce::MemoryInputStream stream;
    juce::int64 taken = 0;
};

// An Ogg page as the filter shows it, with the packets its segments end.
struct Page
{
    std::uint8_t flags = 0;
    std::uint64_t granule = 0;
    std::uint32_t serial = 0;
    std::uint32_t sequence = 0;
    bool checksumGood = false;
};

std::uint32_t le32 (const std::uint8_t* p)
{
    return static_cast<std::uint32_t> (p[0]) | static_cast<std::uint32_t> (p[1]) << 8 |
           static_cast<std::uint32_t> (p[2]) << 16 | static_cast<std::uint32_t> (p[3]) << 24;
}

// The pages of an Ogg stream and the packets of the given serial in them (all packets when serial
// is 0); false when the stream is not whole pages one after the other.
bool readOgg (const Bytes& ogg, std::vector<Page>& pages, std::vector<Bytes>& packets,
              std::uint32_t serial = 0)
{
    Bytes packet;
    size_t at = 0;
    for (const auto& [pageAt, size] : oggPagesOf (blockFrom (ogg)))
    {
        if (pageAt != at || pageAt + size > ogg.size())
            return false;
        const auto* p = ogg.data() + pageAt;
        Page page;
        page.flags = p[5];
        for (int i = 0; i < 8; ++i)
            page.granule |= static_cast<std::uint64_t> (p[6 + i]) << (8 * i);
        page.serial = le32 (p + 14);
        page.sequence = le32 (p + 18);
        page.checksumGood = oggPageCrc (p, size) == le32 (p + 22);
        pages.push_back (page);
        const std::uint8_t* body = p + 27 + p[26];
        for (size_t i = 0; i < p[26]; ++i)
        {
            if (serial == 0 || page.serial == serial)
            {
                packet.insert (packet.end(), body, body + p[27 + i]);
                if (p[27 + i] < 255)
                {
                    packets.push_back (packet);
                    packet.clear();
                }
            }
            body += p[27 + i];
        }
        at = pageAt + size;
    }
    return at == ogg.size();
}

// Everything the filter shows of the bytes, and the filter as it ended.
Bytes filtered (const Bytes& file, torvel::containers::OggVorbisPageFilter& filter,
                MemoryReader* reader = nullptr)
{
    MemoryReader own (file);
    auto& from = reader != nullptr ? *reader : own;
    Bytes out;
    std::uint8_t buffer[3000];
    for (int got; (got = filter.read (from, buffer, sizeof (buffer))) > 0;)
        out.insert (out.end(), buffer, buffer + got);
    return out;
}

// A page of serial 2 that begins a stream of another kind, with a good checksum.
Bytes otherStreamPage (std::uint8_t flags, std::uint32_t sequence)
{
    Bytes out;
    std::uint32_t s = sequence;
    putOggPages (out, {{0x80, 't', 'h', 'e', 'o', 'r', 'a', 1, 2, 3}}, flags, 0, s);
    out[14] = 2; // serial 2
    const auto crc = oggPageCrc (out.data(), out.size());
    for (int i = 0; i < 4; ++i)
        out[22 + static_cast<size_t> (i)] = static_cast<std::uint8_t> (crc >> (8 * i));
    return out;
}

// One second of tone as Ogg Vorbis at the rate, with every page's serial set.
Bytes oggTone (const TempFolder& t, int rate, std::uint32_t serial, double seconds = 1.0)
{
    const auto file = t.file ("tone" + juce::String (rate) + ".ogg");
    if (!writeWithFfmpeg (file, tone (2, rate, seconds, -12.0), rate, false, 4))
        return {};
    return bytesFrom (withOggSerial (bytesOf (file), serial));
}
} // namespace

// The filter keeps the one Vorbis stream: its pages numbered from 0 with good checksums, the first
// alone flagged as beginning the stream, the comment header emptied and the identification, setup
// and audio packets as the file has them; another stream's pages, a page with a bad checksum and
// bytes between pages are left out. The last page's granule position is announced.
TEST (OggPageFilter, KeepsOneVorbisStreamNumberedAgainWithEmptyComments)
{
    TempFolder t;
    const auto plain = oggTone (t, 48000, 1, 6.0);
    ASSERT_FALSE (plain.empty());
    const auto tagged = bytesFrom (oggWithComments (blockFrom (plain), 40));
    std::vector<Page> inPages;
    std::vector<Bytes> inPackets;
    ASSERT_TRUE (readOgg (tagged, inPages, inPackets));
    ASSERT_GT (inPages.size(), 6u);

    // Garbage in front, another stream's first page after ours, one of its pages and a copy of an
    // audio page with a broken checksum among the audio pages, garbage between two pages.
    const auto pages = oggPagesOf (blockFrom (tagged));
    Bytes file = {'x', 'O', 'g', 'g', 'S', 0, 'y'};
    for (size_t i = 0; i < pages.size(); ++i)
    {
        const auto [at, size] = pages[i];
        file.insert (file.end(), tagged.begin() + static_cast<std::ptrdiff_t> (at),
                     tagged.begin() + static_cast<std::ptrdiff_t> (at + size));
        if (i == 0)
        {
            const auto other = otherStreamPage (0x02, 0);
            file.insert (file.end(), other.begin(), other.end());
        }
        if (i == 4)
        {
            const auto other = otherStreamPage (0x00, 1);
            file.insert (file.end(), other.begin(), other.end());
            Bytes broken (tagged.begin() + static_cast<std::ptrdiff_t> (at),
                          tagged.begin() + static_cast<std::ptrdiff_t> (at + size));
            broken[size / 2] ^= 0x40;
            file.insert (file.end(), broken.begin(), broken.end());
            file.insert (file.end(), {'j', 'u', 'n', 'k'});
        }
    }

    torvel::containers::OggVorbisPageFilter filter;
    const auto out = filtered (file, filter);
    std::vector<Page> outPages;
    std::vector<Bytes> outPackets;
    ASSERT_TRUE (readOgg (out, outPages, outPackets));
    ASSERT_FALSE (outPages.empty());
    for (size_t i = 0; i < outPages.size(); ++i)
    {
        EXPECT_EQ (outPages[i].sequence, i);
        EXPECT_TRUE (outPages[i].checksumGood) << i;
        EXPECT_EQ (outPages[i].serial, 1u) << i;
        EXPECT_EQ ((outPages[i].flags & 0x02) != 0, i == 0) << i;
    }
    const Bytes noComments = {3, 'v', 'o', 'r', 'b', 'i', 's', 0, 0, 0, 0, 0, 0, 0, 0, 1};
    ASSERT_EQ (outPackets.size(), inPackets.size());
    EXPECT_EQ (outPackets[1], noComments);
    EXPECT_GT (inPackets[1].size(), 40u * 8);
    for (size_t i = 0; i < inPackets.size(); ++i)
        if (i != 1)
            EXPECT_EQ (outPackets[i], inPackets[i]) << "packet " << i;
    EXPECT_EQ (outPages.back().granule, inPages.back().granule);
    EXPECT_EQ ((outPages.back().flags & 0x04) != 0, true);
    EXPECT_EQ (filter.getAnnouncedFrames(), static_cast<std::int64_t> (inPages.back().granule));
    EXPECT_GT (filter.getAnnouncedFrames(), 6 * 48000 - 100);
    EXPECT_FALSE (filter.changesShape());
}

// A megabyte of false pages (a page header every 27 bytes, each claiming about 28 KiB) costs the
// search no more checksum work than its own bytes, and the pages after it come through whole.
TEST (OggPageFilter, FalsePagesCostTheSearchTheirOwnBytes)
{
    TempFolder t;
    const auto plain = oggTone (t, 48000, 1);
    ASSERT_FALSE (plain.empty());
    torvel::containers::OggVorbisPageFilter plainFilter;
    const auto expected = filtered (plain, plainFilter);
    ASSERT_FALSE (expected.empty());

    for (const size_t falseBytes : {size_t{100000}, size_t{1} << 20})
    {
        auto file = falseOggPages (falseBytes);
        file.insert (file.end(), plain.begin(), plain.end());
        const auto tail = falseOggPages (5000);
        file.insert (file.end(), tail.begin(), tail.end());
        MemoryReader reader (file);
        torvel::containers::OggVorbisPageFilter filter;
        EXPECT_EQ (filtered (file, filter, &reader), expected) << falseBytes;
        EXPECT_LE (filter.getChecksummedBytes(), 2 * static_cast<std::int64_t> (file.size())) << falseBytes;
        // The file once, and its end again for the last page's granule position.
        EXPECT_LE (reader.taken, static_cast<juce::int64> (file.size()) + (80 << 10)) << falseBytes;
        EXPECT_EQ (filter.getAnnouncedFrames(), plainFilter.getAnnouncedFrames()) << falseBytes;
    }
}

// The links of a chain pass one after the other while they keep the first link's rate and
// channels; a link that changes either ends the pages before it and says so. A chain's last page
// is another stream's, so no length is announced.
TEST (OggPageFilter, ChainLinksMustKeepTheFirstLinksShape)
{
    TempFolder t;
    const auto first = oggTone (t, 48000, 1);
    const auto same = oggTone (t, 48000, 2);
    const auto slower = oggTone (t, 44100, 2);
    ASSERT_FALSE (first.empty() || same.empty() || slower.empty());
    std::vector<Page> firstPages, samePages, slowerPages;
    std::vector<Bytes> firstPackets, samePackets, slowerPackets;
    ASSERT_TRUE (readOgg (first, firstPages, firstPackets));
    ASSERT_TRUE (readOgg (same, samePages, samePackets));
    for (const auto& [second, changes] : {std::pair{&same, false}, std::pair{&slower, true}})
    {
        auto file = first;
        file.insert (file.end(), second->begin(), second->end());
        torvel::containers::OggVorbisPageFilter filter;
        const auto out = filtered (file, filter);
        std::vector<Page> pages;
        std::vector<Bytes> packets;
        ASSERT_TRUE (readOgg (out, pages, packets));
        EXPECT_EQ (filter.changesShape(), changes);
        EXPECT_EQ (filter.getAnnouncedFrames(), -1);
        // Each link's packets, its comments emptied.
        const size_t expected = firstPackets.size() + (changes ? 0 : samePackets.size());
        EXPECT_EQ (packets.size(), expected) << changes;
        for (const auto& page : pages)
            EXPECT_TRUE (page.checksumGood);
    }
}

// A chain whose middle link is Opus or FLAC ends at that link: the first link's packets pass, the
// Vorbis link after it never joins them (that would splice two links of the file together). A
// file that begins with such a link shows nothing.
TEST (OggPageFilter, ChainEndsAtALinkItCannotKeep)
{
    using container_fixtures::OtherCodec;
    TempFolder t;
    const auto first = oggTone (t, 48000, 1);
    const auto last = oggTone (t, 48000, 2);
    ASSERT_FALSE (first.empty() || last.empty());
    std::vector<Page> firstPages;
    std::vector<Bytes> firstPackets;
    ASSERT_TRUE (readOgg (first, firstPages, firstPackets));
    for (const auto codec : {OtherCodec::opus, OtherCodec::flac})
    {
        const auto link = container_fixtures::otherCodecLink (codec);
        auto file = first;
        file.insert (file.end(), link.begin(), link.end());
        file.insert (file.end(), last.begin(), last.end());
        torvel::containers::OggVorbisPageFilter filter;
        const auto out = filtered (file, filter);
        std::vector<Page> pages;
        std::vector<Bytes> packets;
        ASSERT_TRUE (readOgg (out, pages, packets));
        ASSERT_EQ (packets.size(), firstPackets.size());
        for (size_t i = 2; i < packets.size(); ++i)
            EXPECT_EQ (packets[i], firstPackets[i]) << i;
        EXPECT_EQ (pages.back().granule, firstPages.back().granule);
        EXPECT_TRUE (filter.endedAtUnkeptLink());
        EXPECT_FALSE (filter.changesShape());

        auto leading = link;
        leading.insert (leading.end(), first.begin(), first.end());
        torvel::containers::OggVorbisPageFilter leadingFilter;
        EXPECT_TRUE (filtered (leading, leadingFilter).empty());
        EXPECT_TRUE (leadingFilter.endedAtUnkeptLink());
    }
}

// The FLAC walk finds the stream information and the first frame past every other block, up to
// 10,000 blocks in all; a 10,001st block, a second or missing stream information, one of another
// size and a block running past the file refuse it.
TEST (FlacMetadataWalk, FindsTheStreamInformationWithinItsBounds)
{
    Bytes minimal = {'f', 'L', 'a', 'C', 0x80, 0, 0, 34};
    for (int i = 0; i < 34; ++i)
        minimal.push_back (static_cast<std::uint8_t> (i + 1));
    const Bytes frames = {0xff, 0xf8, 1, 2, 3, 4, 5, 6};
    minimal.insert (minimal.end(), frames.begin(), frames.end());
    using Blocks = std::vector<std::pair<int, std::vector<std::uint8_t>>>;
    const auto padding = [] (int count) { return Blocks (static_cast<size_t> (count), {1, {}}); };
    struct Case
    {
        const char* name;
        Bytes file;
        bool found;
    };
    auto secondInformation = flacWithBlocks (blockFrom (minimal), {{0, Bytes (34, 7)}});
    auto shortInformation = bytesFrom (flacWithBlocks (blockFrom (minimal), {}));
    shortInformation[7] = 33;
    auto pastTheEnd = bytesFrom (flacWithBlocks (blockFrom (minimal), {{4, Bytes (20, 1)}}));
    pastTheEnd[8 + 34 + 3] = 200; // the comment block claims 200 bytes
    pastTheEnd.resize (8 + 34 + 4 + 30);
    std::vector<Case> cases = {
        {"no other block", bytesFrom (flacWithBlocks (blockFrom (minimal), {})), true},
        {"comments and a picture",
         bytesFrom (flacWithBlocks (blockFrom (minimal), {{4, vorbisComments (50)}, {6, flacTiffPicture()}})),
         true},
        {"10,000 blocks", bytesFrom (flacWithBlocks (blockFrom (minimal), padding (9999))), true},
        {"10,001 blocks", bytesFrom (flacWithBlocks (blockFrom (minimal), padding (10000))), false},
        {"two stream informations", bytesFrom (secondInformation), false},
        {"a short stream information", shortInformation, false},
        {"a block past the end", pastTheEnd, false},
        {"not FLAC", Bytes (minimal.begin() + 1, minimal.end()), false},
    };
    for (const auto& c : cases)
    {
        juce::MemoryInputStream in (c.file.data(), c.file.size(), false);
        torvel::containers::FlacStream stream;
        const bool found = torvel::containers::walkFlacMetadata (in, 0, 64 << 20, {}, stream);
        EXPECT_EQ (found, c.found) << c.name;
        if (!found || !c.found)
            continue;
        EXPECT_EQ (stream.framesStart, static_cast<std::int64_t> (c.file.size() - frames.size())) << c.name;
        const auto header = torvel::containers::flacHeaderOf (stream);
        EXPECT_EQ (Bytes (header.begin(), header.end()), Bytes (minimal.begin(), minimal.begin() + 42))
            << c.name;
    }
}

// The ID3v2 walk steps over up to 10,000 tags at a file's start by their sizes (a footer counted);
// a 10,001st tag or one running past the file refuses it. At an MP3 file's end every ID3v1 and APE
// tag (its header counted when flagged), in any order, is cut off, up to 16 of them; a 17th tag or
// an APE size that does not fit refuses the file.
TEST (Id3TagWalk, StepsOverTagsAtBothEnds)
{
    const auto tag = [] (size_t body, bool footer)
    {
        Bytes out = {'I', 'D', '3', 4, 0, static_cast<std::uint8_t> (footer ? 0x10 : 0)};
        for (int i = 3; i >= 0; --i)
            out.push_back (static_cast<std::uint8_t> ((body >> (7 * i)) & 0x7f));
        out.resize (out.size() + body + (footer ? 10 : 0), 0);
        return out;
    };
    const Bytes audio (3000, 0x55);
    struct Lead
    {
        const char* name;
        int tags;
        size_t body;
        bool footer;
        bool fits;
    };
    for (const auto& c :
         {Lead{"none", 0, 0, false, true}, Lead{"three", 3, 100, false, true},
          Lead{"footers", 2, 50, true, true}, Lead{"10,000", 10000, 0, false, true},
          Lead{"10,001", 10001, 0, false, false}, Lead{"past the end", 1, 5000, false, false}})
    {
        Bytes file;
        for (int i = 0; i < c.tags; ++i)
        {
            const auto one = tag (c.body, c.footer);
            file.insert (file.end(), one.begin(), one.end());
        }
        const auto expected = static_cast<std::int64_t> (file.size());
        if (c.fits)
            file.insert (file.end(), audio.begin(), audio.end());
        else if (c.body == 5000)
            file.resize (file.size() - 3000);
        else
            file.insert (file.end(), audio.begin(), audio.end());
        juce::MemoryInputStream in (file.data(), file.size(), false);
        EXPECT_EQ (torvel::containers::afterLeadingId3v2Tags (in, {}), c.fits ? expected : -1) << c.name;
    }

    const auto apeTag = [] (std::uint32_t size, bool header)
    {
        Bytes out (32, 0);
        std::memcpy (out.data(), "APETAGEX", 8);
        for (int i = 0; i < 4; ++i)
        {
            out[12 + static_cast<size_t> (i)] = static_cast<std::uint8_t> (size >> (8 * i));
            out[20 + static_cast<size_t> (i)] =
                static_cast<std::uint8_t> ((header ? 0x80000000u : 0u) >> (8 * i));
        }
        return out;
    };
    Bytes v1 (128, 0);
    std::memcpy (v1.data(), "TAG", 3);
    struct Tail
    {
        const char* name;
        Bytes after;      // the tags after the frames
        std::int64_t cut; // bytes cut off the end, or -1: refused
    };
    auto ape = Bytes (100, 1);
    const auto apeFooter = apeTag (132, false);
    ape.insert (ape.end(), apeFooter.begin(), apeFooter.end());
    auto apeWithHeader = Bytes (132, 1);
    const auto flagged = apeTag (132, true);
    apeWithHeader.insert (apeWithHeader.end(), flagged.begin(), flagged.end());
    auto apeAndV1 = ape;
    apeAndV1.insert (apeAndV1.end(), v1.begin(), v1.end());
    const auto outerApe = container_fixtures::apeTag (100, false);
    const auto innerApe = container_fixtures::apeTag (20000, true);
    auto twoApe = innerApe;
    twoApe.insert (twoApe.end(), outerApe.begin(), outerApe.end());
    auto twoApeAndV1 = twoApe;
    twoApeAndV1.insert (twoApeAndV1.end(), v1.begin(), v1.end());
    auto apeV1Ape = innerApe;
    apeV1Ape.insert (apeV1Ape.end(), v1.begin(), v1.end());
    apeV1Ape.insert (apeV1Ape.end(), outerApe.begin(), outerApe.end());
    const auto repeatedV1 = [&] (int count)
    {
        Bytes out;
        for (int i = 0; i < count; ++i)
            out.insert (out.end(), v1.begin(), v1.end());
        return out;
    };
    const auto cut = [] (const Bytes& tags) { return static_cast<std::int64_t> (tags.size()); };
    for (const auto& c :
         {Tail{"none", {}, 0}, Tail{"ID3v1", v1, 128}, Tail{"APE", ape, 132},
          Tail{"APE with its header", apeWithHeader, 164}, Tail{"APE and ID3v1", apeAndV1, 260},
          Tail{"two APE", twoApe, cut (twoApe)}, Tail{"two APE and ID3v1", twoApeAndV1, cut (twoApeAndV1)},
          Tail{"APE, ID3v1, APE", apeV1Ape, cut (apeV1Ape)}, Tail{"16 ID3v1", repeatedV1 (16), 16 * 128},
          Tail{"17 ID3v1", repeatedV1 (17), -1}, Tail{"APE larger than the file", apeTag (100000, false), -1},
          Tail{"APE smaller than its footer", apeTag (20, false), -1}})
    {
        auto file = audio;
        file.insert (file.end(), c.after.begin(), c.after.end());
        juce::MemoryInputStream in (file.data(), file.size(), false);
        EXPECT_EQ (torvel::containers::endOfMp3Frames (in, 0),
                   c.cut < 0 ? -1 : static_cast<std::int64_t> (file.size()) - c.cut)
            << c.name;
    }
}
