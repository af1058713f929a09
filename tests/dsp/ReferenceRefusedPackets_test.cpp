#include "dsp/FfmpegFileDecoder.h"
#include "dsp/ReferenceTrackLoader.h"
#include "tests/dsp/FfmpegDecoding.h"
#include "tests/dsp/ReferenceFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

using namespace reference_files;

namespace
{
constexpr double kRate = 48000.0;

std::unique_ptr<ReferenceTrack> load (const juce::File& file, double hostRate, juce::String& error)
{
    return loadReferenceTrack (file, hostRate, error, 600.0);
}

// Where the MPEG-1 layer III frames of a plain stream (no tags) start, one after the other.
std::vector<size_t> mp3FrameStarts (const juce::MemoryBlock& mp3)
{
    static constexpr int bitRates[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    static constexpr int rates[4] = {44100, 48000, 32000, 0};
    const auto* data = static_cast<const std::uint8_t*> (mp3.getData());
    std::vector<size_t> starts;
    for (size_t at = 0; at + 4 <= mp3.getSize();)
    {
        const int bitRate = bitRates[data[at + 2] >> 4] * 1000;
        const int rate = rates[(data[at + 2] >> 2) & 3];
        if (data[at] != 0xff || (data[at + 1] & 0xe0) != 0xe0 || bitRate == 0 || rate == 0)
            break;
        starts.push_back (at);
        at += static_cast<size_t> (144 * bitRate / rate + ((data[at + 2] >> 1) & 1));
    }
    return starts;
}

// An ID3v2 tag of count text frames and, when given, a picture of pictureBytes random bytes (what
// a compressed picture looks like to an MP3 parser: a false frame header every few KB).
juce::MemoryBlock id3Tag (int count, int pictureBytes)
{
    const juce::MemoryBlock none;
    auto tag = crafted::mp3WithId3 (none, count, false);
    if (pictureBytes <= 0)
        return tag;
    std::vector<std::uint8_t> frames (static_cast<const std::uint8_t*> (tag.getData()) + 10,
                                      static_cast<const std::uint8_t*> (tag.getData()) + tag.getSize());
    std::vector<std::uint8_t> picture = {0};
    crafted::putText (picture, "image/png");
    picture.push_back (0);
    picture.push_back (3);
    picture.push_back (0);
    juce::Random random (0x70696374);
    for (int i = 0; i < pictureBytes; ++i)
        picture.push_back (static_cast<std::uint8_t> (random.nextInt (256)));
    crafted::putId3Frame (frames, "APIC", picture);
    std::vector<std::uint8_t> out = {'I', 'D', '3', 3, 0, 0};
    const auto size = static_cast<std::uint32_t> (frames.size());
    for (int i = 3; i >= 0; --i)
        out.push_back (static_cast<std::uint8_t> ((size >> (7 * i)) & 0x7f));
    out.insert (out.end(), frames.begin(), frames.end());
    return juce::MemoryBlock (out.data(), out.size());
}

// Counts the lines a decoder writes to FFmpeg's log at a level it shows by default (INFO and
// above), while it is installed.
class ShownDecoderLines
{
public:
    ShownDecoderLines()
    {
        count() = 0;
        av_log_set_callback (&ShownDecoderLines::heard);
    }
    ~ShownDecoderLines() { av_log_set_callback (av_log_default_callback); }
    int lines() const { return count().load(); }

private:
    static std::atomic<int>& count()
    {
        static std::atomic<int> n{0};
        return n;
    }
    static void heard (void* context, int level, const char*, va_list)
    {
        const auto* avClass = context != nullptr ? *static_cast<const AVClass* const*> (context) : nullptr;
        if (avClass != nullptr && std::strcmp (avClass->class_name, "AVCodecContext") == 0 &&
            level <= AV_LOG_INFO)
            ++count();
    }
};

juce::MemoryBlock joined (std::initializer_list<juce::MemoryBlock> parts)
{
    juce::MemoryBlock out;
    for (const auto& p : parts)
        out.append (p.getData(), p.getSize());
    return out;
}
} // namespace

// Two MP3 files joined end to end, each with its ID3v2 tag, and an MP3 stream with an ID3v2 tag
// in the middle (text only, and with a 1 MB picture): the decoder refuses the tag's bytes, and the
// file loads on past them, sample for sample as FFmpeg's own decoding of the whole file gives it,
// not as the audio before the tag alone.
TEST (ReferenceRefusedPackets, TagsInsideMp3FilesAreDecodedPastAsFfmpegDoes)
{
    TempFolder t;
    const auto first = tone (2, kRate, 5.0, -12.0, 440.0);
    const auto second = tone (2, kRate, 4.0, -15.0, 660.0);
    ASSERT_TRUE (writeMp3 (t.file ("first.mp3"), first, static_cast<int> (kRate)));
    ASSERT_TRUE (writeMp3 (t.file ("second.mp3"), second, static_cast<int> (kRate)));
    const auto a = bytesOf (t.file ("first.mp3"));
    const auto b = bytesOf (t.file ("second.mp3"));
    const auto whole = joined ({a, b});
    const auto starts = mp3FrameStarts (whole);
    ASSERT_GT (starts.size(), 100u);
    const size_t middle = starts[starts.size() / 2];
    const auto split = [&] (const juce::MemoryBlock& tag)
    {
        return joined ({id3Tag (5, 0), juce::MemoryBlock (whole.getData(), middle), tag,
                        juce::MemoryBlock (static_cast<const char*> (whole.getData()) + middle,
                                           whole.getSize() - middle)});
    };
    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        juce::int64 framesBeforeTag;
    };
    const std::vector<Case> cases = {
        {"joined.mp3", joined ({id3Tag (20, 0), a, id3Tag (20, 0), b}), -1},
        {"text tag inside.mp3", split (id3Tag (20, 0)), static_cast<juce::int64> (starts.size() / 2) * 1152},
        {"picture tag inside.mp3", split (id3Tag (3, 1 << 20)),
         static_cast<juce::int64> (starts.size() / 2) * 1152}};
    for (const auto& c : cases)
    {
        const auto file = t.file (c.name);
        ASSERT_TRUE (file.replaceWithData (c.bytes.getData(), c.bytes.getSize())) << c.name;
        const auto expected = decodedByFfmpeg (file);
        // The fixture holds what the decoder refuses, and past it the second part's audio.
        EXPECT_GE (expected.refused, 1) << c.name;
        EXPECT_NEAR (static_cast<double> (expected.samples.size()),
                     static_cast<double> (first.getNumSamples() + second.getNumSamples()), 3 * 1152.0)
            << c.name;

        juce::String error;
        const auto track = load (file, kRate, error);
        ASSERT_NE (track, nullptr) << c.name << ": " << error;
        ASSERT_EQ (static_cast<size_t> (track->audio.getNumSamples()), expected.samples.size()) << c.name;
        size_t differing = 0;
        for (size_t i = 0; i < expected.samples.size(); ++i)
            differing += track->audio.getSample (0, static_cast<int> (i)) != expected.samples[i] ? 1 : 0;
        EXPECT_EQ (differing, 0u) << c.name;
    }
}

