#include "dsp/CodecPreview.h"
#include "dsp/CodecTestSignals.h"
#include "dsp/OpusCodec.h"
#include "dsp/PreviewTestCodecs.h"
#include "support/ThreadCount.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

using torvel::codec::Codec;
using torvel::codec::CodecPreview;
using torvel::codec::PreviewPipeline;
using torvel::codec::StereoResampler;

namespace
{
// The ramp that the preview tests feed: every left sample tells which input frame it was
// (0.1 + frame x 1e-6), the right one is its negative; no input sample is ever 0.
float rampAt (juce::int64 frame)
{
    return 0.1f + static_cast<float> (frame) * 1.0e-6f;
}
juce::int64 frameOf (float value)
{
    return std::llround ((std::abs (value) - 0.1) * 1.0e6);
}

// Pass-through codecs at 48 kHz: index 0 gives the audio back, index 1 gives it back negated,
// index 2 does not exist.
std::unique_ptr<Codec> passThroughFactory (int index, double)
{
    if (index == 2)
        return {};
    return std::make_unique<codec_test::PassThroughCodec> (48000, 960, index == 0 ? 1.0f : -1.0f);
}

// Feeds the ramp to a preview block by block and keeps what comes out.
struct RampDriver
{
    CodecPreview& preview;
    int blockSize = 256;
    juce::int64 nextFrame = 0;
    std::vector<float> left, right; // everything that came out

    // One block; returns the index of its first output frame.
    size_t block (bool enabled, int codecIndex, int numChannels = 2, bool offline = false)
    {
        std::vector<float> l (static_cast<size_t> (blockSize)), r (static_cast<size_t> (blockSize));
        for (int i = 0; i < blockSize; ++i)
        {
            l[static_cast<size_t> (i)] = rampAt (nextFrame + i);
            r[static_cast<size_t> (i)] = -rampAt (nextFrame + i);
        }
        nextFrame += blockSize;
        float* channels[2] = {l.data(), r.data()};
        preview.processBlock (channels, numChannels, blockSize, enabled, codecIndex, offline);
        const size_t first = left.size();
        left.insert (left.end(), l.begin(), l.end());
        right.insert (right.end(), r.begin(), r.end());
        return first;
    }

    // Blocks until the preview plays decoded audio (the worker gets a moment between blocks);
    // false when it never does.
    bool untilPrimed (int codecIndex)
    {
        for (int i = 0; i < 20000; ++i)
        {
            block (true, codecIndex);
            if (preview.isPrimed())
                return true;
            std::this_thread::sleep_for (std::chrono::microseconds (500));
        }
        return false;
    }

    size_t leadingSilence() const
    {
        size_t n = 0;
        while (n < left.size() && left[n] == 0.0f && right[n] == 0.0f)
            ++n;
        return n;
    }
};

// Every output frame from `from` on is silence or a frame of the ramp, with right = -left; the
// frames that are heard run on without a gap or repeat. Returns the frames heard.
size_t expectRampOrSilence (const RampDriver& d, size_t from, float sign = 1.0f)
{
    juce::int64 previous = -1;
    size_t heard = 0;
    for (size_t i = from; i < d.left.size(); ++i)
    {
        const float l = d.left[i], r = d.right[i];
        if (l == 0.0f && r == 0.0f)
            continue;
        EXPECT_EQ (r, -l) << "frame " << i;
        EXPECT_GT (l * sign, 0.0f) << "frame " << i;
        const juce::int64 source = frameOf (l);
        if (previous >= 0)
            EXPECT_EQ (source, previous + 1) << "frame " << i;
        if (::testing::Test::HasFailure())
            return heard;
        previous = source;
        ++heard;
    }
    return heard;
}
} // namespace

// ---------------------------------------------------------------------------------------------

TEST (StereoResampler, EqualRatesPassEverythingThrough)
{
    StereoResampler r;
    r.setRatio (48000.0, 48000.0);
    const auto in = codec_test::chordWithNoise (1000, 48000.0);
    std::vector<float> out;
    r.process (in.data(), 1000, out);
    EXPECT_EQ (out, in);
    EXPECT_TRUE (r.pending.empty());
}

