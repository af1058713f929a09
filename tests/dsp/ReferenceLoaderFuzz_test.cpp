#include "dsp/ReferenceTrackLoader.h"
#include "tests/dsp/ReferenceFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

using namespace reference_files;

// The reference loader fed with damaged and hostile files of every type it reads: headers and
// bodies mutated from real files with a fixed seed, cut-off files, random bytes, chunks of deeply
// nested XML, stretches of zeros in compressed files and AIFF metadata chunks by the thousand. No
// case may crash, hang or trip a sanitizer (scripts/test.sh runs this file under AddressSanitizer
// and UndefinedBehaviorSanitizer); a case ends in a refusal or in a track of finite samples within
// the length limit.
namespace
{
constexpr double kHostRate = 48000.0;
constexpr double kCaseBoundSeconds = 60.0;

struct Seed
{
    juce::String extension;
    juce::MemoryBlock bytes;
};

std::vector<Seed> makeSeeds (const TempFolder& t)
{
    const auto audio = tone (2, 22050.0, 3.5, -14.0, 440.0);
    std::vector<Seed> seeds;
    const std::pair<Kind, const char*> kinds[] = {{Kind::wav, ".wav"},
                                                  {Kind::aiff, ".aiff"},
                                                  {Kind::flac, ".flac"},
                                                  {Kind::ogg, ".ogg"},
                                                  {Kind::mp3, ".mp3"}};
    for (const auto& [kind, extension] : kinds)
    {
        const auto file = t.file (juce::String ("seed") + extension);
        if (writeAudio (kind, file, audio, 22050.0))
            seeds.push_back ({extension, bytesOf (file)});
    }
    return seeds;
}

void setWord (juce::MemoryBlock& bytes, size_t at, juce::uint32 value)
{
    for (size_t b = 0; b < 4 && at + b < bytes.getSize(); ++b)
        bytes[at + b] = static_cast<char> (value >> (8 * b));
}

// One mutation of a seed, chosen and placed by the random generator.
juce::MemoryBlock mutate (const juce::MemoryBlock& seed, juce::Random& random)
{
    auto bytes = seed;
    const int size = static_cast<int> (bytes.getSize());
    const int headerEnd = std::min (size, 256);
    switch (random.nextInt (6))
    {
    case 0: // a few bytes of the header flipped
        for (int i = 0, n = 1 + random.nextInt (8); i < n; ++i)
            bytes[static_cast<size_t> (random.nextInt (headerEnd))] ^=
                static_cast<char> (1 + random.nextInt (255));
        break;
    case 1: // a header field set to an extreme
    {
        static constexpr juce::uint32 extremes[] = {0u,          1u,          0xffffffffu,
                                                    0x7fffffffu, 0x80000000u, 0xfffffff0u};
        setWord (bytes, static_cast<size_t> (random.nextInt (std::max (1, headerEnd - 4))),
                 extremes[random.nextInt (6)]);
        break;
    }
    case 2: // a run of the body overwritten with random bytes
    {
        const int start = random.nextInt (size);
        const int length = std::min (size - start, 1 + random.nextInt (4096));
        for (int i = 0; i < length; ++i)
            bytes[static_cast<size_t> (start + i)] = static_cast<char> (random.nextInt (256));
        break;
    }
    case 3: // cut off anywhere
        bytes.setSize (static_cast<size_t> (random.nextInt (size)));
        break;
    case 4: // scattered bit flips through the whole file
        for (int i = 0, n = 1 + random.nextInt (64); i < n; ++i)
            bytes[static_cast<size_t> (random.nextInt (size))] ^= static_cast<char> (1 << random.nextInt (8));
        break;
    default: // a stretch of the file repeated in place
    {
        const int start = random.nextInt (size);
        const int length = std::min (size - start, 1 + random.nextInt (2048));
        juce::MemoryBlock copy (bytes.begin() + start, static_cast<size_t> (length));
        bytes.insert (copy.getData(), copy.getSize(), static_cast<size_t> (random.nextInt (size)));
        break;
    }
    }
    return bytes;
}

// Loads one case and checks what came back.
void loadCase (const juce::File& file, const juce::String& label)
{
    const double started = juce::Time::getMillisecondCounterHiRes();
    juce::String error;
    const auto track = loadReferenceTrack (file, kHostRate, error, 600.0);
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 1000.0 * kCaseBoundSeconds) << label;
    if (track == nullptr)
    {
        EXPECT_TRUE (error == reference_loader::kCannotReadText || error == reference_loader::kTooShortText ||
                     error == reference_loader::kSilentText)
            << label << ": " << error;
        return;
    }
    EXPECT_TRUE (error.isEmpty()) << label;
    ASSERT_EQ (track->audio.getNumChannels(), 2) << label;
    EXPECT_LE (track->audio.getNumSamples(), static_cast<int> (600.0 * kHostRate)) << label;
    EXPECT_GE (track->integratedLufs, -70.0) << label;
    EXPECT_TRUE (std::isfinite (track->truePeakDb) && std::isfinite (track->loudnessRange)) << label;
    for (int c = 0; c < 2; ++c)
    {
        const auto* x = track->audio.getReadPointer (c);
        for (int i = 0; i < track->audio.getNumSamples(); ++i)
            if (!std::isfinite (x[i]))
            {
                ADD_FAILURE() << label << ": a sample that is not finite";
                return;
            }
    }
}
} // namespace

