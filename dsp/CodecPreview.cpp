#include "dsp/CodecPreview.h"

#include "dsp/MfCodec.h"
#include "dsp/OpusCodec.h"

#include <algorithm>
#include <cmath>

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

void PreviewPipeline::process (const float* interleaved, int frames)
{
    output.clear();
    if (codec == nullptr)
        return;

    up.process (interleaved, frames, pendingCodecInput);

    // Whole blocks go through the codec; a failing block stays pending for the next pass.
    const size_t blockFloats = 2 * static_cast<size_t> (std::max (1, codec->getBlockSize()));
    size_t consumed = 0;
    while (pendingCodecInput.size() - consumed >= blockFloats)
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
// CodecPreview

CodecPreview::CodecPreview() : CodecPreview (&CodecPreview::createPreviewCodec) {}

CodecPreview::CodecPreview (CodecFactory factory)
    : juce::Thread ("TORVEL codec preview"), makeCodec (std::move (factory))
{
}

CodecPreview::~CodecPreview()
{
    stopThread (kStopTimeoutMs);
    inputBuffer.setSize (0, 0);
    outputBuffer.setSize (0, 0);
}

std::unique_ptr<Codec> CodecPreview::createPreviewCodec (int index, double hostRate)
{
    return index == 0 ? makeOpusCodec() : makeMfCodec (index, hostRate);
}

void CodecPreview::prepare (double newSampleRate)
{
    stopThread (kStopTimeoutMs);

    sampleRate = newSampleRate > 0.0 ? newSampleRate : 48000.0;
    capacity = static_cast<int> (std::clamp (4.0 * sampleRate, 2.0, 67108864.0));

    inputFifo.setTotalSize (capacity);
    outputFifo.setTotalSize (capacity);
    inputBuffer.setSize (2, capacity, false, false, true);
    outputBuffer.setSize (2, capacity, false, false, true);
    inputBuffer.clear();
    outputBuffer.clear();

    primed = false;
    wasActive = false;
    outputInStep = false;
    lastCodec = -1;
    active.store (false);
    outputGeneration.store (-1);
    framesQueued = 0;
    framesDone.store (0);

    int mask = 0;
    for (int i = 0; i < kNumCodecs; ++i)
        if (makeCodec != nullptr && makeCodec (i, sampleRate) != nullptr)
            mask |= 1 << i;
    availableCodecs.store (mask);

    if (!isThreadRunning())
        startThread (juce::Thread::Priority::low);
}

void CodecPreview::askToStop()
{
    signalThreadShouldExit();
    notify();
}

void CodecPreview::stop (int timeoutMs)
{
    stopThread (std::max (1, timeoutMs));
}

void CodecPreview::discardReadyOutput() noexcept
{
    outputFifo.finishedRead (outputFifo.getNumReady());
}

void CodecPreview::processBlock (float* const* channels, int numChannels, int numSamples, bool enabled,
                                 int codecIndex, bool waitForWorker) noexcept
{
    if (channels == nullptr || numChannels < 1 || numSamples < 0)
        return;

    const bool isActive = enabled && codecIndex >= 0 && codecIndex < kNumCodecs &&
                          (availableCodecs.load (std::memory_order_relaxed) & (1 << codecIndex)) != 0;
    active.store (isActive, std::memory_order_relaxed);

    if (!isActive || capacity <= 0)
    {
        if (wasActive)
            generation.fetch_add (1, std::memory_order_release);
        wasActive = false;
        primed = false;
        return;
    }

    if (!wasActive || codecIndex != lastCodec)
    {
        // A new stream: what was decoded for the old one is never played.
        discardReadyOutput();
        requestedCodec.store (codecIndex, std::memory_order_relaxed);
        generation.fetch_add (1, std::memory_order_release);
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
            if (now >= deadline || !isThreadRunning())
                return;
            notify();
            workerProgress.wait (static_cast<int> (std::min<juce::uint32> (deadline - now, 20)));
        }
    };
    if (waitForWorker)
        waitUntil ([&] { return inputFifo.getFreeSpace() >= numSamples; });

    // Queue the block; frames that do not fit are not queued.
    {
        const float* left = channels[0];
        const float* right = numChannels > 1 ? channels[1] : channels[0];
        const int toWrite = std::min (inputFifo.getFreeSpace(), numSamples);
        int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
        inputFifo.prepareToWrite (toWrite, start1, size1, start2, size2);
        if (size1 > 0)
        {
            inputBuffer.copyFrom (0, start1, left, size1);
            inputBuffer.copyFrom (1, start1, right, size1);
        }
        if (size2 > 0)
        {
            inputBuffer.copyFrom (0, start2, left + size1, size2);
            inputBuffer.copyFrom (1, start2, right + size1, size2);
        }
        inputFifo.finishedWrite (size1 + size2);
        framesQueued += size1 + size2;
    }

    // Offline, the worker takes everything but the last part batch before the block goes on.
    if (waitForWorker)
        waitUntil ([&]
                   { return framesQueued - framesDone.load (std::memory_order_acquire) < kMinimumBatch; });

    // Until the worker has started writing this stream's audio, whatever it still wrote for the
    // previous one is discarded.
    if (!outputInStep)
    {
        const bool workerInStep =
            outputGeneration.load (std::memory_order_acquire) == generation.load (std::memory_order_relaxed);
        discardReadyOutput();
        outputInStep = workerInStep;
    }

    if (!primed)
    {
        if (outputInStep && outputFifo.getNumReady() >= getPrerollFrames())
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

    const int n = std::min (outputFifo.getNumReady(), numSamples);
    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    outputFifo.prepareToRead (n, start1, size1, start2, size2);
    for (int c = 0; c < numChannels; ++c)
    {
        const float* source0 = outputBuffer.getReadPointer (std::min (c, 1));
        if (size1 > 0)
            juce::FloatVectorOperations::copy (channels[c], source0 + start1, size1);
        if (size2 > 0)
            juce::FloatVectorOperations::copy (channels[c] + size1, source0 + start2, size2);
    }
    outputFifo.finishedRead (size1 + size2);

    if (n < numSamples)
    {
        // An underrun plays silence and restarts the pre-roll.
        for (int c = 0; c < numChannels; ++c)
            juce::FloatVectorOperations::clear (channels[c] + n, numSamples - n);
        primed = false;
    }
}

void CodecPreview::writeOutput (const std::vector<float>& interleaved)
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

void CodecPreview::run()
{
    int setUpGeneration = -1;
    int setUpCodec = -1;
    PreviewPipeline pipeline;
    std::vector<float> taken;

    while (!threadShouldExit())
    {
        if (!active.load (std::memory_order_relaxed))
        {
            wait (20);
            continue;
        }

        const int g = generation.load (std::memory_order_acquire);
        const int index = requestedCodec.load (std::memory_order_relaxed);
        if (g != setUpGeneration || index != setUpCodec || pipeline.codec == nullptr)
        {
            setUpGeneration = g;
            setUpCodec = index;
            auto next = makeCodec != nullptr ? makeCodec (index, sampleRate) : nullptr;
            const int dropped = inputFifo.getNumReady();
            inputFifo.finishedRead (dropped);
            framesDone.fetch_add (dropped, std::memory_order_release);
            pipeline.reset (std::move (next), sampleRate);
            outputGeneration.store (g, std::memory_order_release);
            if (pipeline.codec == nullptr)
            {
                wait (50);
                continue;
            }
        }

        const int t = inputFifo.getNumReady();
        if (t < kMinimumBatch)
        {
            wait (2);
            continue;
        }

        taken.resize (2 * static_cast<size_t> (t));
        int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
        inputFifo.prepareToRead (t, start1, size1, start2, size2);
        const auto takeRegion = [this, &taken] (int start, int size, int destFrame)
        {
            const float* left = inputBuffer.getReadPointer (0, start);
            const float* right = inputBuffer.getReadPointer (1, start);
            for (int i = 0; i < size; ++i)
            {
                taken[2 * static_cast<size_t> (destFrame + i)] = left[i];
                taken[2 * static_cast<size_t> (destFrame + i) + 1] = right[i];
            }
        };
        takeRegion (start1, size1, 0);
        takeRegion (start2, size2, size1);
        inputFifo.finishedRead (size1 + size2);

        pipeline.process (taken.data(), size1 + size2);

        // Audio decoded for a stream that has been restarted meanwhile is not written.
        if (generation.load (std::memory_order_acquire) == setUpGeneration)
            writeOutput (pipeline.output);
        framesDone.fetch_add (size1 + size2, std::memory_order_release);
        workerProgress.signal();
    }
}
} // namespace torvel::codec
