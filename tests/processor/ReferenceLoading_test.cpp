#include "dsp/ReferenceTrackLoader.h"
#include "processor/TorvelProcessor.h"
#include "tests/dsp/ReferenceFiles.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/ReferenceLoads.h"
#include "tests/support/ThreadCount.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

namespace
{
// A WAV of music-like material (two tones with a slow swell) written once for the suite.
juce::File longWav (double rate, int seconds)
{
    auto file =
        juce::File::getSpecialLocation (juce::File::tempDirectory)
            .getChildFile ("torvel-reference-loading-" + juce::String (static_cast<int> (rate)) + "-" +
                           juce::String (seconds) + "-" +
                           juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()) + ".wav");
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::FileOutputStream (file), rate, 2, 16, {}, 0));
    juce::AudioBuffer<float> block (2, static_cast<int> (rate));
    constexpr double pi = 3.14159265358979323846;
    for (int s = 0; s < seconds; ++s)
    {
        for (int i = 0; i < block.getNumSamples(); ++i)
        {
            const double time = s + i / rate;
            const double swell = 0.5 + 0.3 * std::sin (2.0 * pi * 0.05 * time);
            block.setSample (0, i, static_cast<float> (0.4 * swell * std::sin (2.0 * pi * 220.0 * time)));
            block.setSample (1, i, static_cast<float> (0.4 * swell * std::sin (2.0 * pi * 331.0 * time)));
        }
        writer->writeFromAudioSampleBuffer (block, 0, block.getNumSamples());
    }
    return file;
}

struct Files
{
    juce::File longFile = longWav (44100.0, 120);
    juce::File shortFile = longWav (48000.0, 4);
    ~Files()
    {
        longFile.deleteFile();
        shortFile.deleteFile();
    }
};

const Files& files()
{
    static Files f;
    return f;
}

// The same track as a direct load of the file at that rate gives: length, samples and measures.
void expectSameAsDirectLoad (const ReferenceTrack& track, const juce::File& file, double rate)
{
    juce::String error;
    const auto direct = loadReferenceTrack (file, rate, error, 600.0);
    ASSERT_NE (direct, nullptr) << error;
    ASSERT_EQ (track.audio.getNumSamples(), direct->audio.getNumSamples());
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ (std::memcmp (track.audio.getReadPointer (c), direct->audio.getReadPointer (c),
                                sizeof (float) * static_cast<size_t> (track.audio.getNumSamples())),
                   0);
    EXPECT_EQ (track.integratedLufs, direct->integratedLufs);
    EXPECT_EQ (track.truePeakDb, direct->truePeakDb);
    EXPECT_EQ (track.loudnessRange, direct->loudnessRange);
    EXPECT_EQ (track.plr, direct->plr);
    EXPECT_EQ (track.name, direct->name);
}

// Threads of this process whose name starts with the reference job's.
int referenceThreads()
{
    return torvel_test::threadCountNamed ("TORVEL ref");
}

// Bytes read by the reference job's thread (the one thread of that name), -1 while there is none.
juce::int64 bytesReadByReferenceThread()
{
    const auto ids = torvel_test::threadsNamed ("TORVEL ref");
    return ids.size() == 1 ? torvel_test::bytesReadByThread (ids.front()) : -1;
}

constexpr int kAnswerMs = 50;
constexpr int kLoadBoundMs = 120000;
} // namespace

// While a two-minute file loads, the call that starts it returns at once and the message thread
// serves what is posted to it; the finished reference is exactly what a direct load gives.
TEST (ReferenceLoading, MessageThreadAnswersWhileALongFileLoads)
{
    const auto& file = files().longFile;
    TorvelProcessor p;
    p.prepareToPlay (48000.0, 512);
    bool done = false;
    juce::String outcome = "not called";
    const double started = juce::Time::getMillisecondCounterHiRes();
    p.loadReference (file,
                     [&] (const juce::String& error)
                     {
                         outcome = error;
                         done = true;
                     });
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, kAnswerMs);
    EXPECT_TRUE (p.isLoadingReference());

    double posted = juce::Time::getMillisecondCounterHiRes(), served = 0.0;
    bool loadingWhenServed = false;
    juce::MessageManager::callAsync (
        [&]
        {
            served = juce::Time::getMillisecondCounterHiRes();
            loadingWhenServed = p.isLoadingReference();
        });
    ASSERT_TRUE (torvel_test::runMessageLoopUntil ([&] { return served > 0.0; }, kLoadBoundMs));
    EXPECT_LT (served - posted, kAnswerMs);
    EXPECT_TRUE (loadingWhenServed);

    ASSERT_TRUE (torvel_test::runMessageLoopUntil ([&] { return done; }, kLoadBoundMs));
    EXPECT_EQ (outcome, juce::String());
    EXPECT_FALSE (p.isLoadingReference());
    ASSERT_NE (p.getReference(), nullptr);
    EXPECT_TRUE (p.referenceRestart.load());
    expectSameAsDirectLoad (*p.getReference(), files().longFile, 48000.0);
}

