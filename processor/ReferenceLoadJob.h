#pragma once

#include "dsp/ReferenceTrack.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// Loads reference tracks on a thread of its own, one at a time, so that the message thread never
// waits for a file to be decoded, resampled and measured. A new request stops the one running (or
// replaces the one waiting); only the newest request's result is handed back. The thread starts
// with the first request and ends with the object.
class ReferenceLoadJob : private juce::Thread
{
public:
    struct Request
    {
        // The file to read (none: work from held alone).
        juce::File file;
        // The file's modification time when it was last read; a file changed since is not read
        // again (read only when rereadUnchanged is set).
        bool rereadUnchanged = false;
        juce::Time fileTime;
        // A track to resample when the file is not read, or cannot be.
        std::shared_ptr<const ReferenceTrack> held;
        double hostRate = 48000.0;
    };

    struct Result
    {
        juce::uint64 id = 0;
        std::unique_ptr<ReferenceTrack> track;
        juce::String error;
        juce::File file;
        juce::Time fileTime;
    };

    // whenFinished runs on the job's thread after each result is stored; it must only post.
    explicit ReferenceLoadJob (std::function<void()> whenFinished);
    ~ReferenceLoadJob() override;

    // Queues a request in place of any other and stops the one running; returns its number.
    juce::uint64 start (Request request);

    // The newest request's result once it is there; older results are dropped.
    std::optional<Result> takeResult();

    // True from start until that request's result has been taken.
    bool isBusy() const noexcept { return latestId.load() != takenId.load(); }

    // Stops the running work and ends the thread; further requests are ignored.
    void shutDown();

private:
    void run() override;

    std::function<void()> finished;
    std::mutex lock; // guards waiting, waitingId and ready; never taken by the audio thread
    std::optional<Request> waiting;
    juce::uint64 waitingId = 0;
    std::optional<Result> ready;
    std::atomic<bool> stopCurrent{false};
    std::atomic<juce::uint64> latestId{0};
    std::atomic<juce::uint64> takenId{0};
    juce::WaitableEvent wake;
    bool closed = false;

    JUCE_DECLARE_NON_COPYABLE (ReferenceLoadJob)
};
