#include "processor/ReferenceLoadJob.h"

#include "services/ModuleLifetime.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>

namespace
{
constexpr double kReferenceSeconds = 600.0;

std::mutex loaderLock;
ReferenceLoadJob::Loader& replacedLoader()
{
    static ReferenceLoadJob::Loader loader;
    return loader;
}

ReferenceLoadJob::Loader currentLoader()
{
    std::lock_guard<std::mutex> guard (loaderLock);
    if (replacedLoader())
        return replacedLoader();
    return [] (const juce::File& file, double hostRate, juce::String& error, double maxSeconds,
               const reference_loader::Interruption& interruption)
    { return loadReferenceTrack (file, hostRate, error, maxSeconds, interruption); };
}
} // namespace

// What the job's thread and the object share; the thread holds it until it ends.
struct ReferenceLoadJob::Shared
{
    Loader loader;

    std::mutex lock; // guards everything below but the atomics; never taken by the audio thread
    std::condition_variable changed;
    std::optional<Request> waiting;
    juce::uint64 waitingId = 0;
    std::optional<Result> ready;
    bool closed = false;
    bool ended = false; // the thread has left its loop

    std::atomic<bool> stopCurrent{false};
    std::atomic<juce::uint64> latestId{0};
    std::atomic<juce::uint64> takenId{0};

    // Called only under callbackLock, and emptied by close(): once close() returns it is neither
    // running nor called again.
    std::mutex callbackLock;
    std::function<void()> finished;
};

ReferenceLoadJob::ReferenceLoadJob (std::function<void()> whenFinished) : shared (std::make_shared<Shared>())
{
    shared->loader = currentLoader();
    shared->finished = std::move (whenFinished);
}

ReferenceLoadJob::~ReferenceLoadJob()
{
    shutDown();
}

void ReferenceLoadJob::useLoader (Loader loader)
{
    std::lock_guard<std::mutex> guard (loaderLock);
    replacedLoader() = std::move (loader);
}

juce::uint64 ReferenceLoadJob::start (Request request)
{
    juce::uint64 id = 0;
    {
        std::lock_guard<std::mutex> guard (shared->lock);
        if (shared->closed)
            return 0;
        id = shared->latestId.load() + 1;
        shared->latestId = id;
        shared->waiting = std::move (request);
        shared->waitingId = id;
        shared->stopCurrent = true;
    }
    shared->changed.notify_all();
    if (!thread.joinable())
    {
        vesk::keepModuleLoaded();
        try
        {
            thread = std::thread (run, shared);
        }
        catch (const std::system_error&)
        {
            // No thread to be had: the request stays queued and the next one tries again.
        }
    }
    return id;
}

std::optional<ReferenceLoadJob::Result> ReferenceLoadJob::takeResult()
{
    std::lock_guard<std::mutex> guard (shared->lock);
    if (!shared->ready.has_value())
        return std::nullopt;
    auto result = std::move (shared->ready);
    shared->ready.reset();
    if (result->id != shared->latestId.load())
        return std::nullopt;
    shared->takenId = result->id;
    return result;
}

bool ReferenceLoadJob::isBusy() const noexcept
{
    return shared->latestId.load() != shared->takenId.load();
}

void ReferenceLoadJob::close()
{
    std::optional<Request> dropped;
    std::optional<Result> unclaimed;
    {
        std::lock_guard<std::mutex> guard (shared->lock);
        shared->closed = true;
        shared->stopCurrent = true;
        dropped = std::move (shared->waiting);
        shared->waiting.reset();
        unclaimed = std::move (shared->ready);
        shared->ready.reset();
    }
    shared->changed.notify_all();
    std::function<void()> callback;
    {
        std::lock_guard<std::mutex> guard (shared->callbackLock);
        callback = std::move (shared->finished);
        shared->finished = nullptr;
    }
}

bool ReferenceLoadJob::shutDown (int waitMs)
{
    close();
    if (!thread.joinable())
        return true;
    bool ended = false;
    {
        std::unique_lock<std::mutex> guard (shared->lock);
        ended = shared->changed.wait_for (guard, std::chrono::milliseconds (std::max (waitMs, 0)),
                                          [this] { return shared->ended; });
    }
    if (ended)
    {
        thread.join(); // it has left its loop: only its return is left
        return true;
    }
    // A step of the load has not looked at the stop request in time. The thread owns everything
    // it still touches (the shared state, the request and its result); our code stays mapped
    // until it returns, since the module was kept loaded when the thread started.
    thread.detach();
    return false;
}

void ReferenceLoadJob::run (std::shared_ptr<Shared> shared)
{
    // The thread's name has at most 15 characters: the most the system shows.
    juce::Thread::setCurrentThreadName ("TORVEL ref load");
    auto& s = *shared;
    for (;;)
    {
        std::optional<Request> request;
        juce::uint64 id = 0;
        {
            std::unique_lock<std::mutex> guard (s.lock);
            s.changed.wait (guard, [&s] { return s.closed || s.waiting.has_value(); });
            if (s.closed)
                break;
            request = std::move (s.waiting);
            s.waiting.reset();
            id = s.waitingId;
            s.stopCurrent = false;
        }

        Result result;
        result.id = id;
        const reference_loader::Interruption interruption{&s.stopCurrent,
                                                          reference_loader::kLongestLoadSeconds};
        const bool readFile =
            request->file != juce::File() &&
            (!request->rereadUnchanged ||
             (request->file.existsAsFile() && request->file.getLastModificationTime() == request->fileTime));
        if (readFile)
        {
            result.fileTime = request->file.getLastModificationTime();
            result.track =
                s.loader (request->file, request->hostRate, result.error, kReferenceSeconds, interruption);
            if (result.track == nullptr && result.error.isEmpty() && !s.stopCurrent.load())
                result.error = reference_loader::kCannotReadText;
            result.file = request->file;
        }
        if (result.track == nullptr && request->held != nullptr && request->rereadUnchanged &&
            !s.stopCurrent.load())
        {
            // A rate change with the file gone or changed: the audio held, resampled.
            result.error = {};
            result.track = reference_loader::resampled (*request->held, request->hostRate, interruption);
            result.file = request->file;
            result.fileTime = request->fileTime;
        }
        request.reset(); // the held track is let go here, off the message thread

        if (s.stopCurrent.load())
            continue; // a newer request or the shut-down replaced this one (the result goes here)
        {
            std::lock_guard<std::mutex> guard (s.lock);
            if (s.closed)
                break;
            s.ready = std::move (result);
        }
        std::lock_guard<std::mutex> guard (s.callbackLock);
        if (s.finished)
            s.finished();
    }
    {
        std::lock_guard<std::mutex> guard (s.lock);
        s.ended = true;
    }
    s.changed.notify_all();
}
