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
    addPadded (view, chunks.format);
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
