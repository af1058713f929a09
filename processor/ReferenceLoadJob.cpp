#include "processor/ReferenceLoadJob.h"

#include "dsp/ReferenceTrackLoader.h"

namespace
{
constexpr double kReferenceSeconds = 600.0;
} // namespace

// The thread's name has at most 15 characters: the most the system shows.
ReferenceLoadJob::ReferenceLoadJob (std::function<void()> whenFinished)
    : juce::Thread ("TORVEL ref load"), finished (std::move (whenFinished))
{
}

ReferenceLoadJob::~ReferenceLoadJob()
{
    shutDown();
}

juce::uint64 ReferenceLoadJob::start (Request request)
{
    juce::uint64 id = 0;
    {
        std::lock_guard<std::mutex> guard (lock);
        if (closed)
            return 0;
        id = latestId.load() + 1;
        latestId = id;
        waiting = std::move (request);
        waitingId = id;
        stopCurrent = true;
    }
    if (!isThreadRunning())
        startThread();
    wake.signal();
    return id;
}

std::optional<ReferenceLoadJob::Result> ReferenceLoadJob::takeResult()
{
    std::lock_guard<std::mutex> guard (lock);
    if (!ready.has_value())
        return std::nullopt;
    auto result = std::move (ready);
    ready.reset();
    if (result->id != latestId.load())
        return std::nullopt;
    takenId = result->id;
    return result;
}

void ReferenceLoadJob::shutDown()
{
    {
        std::lock_guard<std::mutex> guard (lock);
        closed = true;
        waiting.reset();
        stopCurrent = true;
    }
    signalThreadShouldExit();
    wake.signal();
    // Every step of a load looks at the stop request between chunks of work: the thread ends
    // within moments.
    stopThread (-1);
    std::lock_guard<std::mutex> guard (lock);
    ready.reset();
}

void ReferenceLoadJob::run()
{
    while (!threadShouldExit())
    {
        std::optional<Request> request;
        juce::uint64 id = 0;
        {
            std::lock_guard<std::mutex> guard (lock);
            request = std::move (waiting);
            waiting.reset();
            id = waitingId;
            stopCurrent = false;
        }
        if (!request.has_value())
        {
            wake.wait (-1);
            continue;
        }

        Result result;
        result.id = id;
        const reference_loader::Interruption interruption{&stopCurrent,
                                                          reference_loader::kLongestLoadSeconds};
        const bool readFile =
            request->file != juce::File() &&
            (!request->rereadUnchanged ||
             (request->file.existsAsFile() && request->file.getLastModificationTime() == request->fileTime));
        if (readFile)
        {
            result.fileTime = request->file.getLastModificationTime();
            result.track = loadReferenceTrack (request->file, request->hostRate, result.error,
                                               kReferenceSeconds, interruption);
            if (result.track == nullptr && result.error.isEmpty() && !stopCurrent.load())
                result.error = reference_loader::kCannotReadText;
            result.file = request->file;
        }
        if (result.track == nullptr && request->held != nullptr && request->rereadUnchanged)
        {
            // A rate change with the file gone or changed: the audio held, resampled.
            result.error = {};
            result.track = reference_loader::resampled (*request->held, request->hostRate, interruption);
            result.file = request->file;
            result.fileTime = request->fileTime;
        }
        request.reset(); // the held track is let go here, off the message thread

        if (stopCurrent.load())
            continue; // a newer request or the shut-down replaced this one
        {
            std::lock_guard<std::mutex> guard (lock);
            if (closed)
                break;
            ready = std::move (result);
        }
        if (finished)
            finished();
    }
}
