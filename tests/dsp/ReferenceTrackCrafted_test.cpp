#include "dsp/FfmpegFileDecoder.h"
#include "dsp/ReferenceTrackLoader.h"
#include "tests/dsp/FfmpegDecoding.h"
#include "tests/dsp/ReferenceChildLoad.h"
#include "tests/dsp/ReferenceFiles.h"
#include "tests/support/ResidentMemory.h"
#include "tests/support/ThreadCount.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdarg>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace reference_files;

namespace
{
std::unique_ptr<ReferenceTrack> load (const juce::File& file, juce::String& error,
                                      const reference_loader::Interruption& interruption = {})
{
    return loadReferenceTrack (file, 48000.0, error, 600.0, interruption);
}

// A load on a thread of its own that a test can give up on: the thread owns everything it uses,
// so when it does not come back within a test's bound it is left to end by itself and the test
// fails instead of hanging.
class BackgroundLoad
{
public:
    explicit BackgroundLoad (const juce::File& file,
                             double longestSeconds = reference_loader::kLongestLoadSeconds)
        : state (std::make_shared<State>())
    {
        std::thread (
            [s = state, file, longestSeconds]
            {
                s->thread = torvel_test::currentThreadId();
                juce::String error;
                auto track = load (file, error, {&s->stop, longestSeconds});
                std::lock_guard<std::mutex> guard (s->lock);
                s->error = error;
                s->track = std::move (track);
                s->done = true;
                s->changed.notify_all();
            })
            .detach();
    }

    // True once the load has returned, waiting at most timeoutMs.
    bool waitFor (int timeoutMs)
    {
        std::unique_lock<std::mutex> guard (state->lock);
        return state->changed.wait_for (guard, std::chrono::milliseconds (timeoutMs),
                                        [this] { return state->done; });
    }

    void requestStop() { state->stop = true; }
    pid_t threadId() const { return state->thread.load(); }
    bool isDone() const
    {
        std::lock_guard<std::mutex> guard (state->lock);
        return state->done;
    }

    // What the load returned; only once waitFor has returned true.
    std::unique_ptr<ReferenceTrack>& track() { return state->track; }
    const juce::String& error() const { return state->error; }

private:
    struct State
    {
        mutable std::mutex lock;
        std::condition_variable changed;
        bool done = false;
        std::unique_ptr<ReferenceTrack> track;
        juce::String error;
        std::atomic<bool> stop{false};
        std::atomic<pid_t> thread{0};
    };
    std::shared_ptr<State> state;
};

// Runs a load on a thread of its own and waits for it far longer than any load here takes; the
// error text, or "hung" when it did not come back (release is then called, which should end it).
juce::String loadOnThread (const juce::File& file, std::function<void()> release = {})
{
    BackgroundLoad loading (file);
    if (!loading.waitFor (60000))
    {
        if (release)
            release();
        return "hung";
    }
    return loading.track() != nullptr ? juce::String ("loaded") : loading.error();
}
} // namespace

// A compressed file whose header claims far more frames than it holds loads only the audio it
// really decodes to, measured over that audio alone: 4 seconds, not 600 with silence behind.
TEST (ReferenceTrackCrafted, CompressedLengthsAreNotTakenAtTheirWord)
{
    TempFolder t;
    const auto audio = tone (2, 48000.0, 4.0, -12.0);
    struct Case
    {
        Kind kind;
        const char* name;
        int tolerance; // frames of codec delay and padding
    };
    for (const Case c : {Case{Kind::flac, "claims.flac", 0}, Case{Kind::ogg, "claims.ogg", 2048},
                         Case{Kind::mp3, "claims.mp3", 6000}})
    {
        const auto honest = t.file (juce::String ("honest") + c.name);
        ASSERT_TRUE (writeAudio (c.kind, honest, audio, 48000.0)) << c.name;
        auto bytes = bytesOf (honest);
        if (c.kind == Kind::flac)
            setFlacTotalFrames (bytes, 0xffffffffu);
        else if (c.kind == Kind::ogg)
            setLastOggGranule (bytes, 0xffffffffu);
        else
            bytes = withXingFrames (bytes, 0xfffffffu);
        ASSERT_TRUE (t.file (c.name).replaceWithData (bytes.getData(), bytes.getSize()));

        juce::String error, honestError;
        const auto expected = load (honest, honestError);
        ASSERT_NE (expected, nullptr) << c.name << ": " << honestError;
        const auto track = load (t.file (c.name), error);
        ASSERT_NE (track, nullptr) << c.name << ": " << error;
        EXPECT_NEAR (track->audio.getNumSamples(), 4 * 48000, c.tolerance) << c.name;
        EXPECT_NEAR (track->integratedLufs, expected->integratedLufs, 0.05) << c.name;
        EXPECT_NEAR (track->truePeakDb, expected->truePeakDb, 0.05) << c.name;
    }
}

// XML nested hundreds of thousands deep in an iXML or axml chunk is never parsed: the WAV loads
// like the same audio without the chunk.
TEST (ReferenceTrackCrafted, NestedXmlChunksAreSkipped)
{
    TempFolder t;
    const auto audio = tone (2, 48000.0, 4.0, -12.0);
    juce::String plainError;
    juce::WavAudioFormat wav;
    ASSERT_TRUE (writeWithJuce (wav, t.file ("plain.wav"), audio, 48000.0, 16));
    const auto plain = load (t.file ("plain.wav"), plainError);
    ASSERT_NE (plain, nullptr) << plainError;
    for (const char* chunk : {"iXML", "axml"})
    {
        const auto bytes = wavWithXmlChunk (audio, 48000.0, chunk, 100000);
        const auto file = t.file (juce::String (chunk) + ".wav");
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        juce::String error;
        const auto track = load (file, error);
        ASSERT_NE (track, nullptr) << chunk << ": " << error;
        EXPECT_EQ (track->audio.getNumSamples(), plain->audio.getNumSamples());
        // The same audio, only rounded to 16 bits its own way.
        EXPECT_NEAR (track->integratedLufs, plain->integratedLufs, 0.01);
    }
}

