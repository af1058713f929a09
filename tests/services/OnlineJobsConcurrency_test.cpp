#include "services/LoopbackHttpServer.h"
#include "services/OnlineJobs.h"
#include "services/SettingsTestFolder.h"
#include "services/UpdateChecker.h"
#include "services/WebRequest.h"
#include "support/ThreadCount.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <netdb.h>

using torvel_test::LoopbackHttpServer;
using torvel_test::threadCount;

namespace
{
// A name service that takes 30 seconds for every name, in the shape of glibc's asynchronous lookup:
// each lookup runs on a thread of the stand-in and cannot be cancelled once it has started, as
// glibc's cannot. finish() ends the lookups still running (with 127.0.0.1) and joins their threads.
class SlowResolver
{
public:
    static constexpr int lookupMs = 30000;

    SlowResolver()
    {
        self = this;
        vesk::online::setNameLookupForTests (&functions);
    }
    // Every lookup has ended once it is gone (their blocks may still wait to be freed).
    ~SlowResolver()
    {
        finish();
        vesk::online::setNameLookupForTests (nullptr);
        std::lock_guard<std::mutex> lock (mutex);
        self = nullptr;
    }

    int started()
    {
        std::lock_guard<std::mutex> lock (mutex);
        return static_cast<int> (threads.size());
    }

    void finish()
    {
        {
            std::lock_guard<std::mutex> lock (mutex);
            released = true;
        }
        changed.notify_all();
        for (auto& t : threads)
            if (t.joinable())
                t.join();
    }

private:
    static int start (gaicb* request)
    {
        std::lock_guard<std::mutex> lock (self->mutex);
        self->running[request] = true;
        self->threads.emplace_back (
            [request]
            {
                std::unique_lock<std::mutex> lock (self->mutex);
                self->changed.wait_for (lock, std::chrono::milliseconds (lookupMs),
                                        [] { return self->released; });
                addrinfo hints{};
                hints.ai_flags = AI_NUMERICHOST;
                hints.ai_socktype = SOCK_STREAM;
                getaddrinfo ("127.0.0.1", request->ar_service, &hints, &request->ar_result);
                self->running[request] = false;
                self->changed.notify_all();
            });
        return 0;
    }
    static int wait (const gaicb* request, const timespec* timeout)
    {
        std::unique_lock<std::mutex> lock (self->mutex);
        const auto ms = timeout->tv_sec * 1000 + timeout->tv_nsec / 1000000;
        self->changed.wait_for (lock, std::chrono::milliseconds (ms),
                                [request] { return !self->running[const_cast<gaicb*> (request)]; });
        return 0;
    }
    static int state (gaicb* request)
    {
        if (self == nullptr)
            return 0;
        std::lock_guard<std::mutex> lock (self->mutex);
        return self->running[request] ? EAI_INPROGRESS : 0;
    }
    static int cancel (gaicb* request)
    {
        return state (request) == EAI_INPROGRESS ? EAI_NOTCANCELED : EAI_ALLDONE;
    }

    static inline SlowResolver* self = nullptr;
    static inline const vesk::online::NameLookup functions{start, wait, state, cancel};
    std::mutex mutex;
    std::condition_variable changed;
    std::map<gaicb*, bool> running;
    std::vector<std::thread> threads;
    bool released = false;
};

bool slotsEmpty()
{
    std::lock_guard<std::mutex> lock (vesk::online::jobMutex);
    for (auto& job : vesk::online::jobSlots)
        if (job != nullptr)
            return false;
    return true;
}

bool waitFor (const std::function<bool()>& condition, int timeoutMs = 5000)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);
    while (!condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::Thread::sleep (2);
    }
    return true;
}
} // namespace

TEST (OnlineJobsConcurrency, StoppingAllJobsCancelsARequestWaitingOnASilentServer)
{
    vesk::online::stopAllJobs();
    LoopbackHttpServer silent ([] (const auto&) { return juce::MemoryBlock(); }); // never answers
    ASSERT_TRUE (silent.isListening());
    // Counted once the server's thread runs (a sanitizer starts a thread of its own with the first one).
    const auto threadsBefore = threadCount();

    std::atomic<bool> returned{false};
    juce::String answer = "unset";
    std::atomic<int> requestsOnOtherSlots{0};
    ASSERT_TRUE (vesk::online::runJob (0,
                                       [&]
                                       {
                                           answer = vesk::online::webRequest (
                                               juce::URL (silent.url ("/updates/torvel.json")), {}, 5000);
                                           returned = true;
                                       }));
    // Two more requests wait on the other slots.
    for (int slot = 1; slot < vesk::online::numJobSlots; ++slot)
        ASSERT_TRUE (vesk::online::runJob (slot,
                                           [&]
                                           {
                                               vesk::online::webRequest (juce::URL (silent.url ("/other")),
                                                                         {}, 5000);
                                               ++requestsOnOtherSlots;
                                           }));
    ASSERT_TRUE (waitFor ([&] { return silent.requestCount() == vesk::online::numJobSlots; }));
    juce::Thread::sleep (50);
    EXPECT_FALSE (returned);
    EXPECT_FALSE (vesk::online::runJob (0, [] {})); // busy: dropped

    const auto start = std::chrono::steady_clock::now();
    vesk::online::stopAllJobs();
    const auto elapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - start)
            .count();

    EXPECT_LT (elapsedMs, 1000);
    EXPECT_TRUE (returned);
    EXPECT_EQ (answer, "");
    EXPECT_EQ (requestsOnOtherSlots, vesk::online::numJobSlots - 1);
    EXPECT_TRUE (slotsEmpty());
    EXPECT_TRUE (torvel_test::threadCountReturnsTo (threadsBefore))
        << threadCount() << " threads, " << threadsBefore << " before";
}

