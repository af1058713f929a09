#include "dsp/CodecPreview.h"

#include "dsp/MfCodec.h"
#include "dsp/OpusCodec.h"
#include "services/ModuleLifetime.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace torvel::codec
{
// ---------------------------------------------------------------------------------------------
// StereoResampler

void StereoResampler::setRatio (double fromRate, double toRate)
{
    ratio = (fromRate > 0.0 && toRate > 0.0) ? fromRate / toRate : 1.0;
    left.reset();
    right.reset();
    pending.clear();
}

void StereoResampler::process (const float* interleaved, int frames, std::vector<float>& out)
{
    if (frames > 0)
        pending.insert (pending.end(), interleaved, interleaved + 2 * static_cast<size_t> (frames));

    if (std::abs (ratio - 1.0) < 1e-9)
    {
        out.insert (out.end(), pending.begin(), pending.end());
        pending.clear();
        return;
    }

    // A margin of 8 frames keeps the interpolators from reading past the available input.
    const int c = static_cast<int> (pending.size() / 2);
    const int m = static_cast<int> (std::floor ((c - 8) / ratio));
    if (m <= 0)
        return;

    inLeft.resize (static_cast<size_t> (c));
    inRight.resize (static_cast<size_t> (c));
    for (int i = 0; i < c; ++i)
    {
        inLeft[static_cast<size_t> (i)] = pending[2 * static_cast<size_t> (i)];
        inRight[static_cast<size_t> (i)] = pending[2 * static_cast<size_t> (i) + 1];
    }
    outLeft.resize (static_cast<size_t> (m));
    outRight.resize (static_cast<size_t> (m));
    const int used = left.process (ratio, inLeft.data(), outLeft.data(), m);
    right.process (ratio, inRight.data(), outRight.data(), m);

    out.reserve (out.size() + 2 * static_cast<size_t> (m));
    for (int i = 0; i < m; ++i)
    {
        out.push_back (outLeft[static_cast<size_t> (i)]);
        out.push_back (outRight[static_cast<size_t> (i)]);
    }
    const size_t consumed = 2 * static_cast<size_t> (std::clamp (used, 0, c));
    pending.erase (pending.begin(), pending.begin() + static_cast<std::ptrdiff_t> (consumed));
}

// ---------------------------------------------------------------------------------------------
// PreviewPipeline

void PreviewPipeline::reset (std::unique_ptr<Codec> newCodec, double hostRate)
{
    codec = std::move (newCodec);
    pendingCodecInput.clear();
    decoded.clear();
    if (codec != nullptr)
    {
        const double codecRate = codec->getSampleRate();
        up.setRatio (hostRate, codecRate);
        down.setRatio (codecRate, hostRate);
    }
}

int PreviewPipeline::maxPendingFrames() const noexcept
{
    if (codec == nullptr)
        return 0;
    const int block = std::max (1, codec->getBlockSize());
    const int blocks =
        std::max (1, static_cast<int> (std::ceil (kMaxPendingSeconds * codec->getSampleRate() / block)));
    return blocks * block;
}

int PreviewPipeline::blocksFor (int frames, double hostRate) const noexcept
{
    if (codec == nullptr || !(hostRate > 0.0))
        return 1;
    const double codecFrames = std::max (0, frames) * codec->getSampleRate() / hostRate;
    return 1 + static_cast<int> (std::ceil (codecFrames / std::max (1, codec->getBlockSize())));
}

void PreviewPipeline::process (const float* interleaved, int frames, int maxBlocks)
{
    output.clear();
    if (codec == nullptr)
        return;

    up.process (interleaved, frames, pendingCodecInput);

    // Whole blocks go through the codec; a failing block stays pending for the next pass.
    const size_t blockFloats = 2 * static_cast<size_t> (std::max (1, codec->getBlockSize()));
    size_t consumed = 0;
    for (int blocks = 0; blocks < maxBlocks && pendingCodecInput.size() - consumed >= blockFloats; ++blocks)
    {
        if (!codec->roundTrip (pendingCodecInput.data() + consumed, decoded))
            break;
        consumed += blockFloats;
    }

    // A codec that keeps failing must not make the pending input grow without end: beyond the
    // bound the oldest whole blocks are dropped.
    const size_t maxFloats = 2 * static_cast<size_t> (maxPendingFrames());
    const size_t remaining = pendingCodecInput.size() - consumed;
    if (remaining > maxFloats)
        consumed += (remaining - maxFloats + blockFloats - 1) / blockFloats * blockFloats;

    pendingCodecInput.erase (pendingCodecInput.begin(),
                             pendingCodecInput.begin() + static_cast<std::ptrdiff_t> (consumed));

    if (!decoded.empty())
    {
        down.process (decoded.data(), static_cast<int> (decoded.size() / 2), output);
        decoded.clear();
    }
}

// ---------------------------------------------------------------------------------------------
// CodecPreview::Stream

struct CodecPreview::Stream
{
    Stream (CodecFactory factory, double rate) : makeCodec (std::move (factory)) { reset (rate); }

    // Sets the stream up for a rate, both queues empty and sized to 4 s of audio (the storage is
    // kept when it does not grow). Only while no worker uses the stream.
    void reset (double rate)
    {
        sampleRate = rate;
        capacity = static_cast<int> (std::clamp (4.0 * rate, 2.0, 67108864.0));
        inputFifo.setTotalSize (capacity);
        outputFifo.setTotalSize (capacity);
        inputBuffer.setSize (2, capacity, false, false, true);
        outputBuffer.setSize (2, capacity, false, false, true);
        inputBuffer.clear();
        outputBuffer.clear();
        requestedCodec.store (0);
        active.store (false);
        generation.store (0);
        outputGeneration.store (-1);
        framesDone.store (0);
        serving.store (false);
        workerProgress.reset();
        wake.reset();
    }

    // Writes decoded audio into the output queue; frames that do not fit are dropped.
    void writeOutput (const std::vector<float>& interleaved);

    const CodecFactory makeCodec;
    double sampleRate = 48000.0;
    int capacity = 0;

    juce::AbstractFifo inputFifo{2};  // written by the audio thread, read by the worker
    juce::AbstractFifo outputFifo{2}; // written by the worker, read by the audio thread
    juce::AudioBuffer<float> inputBuffer;
    juce::AudioBuffer<float> outputBuffer;

    std::atomic<int> requestedCodec{0};
    std::atomic<bool> active{false};
    std::atomic<int> generation{0};
    // The generation whose decoded audio the worker writes into the output queue from now on.
    std::atomic<int> outputGeneration{-1};

    // Frames the worker has taken from the input queue (encoded or dropped with an old stream),
    // counted after their decoded audio is queued; and its signal after every step.
    std::atomic<juce::int64> framesDone{0};
    juce::WaitableEvent workerProgress;

    // True from the worker's start until it is asked to stop or ends: an offline block waits for
    // the worker only while it is set.
    std::atomic<bool> serving{false};
    // Wakes the worker from its pauses (new audio offline, a stop).
    juce::WaitableEvent wake;
};

void CodecPreview::Stream::writeOutput (const std::vector<float>& interleaved)
{
    const int frames = static_cast<int> (interleaved.size() / 2);
    if (frames < 1)
        return;
    const int toWrite = std::min (outputFifo.getFreeSpace(), frames);
    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    outputFifo.prepareToWrite (toWrite, start1, size1, start2, size2);

    const auto copyRegion = [this, &interleaved] (int start, int size, int sourceFrame)
    {
        float* left = outputBuffer.getWritePointer (0, start);
        float* right = outputBuffer.getWritePointer (1, start);
        for (int i = 0; i < size; ++i)
        {
            const float l = interleaved[2 * static_cast<size_t> (sourceFrame + i)];
            const float r = interleaved[2 * static_cast<size_t> (sourceFrame + i) + 1];
            left[i] = std::isfinite (l) ? l : 0.0f;
            right[i] = std::isfinite (r) ? r : 0.0f;
        }
    };
    copyRegion (start1, size1, 0);
    copyRegion (start2, size2, size1);
    outputFifo.finishedWrite (size1 + size2); // frames that did not fit are dropped
}

// ---------------------------------------------------------------------------------------------
// CodecPreview::Worker

// The worker thread. It holds its stream until it ends and touches nothing else of the preview,
// so that it can be let go when it does not end within the stop's wait.
class CodecPreview::Worker final : public juce::Thread
{
public:
    explicit Worker (std::shared_ptr<Stream> s) : juce::Thread (kWorkerName), stream (std::move (s)) {}

    void run() override
    {
        work (*stream);
        // A worker let go frees its stream here, once it is done with it.
        stream.reset();
    }

private:
    void work (Stream& s);

    std::shared_ptr<Stream> stream;
};

void CodecPreview::Worker::work (Stream& s)
{
    int setUpGeneration = -1;
    int setUpCodec = -1;
    int blocksPerStep = 1;
    const int stepFrames = stepFramesFor (s.sampleRate);
    PreviewPipeline pipeline; // the codec goes with the worker, on its thread
    std::vector<float> taken;
    taken.reserve (2 * static_cast<size_t> (stepFrames));

    // Each pass is one short step: a pause, a codec set up, or at most stepFrames of audio.
    while (!threadShouldExit())
    {
        if (!s.active.load (std::memory_order_relaxed))
        {
            s.wake.wait (20);
            continue;
        }

        const int g = s.generation.load (std::memory_order_acquire);
        const int index = s.requestedCodec.load (std::memory_order_relaxed);
        if (g != setUpGeneration || index != setUpCodec || pipeline.codec == nullptr)
        {
            setUpGeneration = g;
            setUpCodec = index;
            auto next = s.makeCodec != nullptr ? s.makeCodec (index, s.sampleRate) : nullptr;
            const int dropped = s.inputFifo.getNumReady();
            s.inputFifo.finishedRead (dropped);
            s.framesDone.fetch_add (dropped, std::memory_order_release);
            pipeline.reset (std::move (next), s.sampleRate);
            blocksPerStep = pipeline.blocksFor (stepFrames, s.sampleRate);
            s.outputGeneration.store (g, std::memory_order_release);
            s.workerProgress.signal();
            if (pipeline.codec == nullptr)
                s.wake.wait (50);
            continue;
        }

        const int ready = s.inputFifo.getNumReady();
        if (ready < kMinimumBatch)
        {
            s.wake.wait (2);
            continue;
        }

        const int t = std::min (ready, stepFrames);
        taken.resize (2 * static_cast<size_t> (t));
        int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
        s.inputFifo.prepareToRead (t, start1, size1, start2, size2);
        const auto takeRegion = [&s, &taken] (int start, int size, int destFrame)
        {
            const float* left = s.inputBuffer.getReadPointer (0, start);
            const float* right = s.inputBuffer.getReadPointer (1, start);
            for (int i = 0; i < size; ++i)
            {
                taken[2 * static_cast<size_t> (destFrame + i)] = left[i];
                taken[2 * static_cast<size_t> (destFrame + i) + 1] = right[i];
            }
        };
        takeRegion (start1, size1, 0);
        takeRegion (start2, size2, size1);
        s.inputFifo.finishedRead (size1 + size2);

        pipeline.process (taken.data(), size1 + size2, blocksPerStep);

        // Audio decoded for a stream that has been restarted meanwhile is not written.
        if (s.generation.load (std::memory_order_acquire) == setUpGeneration)
            s.writeOutput (pipeline.output);
        s.framesDone.fetch_add (size1 + size2, std::memory_order_release);
        s.workerProgress.signal();
    }

    s.serving.store (false);
    s.workerProgress.signal();
}

namespace
{
// Workers let go while a step of theirs still ran. Deleting one before its thread has ended would
// wait for it without a limit, so each is deleted by a later start once it has ended. The list is
// never destroyed: a worker may still run while the module's statics go at the process's end.
struct LetGoWorkers
{
    std::mutex lock;
    std::vector<std::unique_ptr<juce::Thread>> threads;
};

LetGoWorkers& letGoWorkers()
{
    static auto* const list = new LetGoWorkers();
    return *list;
}

void deleteEndedWorkers()
{
    auto& list = letGoWorkers();
    const std::lock_guard<std::mutex> guard (list.lock);
    auto& threads = list.threads;
    threads.erase (std::remove_if (threads.begin(), threads.end(),
                                   [] (const std::unique_ptr<juce::Thread>& t)
                                   { return !t->isThreadRunning(); }),
                   threads.end());
}
} // namespace

// ---------------------------------------------------------------------------------------------
// CodecPreview

CodecPreview::CodecPreview() : CodecPreview (&CodecPreview::createPreviewCodec) {}

CodecPreview::CodecPreview (CodecFactory factory) : makeCodec (std::move (factory)) {}

CodecPreview::~CodecPreview()
{
    stop();
}

std::unique_ptr<Codec> CodecPreview::createPreviewCodec (int index, double hostRate)
{
    return index == 0 ? makeOpusCodec() : makeMfCodec (index, hostRate);
}

int CodecPreview::stepFramesFor (double hostRate) noexcept
{
    const double rate = hostRate > 0.0 ? std::min (hostRate, 16777216.0) : 48000.0;
    return std::max (kMinimumBatch, static_cast<int> (std::ceil (kStepSeconds * rate)));
}

void CodecPreview::prepare (double newSampleRate)
{
    stop();

    sampleRate = newSampleRate > 0.0 ? newSampleRate : 48000.0;
    // A worker let go may still be using the stream: the new worker then gets a fresh one. Otherwise
    // the stream is set up again in place, its storage kept (hosts prepare again and again).
    if (stream != nullptr && !streamLetGo)
    {
        stream->reset (sampleRate);
    }
    else
    {
        stream = std::make_shared<Stream> (makeCodec, sampleRate);
        streamLetGo = false;
    }

    primed = false;
    wasActive = false;
    outputInStep = false;
    lastCodec = -1;
    framesQueued = 0;

    int mask = 0;
    for (int i = 0; i < kNumCodecs; ++i)
        if (makeCodec != nullptr && makeCodec (i, sampleRate) != nullptr)
            mask |= 1 << i;
    availableCodecs.store (mask);

    startWorker();
}

void CodecPreview::startWorker()
{
    deleteEndedWorkers();
    // A worker that does not end within a stop's wait is let go: the module must then stay mapped
    // until it ends, and it can be kept only before its unloading begins.
    vesk::keepModuleLoaded();
    stream->serving.store (true);
    auto next = std::make_unique<Worker> (stream);
    if (next->startThread (juce::Thread::Priority::low))
        worker = std::move (next);
    else
        stream->serving.store (false);
}

void CodecPreview::askToStop()
{
    if (worker == nullptr)
        return;
    worker->signalThreadShouldExit();
    if (stream != nullptr)
    {
        stream->serving.store (false);
        stream->wake.signal();
    }
}

bool CodecPreview::stop (int timeoutMs)
{
    if (worker == nullptr)
        return true;
    askToStop();
    if (worker->waitForThreadToExit (std::max (1, timeoutMs)))
    {
        worker.reset();
        return true;
    }
    // Still inside a step: the worker finishes it on its own stream and ends; nothing here waits
    // for it any longer, and nothing ends it by force.
    streamLetGo = true;
    auto& list = letGoWorkers();
    const std::lock_guard<std::mutex> guard (list.lock);
    list.threads.push_back (std::move (worker));
    return false;
}

bool CodecPreview::isWorkerRunning() const noexcept
{
    return worker != nullptr && worker->isThreadRunning();
}

void CodecPreview::discardReadyOutput() noexcept
{
    stream->outputFifo.finishedRead (stream->outputFifo.getNumReady());
}

void CodecPreview::processBlock (float* const* channels, int numChannels, int numSamples, bool enabled,
                                 int codecIndex, bool waitForWorker) noexcept
{
    if (channels == nullptr || numChannels < 1 || numSamples < 0)
        return;

    Stream* const s = stream.get();
    const bool isActive = s != nullptr && enabled && codecIndex >= 0 && codecIndex < kNumCodecs &&
                          (availableCodecs.load (std::memory_order_relaxed) & (1 << codecIndex)) != 0;
    if (s != nullptr)
        s->active.store (isActive, std::memory_order_relaxed);

    if (!isActive)
    {
        if (wasActive)
            s->generation.fetch_add (1, std::memory_order_release);
        wasActive = false;
        primed = false;
        return;
    }

    if (!wasActive || codecIndex != lastCodec)
    {
        // A new stream: what was decoded for the old one is never played.
        discardReadyOutput();
        s->requestedCodec.store (codecIndex, std::memory_order_relaxed);
        s->generation.fetch_add (1, std::memory_order_release);
        primed = false;
        outputInStep = false;
        lastCodec = codecIndex;
    }
    wasActive = true;

    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (kOfflineWaitMs);
    const auto waitUntil = [&] (auto&& done)
    {
        while (!done())
        {
            const auto now = juce::Time::getMillisecondCounter();
            if (now >= deadline || !s->serving.load())
                return;
            s->wake.signal();
            s->workerProgress.wait (static_cast<int> (std::min<juce::uint32> (deadline - now, 20)));
        }
    };
    if (waitForWorker)
        waitUntil ([&] { return s->inputFifo.getFreeSpace() >= numSamples; });

    // Queue the block; frames that do not fit are not queued.
    {
        const float* left = channels[0];
        const float* right = numChannels > 1 ? channels[1] : channels[0];
        const int toWrite = std::min (s->inputFifo.getFreeSpace(), numSamples);
        int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
        s->inputFifo.prepareToWrite (toWrite, start1, size1, start2, size2);
        if (size1 > 0)
        {
            s->inputBuffer.copyFrom (0, start1, left, size1);
            s->inputBuffer.copyFrom (1, start1, right, size1);
        }
        if (size2 > 0)
        {
            s->inputBuffer.copyFrom (0, start2, left + size1, size2);
            s->inputBuffer.copyFrom (1, start2, right + size1, size2);
        }
        s->inputFifo.finishedWrite (size1 + size2);
        framesQueued += size1 + size2;
    }

    // Offline, the worker takes everything but the last part batch before the block goes on.
    if (waitForWorker)
        waitUntil ([&]
                   { return framesQueued - s->framesDone.load (std::memory_order_acquire) < kMinimumBatch; });

    // Until the worker has started writing this stream's audio, whatever it still wrote for the
    // previous one is discarded.
    if (!outputInStep)
    {
        const bool workerInStep = s->outputGeneration.load (std::memory_order_acquire) ==
                                  s->generation.load (std::memory_order_relaxed);
        discardReadyOutput();
        outputInStep = workerInStep;
    }

    if (!primed)
    {
        if (outputInStep && s->outputFifo.getNumReady() >= getPrerollFrames())
        {
            primed = true;
        }
        else
        {
            for (int c = 0; c < numChannels; ++c)
                juce::FloatVectorOperations::clear (channels[c], numSamples);
            return;
        }
    }

    const int n = std::min (s->outputFifo.getNumReady(), numSamples);
    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    s->outputFifo.prepareToRead (n, start1, size1, start2, size2);
    for (int c = 0; c < numChannels; ++c)
    {
        const float* source0 = s->outputBuffer.getReadPointer (std::min (c, 1));
        if (size1 > 0)
            juce::FloatVectorOperations::copy (channels[c], source0 + start1, size1);
        if (size2 > 0)
            juce::FloatVectorOperations::copy (channels[c] + size1, source0 + start2, size2);
    }
    s->outputFifo.finishedRead (size1 + size2);

    if (n < numSamples)
    {
        // An underrun plays silence and restarts the pre-roll.
        for (int c = 0; c < numChannels; ++c)
            juce::FloatVectorOperations::clear (channels[c] + n, numSamples - n);
        primed = false;
    }
}
} // namespace torvel::codec
