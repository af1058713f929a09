#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

// Process-wide background threads for online work, one per numbered slot, so that network work never
// blocks the message or the audio thread. Slot 0 runs the update checks; slots 1 and 2 are free for
// other online work. A request for a slot whose thread is still busy is dropped, not queued. The
// threads belong to the module: processors count themselves as users, and the last one to go stops
// and deletes them. A job's function owns what it uses (it holds no pointer to an object that may go
// before it ends).
namespace vesk::online
{
inline constexpr int numJobSlots = 3;
inline constexpr int updateCheckSlot = 0;
// Longest wait for the running jobs when the job threads are stopped: one deadline shared by every
// slot. Every blocking step of a job ends within moments of the stop (its web requests are
// cancelled, name lookups included) or on its own: the longest is the settings file's lock shared
// between processes, which gives up after 2000 ms (vesk::settings::sharedLockTimeoutMs), so a job
// waiting on it still ends within the wait.
inline constexpr int jobStopTimeoutMs = 2500;
// Wait for a job whose function has returned (its thread is moments from its end).
inline constexpr int finishedJobStopTimeoutMs = 100;

// One run of a function on a thread of its own, named "TORVEL online".
class Job : public juce::Thread
{
public:
    explicit Job (std::function<void()> fn);
    // Stops the thread as stop() does; the owner deletes a job only once stop() has succeeded (see
    // retireJob).
    ~Job() override;

    void run() override;

    // True once the function has returned (the thread then ends at once).
    bool functionFinished() const noexcept { return finished.load(); }

    // Tells the thread to stop, cancels its web requests and waits until it has ended, at most
    // timeoutMs; true when it has ended. The thread is never killed: a job's requests end at once
    // when cancelled, and its other work is short (the settings lock gives up after a bounded time).
    bool stop (int timeoutMs = jobStopTimeoutMs);
    // Tells the thread to stop and cancels its web requests, without waiting.
    void askToStop();

private:
    std::function<void()> function;
    std::atomic<bool> finished{false};

    JUCE_DECLARE_NON_COPYABLE (Job)
};

// Guards jobSlots.
extern std::mutex jobMutex;
// The job of each slot; empty until the slot is first used.
extern std::array<std::unique_ptr<Job>, numJobSlots> jobSlots;
// The living processors that use the job threads.
extern std::atomic<int> jobUserCount;

// Stops the job (at most timeoutMs) and empties the pointer. A job whose thread is still running then
// (a fault: every step of a job has a limit far below the wait) is let go, not deleted: the job's
// object stays with the thread, which ends on its own. The module was kept loaded for the rest of
// the process when the thread started (a module cannot be kept once its unloading has begun), so
// such a thread never runs unmapped code.
void retireJob (std::unique_ptr<Job>& job, int timeoutMs);

// Runs fn on a new thread in the slot; false (and fn dropped) when the slot's job is still running or
// the slot number is out of range. Keeps the module loaded for the rest of the process before the
// first thread starts. Any thread.
bool runJob (int slot, std::function<void()> fn);

// Counts a new user of the job threads (a processor's constructor).
void addJobThreadUser();

// The time by which the job threads are stopped when waited for from now.
std::chrono::steady_clock::time_point stopDeadlineFromNow();

// A processor's destructor: when the last user goes, stops and deletes every job thread, waiting
// for them until the deadline (the processor's one deadline for all its threads).
void releaseJobThreads (std::chrono::steady_clock::time_point deadline = stopDeadlineFromNow());

// Stops and deletes every job thread now, whatever the user count: every thread is told to stop and
// its web requests are cancelled first, then all are waited for together until one deadline
// (jobStopTimeoutMs away unless given). Also run when the module's statics are destroyed.
void stopAllJobs (std::chrono::steady_clock::time_point deadline = stopDeadlineFromNow());
} // namespace vesk::online