TEST (StereoResampler, UpTo48kAndBackTo44k1KeepsTheSignal)
{
    StereoResampler up, down;
    up.setRatio (44100.0, 48000.0);
    down.setRatio (48000.0, 44100.0);
    const int frames = 44100;
    const auto in = codec_test::chordWithNoise (frames, 44100.0);
    std::vector<float> high, back;
    for (int start = 0; start < frames; start += 441) // in worker-sized passes
    {
        const size_t before = high.size();
        up.process (in.data() + 2 * start, 441, high);
        down.process (high.data() + before, static_cast<int> ((high.size() - before) / 2), back);
    }
    // 48000/44100 more frames in between, and about as many back as went in.
    EXPECT_NEAR (static_cast<double> (high.size() / 2), frames * 48000.0 / 44100.0, 16.0);
    EXPECT_NEAR (static_cast<double> (back.size() / 2), frames, 24.0);

    const int lag = codec_test::bestLag (in, back, 16, 2000, 30000);
    const double snr = codec_test::snrDb (in, back, lag, 2000, 30000);
    std::printf ("44.1 kHz -> 48 kHz -> 44.1 kHz: delay %d frames, SNR %.1f dB\n", lag, snr);
    EXPECT_GT (snr, 30.0);
}

TEST (PreviewPipeline, OpusAt44k1IsResampledUpAndBack)
{
    PreviewPipeline p;
    p.reset (torvel::codec::makeOpusCodec(), 44100.0);
    ASSERT_NE (p.codec, nullptr);
    EXPECT_NEAR (p.up.ratio, 44100.0 / 48000.0, 1e-12);
    EXPECT_NEAR (p.down.ratio, 48000.0 / 44100.0, 1e-12);

    const int frames = 2 * 44100;
    const auto in = codec_test::chordWithNoise (frames, 44100.0);
    std::vector<float> out;
    for (int start = 0; start + 512 <= frames; start += 512)
    {
        p.process (in.data() + 2 * start, 512);
        out.insert (out.end(), p.output.begin(), p.output.end());
        EXPECT_LT (p.pendingFrames(), 960);
    }
    ASSERT_TRUE (codec_test::allFinite (out));
    EXPECT_GT (out.size() / 2, static_cast<size_t> (frames - 2048));

    const int lag = codec_test::bestLag (in, out, 2048, 4410, 44100);
    const double snr = codec_test::snrDb (in, out, lag, 4410, 44100);
    std::printf ("Opus through the 44.1 kHz preview path: delay %d frames, SNR %.1f dB\n", lag, snr);
    EXPECT_GT (snr, 22.0);
}

TEST (PreviewPipeline, AacAndMp3RunAtTheHostRateOf44k1WithoutResampling)
{
    for (const int index : {1, 2})
    {
        PreviewPipeline p;
        p.reset (CodecPreview::createPreviewCodec (index, 44100.0), 44100.0);
        ASSERT_NE (p.codec, nullptr) << index;
        EXPECT_EQ (p.codec->getSampleRate(), 44100);
        EXPECT_EQ (p.up.ratio, 1.0);
        EXPECT_EQ (p.down.ratio, 1.0);
    }
}

TEST (PreviewPipeline, At48kTheCodecGetsTheHostAudioUnchanged)
{
    PreviewPipeline p;
    p.reset (std::make_unique<codec_test::PassThroughCodec> (48000, 960, 1.0f), 48000.0);
    const auto in = codec_test::chordWithNoise (960 * 5, 48000.0);
    p.process (in.data(), 960 * 5);
    EXPECT_EQ (p.output, in);
    EXPECT_EQ (p.pendingFrames(), 0);
}

