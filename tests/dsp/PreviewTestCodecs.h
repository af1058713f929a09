#pragma once

#include "dsp/Codec.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

// Stand-in codecs that let the preview tests know exactly what the worker did.
namespace codec_test
{
// Gives every block straight back, times gain (a negative gain tells two codecs apart).
class PassThroughCodec final : public torvel::codec::Codec
{
public:
    PassThroughCodec (int rateToUse, int blockToUse, float gainToUse)
        : rate (rateToUse), block (blockToUse), gain (gainToUse)
    {
    }
    int getSampleRate() const override { return rate; }
    int getBlockSize() const override { return block; }
    bool roundTrip (const float* in, std::vector<float>& decoded) override
    {
        for (int i = 0; i < 2 * block; ++i)
            decoded.push_back (in[i] * gain);
        return true;
    }

private:
    int rate, block;
    float gain;
};

// Fails every block until told to recover.
class FailingCodec final : public torvel::codec::Codec
{
public:
    explicit FailingCodec (const std::atomic<bool>& recoveredFlag) : recovered (recoveredFlag) {}
    int getSampleRate() const override { return 48000; }
    int getBlockSize() const override { return 960; }
    bool roundTrip (const float* in, std::vector<float>& decoded) override
    {
        if (!recovered.load())
            return false;
        decoded.insert (decoded.end(), in, in + 2 * 960);
        return true;
    }

private:
    const std::atomic<bool>& recovered;
};

// A worker that hangs: roundTrip does not return until released.
struct Stall
{
    std::atomic<bool> entered{false};
    std::atomic<bool> released{false};
};

class StalledCodec final : public torvel::codec::Codec
{
public:
    explicit StalledCodec (Stall& stallToUse) : stall (stallToUse) {}
    int getSampleRate() const override { return 48000; }
    int getBlockSize() const override { return 960; }
    bool roundTrip (const float*, std::vector<float>&) override
    {
        stall.entered = true;
        while (!stall.released.load())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        return false;
    }

private:
    Stall& stall;
};

// A worker draining a full queue: its first round trip waits until the test has filled the queue,
// the second (the first on audio taken from the full queue) until the test has asked the worker to
// stop; every round trip begun once the worker's thread was told to stop is counted.
struct DrainWatch
{
    juce::WaitableEvent firstBlock{true}; // the first round trip has begun
    juce::WaitableEvent queueFull{true};  // the test has filled the queue
    juce::WaitableEvent draining{true};   // the third round trip has begun
    juce::WaitableEvent stopAsked{true};  // the test has asked the worker to stop
    std::atomic<int> calls{0};
    std::atomic<int> callsAfterStop{0};
};

class DrainCodec final : public torvel::codec::Codec
{
public:
    static constexpr int kBlock = 480; // 10 ms at 48 kHz

    explicit DrainCodec (std::shared_ptr<DrainWatch> w) : watch (std::move (w)) {}
    int getSampleRate() const override { return 48000; }
    int getBlockSize() const override { return kBlock; }
    bool roundTrip (const float* in, std::vector<float>& decoded) override
    {
        if (juce::Thread::currentThreadShouldExit())
            ++watch->callsAfterStop;
        const int n = ++watch->calls;
        if (n == 1)
        {
            watch->firstBlock.signal();
            watch->queueFull.wait (60000);
        }
        else if (n == 3)
        {
            watch->draining.signal();
            watch->stopAsked.wait (60000);
        }
        decoded.insert (decoded.end(), in, in + 2 * kBlock);
        return true;
    }

private:
    std::shared_ptr<DrainWatch> watch;
};

// A round trip that outlasts the stop's wait: the first round trip of any LateCodec sharing this
// object waits until the test is about to stop the worker, then lasts three more seconds and until
// the test says that its stop call has returned. Every other round trip gives the block back.
struct LateStep
{
    static constexpr int kAfterStopMs = 3000;

    juce::WaitableEvent entered{true};      // the late round trip has begun
    juce::WaitableEvent stopCalled{true};   // the test is about to stop the worker
    juce::WaitableEvent callReturned{true}; // the test's stop call has returned
    juce::WaitableEvent stepEnded{true};    // the late round trip has returned
    juce::WaitableEvent codecGone{true};    // the codec that ran it has been destroyed
    std::atomic<bool> taken{false};
};

class LateCodec final : public torvel::codec::Codec
{
public:
    static constexpr int kBlock = 480;

    explicit LateCodec (std::shared_ptr<LateStep> s) : step (std::move (s)) {}
    ~LateCodec() override
    {
        if (ranLate)
            step->codecGone.signal();
    }
    int getSampleRate() const override { return 48000; }
    int getBlockSize() const override { return kBlock; }
    bool roundTrip (const float* in, std::vector<float>& decoded) override
    {
        if (!step->taken.exchange (true))
        {
            ranLate = true;
            step->entered.signal();
            step->stopCalled.wait (60000);
            std::this_thread::sleep_for (std::chrono::milliseconds (LateStep::kAfterStopMs));
            step->callReturned.wait (60000);
            // The late step goes on with its own memory: the block it was given and the decoded
            // audio it appends to.
            decoded.insert (decoded.end(), in, in + 2 * kBlock);
            step->stepEnded.signal();
            return true;
        }
        decoded.insert (decoded.end(), in, in + 2 * kBlock);
        return true;
    }

private:
    std::shared_ptr<LateStep> step;
    bool ranLate = false;
};
} // namespace codec_test
