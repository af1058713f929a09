#include "processor/TorvelProcessor.h"
#include "services/SupportLog.h"
#include "services/SystemInfo.h"

#include <algorithm>
#include <cmath>

// Loading a reference and bringing it to a new host rate, both on the reference job's thread, and
// the hand-over of the finished track to the audio thread (message thread).

void TorvelProcessor::loadReference (const juce::File& file,
                                     std::function<void (const juce::String& error)> whenDone)
{
    ReferenceLoadJob::Request request;
    request.file = file;
    request.hostRate = preparedRate.load();
    referenceRefreshRate = 0.0;
    referenceLoadDone = std::move (whenDone);
    referenceLoadId = referenceJob.start (std::move (request));
}

void TorvelProcessor::takeFinishedReference()
{
    auto result = referenceJob.takeResult();
    if (!result.has_value())
        return;
    const bool asked = result->id == referenceLoadId;
    if (result->track != nullptr)
    {
        referenceFile = result->file;
        referenceFileTime = result->fileTime;
        handOverReference (std::move (result->track));
    }
    if (asked && result->error.isNotEmpty())
        vesk::support::postLog (
            "Reference not loaded: " + vesk::support::shortenPath (result->file.getFullPathName()) + ": " +
            result->error);
    if (asked)
    {
        referenceLoadId = 0;
        auto done = std::move (referenceLoadDone);
        referenceLoadDone = nullptr;
        if (done)
            done (result->error);
    }
}

void TorvelProcessor::refreshReferenceRate()
{
    const double rate = preparedRate.load();
    if (ownedReference == nullptr || std::abs (ownedReference->sampleRate - rate) < 0.5)
        return;
    // A load that runs brings its track to the rate when it is done; a resampling for this rate
    // that runs (or failed) is not started again.
    if (referenceLoadId != 0 || referenceRefreshRate == rate)
        return;

    // Read the file again when it is unchanged (as good as a fresh load at this rate), else
    // resample the audio held.
    ReferenceLoadJob::Request request;
    request.file = referenceFile;
    request.rereadUnchanged = true;
    request.fileTime = referenceFileTime;
    request.held = ownedReference;
    request.hostRate = rate;
    referenceRefreshRate = rate;
    referenceJob.start (std::move (request));
}

void TorvelProcessor::handOverReference (std::shared_ptr<ReferenceTrack> track)
{
    if (track == nullptr)
        return;
    if (ownedReference != nullptr)
        retiredReferences.push_back (std::move (ownedReference));
    ownedReference = std::move (track);
    activeReference.store (ownedReference.get());
    referenceRestart = true;
    referenceRefreshRate = 0.0;
    freeRetiredReferences();
    // The host may have changed the rate while the track was made.
    if (std::abs (ownedReference->sampleRate - preparedRate.load()) >= 0.5)
        triggerAsyncUpdate();
}

void TorvelProcessor::freeRetiredReferences()
{
    // The audio thread announces the track it reads before it reads it, looks again at the
    // active one afterwards and takes the announcement back when its block is over: a retired
    // track that it does not announce now is no longer read. The one it announces is let go on a
    // later look, once that block is over (a track may hold hundreds of megabytes).
    const ReferenceTrack* inUse = referenceInUse.load();
    retiredReferences.erase (std::remove_if (retiredReferences.begin(), retiredReferences.end(),
                                             [inUse] (const auto& t) { return t.get() != inUse; }),
                             retiredReferences.end());
    if (retiredReferences.empty())
        retiredReferenceWatch.stopTimer();
    else if (!retiredReferenceWatch.isTimerRunning())
        retiredReferenceWatch.startTimer (retiredReferenceWatchMs);
}