// A load started while another runs replaces it: only the newer one is reported and used.
TEST (ReferenceLoading, NewerLoadReplacesOneStillRunning)
{
    TorvelProcessor p;
    p.prepareToPlay (48000.0, 512);
    int firstCalls = 0;
    p.loadReference (files().longFile, [&] (const juce::String&) { ++firstCalls; });
    EXPECT_EQ (torvel_test::loadReferenceAndWait (p, files().shortFile), juce::String());
    torvel_test::settle (200);
    EXPECT_EQ (firstCalls, 0);
    ASSERT_NE (p.getReference(), nullptr);
    EXPECT_EQ (p.getReference()->name, files().shortFile.getFileNameWithoutExtension());
    EXPECT_FALSE (p.isLoadingReference());
}

// Destroying the processor while a load reads its file stops it and leaves no thread behind.
TEST (ReferenceLoading, DestroyingDuringALoadLeavesNoThread)
{
    const auto& file = files().longFile; // written before the load starts
    const int before = referenceThreads();
    ASSERT_EQ (before, 0);
    auto p = std::make_unique<TorvelProcessor>();
    p->prepareToPlay (48000.0, 512);
    bool called = false;
    p->loadReference (file, [&] (const juce::String&) { called = true; });
    // Under way: the job's thread has read a megabyte of the 21 MB file.
    ASSERT_TRUE (torvel_test::runMessageLoopUntil ([] { return bytesReadByReferenceThread() > (1 << 20); },
                                                   kLoadBoundMs));
    EXPECT_TRUE (p->isLoadingReference());
    p.reset();
    // The thread has finished its work when the destructor returns; the system lets it go moments
    // later.
    EXPECT_TRUE (
        torvel_test::runMessageLoopUntil ([&] { return referenceThreads() == before; }, kLoadBoundMs));
    torvel_test::settle (100);
    EXPECT_FALSE (called);
}

// After a host rate change the message thread only starts the work: the reference is resampled
// in the background and then equals a direct load at the new rate.
TEST (ReferenceLoading, RateChangeResamplesInTheBackground)
{
    TorvelProcessor p;
    p.prepareToPlay (48000.0, 512);
    ASSERT_EQ (torvel_test::loadReferenceAndWait (p, files().longFile), juce::String());
    p.prepareToPlay (44100.0, 512);
    const double started = juce::Time::getMillisecondCounterHiRes();
    p.handleAsyncUpdate();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, kAnswerMs);
    EXPECT_TRUE (p.isLoadingReference());
    EXPECT_EQ (p.getReference()->sampleRate, 48000.0);
    ASSERT_TRUE (torvel_test::runMessageLoopUntil (
        [&] { return p.getReference()->sampleRate == 44100.0 && !p.isLoadingReference(); }, kLoadBoundMs));
    expectSameAsDirectLoad (*p.getReference(), files().longFile, 44100.0);
}