TEST (PreviewPipeline, PendingInputStaysBoundedWhileTheCodecFails)
{
    std::atomic<bool> recovered{false};
    PreviewPipeline p;
    p.reset (std::make_unique<codec_test::FailingCodec> (recovered), 48000.0);
    EXPECT_EQ (p.maxPendingFrames(), 48000); // one second in whole blocks of 960

    const auto in = codec_test::chordWithNoise (4800, 48000.0);
    for (int pass = 0; pass < 100; ++pass) // 10 s of failures
    {
        p.process (in.data(), 4800);
        EXPECT_TRUE (p.output.empty());
        ASSERT_LE (p.pendingFrames(), p.maxPendingFrames()) << "pass " << pass;
    }
    EXPECT_GT (p.pendingFrames(), 48000 - 4800);

    // Once the codec works again, what is pending goes through in order and the queue drains.
    recovered = true;
    p.process (in.data(), 4800);
    EXPECT_GE (p.output.size() / 2, 48000u - 960u);
    EXPECT_LT (p.pendingFrames(), 960);
}

// ---------------------------------------------------------------------------------------------

TEST (CodecPreview, BeforePrepareTheBlockPassesUnchanged)
{
    CodecPreview preview (passThroughFactory);
    RampDriver d{preview};
    d.block (true, 0);
    EXPECT_EQ (d.leadingSilence(), 0u);
    EXPECT_EQ (expectRampOrSilence (d, 0), 256u);
    EXPECT_FALSE (preview.isWorkerRunning());
}