// Past refused packets the decoder goes on only so far: after a stretch of garbage that holds more
// false frame headers than it passes over in a row, the audio ends there, even though FFmpeg's
// own decoding (which never gives up) finds a second stream behind it and the stretch is shorter
// than the decoder's bound on bytes without audio.
TEST (ReferenceRefusedPackets, GarbageEndsTheAudioAfterTheMostRefusedPacketsInARow)
{
    TempFolder t;
    const auto audio = tone (2, kRate, 4.0, -12.0, 440.0);
    ASSERT_TRUE (writeMp3 (t.file ("plain.mp3"), audio, static_cast<int> (kRate)));
    const auto mp3 = bytesOf (t.file ("plain.mp3"));
    constexpr int kGarbageBytes = 16 << 20;
    static_assert (kGarbageBytes < torvel::ffmpeg_file::kMostBytesWithoutAudio);
    juce::MemoryBlock garbage (kGarbageBytes);
    juce::Random random (2);
    for (size_t i = 0; i < garbage.getSize(); i += 4)
    {
        const auto word = static_cast<juce::uint32> (random.nextInt());
        std::memcpy (static_cast<char*> (garbage.getData()) + i, &word, 4);
    }
    const auto file = t.file ("garbage between.mp3");
    const auto bytes = joined ({mp3, garbage, mp3});
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
    const auto expected = decodedByFfmpeg (file);
    // The stretch holds more false frame headers than the decoder passes over in a row, and none
    // that decodes to a frame of another rate (which would refuse the file).
    ASSERT_GT (expected.refused, 2 * torvel::ffmpeg_file::kMostRefusedPacketsInARow);
    ASSERT_EQ (expected.otherShapes, 0);
    ASSERT_GT (expected.samples.size(), static_cast<size_t> (2 * audio.getNumSamples()));

    const auto plain = decodedByFfmpeg (t.file ("plain.mp3"));
    juce::String error;
    std::unique_ptr<ReferenceTrack> track;
    {
        ShownDecoderLines log;
        track = load (file, kRate, error);
        // The decoder's complaints about the garbage are a line or two in the log, not one for
        // every packet it refuses.
        EXPECT_LE (log.lines(), 4);
    }
    ASSERT_NE (track, nullptr) << error;
    // The first stream, and at most the few frames of noise its garbage happens to decode to.
    EXPECT_GE (track->audio.getNumSamples(), static_cast<int> (plain.samples.size()));
    EXPECT_LE (track->audio.getNumSamples(), static_cast<int> (plain.samples.size()) + 8 * 1152);
}

