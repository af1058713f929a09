#include "dsp/ReferenceTrackLoader.h"
#include "tests/containers/ContainerFixtures.h"
#include "tests/dsp/ReferenceChildLoad.h"
#include "tests/dsp/ReferenceFiles.h"

#include <gtest/gtest.h>

#include <vector>

using namespace reference_files;
using namespace container_fixtures;

namespace
{
// A file made of parts one after the other, written into the folder.
bool writeParts (const juce::File& file, const std::vector<Bytes>& parts)
{
    Bytes all;
    for (const auto& part : parts)
        all.insert (all.end(), part.begin(), part.end());
    return file.replaceWithData (all.data(), all.size());
}

// What a load of the file in a child process must come to: the audio of its twin, within the
// bytes it may read.
struct ShapeCase
{
    const char* name;
    const char* twin;
    juce::int64 unneededBytes = 0; // bytes of the file the load never reads
};

void expectLoads (const TempFolder& t, const ShapeCase& c)
{
    const auto file = t.file (c.name);
    const auto outcome = loadInChild (file, 120000);
    expectLoadedLike (outcome, t.file (c.twin), c.name);
    EXPECT_LT (outcome.grownMb, 64.0) << c.name;
    // The bytes the load needs, and a few read buffers.
    EXPECT_GE (outcome.bytesRead, 0) << c.name;
    EXPECT_LT (outcome.bytesRead, file.getSize() - c.unneededBytes + (256 << 10)) << c.name;
}
} // namespace

// An Ogg chain Vorbis, then Opus or FLAC, then Vorbis again loads as its first link alone: the
// audio ends at the link the filter cannot keep, and the last link is never spliced onto the first.
TEST (ContainerShapes, OggChainEndsAtALinkOfAnotherCodec)
{
    TempFolder t;
    ASSERT_TRUE (writeAudio (Kind::ogg, t.file ("plain.ogg"), tone (2, 48000.0, 4.0, -12.0), 48000.0));
    const auto first = toBytes (crafted::withOggSerial (bytesOf (t.file ("plain.ogg")), 1));
    const auto last = toBytes (crafted::withOggSerial (bytesOf (t.file ("plain.ogg")), 2));
    ASSERT_TRUE (writeParts (t.file ("opus-middle.ogg"), {first, otherCodecLink (OtherCodec::opus), last}));
    ASSERT_TRUE (writeParts (t.file ("flac-middle.ogg"), {first, otherCodecLink (OtherCodec::flac), last}));
    for (const auto& c :
         {ShapeCase{"opus-middle.ogg", "plain.ogg"}, ShapeCase{"flac-middle.ogg", "plain.ogg"}})
        expectLoads (t, c);
}

// Two APE tags and an ID3v1 tag after an MP3 file's frames are all cut off: the file loads like
// the plain MP3, and the inner tag's 2 MB are never read (FFmpeg would look through them for
// frames).
TEST (ContainerShapes, EveryTagAfterTheMp3FramesIsCutOff)
{
    TempFolder t;
    ASSERT_TRUE (writeAudio (Kind::mp3, t.file ("plain.mp3"), tone (2, 48000.0, 4.0, -12.0), 48000.0));
    const auto plain = toBytes (bytesOf (t.file ("plain.mp3")));
    const auto inner = apeTag (size_t{2} << 20, true);
    ASSERT_TRUE (writeParts (t.file ("two-ape.mp3"), {plain, inner, apeTag (100, false)}));
    ASSERT_TRUE (writeParts (t.file ("two-ape-id3v1.mp3"), {plain, inner, apeTag (100, true), id3v1Tag()}));
    ASSERT_TRUE (writeParts (t.file ("ape-id3v1-ape.mp3"), {plain, inner, id3v1Tag(), apeTag (100, false)}));
    const auto innerBytes = static_cast<juce::int64> (inner.size());
    for (const auto& c : {ShapeCase{"two-ape.mp3", "plain.mp3", innerBytes},
                          ShapeCase{"two-ape-id3v1.mp3", "plain.mp3", innerBytes},
                          ShapeCase{"ape-id3v1-ape.mp3", "plain.mp3", innerBytes}})
        expectLoads (t, c);
}

// An AIFF whose sound data begins after an offset (filler between the offset field and the
// samples) loads like the plain AIFF: the samples are read from after the filler.
TEST (ContainerShapes, AiffSoundDataAfterItsOffset)
{
    TempFolder t;
    const auto plain = aiffWithChunks (tone (2, 48000.0, 4.0, -12.0), 48000.0, {}, 0);
    ASSERT_TRUE (t.file ("plain.aiff").replaceWithData (plain.getData(), plain.getSize()));
    for (const std::uint32_t offset : {6u, 1000u})
    {
        const auto shifted = aiffWithSoundOffset (plain, offset);
        ASSERT_EQ (shifted.getSize(), plain.getSize() + offset);
        const auto name = "offset" + std::to_string (offset) + ".aiff";
        ASSERT_TRUE (t.file (name).replaceWithData (shifted.getData(), shifted.getSize()));
        expectLoads (t, {name.c_str(), "plain.aiff"});
    }
}
