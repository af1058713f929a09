#include "processor/TorvelProcessor.h"
#include "services/OnlineJobs.h"
#include "services/SettingsStore.h"
#include "services/SettingsTestFolder.h"
#include "tests/support/ReferenceLoads.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

// Every processor counts as a user of the process-wide job threads: destroying one of two leaves a
// running job alone, destroying the last one stops it.
TEST (ProcessorJobThreads, LastProcessorStopsTheJobThreads)
{
    torvel_test::SettingsTestFolder folder;
    vesk::online::stopAllJobs();
    const auto usersBefore = vesk::online::jobUserCount.load();

    auto first = std::make_unique<TorvelProcessor>();
    auto second = std::make_unique<TorvelProcessor>();
    EXPECT_EQ (vesk::online::jobUserCount.load(), usersBefore + 2);

    std::atomic<bool> stopped{false};
    ASSERT_TRUE (vesk::online::runJob (1,
                                       [&]
                                       {
                                           while (!juce::Thread::currentThreadShouldExit())
                                               juce::Thread::sleep (1);
                                           stopped = true;
                                       }));

    first.reset();
    EXPECT_EQ (vesk::online::jobUserCount.load(), usersBefore + 1);
    juce::Thread::sleep (20);
    EXPECT_FALSE (stopped);

    second.reset();
    EXPECT_EQ (vesk::online::jobUserCount.load(), usersBefore);
    if (usersBefore == 0)
        EXPECT_TRUE (stopped);
    vesk::online::stopAllJobs();
    EXPECT_TRUE (stopped);
}

namespace
{
// Another process that holds the settings file's lock until it is killed.
class LockHoldingProcess
{
public:
    explicit LockHoldingProcess (const juce::File& lockFile)
    {
        lockFile.getParentDirectory().createDirectory();
        int ready[2];
        if (::pipe (ready) != 0)
            return;
        const auto path = lockFile.getFullPathName().toStdString();
        child = ::fork();
        if (child == 0)
        {
            // Only async-signal-safe calls here: the test process has threads.
            const int fd = ::open (path.c_str(), O_RDWR | O_CREAT, 0644);
            const char held = (fd >= 0 && ::flock (fd, LOCK_EX) == 0) ? 1 : 0;
            [[maybe_unused]] const auto written = ::write (ready[1], &held, 1);
            for (;;)
                ::pause();
        }
        ::close (ready[1]);
        char held = 0;
        locked = child > 0 && ::read (ready[0], &held, 1) == 1 && held == 1;
        ::close (ready[0]);
    }

    ~LockHoldingProcess() { release(); }

    void release()
    {
        if (child > 0)
        {
            ::kill (child, SIGKILL);
            ::waitpid (child, nullptr, 0);
            child = -1;
        }
    }

    bool locked = false;

private:
    pid_t child = -1;
};
} // namespace

// A job stuck on the settings file's lock, which another process holds, cannot hold up the end of the
// last processor (its destructor runs on the host's message thread): the lock gives up with a failed
// write and the job ends well within the job threads' stop time.
TEST (ProcessorJobThreads, LastProcessorEndsInBoundedTimeWhileAnotherProcessHoldsTheSettingsLock)
{
    torvel_test::SettingsTestFolder folder;
    vesk::online::stopAllJobs();
    ASSERT_EQ (vesk::online::jobUserCount.load(), 0);
    auto processor = std::make_unique<TorvelProcessor>();

    LockHoldingProcess holder (folder.settings().withFileExtension (".lock"));
    ASSERT_TRUE (holder.locked);

    std::atomic<bool> entered{false}, ended{false}, written{true};
    ASSERT_TRUE (vesk::online::runJob (1,
                                       [&]
                                       {
                                           entered = true;
                                           written = vesk::settings::setValue ("lockedKey", 1);
                                           ended = true;
                                       }));
    for (int i = 0; i < 10000 && !entered; ++i)
        juce::Thread::sleep (1);
    ASSERT_TRUE (entered);

    // Should the destructor hang, a watchdog lets the lock go after far longer than the bounds, so
    // that the test fails instead of hanging.
    std::mutex mutex;
    std::condition_variable done;
    bool destroyed = false, watchdogFired = false;
    std::thread watchdog (
        [&]
        {
            std::unique_lock<std::mutex> lock (mutex);
            if (!done.wait_for (lock, std::chrono::seconds (60), [&] { return destroyed; }))
            {
                watchdogFired = true;
                holder.release();
            }
        });

    const auto start = juce::Time::getMillisecondCounterHiRes();
    processor.reset();
    const auto elapsedMs = juce::Time::getMillisecondCounterHiRes() - start;
    {
        std::lock_guard<std::mutex> lock (mutex);
        destroyed = true;
    }
    done.notify_all();
    watchdog.join();

    EXPECT_FALSE (watchdogFired) << "the destructor waited for the lock without a limit";
    EXPECT_TRUE (ended);
    EXPECT_FALSE (written); // the write failed once the lock gave up
    RecordProperty ("destructorMs", juce::String (elapsedMs, 0).toStdString());
    holder.release();
}