TEST (ReferenceLoaderFuzz, MutatedFilesOfEveryTypeAreRefusedOrReadSafely)
{
    TempFolder t;
    const auto seeds = makeSeeds (t);
    ASSERT_EQ (seeds.size(), 5u);
    juce::Random random (0x70727631);
    constexpr int kCasesPerSeed = 60;
    for (const auto& seed : seeds)
        for (int i = 0; i < kCasesPerSeed; ++i)
        {
            const auto bytes = mutate (seed.bytes, random);
            const auto file = t.file ("case" + seed.extension);
            ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
            loadCase (file, seed.extension + " case " + juce::String (i));
        }
}

// Files whose metadata the loader passes over unread (cue points and label lists in WAV, comment
// and picture blocks in FLAC, comments in Ogg Vorbis, ID3v2 frames and pictures in MP3) and WAV
// and AIFF headers it rebuilds, mutated: the walks that find the audio past the metadata meet
// every damage a header can have.
TEST (ReferenceLoaderFuzz, MutatedFilesWithMetadataAreRefusedOrReadSafely)
{
    using namespace crafted;
    TempFolder t;
    const auto audio = tone (2, 22050.0, 3.5, -14.0, 440.0);
    for (const auto& [kind, name] : {std::pair{Kind::flac, "plain.flac"}, std::pair{Kind::ogg, "plain.ogg"},
                                     std::pair{Kind::mp3, "plain.mp3"}})
        ASSERT_TRUE (writeAudio (kind, t.file (name), audio, 22050.0)) << name;
    // Headers the walk rebuilds: an RF64 file with a label list after the audio, two format
    // chunks and a data size that claims more than the file holds, an AIFF with a second common
    // chunk after the sound data.
    WavShape rf64;
    rf64.riff = "RF64";
    rf64.afterName = "LIST";
    rf64.after = labelList (20);
    WavShape twoFormats;
    twoFormats.secondFormat = true;
    twoFormats.extraDataClaim = 4096;
    const std::vector<Seed> seeds = {
        {".wav", wavWithChunk (audio, 22050.0, "cue ", cuePoints (20))},
        {".wav", craftedWav (audio, 22050.0, rf64)},
        {".wav", craftedWav (audio, 22050.0, twoFormats)},
        {".aiff", craftedAiff (audio, 22050.0, "", 4096, true)},
        {".wav", wavWithChunk (audio, 22050.0, "LIST", labelList (20))},
        {".flac", flacWithBlocks (bytesOf (t.file ("plain.flac")),
                                  {{4, vorbisComments (20)}, {6, flacTiffPicture()}})},
        {".ogg", oggWithComments (bytesOf (t.file ("plain.ogg")), 20)},
        {".mp3", mp3WithId3 (bytesOf (t.file ("plain.mp3")), 20, true)}};
    juce::Random random (0x6d657461);
    constexpr int kCasesPerSeed = 40;
    for (const auto& seed : seeds)
    {
        const auto file = t.file ("seed" + seed.extension);
        ASSERT_TRUE (file.replaceWithData (seed.bytes.getData(), seed.bytes.getSize()));
        juce::String error;
        EXPECT_NE (loadReferenceTrack (file, kHostRate, error, 600.0), nullptr)
            << seed.extension << ": " << error;
        for (int i = 0; i < kCasesPerSeed; ++i)
        {
            const auto bytes = mutate (seed.bytes, random);
            ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
            loadCase (file, seed.extension + " metadata case " + juce::String (i));
        }
    }
}

TEST (ReferenceLoaderFuzz, HostileFilesAreRefusedOrReadSafely)
{
    TempFolder t;
    juce::Random random (0x686f7374);
    // Random bytes under every extension.
    for (const char* extension : {".wav", ".aiff", ".flac", ".ogg", ".mp3"})
    {
        juce::MemoryBlock noise (300 * 1024);
        for (size_t i = 0; i < noise.getSize(); ++i)
            noise[i] = static_cast<char> (random.nextInt (256));
        const auto file = t.file (juce::String ("noise") + extension);
        ASSERT_TRUE (file.replaceWithData (noise.getData(), noise.getSize()));
        loadCase (file, file.getFileName());
    }
    // XML metadata nested far deeper than any parser's stack allows.
    const auto audio = tone (2, 22050.0, 3.5, -14.0, 440.0);
    // RF64 sizes at the ends of their range, which no sum may overflow.
    for (const std::uint64_t size :
         {std::uint64_t{0x7fffffffffffffff}, ~std::uint64_t{0}, std::uint64_t{1} << 63})
    {
        crafted::WavShape shape;
        shape.riff = "RF64";
        shape.ds64RiffSize = size;
        shape.ds64DataSize = size;
        const auto bytes = crafted::craftedWav (audio, 22050.0, shape);
        const auto file = t.file ("sizes.wav");
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        loadCase (file, "RF64 sizes " + juce::String (static_cast<juce::int64> (size)));
    }
    // An Ogg stream whose last page announces a length just under 2^62 frames: more than 64 bits
    // hold once it is brought from the file's rate up to the host's.
    {
        const auto file = t.file ("announced.ogg");
        ASSERT_TRUE (writeAudio (Kind::ogg, file, audio, 22050.0));
        auto bytes = bytesOf (file);
        setLastOggGranule (bytes, (std::uint64_t{1} << 62) - 1);
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        loadCase (file, "Ogg length near 2^62");
    }
    for (const char* chunk : {"iXML", "axml"})
    {
        const auto bytes = wavWithXmlChunk (audio, 22050.0, chunk, 100000);
        const auto file = t.file (juce::String (chunk) + ".wav");
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        loadCase (file, file.getFileName());
    }
}

