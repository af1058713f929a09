#pragma once

#include "dsp/ReferenceTrackLoader.h"
#include "tests/support/ResidentMemory.h"
#include "tests/support/ThreadCount.h"

#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// A reference load (at 48 kHz, up to 600 seconds) in a child process of the test, with what it
// read and how far its memory grew.
namespace reference_files
{
// How a load run in a child process ended: whether the child exited by itself (an abort or a
// crash ends it by a signal instead), what the load came to ("loaded <frames>" or the error
// text), and how far the child's peak resident memory rose above the test process's at the fork.
struct ChildLoad
{
    bool exited = false;
    int signal = 0;
    juce::String result;
    double grownMb = 0.0;
    double lufs = 0.0;          // the loaded track's integrated loudness
    juce::int64 bytesRead = -1; // by the child's system calls, the load's reads of the file
};

// Loads the file in a child process, so that a file that ends the process ends only the child.
// The test waits far longer than any load takes, then ends the child.
inline ChildLoad loadInChild (const juce::File& file, int timeoutMs = 300000)
{
    ChildLoad outcome;
    int pipeEnds[2];
    if (::pipe (pipeEnds) != 0)
        return outcome;
    const double before = torvel_test::residentMb();
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::close (pipeEnds[0]);
        juce::String error;
        const auto track = loadReferenceTrack (file, 48000.0, error, 600.0);
        const auto text =
            (track != nullptr ? "loaded " + juce::String (track->audio.getNumSamples()) : error) + "\n" +
            juce::String (track != nullptr ? track->integratedLufs : 0.0, 12) + "\n" +
            juce::String (torvel_test::bytesReadByThread (torvel_test::currentThreadId()));
        [[maybe_unused]] const auto written =
            ::write (pipeEnds[1], text.toRawUTF8(), text.getNumBytesAsUTF8());
        ::_exit (0);
    }
    ::close (pipeEnds[1]);
    if (child < 0)
    {
        ::close (pipeEnds[0]);
        return outcome;
    }
    int status = 0;
    rusage usage{};
    pid_t ended = 0;
    for (int waited = 0; waited < timeoutMs && ended == 0; waited += 10)
    {
        ended = ::wait4 (child, &status, WNOHANG, &usage);
        if (ended == 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    if (ended == 0)
    {
        ::kill (child, SIGKILL);
        ended = ::wait4 (child, &status, 0, &usage);
        outcome.result = "hung";
    }
    char buffer[512] = {};
    const auto got = ::read (pipeEnds[0], buffer, sizeof (buffer) - 1);
    ::close (pipeEnds[0]);
    if (got > 0 && outcome.result.isEmpty())
    {
        const auto lines =
            juce::StringArray::fromLines (juce::String::fromUTF8 (buffer, static_cast<int> (got)));
        outcome.result = lines[0];
        outcome.lufs = lines[1].getDoubleValue();
        outcome.bytesRead = lines[2].getLargeIntValue();
    }
    outcome.exited = ended == child && WIFEXITED (status);
    outcome.signal = ended == child && WIFSIGNALED (status) ? WTERMSIG (status) : 0;
    outcome.grownMb = static_cast<double> (usage.ru_maxrss) / 1024.0 - before;
    return outcome;
}
// Checks a load run in a child against its plain twin: the child ended by itself and loaded the
// twin's frames at its loudness, or, without a twin (an empty file), refused with the loader's text.
inline void expectLoadedLike (const ChildLoad& outcome, const juce::File& plain, const char* name)
{
    EXPECT_TRUE (outcome.exited) << name << ": " << outcome.result;
    if (plain == juce::File())
    {
        EXPECT_EQ (outcome.result, juce::String (reference_loader::kCannotReadText)) << name;
        return;
    }
    juce::String plainError;
    const auto track = loadReferenceTrack (plain, 48000.0, plainError, 600.0);
    ASSERT_NE (track, nullptr) << plain.getFileName() << ": " << plainError;
    ASSERT_TRUE (outcome.result.startsWith ("loaded ")) << name << ": " << outcome.result;
    EXPECT_EQ (outcome.result.fromFirstOccurrenceOf (" ", false, false).getIntValue(),
               track->audio.getNumSamples())
        << name;
    EXPECT_NEAR (outcome.lufs, track->integratedLufs, 1.0e-9) << name;
}
} // namespace reference_files