namespace
{
// A codec whose round trip, once entered, goes on for holdMs after its thread was asked to stop: a
// codec preview worker slow to stop. The hold stays far below the worker's stop time, after which
// the framework would end the thread by force (which ends the whole process).
struct SlowCodecState
{
    static constexpr int holdMs = 1000;
    juce::WaitableEvent entered{true};
    std::atomic<double> stopSeenAtMs{0.0}; // on the high-resolution millisecond counter
    std::atomic<bool> returned{false};
};

class SlowToStopCodec final : public torvel::codec::Codec
{
public:
    explicit SlowToStopCodec (std::shared_ptr<SlowCodecState> s) : state (std::move (s)) {}
    int getSampleRate() const override { return 48000; }
    int getBlockSize() const override { return 480; }
    bool roundTrip (const float* block, std::vector<float>& decoded) override
    {
        state->entered.signal();
        for (int i = 0; i < 120000 && !juce::Thread::currentThreadShouldExit(); ++i)
            juce::Thread::sleep (1);
        if (juce::Thread::currentThreadShouldExit())
        {
            state->stopSeenAtMs = juce::Time::getMillisecondCounterHiRes();
            juce::Thread::sleep (SlowCodecState::holdMs);
        }
        decoded.insert (decoded.end(), block, block + 2 * getBlockSize());
        state->returned = true;
        return true;
    }

private:
    std::shared_ptr<SlowCodecState> state;
};
} // namespace

// With an online job, a reference load and the codec preview's worker all stuck (none looks at its
// stop request in time), the last processor's destructor waits for them together until one
// deadline, not for one after the other.
TEST (ProcessorJobThreads, OneDeadlineForEveryThread)
{
    torvel_test::SettingsTestFolder folder;
    vesk::online::stopAllJobs();
    ASSERT_EQ (vesk::online::jobUserCount.load(), 0);
    torvel_test::StandInLoader stuckLoad (torvel_test::StandInLoader::Stop::ignored);
    const auto slowCodec = std::make_shared<SlowCodecState>();
    auto processor = std::make_unique<TorvelProcessor> (
        [slowCodec] (int, double) { return std::make_unique<SlowToStopCodec> (slowCodec); });
    for (const auto& [id, plain] : {std::pair<const char*, float>{"preview", 2.0f}, {"codec", 0.0f}})
    {
        auto* parameter = processor->apvts.getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
    }
    processor->prepareToPlay (48000.0, 512);

    // The preview's worker takes the played blocks into the codec, where it stays.
    {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        for (int i = 0; i < 12000 && !slowCodec->entered.wait (10); ++i)
        {
            buffer.clear();
            processor->processBlock (buffer, midi);
        }
        ASSERT_TRUE (slowCodec->entered.wait (0));
    }

    auto released = std::make_shared<std::atomic<bool>> (false);
    auto jobEnded = std::make_shared<std::atomic<bool>> (false);
    ASSERT_TRUE (vesk::online::runJob (1,
                                       [released, jobEnded]
                                       {
                                           while (!released->load())
                                               juce::Thread::sleep (1);
                                           *jobEnded = true;
                                       }));
    processor->loadReference (
        juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("stand-in.wav"),
        [] (const juce::String&) {});
    ASSERT_TRUE (stuckLoad.waitUntilRunning (120000));

    const auto start = juce::Time::getMillisecondCounterHiRes();
    processor.reset();
    const auto took = juce::Time::getMillisecondCounterHiRes() - start;
    // The one deadline with room for a busy machine; one wait after the other takes at least
    // jobStopTimeoutMs + kStopWaitMs (4.5 s).
    EXPECT_LT (took, vesk::online::jobStopTimeoutMs + 1500.0);
    EXPECT_TRUE (stuckLoad.stopSeen());
    // The preview's worker was told to stop with the others, not after the wait for the online
    // jobs (which lasts until the deadline), and ended within the deadline.
    EXPECT_GT (slowCodec->stopSeenAtMs.load(), 0.0);
    EXPECT_LT (slowCodec->stopSeenAtMs.load() - start, vesk::online::jobStopTimeoutMs - 500.0);
    EXPECT_TRUE (slowCodec->returned);

    *released = true;
    stuckLoad.release();
    ASSERT_TRUE (stuckLoad.waitUntilReturned (120000));
    for (int i = 0; i < 120000 && !jobEnded->load(); ++i)
        juce::Thread::sleep (1);
    EXPECT_TRUE (jobEnded->load());
    RecordProperty ("destructorMs", juce::String (took, 0).toStdString());
}
