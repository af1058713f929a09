#include "services/OnlineJobs.h"

#include "services/WebRequest.h"

namespace vesk::online
{
std::mutex jobMutex;
std::array<std::unique_ptr<Job>, numJobSlots> jobSlots;
std::atomic<int> jobUserCount{0};

Job::Job (std::function<void()> fn)
    : juce::Thread (juce::String ("TORVEL") + " online"), function (std::move (fn))
{
}

Job::~Job()
{
    stop (jobStopTimeoutMs);
}

void Job::run()
{
    if (function)
        function();
    finished = true;
}

bool Job::stop (int timeoutMs)
{
    signalThreadShouldExit();
    cancelRequests (this);
    return waitForThreadToExit (timeoutMs);
}

void retireJob (std::unique_ptr<Job>& job, int timeoutMs)
{
    if (job == nullptr)
        return;
    if (job->stop (timeoutMs))
        job.reset();
    else
        job.release(); // still running: deleting it would wait for its end without a limit
}

bool runJob (int slot, std::function<void()> fn)
{
    if (slot < 0 || slot >= numJobSlots)
        return false;

    std::lock_guard<std::mutex> lock (jobMutex);
    auto& current = jobSlots[static_cast<size_t> (slot)];
    // A job whose function has returned is only moments from ending; it no longer holds its slot.
    if (current != nullptr && current->isThreadRunning() && !current->functionFinished())
        return false;

    retireJob (current, finishedJobStopTimeoutMs);
    current = std::make_unique<Job> (std::move (fn));
    current->startThread();
    return true;
}

void addJobThreadUser()
{
    jobUserCount.fetch_add (1);
}

void releaseJobThreads()
{
    if (jobUserCount.fetch_sub (1) != 1)
        return;
    stopAllJobs();
}

void stopAllJobs()
{
    std::lock_guard<std::mutex> lock (jobMutex);
    // Every thread is told to stop and its requests are cancelled before any is waited for, so that
    // they wind down together.
    for (auto& job : jobSlots)
        if (job != nullptr)
        {
            job->signalThreadShouldExit();
            cancelRequests (job.get());
        }
    for (auto& job : jobSlots)
        retireJob (job, jobStopTimeoutMs);
}
} // namespace vesk::online
