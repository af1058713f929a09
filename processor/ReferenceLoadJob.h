#pragma once

#include "dsp/ReferenceTrack.h"
#include "dsp/ReferenceTrackLoader.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

// Loads reference tracks on a thread of its own, one at a time, so that the message thread never
// waits for a file to be decoded, resampled and measured. A new request stops the one running (or
// replaces the one waiting); only the newest request's result is handed back. The thread starts
// with the first request and ends with the object.
//
// The thread uses only state it shares with the object (never the object itself), so that when a
// step of a load does not end within the shut-down's bound, the thread can be left to finish on
// its own: it then frees what it holds, calls nothing back and leaves no result behind.
class ReferenceLoadJob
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

    // What reads a file into a track: loadReferenceTrack's form.
    using Loader = std::function<std::unique_ptr<ReferenceTrack> (
        const juce::File& file, double hostRate, juce::String& error, double maxSeconds,
        const reference_loader::Interruption& interruption)>;

    // How long the shut-down waits for the thread unless told otherwise. Every step of a load looks
    // at the stop request within moments (no reader or parser is handed a list whose cost grows
    // faster than its length), so the thread ends well within it.
    static constexpr int kStopWaitMs = 2000;

    // whenFinished runs on the job's thread after each result is stored; it must only post. It is
    // never called once close() has returned.
    explicit ReferenceLoadJob (std::function<void()> whenFinished);
    ~ReferenceLoadJob();

    // Queues a request in place of any other and stops the one running; returns its number (0
    // once the job is closed). The first request starts the thread, keeping the module loaded for
    // the rest of the process first: a thread that outlives the shut-down's wait must never run
    // unmapped code, and a module can be kept only before its unloading begins.
    juce::uint64 start (Request request);

    // The newest request's result once it is there; older results are dropped.
    std::optional<Result> takeResult();

    // True from start until that request's result has been taken.
    bool isBusy() const noexcept;

    // Stops the running work and takes no further requests; whenFinished is not called from
    // here on. Does not wait.
    void close();

    // Closes the job and waits up to waitMs for its thread to end. True when it ended (or never
    // ran); false when it still runs a step that has not looked at the stop request: the thread
    // then finishes on its own (the module was kept loaded when the thread started).
    bool shutDown (int waitMs = kStopWaitMs);

    // Replaces the function that reads files for the jobs made from now on (an empty one: the
    // real loader); tests put a slow stand-in there.
    static void useLoader (Loader loader);

private:
    struct Shared;
    static void run (std::shared_ptr<Shared> shared);

    std::shared_ptr<Shared> shared;
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE (ReferenceLoadJob)
};