TEST (CodecPreview, ProbesCodecsAndRunsItsWorkerUnderItsName)
{
    CodecPreview preview (passThroughFactory);
    preview.prepare (48000.0);
    EXPECT_EQ (preview.getAvailableCodecs(), 0b011);
    EXPECT_TRUE (preview.isWorkerRunning());
    // The worker names itself once it runs.
    for (int i = 0; i < 30000 && torvel_test::threadCountNamed (CodecPreview::kWorkerName) == 0; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    EXPECT_EQ (torvel_test::threadCountNamed (CodecPreview::kWorkerName), 1);
    EXPECT_EQ (preview.getPrerollFrames(), 5760);
    EXPECT_TRUE (preview.stop());
    EXPECT_FALSE (preview.isWorkerRunning());
    // The system lets the ended thread go moments later.
    for (int i = 0; i < 5000 && torvel_test::threadCountNamed (CodecPreview::kWorkerName) > 0; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    EXPECT_EQ (torvel_test::threadCountNamed (CodecPreview::kWorkerName), 0);
}

TEST (CodecPreview, RealCodecsAreProbed)
{
    CodecPreview preview;
    preview.prepare (44100.0);
    EXPECT_EQ (preview.getAvailableCodecs(), 0b111);
    EXPECT_EQ (preview.getPrerollFrames(), 5292);
}

TEST (CodecPreview, DecodedAudioFollowsAPreRollOf120ms)
{
    CodecPreview preview (passThroughFactory);
    preview.prepare (48000.0);
    RampDriver d{preview};
    ASSERT_TRUE (d.untilPrimed (0));
    for (int i = 0; i < 50; ++i)
        d.block (true, 0);

    EXPECT_GE (d.leadingSilence(), 5760u);
    const size_t heard = expectRampOrSilence (d, 0);
    EXPECT_GT (heard, 0u);
}

TEST (CodecPreview, OfflineRenderingHearsEverySampleAfterThePreRoll)
{
    // A host rendering offline runs as fast as it can: the worker is waited for, so after the
    // pre-roll the ramp runs on without a gap, in blocks smaller and larger than the worker's batch.
    for (const int blockSize : {100, 512, 4096})
    {
        CodecPreview preview (passThroughFactory);
        preview.prepare (48000.0);
        RampDriver d{preview, blockSize};
        for (int i = 0; i < 10 * 48000 / blockSize; ++i)
            d.block (true, 0, 2, true);

        const size_t silence = d.leadingSilence();
        EXPECT_GE (silence, 5760u) << blockSize;
        EXPECT_LE (silence, 5760u + 960u + static_cast<size_t> (blockSize) + 256u) << blockSize;
        EXPECT_EQ (expectRampOrSilence (d, 0), d.left.size() - silence) << blockSize;
    }
}

TEST (CodecPreview, SwitchingOffPassesTheBlockAtOnceAndOnAgainStartsOver)
{
    CodecPreview preview (passThroughFactory);
    preview.prepare (48000.0);
    RampDriver d{preview};
    ASSERT_TRUE (d.untilPrimed (0));

    const size_t off = d.block (false, 0);
    EXPECT_EQ (expectRampOrSilence (d, off), 256u); // unchanged, no silence
    EXPECT_EQ (frameOf (d.left[off]), static_cast<juce::int64> (off));

    const size_t on = d.block (true, 0);
    EXPECT_FALSE (preview.isPrimed());
    for (size_t i = on; i < d.left.size(); ++i)
        ASSERT_EQ (d.left[i], 0.0f);
    ASSERT_TRUE (d.untilPrimed (0));
    // The new stream starts with input given after it was switched on.
    size_t first = on;
    while (d.left[first] == 0.0f)
        ++first;
    EXPECT_GE (frameOf (d.left[first]), static_cast<juce::int64> (on));
}

TEST (CodecPreview, AnUnavailableCodecLeavesTheOutputUnprocessed)
{
    CodecPreview preview (passThroughFactory);
    preview.prepare (48000.0);
    RampDriver d{preview};
    for (int i = 0; i < 40; ++i)
        d.block (true, 2);
    EXPECT_EQ (d.leadingSilence(), 0u);
    EXPECT_EQ (expectRampOrSilence (d, 0), d.left.size());
    EXPECT_FALSE (preview.isPrimed());
}

TEST (CodecPreview, AMonoBlockFeedsBothSidesAndGetsTheLeft)
{
    CodecPreview preview (passThroughFactory);
    preview.prepare (48000.0);
    RampDriver d{preview};
    for (int i = 0; i < 20000 && !preview.isPrimed(); ++i)
    {
        d.block (true, 0, 1);
        std::this_thread::sleep_for (std::chrono::microseconds (500));
    }
    ASSERT_TRUE (preview.isPrimed());
    const size_t b = d.block (true, 0, 1);
    // In mono only the left channel is written; it carries the ramp.
    for (size_t i = b; i < d.left.size(); ++i)
        if (d.left[i] != 0.0f)
            EXPECT_GT (d.left[i], 0.0f);
    EXPECT_NE (d.left.back(), 0.0f);
}

TEST (CodecPreview, AnUnderrunPlaysSilenceAndReturnsToPreRoll)
{
    CodecPreview preview (passThroughFactory);
    preview.prepare (48000.0);
    RampDriver d{preview};
    ASSERT_TRUE (d.untilPrimed (0));

    // Without its worker the preview plays what is queued, then silence.
    preview.stop();
    for (int i = 0; i < 200; ++i) // 1.07 s: longer than anything the worker could have queued
        d.block (true, 0);
    EXPECT_FALSE (preview.isPrimed());
    expectRampOrSilence (d, 0);
    for (size_t i = d.left.size() - 256 * 20; i < d.left.size(); ++i)
        ASSERT_EQ (d.left[i], 0.0f) << i;
}

TEST (CodecPreview, SwitchingCodecsSilencesUntilTheNewCodecDelivered120ms)
{
    CodecPreview preview (passThroughFactory);
    preview.prepare (48000.0);
    RampDriver d{preview};
    ASSERT_TRUE (d.untilPrimed (0));
    for (int i = 0; i < 10; ++i)
        d.block (true, 0);
    expectRampOrSilence (d, 0, 1.0f);

    // The old codec's audio stops at once; the new codec (which negates) starts from silence.
    const size_t switched = d.block (true, 1);
    for (size_t i = switched; i < d.left.size(); ++i)
        ASSERT_EQ (d.left[i], 0.0f) << i;
    ASSERT_TRUE (d.untilPrimed (1));
    for (int i = 0; i < 10; ++i)
        d.block (true, 1);

    EXPECT_GE (d.leadingSilence(), 0u);
    size_t firstHeard = switched;
    while (firstHeard < d.left.size() && d.left[firstHeard] == 0.0f)
        ++firstHeard;
    EXPECT_GE (firstHeard - switched, 5760u);
    // Nothing of the first codec comes after the switch.
    EXPECT_GT (expectRampOrSilence (d, switched, -1.0f), 0u);
    EXPECT_GE (frameOf (d.left[firstHeard]), static_cast<juce::int64> (switched));
}

TEST (CodecPreview, AStalledWorkerNeverHoldsUpTheAudioThread)
{
    codec_test::Stall stall;
    CodecPreview preview ([&stall] (int, double) -> std::unique_ptr<Codec>
                          { return std::make_unique<codec_test::StalledCodec> (stall); });
    preview.prepare (48000.0);
    RampDriver d{preview};

    for (int i = 0; i < 20000 && !stall.entered; ++i)
    {
        d.block (true, 0);
        std::this_thread::sleep_for (std::chrono::microseconds (500));
    }
    ASSERT_TRUE (stall.entered.load());

    // Six seconds of audio while the worker hangs: more than the 4-second input queue holds.
    auto audio = std::async (std::launch::async,
                             [&d]
                             {
                                 for (int i = 0; i < 6 * 48000 / 256; ++i)
                                     d.block (true, 0);
                             });
    const bool finished = audio.wait_for (std::chrono::seconds (60)) == std::future_status::ready;
    stall.released = true;
    audio.wait();
    ASSERT_TRUE (finished) << "processBlock waited for the worker";

    for (const float v : d.left)
        ASSERT_EQ (v, 0.0f);
    preview.stop();
    EXPECT_FALSE (preview.isWorkerRunning());
}

TEST (CodecPreview, ManyStartsAndStopsLeaveNoThreadBehind)
{
    {
        CodecPreview warmUp (passThroughFactory);
        warmUp.prepare (48000.0);
        warmUp.stop();
    }
    const int before = torvel_test::threadCount();
    {
        CodecPreview preview (passThroughFactory);
        for (int cycle = 0; cycle < 40; ++cycle)
        {
            preview.prepare (cycle % 2 == 0 ? 48000.0 : 44100.0);
            RampDriver d{preview};
            for (int i = 0; i < 8; ++i)
                d.block (true, cycle % 2);
            if (cycle % 3 != 0)
                preview.stop(); // otherwise the next prepare stops it
        }
        CodecPreview destroyedRunning (passThroughFactory);
        destroyedRunning.prepare (48000.0);
    }
    EXPECT_TRUE (torvel_test::threadCountReturnsTo (before))
        << torvel_test::threadCount() << " threads, " << before << " before";
}

// The worker takes a few milliseconds of audio at a time: asked to stop while 4 s of audio wait in
// its queue, it finishes the step it is in (at most two 10 ms codec blocks) and ends, instead of
// running the codec over the whole queue first.
TEST (CodecPreview, AStopIsHeardWithinOneStepHoweverFullTheQueue)
{
    auto watch = std::make_shared<codec_test::DrainWatch>();
    CodecPreview preview ([watch] (int, double) -> std::unique_ptr<Codec>
                          { return std::make_unique<codec_test::DrainCodec> (watch); });
    preview.prepare (48000.0);
    RampDriver d{preview, 512};
    // One block at a time until the worker has begun its first round trip, so that it has taken
    // little more than one codec block by then.
    for (int i = 0; i < 3000 && !watch->firstBlock.wait (20); ++i)
        d.block (true, 0);
    ASSERT_TRUE (watch->firstBlock.wait (0)) << "the worker never took a block";

    // The worker waits inside its first round trip: the queue fills to its 4 s.
    for (int i = 0; i < 4 * 48000 / 512 + 8; ++i)
        d.block (true, 0);
    watch->queueFull.signal();
    ASSERT_TRUE (watch->draining.wait (60000));

    preview.askToStop();
    watch->stopAsked.signal();
    EXPECT_TRUE (preview.stop (60000));
    const int blocksPerStep =
        1 + (CodecPreview::stepFramesFor (48000.0) + codec_test::DrainCodec::kBlock - 1) /
                codec_test::DrainCodec::kBlock;
    EXPECT_LE (watch->callsAfterStop.load(), blocksPerStep);
    EXPECT_LT (watch->calls.load(), 40) << "the worker drained the queue before it stopped";
}