// Destroying the processor while a step of a load never looks at the stop request (a stand-in
// that waits until the test releases it) returns within the job's bound, however long the step
// takes; the thread then finishes on its own, owning all it touches, and calls nothing back.
TEST (ReferenceLoadingConcurrency, DestroyingDuringAStuckLoadReturnsWithinTheBound)
{
    torvel_test::StandInLoader stuck (torvel_test::StandInLoader::Stop::ignored);
    const int before = referenceThreads();
    auto p = std::make_unique<TorvelProcessor>();
    p->prepareToPlay (48000.0, 512);
    bool called = false;
    p->loadReference (
        juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("stand-in.wav"),
        [&] (const juce::String&) { called = true; });
    ASSERT_TRUE (stuck.waitUntilRunning (kLoadBoundMs));

    const double started = juce::Time::getMillisecondCounterHiRes();
    p.reset();
    const double took = juce::Time::getMillisecondCounterHiRes() - started;
    // The job's bound, with room for a busy machine; the stand-in gives up only after 30 s.
    EXPECT_LT (took, ReferenceLoadJob::kStopWaitMs + 3000.0);
    EXPECT_TRUE (stuck.stopSeen());
    EXPECT_FALSE (stuck.returned());

    stuck.release();
    ASSERT_TRUE (stuck.waitUntilReturned (kLoadBoundMs));
    EXPECT_TRUE (
        torvel_test::runMessageLoopUntil ([&] { return referenceThreads() == before; }, kLoadBoundMs));
    torvel_test::settle (100);
    EXPECT_FALSE (called);
}

// A load that honours the stop request ends its thread within the shut-down: the thread is
// joined, not left to run; a stuck one is left after the bound, and its late result is neither
// stored nor reported.
TEST (ReferenceLoadingConcurrency, ShutDownJoinsAThreadThatStops)
{
    struct Case
    {
        torvel_test::StandInLoader::Stop stop;
        bool joined;
    };
    for (const auto c : {Case{torvel_test::StandInLoader::Stop::honoured, true},
                         Case{torvel_test::StandInLoader::Stop::ignored, false}})
    {
        torvel_test::StandInLoader standIn (c.stop);
        const int before = referenceThreads();
        auto finished = std::make_shared<std::atomic<int>> (0);
        ReferenceLoadJob job ([finished] { ++*finished; });
        ReferenceLoadJob::Request request;
        request.file =
            juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("stand-in.wav");
        EXPECT_NE (job.start (request), 0u);
        ASSERT_TRUE (standIn.waitUntilRunning (kLoadBoundMs));
        EXPECT_EQ (job.shutDown (c.joined ? kLoadBoundMs : 200), c.joined);
        EXPECT_EQ (standIn.returned(), c.joined);
        standIn.release();
        ASSERT_TRUE (standIn.waitUntilReturned (kLoadBoundMs));
        EXPECT_TRUE (
            torvel_test::runMessageLoopUntil ([&] { return referenceThreads() == before; }, kLoadBoundMs));
        EXPECT_EQ (job.start (request), 0u); // closed: no further requests
        EXPECT_FALSE (job.takeResult().has_value());
        EXPECT_EQ (finished->load(), 0);
    }
}

// A stop during the load of a file full of metadata (cue points, label entries, comments, tag
// frames) is seen at once, whether it comes while the file's first bytes are read or once as many
// bytes as the list holds have been read: the job's thread has left when the shut-down's wait
// ends, however long a parser of the list would take.
TEST (ReferenceLoadingConcurrency, StopDuringAMetadataHeavyLoadEndsTheThread)
{
    reference_files::TempFolder t;
    const auto cases = reference_files::crafted::writeMetadataCases (t, 60.0);
    ASSERT_FALSE (cases.empty());
    for (const auto& c : cases)
        for (const juce::int64 stopAfter : {juce::int64{64} << 10, c.metadataBytes})
        {
            const auto label =
                juce::String (c.name) + " stopped after " + juce::String (stopAfter) + " bytes";
            const int before = referenceThreads();
            ReferenceLoadJob job ([] {});
            ReferenceLoadJob::Request request;
            request.file = t.file (c.name);
            ASSERT_NE (job.start (request), 0u);
            // Under way (or already done).
            ASSERT_TRUE (torvel_test::runMessageLoopUntil (
                [&] { return bytesReadByReferenceThread() > stopAfter || job.takeResult().has_value(); },
                kLoadBoundMs))
                << label;
            EXPECT_TRUE (job.shutDown (ReferenceLoadJob::kStopWaitMs)) << label;
            EXPECT_TRUE (
                torvel_test::runMessageLoopUntil ([&] { return referenceThreads() == before; }, kLoadBoundMs))
                << label;
        }
}