// A length announced near 2^62 frames (the most an Ogg stream's last granule position may give)
// brought to a higher host rate does not fit in 64 bits: the length is the largest there is, never
// a conversion out of range; in whole numbers too, where n x hostRate would overflow.
TEST (ReferenceAnnouncedLength, LengthsBeyondRangeAtTheHostRateSaturate)
{
    constexpr auto kLargest = std::numeric_limits<std::int64_t>::max();
    struct Case
    {
        std::int64_t n;
        double fileRate, hostRate;
        std::int64_t expected;
    };
    const std::int64_t nearTop = (std::int64_t{1} << 62) - 1;
    for (const auto& c :
         {Case{nearTop, 22050.0, 48000.0, kLargest}, Case{nearTop, 8000.0, 192000.0, kLargest},
          Case{nearTop, 22050.5, 48000.0, kLargest}, Case{(std::int64_t{1} << 40) - 1, 1.0, 1.0e7, kLargest},
          Case{nearTop, 48000.0, 8000.0, nearTop / 6}, Case{48000, 48000.0, 44100.0, 44100},
          Case{44100 * 600, 44100.0, 192000.0, 192000 * 600}})
    {
        const auto got = reference_loader::resampledLength (c.n, c.fileRate, c.hostRate);
        if (c.expected == nearTop / 6) // the double's rounding of 2^62 / 6
            EXPECT_NEAR (static_cast<double> (got), static_cast<double> (c.expected), 2048.0) << c.n;
        else
            EXPECT_EQ (got, c.expected) << c.n << " at " << c.fileRate << " -> " << c.hostRate;
    }
}

// Ogg Vorbis files whose last page announces a length just under 2^62 frames, loaded at a host
// rate above their own: the announced length is taken only up to the 600 seconds a load reads, and
// the file loads the audio it really holds.
TEST (ReferenceAnnouncedLength, OggLengthsNear2To62LoadTheAudioTheyHold)
{
    TempFolder t;
    struct Case
    {
        double fileRate, hostRate;
        std::uint64_t granule;
    };
    for (const auto& c : {Case{22050.0, 48000.0, (std::uint64_t{1} << 62) - 1},
                          Case{8000.0, 192000.0, (std::uint64_t{1} << 62) - 1024},
                          Case{44100.0, 44100.0, (std::uint64_t{1} << 62) - 1}})
    {
        const auto audio = tone (2, c.fileRate, 4.0, -12.0, 440.0);
        const auto honest = t.file ("honest.ogg");
        ASSERT_TRUE (writeAudio (Kind::ogg, honest, audio, c.fileRate));
        auto bytes = bytesOf (honest);
        setLastOggGranule (bytes, c.granule);
        const auto file = t.file ("announced.ogg");
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        juce::String error, honestError;
        const auto expected = load (honest, c.hostRate, honestError);
        ASSERT_NE (expected, nullptr) << c.fileRate << ": " << honestError;
        const auto track = load (file, c.hostRate, error);
        ASSERT_NE (track, nullptr) << c.fileRate << ": " << error;
        // The honest file's last granule trims the codec's padding, which a false one cannot.
        EXPECT_NEAR (track->audio.getNumSamples(), expected->audio.getNumSamples(),
                     2048.0 * c.hostRate / c.fileRate)
            << c.fileRate;
        EXPECT_NEAR (track->integratedLufs, expected->integratedLufs, 0.05) << c.fileRate;
    }
}