// Stretches of zeros in every compressed container: before the audio, inside it at random places
// (shorter than the decoder's bound on bytes without audio, so the audio may resume after them),
// after half the file and after a lone MP3 frame header up to beyond that bound (sparse files),
// and Ogg pages that fail their checksum.
TEST (ReferenceLoaderFuzz, ZeroStretchesInCompressedFilesAreReadSafely)
{
    TempFolder t;
    const auto seeds = makeSeeds (t);
    ASSERT_EQ (seeds.size(), 5u);
    juce::Random random (0x7a65726f);
    constexpr juce::int64 kBeyondTheBound = juce::int64{80} << 20;
    for (const auto& seed : seeds)
    {
        if (seed.extension == ".wav" || seed.extension == ".aiff")
            continue;
        const auto size = seed.bytes.getSize();
        const auto write = [&] (const juce::MemoryBlock& bytes, const juce::String& label)
        {
            const auto file = t.file ("stretch" + seed.extension);
            EXPECT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize())) << label;
            return file;
        };
        {
            juce::MemoryBlock bytes (1 << 20, true);
            bytes.append (seed.bytes.getData(), size);
            loadCase (write (bytes, "leading"), seed.extension + " leading zeros");
        }
        for (int i = 0; i < 6; ++i)
        {
            auto bytes = seed.bytes;
            const juce::MemoryBlock zeros (static_cast<size_t> (1 + random.nextInt (4 << 20)), true);
            bytes.insert (zeros.getData(), zeros.getSize(),
                          static_cast<size_t> (random.nextInt (static_cast<int> (size))));
            loadCase (write (bytes, "inside"), seed.extension + " zeros inside " + juce::String (i));
        }
        for (const bool half : {true, false})
        {
            if (!half && seed.extension != ".mp3")
                continue;
            juce::MemoryBlock bytes (seed.bytes.getData(), half ? size / 2 : 4);
            const auto file = write (bytes, "tail");
            ASSERT_TRUE (extendWithZeros (file, kBeyondTheBound));
            loadCase (file, seed.extension + (half ? " half then zeros" : " header then zeros"));
        }
        if (seed.extension == ".ogg")
        {
            juce::MemoryBlock bytes (seed.bytes.getData(), size / 2);
            juce::MemoryBlock pages (4 << 20);
            for (size_t i = 0; i < pages.getSize(); ++i)
                pages[i] = brokenOggPageByte (static_cast<juce::int64> (i));
            bytes.append (pages.getData(), pages.getSize());
            loadCase (write (bytes, "pages"), ".ogg broken pages");
        }
    }
}

// AIFF files with metadata chunks whose counts reach far past their own bytes (markers, comments,
// instrument, basc and cate chunks), a thousand and more of each, also mutated; and more chunks
// than the loader lets a reader walk.
TEST (ReferenceLoaderFuzz, AiffMetadataChunksAreReadSafely)
{
    TempFolder t;
    const auto audio = tone (2, 22050.0, 3.5, -14.0, 440.0);
    const auto file = t.file ("chunks.aiff");
    const std::vector<const char*> names{"MARK", "COMT", "INST", "basc", "cate"};
    std::vector<juce::MemoryBlock> files;
    files.push_back (aiffWithChunks (audio, 22050.0, names, 1000));
    for (const char* name : names)
        files.push_back (aiffWithChunks (audio, 22050.0, {name}, 2000));
    files.push_back (aiffWithChunks (audio, 22050.0, {"MARK"}, 12000));
    for (const auto& bytes : files)
    {
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        loadCase (file, "chunks of " + juce::String (bytes.getSize()) + " bytes");
    }
    juce::Random random (0x6d61726b);
    const auto seed = aiffWithChunks (audio, 22050.0, names, 20);
    for (int i = 0; i < 30; ++i)
    {
        const auto bytes = mutate (seed, random);
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        loadCase (file, "mutated chunks case " + juce::String (i));
    }
}