// The last instance goes while the update check waits on a server that never answers or on a name
// lookup that takes 30 seconds, with the checker gone before or after the job threads are stopped:
// the whole shutdown ends well within two seconds, every job thread has ended (none is let go), and
// the check touches nothing of the checker after it is gone (the ThreadSanitizer build sees it).
TEST (OnlineJobsConcurrency, ShutdownDuringAnUpdateCheckEndsWithinTheBound)
{
    constexpr int boundMs = 2000;
    for (const bool slowName : {false, true})
        for (const bool checkerFirst : {false, true})
        {
            SCOPED_TRACE (juce::String (slowName ? "30 s name lookup" : "silent server") +
                          (checkerFirst ? ", checker destroyed first" : ", job threads stopped first"));
            torvel_test::SettingsTestFolder folder;
            vesk::online::stopAllJobs();
            ASSERT_EQ (vesk::online::jobUserCount.load(), 0);
            LoopbackHttpServer silent ([] (const auto&) { return juce::MemoryBlock(); });
            ASSERT_TRUE (silent.isListening());
            std::optional<SlowResolver> resolver;
            if (slowName)
                resolver.emplace();
            const auto feed = slowName
                                  ? "http://feed.torvel.test:" + juce::String (silent.port()) + "/feed.json"
                                  : silent.url ("/feed.json");
            ASSERT_TRUE (vesk::settings::setValue ("updateUrl", feed));
            const auto threadsBefore = threadCount();

            vesk::online::addJobThreadUser();
            auto checker = std::make_unique<vesk::online::UpdateChecker> (vesk::online::webRequest,
                                                                          vesk::online::productPublicKey());
            checker->checkNow();
            // The check is under way: its request reached the server, or its name lookup started.
            ASSERT_TRUE (waitFor (
                [&] { return slowName ? resolver->started() == 1 : silent.requestCount() == 1; }, 60000));

            const auto start = std::chrono::steady_clock::now();
            if (checkerFirst)
                checker.reset();
            vesk::online::releaseJobThreads();
            checker.reset();
            const auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds> (
                                       std::chrono::steady_clock::now() - start)
                                       .count();

            EXPECT_LT (elapsedMs, boundMs);
            EXPECT_TRUE (slotsEmpty());
            if (slowName)
            {
                // The lookup that could not be cancelled is left to the resolver with its request block,
                // which the next lookup frees once the resolver is done with it.
                EXPECT_EQ (silent.requestCount(), 0);
                EXPECT_EQ (vesk::online::abandonedNameLookups(), 1);
                resolver->finish();
                EXPECT_EQ (vesk::online::abandonedNameLookups(), 0);
                resolver.reset();
            }
            EXPECT_TRUE (torvel_test::threadCountReturnsTo (threadsBefore))
                << threadCount() << " threads, " << threadsBefore << " before";
            RecordProperty ((slowName ? "shutdownMsSlowName" : "shutdownMsSilentServer") +
                                std::string (checkerFirst ? "CheckerFirst" : "JobsFirst"),
                            static_cast<int> (elapsedMs));
        }
}

// A name lookup that takes longer than the connection time-out fails the request at that time-out,
// and a cancel ends a request waiting on its lookup within moments.
TEST (OnlineJobsConcurrency, NameLookupIsGivenUpAtTheTimeoutOrWhenCancelled)
{
    SlowResolver resolver;
    const auto timed = [] (const std::function<void()>& fn)
    {
        const auto start = std::chrono::steady_clock::now();
        fn();
        return std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() -
                                                                      start)
            .count();
    };
    juce::String answer = "unset";
    const auto timeoutMs =
        timed ([&] { answer = vesk::online::webRequest (juce::URL ("http://feed.torvel.test/x"), {}, 300); });
    EXPECT_EQ (answer, "");
    EXPECT_GE (timeoutMs, 300 - 5);
    EXPECT_LT (timeoutMs, 300 + 1500);

    answer = "unset";
    ASSERT_TRUE (vesk::online::runJob (
        1, [&] { answer = vesk::online::webRequest (juce::URL ("https://feed.torvel.test/x"), {}, 60000); }));
    ASSERT_TRUE (waitFor ([&] { return resolver.started() == 2; }, 60000));
    const auto stopMs = timed ([] { vesk::online::stopAllJobs(); });
    EXPECT_LT (stopMs, 1000);
    EXPECT_EQ (answer, "");
    EXPECT_TRUE (slotsEmpty());
    EXPECT_EQ (vesk::online::abandonedNameLookups(), 2);
    resolver.finish();
    EXPECT_EQ (vesk::online::abandonedNameLookups(), 0);
}

