#pragma once

#include "dsp/Codec.h"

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
    int getSampleRate () const override { return rate; }
    int getBlockSize () const override { return block; }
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
    int getSampleRate () const override { return 48000; }
    int getBlockSize () const override { return 960; }
    bool roundTrip (const float* in, std::vector<float>& decoded) override
    {
        if (!recovered.load ())
            return false;
        decoded.insert (decoded.end (), in, in + 2 * 960);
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
    int getSampleRate () const override { return 48000; }
    int getBlockSize () const override { return 960; }
    bool roundTrip (const float*, std::vector<float>&) override
    {
        stall.entered = true;
        while (!stall.released.load ())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        return false;
    }

private:
    Stall& stall;
};
} // namespace codec_test
