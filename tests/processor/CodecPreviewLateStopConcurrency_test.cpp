#include "dsp/PreviewTestCodecs.h"
#include "processor/TorvelProcessor.h"
#include "services/OnlineJobs.h"
#include "support/ThreadCount.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

// A codec preview whose worker is inside a codec step that lasts three seconds after the stop, longer
// than the stop's wait: the processor's destructor, releaseResources and prepareToPlay each return
// within their deadline, the worker is let go rather than ended by force, finishes its step on
// memory of its own and ends. Each case runs in a child process (the test program started again), so
// that a worker ended by force, which takes the process down, fails the case instead of the runner.
namespace
{
constexpr const char* caseVariable = "TORVEL_LATE_STOP_CASE";
constexpr const char* childTest = "CodecPreviewLateStopConcurrency.DISABLED_Child";

void setPlain (TorvelProcessor& p, const char* id, float plain)
{
    auto* param = p.apvts.getParameter (id);
    ASSERT_NE (param, nullptr) << id;
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
}

// One block of a 220 Hz tone through the processor; true when the block came out with sound.
bool playBlock (TorvelProcessor& p, double rate, juce::int64& position)
{
    constexpr int blockSize = 512;
    juce::AudioBuffer<float> buffer (2, blockSize);
    for (int i = 0; i < blockSize; ++i)
    {
        const auto v = static_cast<float> (
            0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * (double) (position + i) / rate));
        buffer.setSample (0, i, v);
        buffer.setSample (1, i, -v);
    }
    position += blockSize;
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
    return buffer.getMagnitude (0, blockSize) > 0.0f;
}

// Waits until no preview worker is left in the process, at most a minute.
bool noWorkerLeft()
{
    for (int i = 0; i < 60000; ++i)
    {
        if (torvel_test::threadCountNamed (torvel::codec::CodecPreview::kWorkerName) == 0)
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return false;
}
} // namespace

// The child: one case, named by the environment (destroy, release or prepare).
TEST (CodecPreviewLateStopConcurrency, DISABLED_Child)
{
    const char* variable = std::getenv (caseVariable);
    ASSERT_NE (variable, nullptr);
    const juce::String which (variable);
    ASSERT_TRUE (which == "destroy" || which == "release" || which == "prepare") << which;

    auto late = std::make_shared<codec_test::LateStep>();
    auto p = std::make_unique<TorvelProcessor> ([late] (int, double) -> std::unique_ptr<torvel::codec::Codec>
                                                { return std::make_unique<codec_test::LateCodec> (late); });
    setPlain (*p, "preview", 2.0f);
    setPlain (*p, "codec", 1.0f);
    p->prepareToPlay (48000.0, 512);
    juce::int64 position = 0;
    for (int i = 0; i < 60000 && !late->entered.wait (0); ++i)
    {
        playBlock (*p, 48000.0, position);
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    ASSERT_TRUE (late->entered.wait (0)) << "the worker never took a block";

    // The processor's destructor waits for all its threads until one shared deadline; releasing and
    // preparing wait for the worker at most its stop time-out.
    const double deadlineMs =
        which == "destroy" ? vesk::online::jobStopTimeoutMs : torvel::codec::CodecPreview::kStopTimeoutMs;
    late->stopCalled.signal();
    const double started = juce::Time::getMillisecondCounterHiRes();
    if (which == "destroy")
        p.reset();
    else if (which == "release")
        p->releaseResources();
    else
        p->prepareToPlay (96000.0, 512);
    const double took = juce::Time::getMillisecondCounterHiRes() - started;
    const bool stepStillRunning = !late->stepEnded.wait (0);
    std::printf ("%s returned after %.0f ms\n", which.toRawUTF8(), took);

    // Generous room above the deadline for a busy machine: a measure, not a speed test.
    EXPECT_LT (took, deadlineMs + 1000.0);
    EXPECT_TRUE (stepStillRunning) << "the call waited for the worker's step to end";

    if (which == "prepare")
    {
        // The new worker runs on a stream of its own while the late one is still in its step.
        bool heard = false;
        for (int i = 0; i < 60000 && !heard; ++i)
        {
            heard = playBlock (*p, 96000.0, position);
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        EXPECT_TRUE (heard) << "the preview never played again after preparing at 96 kHz";
        EXPECT_FALSE (late->stepEnded.wait (0));
    }
    late->callReturned.signal();

    // The late worker was not ended: it finishes its step, destroys its codec on its way out and
    // ends on its own.
    EXPECT_TRUE (late->stepEnded.wait (60000)) << "the late step never returned";
    EXPECT_TRUE (late->codecGone.wait (60000)) << "the late worker never destroyed its codec";
    if (p != nullptr)
    {
        for (int i = 0; i < 8; ++i)
            playBlock (*p, which == "prepare" ? 96000.0 : 48000.0, position);
        p.reset();
    }
    EXPECT_TRUE (noWorkerLeft()) << "a preview worker is still running";
}

TEST (CodecPreviewLateStopConcurrency, NothingIsKilledAndEveryCallReturnsWithinItsDeadline)
{
    struct Run
    {
        const char* which;
        std::unique_ptr<juce::ChildProcess> process;
        bool started = false;
    };
    std::vector<Run> runs;
    for (const char* which : {"destroy", "release", "prepare"})
    {
        Run run{which, std::make_unique<juce::ChildProcess>()};
        setenv (caseVariable, which, 1);
        const auto exe = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
        run.started = run.process->start (juce::StringArray{exe.getFullPathName(),
                                                            juce::String ("--gtest_filter=") + childTest,
                                                            "--gtest_also_run_disabled_tests"},
                                          juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr);
        unsetenv (caseVariable);
        runs.push_back (std::move (run));
    }
    for (auto& run : runs)
    {
        ASSERT_TRUE (run.started) << run.which;
        // Each child ends within seconds; five minutes leave room for a busy machine.
        const bool ended = run.process->waitForProcessToFinish (300000);
        if (!ended)
            run.process->kill();
        const auto output = run.process->readAllProcessOutput();
        EXPECT_TRUE (ended) << run.which << ": the child never ended\n" << output;
        // A child ended by a signal (an abort, a crash) never prints the passed summary.
        EXPECT_EQ (run.process->getExitCode(), 0u) << run.which << "\n" << output;
        EXPECT_TRUE (output.contains ("[  PASSED  ] 1 test")) << run.which << "\n" << output;
        EXPECT_FALSE (output.contains ("killing thread by force")) << run.which << "\n" << output;
        std::printf ("%s: %s\n", run.which,
                     output.fromFirstOccurrenceOf (juce::String (run.which) + " returned", true, false)
                         .upToFirstOccurrenceOf ("\n", false, false)
                         .toRawUTF8());
    }
}
