#pragma once

#include "tests/dsp/ReferenceFiles.h"

#include <cstdint>
#include <cstring>
#include <vector>

// Small files of the shapes the container walks and filters must bound, built in memory: Ogg
// links of codecs other than Vorbis, APE tags, and AIFF sound data behind an offset.
namespace container_fixtures
{
using Bytes = std::vector<std::uint8_t>;

inline Bytes toBytes (const juce::MemoryBlock& block)
{
    const auto* data = static_cast<const std::uint8_t*> (block.getData());
    return Bytes (data, data + block.getSize());
}

inline juce::MemoryBlock toBlock (const Bytes& bytes)
{
    return juce::MemoryBlock (bytes.data(), bytes.size());
}

// A whole Ogg link of another codec as serial 3: its first page (start of stream), a second header
// page and an audio page that ends the stream, each with a good checksum. The packets have the
// codec's headers; the audio packets are filler, never decoded.
enum class OtherCodec
{
    opus,
    flac
};

inline Bytes otherCodecLink (OtherCodec codec)
{
    using reference_files::crafted::putOggPages;
    Bytes first, second;
    if (codec == OtherCodec::opus)
    {
        first = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 2, 0x38, 1, 0x80, 0xbb, 0, 0, 0, 0, 0};
        second = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's', 4, 0, 0, 0, 't', 'e', 's', 't', 0, 0, 0, 0};
    }
    else
    {
        // The FLAC mapping: its marker, version 1.0, one header packet after this one, then "fLaC"
        // and the stream information (48 kHz, two channels, 16 bits).
        first = {0x7f, 'F',  'L',  'A', 'C', 1, 0, 0, 1, 'f',  'L',  'a',  'C',  0x00, 0, 0, 34, 0x10,
                 0x00, 0x10, 0x00, 0,   0,   0, 0, 0, 0, 0x0b, 0xb8, 0x02, 0xf0, 0,    0, 0, 0};
        first.resize (17 + 34, 0);
        second = {0x84, 0, 0, 8, 4, 0, 0, 0, 't', 'e', 's', 't'};
    }
    std::vector<Bytes> audio (40, Bytes (200, 0x5a));
    Bytes out;
    std::uint32_t sequence = 0;
    putOggPages (out, {first}, 0x02, 0, sequence);
    putOggPages (out, {second}, 0x00, 0, sequence);
    putOggPages (out, audio, 0x04, 48000, sequence);
    return toBytes (reference_files::crafted::withOggSerial (toBlock (out), 3));
}

// An APE tag (version 2) of one item whose value has itemBytes bytes of text, with its header
// when asked (flagged in the footer), and its footer.
inline Bytes apeTag (size_t itemBytes, bool withHeader)
{
    const auto put32 = [] (Bytes& out, std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            out.push_back (static_cast<std::uint8_t> (v >> (8 * i)));
    };
    Bytes items;
    put32 (items, static_cast<std::uint32_t> (itemBytes));
    put32 (items, 0);
    for (const char c : std::string ("Comment"))
        items.push_back (static_cast<std::uint8_t> (c));
    items.push_back (0);
    items.resize (items.size() + itemBytes, 'x');
    const auto size = static_cast<std::uint32_t> (items.size() + 32);
    const auto headerOrFooter = [&] (bool isHeader)
    {
        Bytes out = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X'};
        put32 (out, 2000);
        put32 (out, size);
        put32 (out, 1);
        put32 (out, (withHeader ? 0x80000000u : 0u) | (isHeader ? 0x20000000u : 0u));
        out.resize (32, 0);
        return out;
    };
    Bytes out;
    if (withHeader)
        out = headerOrFooter (true);
    out.insert (out.end(), items.begin(), items.end());
    const auto footer = headerOrFooter (false);
    out.insert (out.end(), footer.begin(), footer.end());
    return out;
}

// An ID3v1 tag: "TAG" and 125 bytes of title, artist, album, year, comment and genre.
inline Bytes id3v1Tag()
{
    Bytes out (128, ' ');
    std::memcpy (out.data(), "TAG", 3);
    out[127] = 12;
    return out;
}

// The AIFF with offset bytes of filler between its sound data chunk's offset field and its
// samples, the offset field saying so (the chunk's and the form's sizes grown by as much).
inline juce::MemoryBlock aiffWithSoundOffset (const juce::MemoryBlock& aiff, std::uint32_t offset)
{
    auto in = toBytes (aiff);
    const auto be32 = [] (const std::uint8_t* p)
    {
        return static_cast<std::uint32_t> (p[0]) << 24 | static_cast<std::uint32_t> (p[1]) << 16 |
               static_cast<std::uint32_t> (p[2]) << 8 | static_cast<std::uint32_t> (p[3]);
    };
    const auto putBe32 = [] (std::uint8_t* p, std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            p[i] = static_cast<std::uint8_t> (v >> (8 * (3 - i)));
    };
    for (size_t at = 12; at + 16 <= in.size(); at += 8 + ((be32 (in.data() + at + 4) + 1) & ~1u))
        if (std::memcmp (in.data() + at, "SSND", 4) == 0)
        {
            putBe32 (in.data() + at + 4, be32 (in.data() + at + 4) + offset);
            putBe32 (in.data() + at + 8, offset);
            in.insert (in.begin() + static_cast<std::ptrdiff_t> (at + 16), offset, 0x7f);
            putBe32 (in.data() + 4, be32 (in.data() + 4) + offset);
            return toBlock (in);
        }
    return {};
}
} // namespace container_fixtures
