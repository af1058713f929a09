#include "containers/RebuiltHeaders.h"

#include <algorithm>

namespace torvel::containers
{
namespace
{
// A 32-bit size field: the size, or the largest such field when it is larger.
int sizeField (juce::int64 size, juce::int64 largest = 0xffffffff) noexcept
{
    return static_cast<int> (static_cast<juce::uint32> (std::clamp<juce::int64> (size, 0, largest)));
}

// A file range shown whole, then a pad byte when it leaves what is shown at an odd length.
void addPadded (PieceView& view, const FileRange& range)
{
    view.addFileRange (range.start, range.length());
    if ((view.getLength() & 1) != 0)
        view.addBytes ("", 1);
}

juce::int64 padded (juce::int64 length) noexcept
{
    return length + (length & 1);
}

// Where an extensible format chunk's channel mask lies: after the chunk's header, the basic
// format (16 bytes), the extension's size and the valid bits.
constexpr juce::int64 kChannelMaskAt = 8 + 16 + 2 + 2;
// The speaker positions a channel mask can name, front left (bit 0) to top back right (bit 17).
// The reader makes a speaker layout of the bits; any other bit names no speaker.
constexpr juce::uint32 kDefinedSpeakers = 0x3ffff;

// The format chunk whole, its channel mask (when it has one) cut to the defined speakers, then a
// pad byte when it leaves what is shown at an odd length.
void addFormat (PieceView& view, const WavChunks& chunks)
{
    const auto& format = chunks.format;
    if (!chunks.channelMask.has_value() || format.length() < kChannelMaskAt + 4)
    {
        addPadded (view, format);
        return;
    }
    view.addFileRange (format.start, kChannelMaskAt);
    juce::MemoryOutputStream mask;
    mask.writeInt (static_cast<int> (*chunks.channelMask & kDefinedSpeakers));
    view.addBytes (mask.getData(), mask.getDataSize());
    view.addFileRange (format.start + kChannelMaskAt + 4, format.length() - kChannelMaskAt - 4);
    if ((view.getLength() & 1) != 0)
        view.addBytes ("", 1);
}
} // namespace

PieceView wavView (const WavChunks& chunks)
{
    const juce::int64 audio = chunks.audio.length();
    const juce::int64 formatAndData = padded (chunks.format.length()) + 8 + audio;
    juce::MemoryOutputStream header;
    header.write (chunks.rf64 ? "RF64" : "RIFF", 4);
    header.writeInt (chunks.rf64 ? -1 : sizeField (4 + formatAndData));
    header.write ("WAVE", 4);
    if (chunks.rf64)
    {
        // The RIFF's size, the data's size and the frame count (left to the reader), no table.
        header.write ("ds64", 4);
        header.writeInt (28);
        header.writeInt64 (4 + 8 + 28 + formatAndData);
        header.writeInt64 (audio);
        header.writeInt64 (0);
        header.writeInt (0);
    }
    PieceView view;
    view.addBytes (header.getData(), header.getDataSize());
    addFormat (view, chunks);
    juce::MemoryOutputStream data;
    data.write ("data", 4);
    data.writeInt (chunks.rf64 ? -1 : sizeField (audio));
    view.addBytes (data.getData(), data.getDataSize());
    view.addFileRange (chunks.audio.start, audio);
    return view;
}

PieceView aiffView (const AiffChunks& chunks)
{
    const juce::int64 audio = chunks.audio.length();
    const juce::int64 total =
        4 + padded (chunks.version.length()) + padded (chunks.format.length()) + 16 + audio;
    juce::MemoryOutputStream header;
    header.write ("FORM", 4);
    header.writeIntBigEndian (sizeField (total, 0x7fffffff));
    header.write (chunks.aifc ? "AIFC" : "AIFF", 4);
    PieceView view;
    view.addBytes (header.getData(), header.getDataSize());
    if (chunks.version.length() > 0)
        addPadded (view, chunks.version);
    addPadded (view, chunks.format);
    juce::MemoryOutputStream sound;
    sound.write ("SSND", 4);
    sound.writeIntBigEndian (sizeField (8 + audio));
    sound.writeIntBigEndian (0); // offset
    sound.writeIntBigEndian (0); // block size
    view.addBytes (sound.getData(), sound.getDataSize());
    view.addFileRange (chunks.audio.start, audio);
    return view;
}
} // namespace torvel::containers
