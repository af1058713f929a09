#include "services/OnlineJobs.h"

#include "services/ModuleLifetime.h"
#include "services/SettingsStore.h"
#include "services/WebRequest.h"

#include <chrono>

namespace vesk::online
{
static_assert (jobStopTimeoutMs >= vesk::settings::sharedLockTimeoutMs + 500,
               "a job waiting on the settings lock must end within the stop wait");

std::mutex jobMutex;
std::array<std::unique_ptr<Job>, numJobSlots> jobSlots;
std::atomic<int> jobUserCount{0};

namespace
{
// Destroyed before jobSlots (it is made after them): the module's statics go with every job thread
// stopped within the shared deadline, never in a job's destructor without a limit.
struct StopJobsAtExit
{
    ~StopJobsAtExit() { stopAllJobs(); }
} stopJobsAtExit;
} // namespace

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

void Job::askToStop()
{
    signalThreadShouldExit();
    cancelRequests (this);
}

bool Job::stop (int timeoutMs)
{
    askToStop();
    return waitForThreadToExit (timeoutMs);
}

void retireJob (std::unique_ptr<Job>& job, int timeoutMs)
{
    if (job == nullptr)
        return;
    if (job->stop (timeoutMs))
    {
        job.reset();
        return;
    }
    // Still running: deleting it would wait for its end without a limit. The thread runs the module's
    // code until it ends; the module was kept loaded when the thread started.
    job.release();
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
    // A thread that does not end within the stop's wait is let go: the module must then stay
    // mapped, and it can be kept only before its unloading begins.
    vesk::keepModuleLoaded();
    current = std::make_unique<Job> (std::move (fn));
    current->startThread();
    return true;
}

void addJobThreadUser()
{
    jobUserCount.fetch_add (1);
}

std::chrono::steady_clock::time_point stopDeadlineFromNow()
{
    return std::chrono::steady_clock::now() + std::chrono::milliseconds (jobStopTimeoutMs);
}

void releaseJobThreads (std::chrono::steady_clock::time_point deadline)
{
    if (jobUserCount.fetch_sub (1) != 1)
        return;
    stopAllJobs (deadline);
}

void stopAllJobs (std::chrono::steady_clock::time_point deadline)
{
    std::lock_guard<std::mutex> lock (jobMutex);
    // Every thread is told to stop and its requests are cancelled before any is waited for, and all
    // are waited for until one deadline, so that they wind down together.
    for (auto& job : jobSlots)
        if (job != nullptr)
            job->askToStop();
    for (auto& job : jobSlots)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (
                              deadline - std::chrono::steady_clock::now())
                              .count();
        retireJob (job, static_cast<int> (juce::jlimit<long long> (1, jobStopTimeoutMs, left)));
    }
}
} // namespace vesk::online