TEST (OnlineJobsConcurrency, AStoppedJobThreadStartsNoNewRequest)
{
    LoopbackHttpServer silent ([] (const auto&) { return juce::MemoryBlock(); });
    std::atomic<bool> stopSeen{false};
    std::atomic<int> requestsMade{0};
    ASSERT_TRUE (vesk::online::runJob (
        1,
        [&]
        {
            while (!juce::Thread::currentThreadShouldExit())
                juce::Thread::sleep (1);
            stopSeen = true;
            // A job that goes on to a request after it was told to stop gets an empty answer at once.
            if (vesk::online::webRequest (juce::URL (silent.url ("/late")), {}, 5000).isEmpty())
                ++requestsMade;
        }));
    vesk::online::stopAllJobs();
    EXPECT_TRUE (stopSeen);
    EXPECT_EQ (requestsMade, 1);
    EXPECT_EQ (silent.requestCount(), 0);
}

TEST (OnlineJobsConcurrency, RequestDeadlineEndsATransferThatNeverFinishes)
{
    // The server sends its long body 100 bytes at a time every 100 ms: fast enough that the connection
    // time-out never sees a stalled transfer, so only the overall deadline (three times 300 ms) ends it.
    LoopbackHttpServer trickle (
        [] (const auto&)
        { return LoopbackHttpServer::reply (200, juce::String::repeatedString ("z", 100000)); },
        100);
    const auto start = std::chrono::steady_clock::now();
    const auto answer = vesk::online::webRequest (juce::URL (trickle.url ("/x")), {}, 300);
    const auto elapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - start)
            .count();
    EXPECT_EQ (answer, "");
    EXPECT_GE (elapsedMs, vesk::online::requestDeadlineMs (300) - 50);
    EXPECT_LT (elapsedMs, vesk::online::requestDeadlineMs (300) + 1500);
}

TEST (OnlineJobsConcurrency, BusySlotDropsWorkAndAFinishedSlotTakesNewWork)
{
    std::atomic<bool> release{false};
    std::atomic<int> runs{0};
    ASSERT_TRUE (vesk::online::runJob (2,
                                       [&]
                                       {
                                           while (!release && !juce::Thread::currentThreadShouldExit())
                                               juce::Thread::sleep (1);
                                           ++runs;
                                       }));
    EXPECT_FALSE (vesk::online::runJob (2, [&] { runs += 100; }));
    EXPECT_TRUE (vesk::online::runJob (1, [&] { ++runs; })); // other slots are free
    EXPECT_FALSE (vesk::online::runJob (3, [&] { runs += 1000; }));
    EXPECT_FALSE (vesk::online::runJob (-1, [&] { runs += 1000; }));
    release = true;
    ASSERT_TRUE (waitFor ([&] { return runs == 2; }));
    // Once its function has returned the slot takes new work at once.
    EXPECT_TRUE (vesk::online::runJob (2, [&] { ++runs; }));
    ASSERT_TRUE (waitFor ([&] { return runs == 3; }));
    vesk::online::stopAllJobs();
    EXPECT_EQ (runs, 3);
    EXPECT_TRUE (slotsEmpty());
}

TEST (OnlineJobsConcurrency, OnlyTheLastUserStopsTheJobThreads)
{
    vesk::online::stopAllJobs();
    const auto users = vesk::online::jobUserCount.load();
    vesk::online::addJobThreadUser();
    vesk::online::addJobThreadUser();

    std::atomic<bool> stopped{false};
    ASSERT_TRUE (vesk::online::runJob (1,
                                       [&]
                                       {
                                           while (!juce::Thread::currentThreadShouldExit())
                                               juce::Thread::sleep (1);
                                           stopped = true;
                                       }));
    vesk::online::releaseJobThreads();
    if (users == 0)
    {
        EXPECT_FALSE (stopped);
        EXPECT_FALSE (slotsEmpty());
    }
    vesk::online::releaseJobThreads();
    if (users == 0)
    {
        EXPECT_TRUE (stopped);
        EXPECT_TRUE (slotsEmpty());
    }
    vesk::online::stopAllJobs();
    EXPECT_EQ (vesk::online::jobUserCount.load(), users);
}