// A named pipe chosen as a reference, under any of the chooser's extensions, is refused at once
// instead of waiting for a writer that never comes.
TEST (ReferenceTrackCrafted, NamedPipesAreRefused)
{
    TempFolder t;
    for (const char* name : {"pipe.wav", "pipe.aiff", "pipe.flac", "pipe.ogg", "pipe.mp3"})
    {
        const auto path = t.file (name).getFullPathName();
        ASSERT_EQ (::mkfifo (path.toRawUTF8(), 0600), 0) << name;
        const auto release = [path]
        {
            const int fd = ::open (path.toRawUTF8(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close (fd);
        };
        EXPECT_EQ (loadOnThread (t.file (name), release), juce::String (reference_loader::kCannotReadText))
            << name;
    }
}

// Random bytes named .mp3 and an MP3 whose middle is overwritten are read only as far as the
// decoder accepts them: no load plays anything louder than the music it holds.
TEST (ReferenceTrackCrafted, CorruptedMp3sAreRefusedOrCut)
{
    TempFolder t;
    juce::Random random (33);
    juce::MemoryBlock noise (300 * 1024);
    for (size_t i = 0; i < noise.getSize(); ++i)
        noise[i] = static_cast<char> (random.nextInt (256));
    ASSERT_TRUE (t.file ("noise.mp3").replaceWithData (noise.getData(), noise.getSize()));
    juce::String error;
    EXPECT_EQ (load (t.file ("noise.mp3"), error), nullptr);
    EXPECT_TRUE (error == reference_loader::kCannotReadText || error == reference_loader::kTooShortText)
        << error;

    ASSERT_TRUE (writeMp3 (t.file ("song.mp3"), tone (2, 48000.0, 12.0, -12.0), 48000));
    auto bytes = bytesOf (t.file ("song.mp3"));
    for (int round = 0; round < 20; ++round)
    {
        auto damaged = bytes;
        const auto start = static_cast<size_t> (random.nextInt (static_cast<int> (damaged.getSize()) - 4096));
        for (size_t i = start; i < start + 2048; ++i)
            damaged[i] = static_cast<char> (random.nextInt (256));
        ASSERT_TRUE (t.file ("damaged.mp3").replaceWithData (damaged.getData(), damaged.getSize()));
        juce::String damagedError;
        const auto track = load (t.file ("damaged.mp3"), damagedError);
        if (track == nullptr)
            EXPECT_FALSE (damagedError.isEmpty());
        else
            EXPECT_LT (track->truePeakDb, 0.0) << round;
    }
}

// A load is bounded in time and can be stopped from another thread; a stopped load leaves the
// error text alone, one that ran out of time is refused as unreadable.
TEST (ReferenceTrackCrafted, LoadsStopWhenAskedAndWhenTheirTimeRunsOut)
{
    TempFolder t;
    // A sparse WAV of 2 GB of digital silence at 768 kHz mono: 23 minutes of audio to read.
    const auto file = t.file ("sparse.wav");
    {
        juce::MemoryOutputStream header;
        const juce::uint32 dataBytes = 0x7ffff000u;
        header.write ("RIFF", 4);
        header.writeInt (static_cast<int> (36 + dataBytes));
        header.write ("WAVE", 4);
        reference_files::writePcmFormatChunk (header, 768000, 1);
        header.write ("data", 4);
        header.writeInt (static_cast<int> (dataBytes));
        ASSERT_TRUE (file.replaceWithData (header.getData(), header.getDataSize()));
        ASSERT_EQ (::truncate (file.getFullPathName().toRawUTF8(), 44 + static_cast<off_t> (dataBytes)), 0);
    }

    juce::String error;
    EXPECT_EQ (load (file, error, {nullptr, 0.2}), nullptr);
    EXPECT_EQ (error, juce::String (reference_loader::kCannotReadText));

    BackgroundLoad loading (file, 3600.0);
    // The stop comes while the load reads the audio: its thread has read a megabyte of it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    bool underWay = false;
    while (!underWay && std::chrono::steady_clock::now() < until)
    {
        underWay = loading.threadId() != 0 && torvel_test::bytesReadByThread (loading.threadId()) > (1 << 20);
        if (!underWay)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    const bool stillLoading = !loading.isDone();
    loading.requestStop();
    EXPECT_TRUE (underWay);
    EXPECT_TRUE (stillLoading);
    ASSERT_TRUE (loading.waitFor (60000));
    EXPECT_EQ (loading.track(), nullptr);
    EXPECT_TRUE (loading.error().isEmpty());
}

namespace
{
// Ten seconds of tone as FLAC, Ogg Vorbis and MP3 (song.flac, song.ogg, song.mp3): each file's
// first half holds more than three seconds of audio.
void writeSongs (const TempFolder& t)
{
    const auto audio = tone (2, 48000.0, 10.0, -12.0);
    for (const auto& [kind, name] : {std::pair{Kind::flac, "song.flac"}, std::pair{Kind::ogg, "song.ogg"},
                                     std::pair{Kind::mp3, "song.mp3"}})
        ASSERT_TRUE (writeAudio (kind, t.file (name), audio, 48000.0)) << name;
}

} // namespace

// Compressed files that run into a long stretch of zeros (a partly downloaded file, or a valid
// header and nothing after it), from half a gigabyte to 2 GiB: no load ends the process or holds
// much more memory than a long reference does. The audio ends where the zeros begin; a file with
// no audio before them is refused.
TEST (ReferenceTrackCrafted, ZeroStretchesEndTheAudioInBoundedMemory)
{
    TempFolder t;
    writeSongs (t);
    struct Case
    {
        const char* source;
        bool firstHalf; // the source's first half, else only its first four bytes (an MP3 frame header)
        juce::int64 totalBytes;
        const char* name;
    };
    constexpr juce::int64 mib = 1 << 20;
    for (const Case c :
         {Case{"song.flac", true, 520 * mib, "half520.flac"},
          Case{"song.flac", true, 2048 * mib, "half2048.flac"},
          Case{"song.ogg", true, 520 * mib, "half520.ogg"}, Case{"song.mp3", true, 520 * mib, "half520.mp3"},
          Case{"song.mp3", false, 512 * mib, "header512.mp3"},
          Case{"song.mp3", false, 2048 * mib, "header2048.mp3"}})
    {
        const auto source = t.file (c.source);
        const auto file = t.file (c.name);
        ASSERT_TRUE (
            writeFirstBytes (source, file, c.firstHalf ? static_cast<size_t> (source.getSize() / 2) : 4));
        // The audio of the file cut where the zeros begin.
        juce::String cutError;
        const auto cut = c.firstHalf ? load (file, cutError) : nullptr;
        ASSERT_TRUE (extendWithZeros (file, c.totalBytes));

        const auto outcome = loadInChild (file);
        EXPECT_TRUE (outcome.exited) << c.name << ": ended by signal " << outcome.signal;
        if (c.firstHalf)
        {
            ASSERT_NE (cut, nullptr) << c.name << ": " << cutError;
            EXPECT_TRUE (outcome.result.startsWith ("loaded ")) << c.name << ": " << outcome.result;
            const int frames = outcome.result.fromFirstOccurrenceOf (" ", false, false).getIntValue();
            EXPECT_EQ (frames, cut->audio.getNumSamples()) << c.name;
        }
        else
        {
            EXPECT_TRUE (outcome.result == reference_loader::kCannotReadText ||
                         outcome.result == reference_loader::kTooShortText)
                << c.name << ": " << outcome.result;
        }
        EXPECT_LT (outcome.grownMb, 256.0) << c.name;
        file.deleteFile();
    }
}

namespace
{
// A stream of a file's first bytes followed by filler that is never stored: zeros, or Ogg page
// headers that fail their checksum. It counts the bytes a reader has taken.
class PaddedStream : public juce::InputStream
{
public:
    enum class Filler
    {
        zeros,
        brokenOggPages
    };

    PaddedStream (juce::MemoryBlock start, juce::int64 totalBytes, Filler f,
                  std::shared_ptr<std::atomic<juce::int64>> counter)
        : head (std::move (start)), total (totalBytes), filler (f), taken (std::move (counter))
    {
    }

    juce::int64 getTotalLength() override { return total; }
    bool isExhausted() override { return position >= total; }
    juce::int64 getPosition() override { return position; }
    bool setPosition (juce::int64 p) override
    {
        position = juce::jlimit<juce::int64> (0, total, p);
        return true;
    }

    int read (void* destination, int bytes) override
    {
        const auto count = static_cast<int> (std::min<juce::int64> (std::max (0, bytes), total - position));
        auto* out = static_cast<char*> (destination);
        const auto headBytes = static_cast<juce::int64> (head.getSize());
        const auto fromHead = static_cast<int> (juce::jlimit<juce::int64> (0, count, headBytes - position));
        if (fromHead > 0)
            std::memcpy (out, static_cast<const char*> (head.getData()) + position,
                         static_cast<size_t> (fromHead));
        if (filler == Filler::zeros)
            std::memset (out + fromHead, 0, static_cast<size_t> (count - fromHead));
        else
            for (int i = fromHead; i < count; ++i)
                out[i] = brokenOggPageByte (position + i - headBytes);
        position += count;
        *taken += count;
        return count;
    }

private:
    juce::MemoryBlock head;
    juce::int64 total;
    Filler filler;
    std::shared_ptr<std::atomic<juce::int64>> taken;
    juce::int64 position = 0;
};

struct DecoderCase
{
    const char* source;
    torvel::ffmpeg_file::Container container;
    bool firstHalf; // the source's first half, else only its first four bytes
    PaddedStream::Filler filler;
};

// Every container with each stretch that holds no audio: zeros after half a file, zeros after an
// MP3 frame header, broken Ogg pages after half a file.
std::vector<DecoderCase> stretchCases()
{
    using torvel::ffmpeg_file::Container;
    using F = PaddedStream::Filler;
    return {{"song.flac", Container::flac, true, F::zeros},
            {"song.ogg", Container::ogg, true, F::zeros},
            {"song.ogg", Container::ogg, true, F::brokenOggPages},
            {"song.mp3", Container::mp3, true, F::zeros},
            {"song.mp3", Container::mp3, false, F::zeros}};
}

// Opens the case's stream (256 MiB in all, or only the head) and decodes it to the end; the frames
// decoded.
juce::int64 decodeCase (const TempFolder& t, const DecoderCase& c,
                        const std::shared_ptr<std::atomic<juce::int64>>& taken, juce::int64& headBytes,
                        std::function<bool()> stop = {}, bool headOnly = false)
{
    auto head = bytesOf (t.file (c.source));
    head.setSize (c.firstHalf ? head.getSize() / 2 : 4);
    headBytes = static_cast<juce::int64> (head.getSize());
    const juce::int64 total = headOnly ? headBytes : juce::int64{256} << 20;
    auto stream = std::make_unique<PaddedStream> (std::move (head), total, c.filler, taken);
    auto decoder = torvel::ffmpeg_file::FileDecoder::open (std::move (stream), c.container, std::move (stop));
    if (decoder == nullptr)
        return 0;
    std::vector<float> left (4096), right (4096);
    juce::int64 frames = 0;
    for (int got = 1; got > 0; frames += got)
        got = decoder->read (left.data(), right.data(), 4096);
    return frames;
}
} // namespace

// The decoder reads at most a bounded number of bytes without audio coming out of them, in every
// container and before the first frame as after the last (less between FLAC frames): then the
// audio ends, with every frame decoded before the stretch.
TEST (ReferenceTrackCrafted, DecodersReadABoundedStretchWithoutAudio)
{
    TempFolder t;
    writeSongs (t);
    for (const auto& c : stretchCases())
    {
        const auto label = juce::String (c.source) + (c.firstHalf ? " half" : " header") +
                           (c.filler == PaddedStream::Filler::zeros ? " zeros" : " pages");
        auto taken = std::make_shared<std::atomic<juce::int64>> (0);
        juce::int64 headBytes = 0;
        const auto frames = decodeCase (t, c, taken, headBytes);
        const auto bound = c.container == torvel::ffmpeg_file::Container::flac
                               ? torvel::ffmpeg_file::kMostFlacBytesBetweenFrames
                               : torvel::ffmpeg_file::kMostBytesWithoutAudio;
        EXPECT_LE (taken->load(), headBytes + bound + (1 << 20)) << label;
        if (c.firstHalf)
        {
            // The audio before the stretch, as from the head alone.
            const auto cut =
                decodeCase (t, c, std::make_shared<std::atomic<juce::int64>> (0), headBytes, {}, true);
            EXPECT_EQ (frames, cut) << label;
            EXPECT_GT (frames, 3 * 48000) << label;
        }
        else
        {
            EXPECT_LE (frames, 1152) << label; // at most the one frame of silence after the header
        }
    }
}

// A stop request is seen at the stream's next read, while the container is looked at for its
// stream's shape as while it is decoded: the decoder takes only a little more after it.
TEST (ReferenceTrackCrafted, DecodersStopAtTheNextRead)
{
    TempFolder t;
    writeSongs (t);
    constexpr juce::int64 stopAfter = 4 << 20;
    for (const auto& c : stretchCases())
    {
        const auto label = juce::String (c.source) + (c.firstHalf ? " half" : " header");
        auto taken = std::make_shared<std::atomic<juce::int64>> (0);
        juce::int64 headBytes = 0;
        auto head = bytesOf (t.file (c.source));
        const juce::int64 limit =
            (c.firstHalf ? static_cast<juce::int64> (head.getSize() / 2) : 4) + stopAfter;
        decodeCase (t, c, taken, headBytes, [taken, limit] { return taken->load() > limit; });
        EXPECT_LE (taken->load(), limit + (1 << 20)) << label;
    }
}

// AIFF metadata chunks whose counts the framework's reader would follow far past their own bytes
// (markers, comments, instrument, basc and cate chunks, a thousand of them) are never parsed: the
// file loads like the same audio without them.
TEST (ReferenceTrackCrafted, AiffMetadataChunksAreSkipped)
{
    TempFolder t;
    const auto audio = tone (2, 48000.0, 4.0, -12.0);
    const auto plainBytes = aiffWithChunks (audio, 48000.0, {}, 0);
    ASSERT_TRUE (t.file ("plain.aiff").replaceWithData (plainBytes.getData(), plainBytes.getSize()));
    juce::String plainError;
    const auto plain = load (t.file ("plain.aiff"), plainError);
    ASSERT_NE (plain, nullptr) << plainError;
    EXPECT_EQ (plain->audio.getNumSamples(), 4 * 48000);

    const auto bytes = aiffWithChunks (audio, 48000.0, {"MARK", "COMT", "INST", "basc", "cate"}, 200);
    ASSERT_TRUE (t.file ("marks.aiff").replaceWithData (bytes.getData(), bytes.getSize()));
    BackgroundLoad loading (t.file ("marks.aiff"));
    ASSERT_TRUE (loading.waitFor (60000)) << "the load did not come back";
    ASSERT_NE (loading.track(), nullptr) << loading.error();
    EXPECT_EQ (loading.track()->audio.getNumSamples(), plain->audio.getNumSamples());
    EXPECT_DOUBLE_EQ (loading.track()->integratedLufs, plain->integratedLufs);
}

// A WAV or AIFF file made of more chunks than any real file has is refused before a reader walks
// them (the readers walk every chunk and cannot be stopped while they do).
TEST (ReferenceTrackCrafted, FilesOfCountlessChunksAreRefused)
{
    TempFolder t;
    const auto audio = tone (2, 48000.0, 4.0, -12.0);
    const auto aiff = aiffWithChunks (audio, 48000.0, {"ANNO"}, 20000);
    ASSERT_TRUE (t.file ("chunks.aiff").replaceWithData (aiff.getData(), aiff.getSize()));

    juce::MemoryOutputStream wav;
    wav.write ("RIFF", 4);
    wav.writeInt (4 + 24 + 20000 * 12 + 8 + 4 * 48000 * 4);
    wav.write ("WAVE", 4);
    writePcmFormatChunk (wav, 48000, 2);
    for (int i = 0; i < 20000; ++i)
    {
        wav.write ("note", 4);
        wav.writeInt (4);
        wav.writeInt (i);
    }
    wav.write ("data", 4);
    wav.writeInt (4 * 48000 * 4);
    for (int i = 0; i < 4 * 48000; ++i)
        for (int c = 0; c < 2; ++c)
            wav.writeShort (static_cast<short> (std::lround (32767.0f * audio.getSample (c, i))));
    ASSERT_TRUE (t.file ("chunks.wav").replaceWithData (wav.getData(), wav.getDataSize()));

    for (const char* name : {"chunks.aiff", "chunks.wav"})
    {
        juce::String error;
        EXPECT_EQ (load (t.file (name), error), nullptr) << name;
        EXPECT_EQ (error, juce::String (reference_loader::kCannotReadText)) << name;
    }
}

// An AIFF whose format chunk follows its sound chunk and gives a sample size of less than a byte
// is refused; the framework's reader would divide by zero bytes per frame (the load runs in a
// child process, which that would end).
TEST (ReferenceTrackCrafted, AiffSampleSizesWithoutWholeBytesAreRefused)
{
    TempFolder t;
    constexpr int frames = 48000 * 5;
    juce::MemoryOutputStream body;
    body.write ("AIFF", 4);
    body.write ("SSND", 4);
    body.writeIntBigEndian (8 + frames);
    body.writeIntBigEndian (0);
    body.writeIntBigEndian (0);
    juce::Random random (5);
    for (int i = 0; i < frames; ++i)
        body.writeByte (static_cast<char> (random.nextInt (256)));
    body.write ("COMM", 4);
    body.writeIntBigEndian (18);
    body.writeShortBigEndian (1);
    body.writeIntBigEndian (frames * 2);
    body.writeShortBigEndian (4);          // bits per sample
    body.writeShortBigEndian (16383 + 15); // 48000 as an 80-bit float
    body.writeIntBigEndian (static_cast<int> (48000u << 16));
    body.writeIntBigEndian (0);
    juce::MemoryOutputStream out;
    out.write ("FORM", 4);
    out.writeIntBigEndian (static_cast<int> (body.getDataSize()));
    out.write (body.getData(), body.getDataSize());
    ASSERT_TRUE (t.file ("nibbles.aiff").replaceWithData (out.getData(), out.getDataSize()));

    const auto outcome = loadInChild (t.file ("nibbles.aiff"));
    EXPECT_TRUE (outcome.exited) << "ended by signal " << outcome.signal;
    EXPECT_EQ (outcome.result, juce::String (reference_loader::kCannotReadText));
}

// Cue points, label lists, comments and tag frames are never handed to a reader or a parser: each
// file loads like its plain twin in a child process, in little memory, without its thread ever
// reading the list's bytes.
TEST (ReferenceTrackCrafted, MetadataListsAreNeverParsed)
{
    TempFolder t;
    const auto cases = crafted::writeMetadataCases (t, 4.0);
    ASSERT_FALSE (cases.empty());
    for (const auto& c : cases)
    {
        juce::String plainError;
        const auto plain = load (t.file (c.plain), plainError);
        ASSERT_NE (plain, nullptr) << c.plain << ": " << plainError;
        ASSERT_GT (c.metadataBytes, juce::int64{1} << 20) << c.name;

        const auto outcome = loadInChild (t.file (c.name), 120000);
        EXPECT_TRUE (outcome.exited) << c.name << ": " << outcome.result;
        ASSERT_TRUE (outcome.result.startsWith ("loaded ")) << c.name << ": " << outcome.result;
        EXPECT_EQ (outcome.result.fromFirstOccurrenceOf (" ", false, false).getIntValue(),
                   plain->audio.getNumSamples())
            << c.name;
        EXPECT_NEAR (outcome.lufs, plain->integratedLufs, 1.0e-9) << c.name;
        EXPECT_LT (outcome.grownMb, 64.0) << c.name;
        // The file's bytes without the list (unless the list lies on the way to the audio), and a
        // few read buffers.
        const auto fileBytes = t.file (c.name).getSize();
        EXPECT_GE (outcome.bytesRead, 0) << c.name;
        EXPECT_LT (outcome.bytesRead, fileBytes - (c.readOnTheWay ? 0 : c.metadataBytes) + (256 << 10))
            << c.name;
    }
}

namespace
{
// The names of the decoders that FFmpeg's log hears from while it is installed.
class DecoderLogNames
{
public:
    DecoderLogNames()
    {
        names().clear();
        av_log_set_callback (&DecoderLogNames::heard);
    }
    ~DecoderLogNames() { av_log_set_callback (av_log_default_callback); }

    std::set<std::string> heard() const
    {
        std::lock_guard<std::mutex> guard (lock());
        return names();
    }

private:
    static std::mutex& lock()
    {
        static std::mutex m;
        return m;
    }
    static std::set<std::string>& names()
    {
        static std::set<std::string> n;
        return n;
    }
    static void heard (void* context, int, const char*, va_list)
    {
        const auto* avClass = context != nullptr ? *static_cast<const AVClass* const*> (context) : nullptr;
        if (avClass == nullptr || std::strcmp (avClass->class_name, "AVCodecContext") != 0)
            return;
        // A context without a codec (being set up) names none.
        const char* name = avClass->item_name (context);
        std::lock_guard<std::mutex> guard (lock());
        if (std::strcmp (name, "NULL") != 0)
            names().insert (name);
    }
};
} // namespace

// A picture labelled image/tiff in a FLAC file and in an MP3's tag never reaches an image decoder:
// the only decoder that runs is the file type's audio decoder, and the audio loads.
TEST (ReferenceTrackCrafted, OnlyTheAudioDecoderRuns)
{
    using namespace crafted;
    TempFolder t;
    const auto audio = tone (2, 48000.0, 4.0, -12.0);
    ASSERT_TRUE (writeAudio (Kind::flac, t.file ("plain.flac"), audio, 48000.0));
    ASSERT_TRUE (writeAudio (Kind::mp3, t.file ("plain.mp3"), audio, 48000.0));
    const auto flac = flacWithBlocks (bytesOf (t.file ("plain.flac")), {{6, flacTiffPicture()}});
    const auto mp3 = mp3WithId3 (bytesOf (t.file ("plain.mp3")), 0, true);
    ASSERT_TRUE (t.file ("picture.flac").replaceWithData (flac.getData(), flac.getSize()));
    ASSERT_TRUE (t.file ("picture.mp3").replaceWithData (mp3.getData(), mp3.getSize()));
    for (const auto& [name, decoder] :
         {std::pair{"picture.flac", "flac"}, std::pair{"picture.mp3", "mp3float"}})
    {
        DecoderLogNames log;
        juce::String error;
        const auto track = load (t.file (name), error);
        EXPECT_NE (track, nullptr) << name << ": " << error;
        for (const auto& heard : log.heard())
            EXPECT_EQ (heard, decoder) << name;
    }
}

// FLAC, Ogg Vorbis and MP3 files, plain and with the metadata the decoder passes over (tags,
// comments, pictures), decode to exactly the samples FFmpeg decodes from them by itself.
TEST (ReferenceTrackCrafted, CompressedFilesDecodeAsFfmpegDecodesThem)
{
    using namespace crafted;
    TempFolder t;
    const auto audio = tone (2, 44100.0, 5.0, -9.0);
    for (const auto& [kind, name] : {std::pair{Kind::flac, "plain.flac"}, std::pair{Kind::ogg, "plain.ogg"},
                                     std::pair{Kind::mp3, "plain.mp3"}})
        ASSERT_TRUE (writeAudio (kind, t.file (name), audio, 44100.0)) << name;
    const auto write = [&] (const char* name, const juce::MemoryBlock& bytes)
    { ASSERT_TRUE (t.file (name).replaceWithData (bytes.getData(), bytes.getSize())) << name; };
    write ("tagged.flac", flacWithBlocks (bytesOf (t.file ("plain.flac")),
                                          {{4, vorbisComments (30)}, {6, flacTiffPicture()}}));
    write ("tagged.ogg", oggWithComments (bytesOf (t.file ("plain.ogg")), 30));
    write ("tagged.mp3", mp3WithId3 (bytesOf (t.file ("plain.mp3")), 30, true));
    using torvel::ffmpeg_file::Container;
    for (const auto& [name, container] :
         {std::pair{"plain.flac", Container::flac}, std::pair{"tagged.flac", Container::flac},
          std::pair{"plain.ogg", Container::ogg}, std::pair{"tagged.ogg", Container::ogg},
          std::pair{"plain.mp3", Container::mp3}, std::pair{"tagged.mp3", Container::mp3}})
    {
        const auto expected = decodedByFfmpeg (t.file (name)).samples;
        ASSERT_GT (expected.size(), 44100u * 4) << name;
        auto decoder = torvel::ffmpeg_file::FileDecoder::open (
            std::make_unique<juce::FileInputStream> (t.file (name)), container, {});
        ASSERT_NE (decoder, nullptr) << name;
        std::vector<float> left (expected.size() + 100000), right (left.size());
        const int got = decoder->read (left.data(), right.data(), static_cast<int> (left.size()));
        ASSERT_EQ (static_cast<size_t> (got), expected.size()) << name;
        size_t differing = 0;
        for (size_t i = 0; i < expected.size(); ++i)
            differing += left[i] != expected[i] ? 1 : 0;
        EXPECT_EQ (differing, 0u) << name;
    }
}

namespace
{
// 16-bit big-endian frames of the audio.
void putBigEndianFrames (juce::MemoryOutputStream& out, const juce::AudioBuffer<float>& audio)
{
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int c = 0; c < audio.getNumChannels(); ++c)
            out.writeShortBigEndian (static_cast<short> (std::lround (32767.0f * audio.getSample (c, i))));
}
} // namespace

// An RF64 WAV (with its size table and a cue chunk) and an AIFF-C file (with its version chunk,
// markers and an application chunk) load exactly like the same audio in a plain WAV and a plain
// AIFF: the chunks their readers need are handed on, the rest is hidden.
TEST (ReferenceTrackCrafted, Rf64AndAiffCLoadLikeTheirPlainTwins)
{
    using namespace crafted;
    TempFolder t;
    const auto audio = tone (2, 48000.0, 4.0, -12.0);
    const int frames = audio.getNumSamples();
    const auto plainWav = wavWithChunk (audio, 48000.0, "JUNK", {0, 0, 0, 0});
    ASSERT_TRUE (t.file ("plain.wav").replaceWithData (plainWav.getData(), plainWav.getSize()));
    const auto plainAiff = aiffWithChunks (audio, 48000.0, {}, 0);
    ASSERT_TRUE (t.file ("plain.aiff").replaceWithData (plainAiff.getData(), plainAiff.getSize()));

    {
        const auto cues = cuePoints (1000);
        const int dataBytes = frames * 4;
        juce::MemoryOutputStream out;
        out.write ("RF64", 4);
        out.writeInt (-1);
        out.write ("WAVE", 4);
        out.write ("ds64", 4);
        out.writeInt (28 + 12); // one table entry
        out.writeInt64 (4 + 48 + 24 + 8 + static_cast<juce::int64> (cues.size()) + 8 + dataBytes);
        out.writeInt64 (dataBytes);
        out.writeInt64 (frames);
        out.writeInt (1);
        out.write ("junk", 4);
        out.writeInt64 (0);
        writePcmFormatChunk (out, 48000, 2);
        out.write ("cue ", 4);
        out.writeInt (static_cast<int> (cues.size()));
        out.write (cues.data(), cues.size());
        out.write ("data", 4);
        out.writeInt (-1);
        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < 2; ++c)
                out.writeShort (static_cast<short> (std::lround (32767.0f * audio.getSample (c, i))));
        ASSERT_TRUE (t.file ("big.wav").replaceWithData (out.getData(), out.getDataSize()));
    }
    {
        juce::MemoryOutputStream body;
        body.write ("AIFC", 4);
        body.write ("FVER", 4);
        body.writeIntBigEndian (4);
        body.writeIntBigEndian (static_cast<int> (0xa2805140));
        body.write ("COMM", 4);
        body.writeIntBigEndian (18 + 4 + 16);
        body.writeShortBigEndian (2);
        body.writeIntBigEndian (frames);
        body.writeShortBigEndian (16);
        body.writeShortBigEndian (16383 + 15); // 48000 as an 80-bit float
        body.writeIntBigEndian (static_cast<int> (48000u << 16));
        body.writeIntBigEndian (0);
        body.write ("NONE", 4);
        body.writeByte (14);
        body.write ("not compressed", 14);
        body.writeByte (0);
        body.write ("MARK", 4);
        body.writeIntBigEndian (10);
        body.writeShortBigEndian (static_cast<short> (0xffff));
        body.writeRepeatedByte (0, 8);
        body.write ("APPL", 4);
        body.writeIntBigEndian (7);
        body.write ("stoc\x05", 5);
        body.write ("ab", 2);
        body.writeByte (0); // the pad byte
        body.write ("SSND", 4);
        body.writeIntBigEndian (8 + frames * 4);
        body.writeIntBigEndian (0);
        body.writeIntBigEndian (0);
        putBigEndianFrames (body, audio);
        juce::MemoryOutputStream out;
        out.write ("FORM", 4);
        out.writeIntBigEndian (static_cast<int> (body.getDataSize()));
        out.write (body.getData(), body.getDataSize());
        ASSERT_TRUE (t.file ("aifc.aiff").replaceWithData (out.getData(), out.getDataSize()));
    }
    for (const auto& [name, plain] :
         {std::pair{"big.wav", "plain.wav"}, std::pair{"aifc.aiff", "plain.aiff"}})
    {
        juce::String error, plainError;
        const auto expected = load (t.file (plain), plainError);
        ASSERT_NE (expected, nullptr) << plain << ": " << plainError;
        const auto track = load (t.file (name), error);
        ASSERT_NE (track, nullptr) << name << ": " << error;
        ASSERT_EQ (track->audio.getNumSamples(), expected->audio.getNumSamples()) << name;
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ (std::memcmp (track->audio.getReadPointer (c), expected->audio.getReadPointer (c),
                                    sizeof (float) * static_cast<size_t> (frames)),
                       0)
                << name;
    }
}

// Shapes of FLAC and Ogg files the container walks and filters bound, each loaded in a child
// process: a FLAC file of 10,001 metadata blocks is refused (one of 10,000 loads), a chained Ogg
// file whose second link changes the rate is refused rather than cut to its first link, and an
// Ogg file with a megabyte of false pages between its pages loads like the file without them,
// reading each byte about once.
TEST (ReferenceTrackCrafted, FlacAndOggShapesAreRefusedOrReadWithinBounds)
{
    using namespace crafted;
    TempFolder t;
    const auto audio = tone (2, 48000.0, 4.0, -12.0);
    ASSERT_TRUE (writeAudio (Kind::flac, t.file ("plain.flac"), audio, 48000.0));
    ASSERT_TRUE (writeAudio (Kind::ogg, t.file ("plain.ogg"), audio, 48000.0));
    ASSERT_TRUE (writeAudio (Kind::ogg, t.file ("slower.ogg"), tone (2, 44100.0, 4.0, -12.0), 44100.0));
    const auto write = [&] (const char* name, const juce::MemoryBlock& bytes)
    { ASSERT_TRUE (t.file (name).replaceWithData (bytes.getData(), bytes.getSize())) << name; };
    using Blocks = std::vector<std::pair<int, std::vector<std::uint8_t>>>;
    write ("blocks10000.flac", flacWithBlocks (bytesOf (t.file ("plain.flac")), Blocks (9999, {1, {}})));
    write ("blocks10001.flac", flacWithBlocks (bytesOf (t.file ("plain.flac")), Blocks (10000, {1, {}})));
    {
        auto chain = withOggSerial (bytesOf (t.file ("plain.ogg")), 1);
        const auto second = withOggSerial (bytesOf (t.file ("slower.ogg")), 2);
        chain.append (second.getData(), second.getSize());
        write ("chain.ogg", chain);
    }
    {
        const auto plain = bytesOf (t.file ("plain.ogg"));
        const auto pages = oggPagesOf (plain);
        ASSERT_GT (pages.size(), 4u);
        const auto split = pages[pages.size() / 2].first;
        juce::MemoryBlock bytes (plain.getData(), split);
        const auto falsePages = falseOggPages (size_t{1} << 20);
        bytes.append (falsePages.data(), falsePages.size());
        bytes.append (static_cast<const char*> (plain.getData()) + split, plain.getSize() - split);
        write ("falsepages.ogg", bytes);
    }
    struct Case
    {
        const char* name;
        const char* plain; // loads like this file, or nullptr: refused
    };
    for (const auto& c : {Case{"blocks10000.flac", "plain.flac"}, Case{"blocks10001.flac", nullptr},
                          Case{"chain.ogg", nullptr}, Case{"falsepages.ogg", "plain.ogg"}})
    {
        const auto outcome = loadInChild (t.file (c.name), 120000);
        expectLoadedLike (outcome, c.plain != nullptr ? t.file (c.plain) : juce::File(), c.name);
        EXPECT_LT (outcome.grownMb, 64.0) << c.name;
        EXPECT_GE (outcome.bytesRead, 0) << c.name;
        EXPECT_LT (outcome.bytesRead, t.file (c.name).getSize() + (256 << 10)) << c.name;
    }
}

// An Ogg reference knows its length before it is decoded (its last page's granule position), as a
// FLAC file does from its stream information, so that the loader makes its buffer once: both
// announce the frames they then decode, plain, with comments, and with false pages among theirs.
TEST (ReferenceTrackCrafted, OggAndFlacAnnounceTheFramesTheyDecode)
{
    using namespace crafted;
    using torvel::ffmpeg_file::Container;
    TempFolder t;
    const auto audio = tone (2, 48000.0, 5.0, -12.0);
    ASSERT_TRUE (writeAudio (Kind::flac, t.file ("plain.flac"), audio, 48000.0));
    ASSERT_TRUE (writeAudio (Kind::ogg, t.file ("plain.ogg"), audio, 48000.0));
    const auto plainOgg = bytesOf (t.file ("plain.ogg"));
    auto falsePages = falseOggPages (100000);
    falsePages.insert (falsePages.end(), static_cast<const std::uint8_t*> (plainOgg.getData()),
                       static_cast<const std::uint8_t*> (plainOgg.getData()) + plainOgg.getSize());
    ASSERT_TRUE (t.file ("false.ogg").replaceWithData (falsePages.data(), falsePages.size()));
    const auto tagged = oggWithComments (plainOgg, 1000);
    ASSERT_TRUE (t.file ("tagged.ogg").replaceWithData (tagged.getData(), tagged.getSize()));
    for (const auto& [name, container] :
         {std::pair{"plain.flac", Container::flac}, std::pair{"plain.ogg", Container::ogg},
          std::pair{"tagged.ogg", Container::ogg}, std::pair{"false.ogg", Container::ogg}})
    {
        auto decoder = torvel::ffmpeg_file::FileDecoder::open (
            std::make_unique<juce::FileInputStream> (t.file (name)), container, {});
        ASSERT_NE (decoder, nullptr) << name;
        std::vector<float> left (48000 * 6), right (left.size());
        const int got = decoder->read (left.data(), right.data(), static_cast<int> (left.size()));
        EXPECT_GE (got, 5 * 48000) << name;
        EXPECT_EQ (decoder->getAnnouncedFrames(), got) << name;
    }
}

// A compressed reference shorter than the most a track holds ends where its header said: the load
// makes its buffer once, at that length, and never grows it (copying the whole track) for a last
// chunk that brings nothing. Two minutes of stereo at 48 kHz hold 44 MiB; a second copy made while
// the first is held would take the load far past that.
TEST (ReferenceTrackCrafted, ACompressedTrackIsHeldOnceAtItsAnnouncedLength)
{
    using namespace crafted;
    TempFolder t;
    constexpr juce::int64 frames = 48000 * 120;
    for (const bool flac : {true, false})
    {
        const auto name = flac ? "two-minutes.flac" : "two-minutes.ogg";
        ASSERT_TRUE (
            writeWithFfmpeg (t.file (name), 2, frames, 48000, flac, flac ? 16 : 4,
                             [] (int c, juce::int64 i)
                             { return 0.25f * std::sin (0.05f * static_cast<float> (i % 100000) + c); }))
            << name;
        const auto outcome = loadInChild (t.file (name));
        ASSERT_TRUE (outcome.result.startsWith ("loaded ")) << name << ": " << outcome.result;
        EXPECT_NEAR (outcome.result.fromFirstOccurrenceOf (" ", false, false).getLargeIntValue(), frames,
                     4800)
            << name;
        const double heldMb = static_cast<double> (frames) * 2 * sizeof (float) / (1024.0 * 1024.0);
        EXPECT_LT (outcome.grownMb, heldMb) << name;
    }
}
