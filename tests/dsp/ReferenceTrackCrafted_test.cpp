#include "dsp/ReferenceTrackLoader.h"
#include "tests/dsp/ReferenceFiles.h"
#include "tests/support/ThreadCount.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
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

// Runs a load on a thread of its own and waits for it far longer than any load here takes; the
// error text, or "hung" when it did not come back (the thread is then left to end by itself).
juce::String loadOnThread (const juce::File& file, std::function<void()> release = {})
{
    auto task = std::async (std::launch::async,
                            [file]
                            {
                                juce::String error;
                                auto track = load (file, error);
                                return track != nullptr ? juce::String ("loaded") : error;
                            });
    if (task.wait_for (std::chrono::seconds (60)) != std::future_status::ready)
    {
        if (release)
            release();
        task.wait();
        return "hung";
    }
    return task.get();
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

    std::atomic<bool> stop{false};
    std::atomic<pid_t> loading{0};
    auto task = std::async (std::launch::async,
                            [&]
                            {
                                loading = torvel_test::currentThreadId();
                                juce::String stoppedError;
                                auto track = load (file, stoppedError, {&stop, 3600.0});
                                return track == nullptr && stoppedError.isEmpty();
                            });
    // The stop comes while the load reads the audio: its thread has read a megabyte of it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    bool underWay = false;
    while (!underWay && std::chrono::steady_clock::now() < until)
    {
        underWay = loading.load() != 0 && torvel_test::bytesReadByThread (loading.load()) > (1 << 20);
        if (!underWay)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    const bool stillLoading = task.wait_for (std::chrono::seconds (0)) != std::future_status::ready;
    stop = true;
    EXPECT_TRUE (underWay);
    EXPECT_TRUE (stillLoading);
    ASSERT_EQ (task.wait_for (std::chrono::seconds (60)), std::future_status::ready);
    EXPECT_TRUE (task.get());
}
