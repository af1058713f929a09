#include "services/LoopbackHttpServer.h"
#include "services/OnlineJobs.h"
#include "services/WebRequest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

using torvel_test::LoopbackHttpServer;

namespace
{
// The number of threads of this process.
int threadCount()
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind ("Threads:", 0) == 0)
            return std::stoi (line.substr (8));
    return -1;
}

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
    EXPECT_TRUE (waitFor ([&] { return threadCount() == threadsBefore; }))
        << threadCount() << " threads, " << threadsBefore << " before";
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
