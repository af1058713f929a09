#include "containers/ChunkWalk.h"
#include "containers/RebuiltHeaders.h"
#include "dsp/ReferenceTrackLoader.h"
#include "tests/dsp/ReferenceFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

using namespace reference_files;

namespace
{
// Channel masks as a file may give them: the top bit alone (all speakers in some writers' eyes),
// the top bit with front left and right, every bit, bits past the defined speakers, and the
// plain stereo mask.
constexpr juce::uint32 kMasks[] = {0x80000000u, 0x80000003u, 0xffffffffu, 0x00fc0003u, 0x3u};

// A 16-bit PCM extensible WAV of the audio with the given channel mask (a 40-byte format chunk).
juce::MemoryBlock extensibleWav (const juce::AudioBuffer<float>& audio, int rate, juce::uint32 mask)
{
    const int channels = audio.getNumChannels();
    const int frames = audio.getNumSamples();
    juce::MemoryOutputStream body;
    body.write ("WAVE", 4);
    body.write ("fmt ", 4);
    body.writeInt (40);
    body.writeShort (static_cast<short> (0xfffe));
    body.writeShort (static_cast<short> (channels));
    body.writeInt (rate);
    body.writeInt (rate * channels * 2);
    body.writeShort (static_cast<short> (channels * 2));
    body.writeShort (16);
    body.writeShort (22); // the extension's size
    body.writeShort (16); // valid bits
    body.writeInt (static_cast<int> (mask));
    // The PCM sub-format.
    body.writeInt (1);
    body.writeShort (0);
    body.writeShort (0x10);
    body.write ("\x80\x00\x00\xaa\x00\x38\x9b\x71", 8);
    body.write ("data", 4);
    body.writeInt (frames * channels * 2);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            body.writeShort (static_cast<short> (std::lround (32767.0f * audio.getSample (c, i))));
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt (static_cast<int> (body.getDataSize()));
    out.write (body.getData(), body.getDataSize());
    return out.getMemoryBlock();
}
} // namespace

// The reader is shown an extensible format chunk with only the speaker bits the format defines in
// its channel mask, and the rest of the chunk as the file has it.
TEST (WavChannelMask, TheViewShowsOnlyTheDefinedSpeakers)
{
    const auto audio = tone (2, 48000.0, 0.1, -12.0);
    for (const auto mask : kMasks)
    {
        const auto file = extensibleWav (audio, 48000, mask);
        const auto* bytes = static_cast<const char*> (file.getData());
        juce::MemoryInputStream in (file, false);
        const auto chunks = torvel::containers::walkWav (in, [] { return false; });
        ASSERT_TRUE (chunks.has_value()) << mask;
        const auto view = torvel::containers::wavView (*chunks);
        std::vector<char> shown (static_cast<size_t> (view.getLength()));
        const auto got = view.read (
            0, shown.data(), shown.size(),
            [&] (std::int64_t offset, char* to, size_t count)
            {
                const auto n = std::min<std::int64_t> (static_cast<std::int64_t> (count),
                                                       static_cast<std::int64_t> (file.getSize()) - offset);
                std::memcpy (to, bytes + offset, static_cast<size_t> (std::max<std::int64_t> (0, n)));
                return n;
            });
        ASSERT_EQ (got, shown.size()) << mask;
        // RIFF header, then the format chunk: 8 bytes of header and 40 of body.
        ASSERT_EQ (std::memcmp (shown.data() + 12, "fmt ", 4), 0) << mask;
        EXPECT_EQ (juce::ByteOrder::littleEndianInt (shown.data() + 12 + 28), mask & 0x3ffffu) << mask;
        EXPECT_EQ (std::memcmp (shown.data() + 12, bytes + 12, 28), 0) << mask;
        EXPECT_EQ (std::memcmp (shown.data() + 12 + 32, bytes + 12 + 32, 16), 0) << mask;
        EXPECT_EQ (std::memcmp (shown.data() + 12 + 48, "data", 4), 0) << mask;
    }
}

// An extensible WAV loads like its plain twin whatever its channel mask: the top bit never reaches
// the framework's reader (which would overflow a negation on it; the sanitizer build of this test
// stops there).
TEST (WavChannelMask, AnyMaskLoadsLikeThePlainFile)
{
    TempFolder t;
    const auto audio = tone (2, 48000.0, 4.0, -12.0);
    const auto plain = t.file ("plain.wav");
    const auto plainBytes = crafted::craftedWav (audio, 48000.0, {});
    ASSERT_TRUE (plain.replaceWithData (plainBytes.getData(), plainBytes.getSize()));
    juce::String error;
    const auto expected = loadReferenceTrack (plain, 48000.0, error, 600.0);
    ASSERT_NE (expected, nullptr) << error;
    for (const auto mask : kMasks)
    {
        const auto file = t.file ("mask" + juce::String::toHexString (static_cast<int> (mask)) + ".wav");
        const auto bytes = extensibleWav (audio, 48000, mask);
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        const auto track = loadReferenceTrack (file, 48000.0, error, 600.0);
        ASSERT_NE (track, nullptr) << mask << ": " << error;
        EXPECT_EQ (track->audio.getNumSamples(), expected->audio.getNumSamples()) << mask;
        EXPECT_NEAR (track->integratedLufs, expected->integratedLufs, 1.0e-9) << mask;
    }
}
