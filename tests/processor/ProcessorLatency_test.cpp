#include "processor/TorvelProcessor.h"
#include "support/MessageLoop.h"
#include "vst3/Vst3Processor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <tuple>

namespace
{
struct RateQuality
{
    double rate;
    int quality;
    // The latency fixed at HQ's, as the CLAP wrapper sets it for hosts that cannot take a change.
    bool fixed = false;
};

// Where an impulse at sample 10 comes out, through processBlock or processBlockBypassed.
int impulseArrival (TorvelProcessor& p, int length, bool bypassed, float* peakValue = nullptr)
{
    const int channels = std::max (p.getTotalNumInputChannels(), p.getTotalNumOutputChannels());
    std::vector<float> left;
    juce::MidiBuffer midi;
    for (int pos = 0; pos < length; pos += 512)
    {
        const int n = std::min (512, length - pos);
        juce::AudioBuffer<float> buffer (channels, n);
        buffer.clear();
        if (pos == 0)
        {
            buffer.setSample (0, 10, 0.5f);
            buffer.setSample (1, 10, 0.5f);
        }
        if (bypassed)
            p.processBlockBypassed (buffer, midi);
        else
            p.processBlock (buffer, midi);
        for (int i = 0; i < n; ++i)
            left.push_back (buffer.getSample (0, i));
    }
    int peak = 0;
    for (int i = 1; i < static_cast<int> (left.size()); ++i)
        if (std::abs (left[static_cast<size_t> (i)]) > std::abs (left[static_cast<size_t> (peak)]))
            peak = i;
    if (peakValue != nullptr)
        *peakValue = left[static_cast<size_t> (peak)];
    return peak;
}

class ProcessorLatency : public ::testing::TestWithParam<RateQuality>
{
};
} // namespace

// The latency the host is told is the engine's (HQ's whatever the quality when it is fixed), and an
// impulse through processBlock, and through processBlockBypassed, arrives exactly that many samples
// later.
TEST_P (ProcessorLatency, ReportedLatencyIsWhereTheImpulseArrives)
{
    const auto [rate, quality, fixed] = GetParam();
    TorvelProcessor p;
    auto* q = p.apvts.getParameter ("quality");
    ASSERT_NE (q, nullptr);
    q->setValueNotifyingHost (quality == 1 ? 1.0f : 0.0f);
    p.setLatencyFixedAtHighQuality (fixed);
    p.prepareToPlay (rate, 512);
    const int latency = LimiterEngine::latencyFor (rate, fixed ? 1 : quality);
    EXPECT_EQ (p.getLatencySamples(), latency);

    float peak = 0.0f;
    EXPECT_EQ (impulseArrival (p, latency + 1000, false, &peak), 10 + latency);
    EXPECT_GT (peak, 0.3f);
    p.releaseResources();

    TorvelProcessor bypassed;
    bypassed.apvts.getParameter ("quality")->setValueNotifyingHost (quality == 1 ? 1.0f : 0.0f);
    bypassed.setLatencyFixedAtHighQuality (fixed);
    bypassed.prepareToPlay (rate, 512);
    EXPECT_EQ (impulseArrival (bypassed, latency + 1000, true, &peak), 10 + latency);
    EXPECT_GT (peak, 0.3f);
}

// With the latency fixed, a switch of the quality while audio runs leaves the reported latency
// alone, and after the switch the impulse still arrives at HQ's latency.
TEST (ProcessorFixedLatency, QualitySwitchesKeepTheReportedLatency)
{
    for (const float first : {1.0f, 0.0f})
    {
        TorvelProcessor p;
        auto* q = p.apvts.getParameter ("quality");
        q->setValueNotifyingHost (first);
        p.setLatencyFixedAtHighQuality (true);
        p.prepareToPlay (48000.0, 512);
        const int latency = LimiterEngine::latencyFor (48000.0, 1);
        ASSERT_EQ (p.getLatencySamples(), latency);
        ASSERT_EQ (impulseArrival (p, latency + 1000, false), 10 + latency);

        q->setValueNotifyingHost (1.0f - first);
        impulseArrival (p, 8192, false); // the engine fades in after its switch
        EXPECT_EQ (impulseArrival (p, latency + 1000, false), 10 + latency)
            << "after switching from " << first;
        EXPECT_EQ (p.getLatencySamples(), latency);
    }
}

// The VST3 module's processor keeps HQ's latency in Ardour, where a latency change while audio runs
// can bring the host down: quality switches tell the host of no change, and LIVE's output is padded
// so that an impulse still arrives at HQ's latency. In other hosts the latency follows the quality.
TEST (Vst3HostLatency, StaysAtHighQualityInArdourAndFollowsTheQualityElsewhere)
{
    struct LatencyNotices final : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            if (details.latencyChanged)
                ++count;
        }
        int count = 0;
    };
    struct HostCase
    {
        juce::PluginHostType::HostType host;
        bool fixed;
    };
    using Host = juce::PluginHostType;
    // Ardour's GUI and its Lua session tool run the same engine.
    for (const auto& [detected, file, expected] :
         {std::tuple{Host::Ardour, "ardour-7.3.0~ds0", Host::Ardour},
          std::tuple{Host::UnknownHost, "luasession", Host::Ardour},
          std::tuple{Host::UnknownHost, "qtractor", Host::UnknownHost},
          std::tuple{Host::Reaper, "reaper", Host::Reaper}})
        EXPECT_EQ (skarvel::vst3::hostTypeOf (detected, file), expected) << file;
    const int hq = LimiterEngine::latencyFor (48000.0, 1);
    const int live = LimiterEngine::latencyFor (48000.0, 0);
    ASSERT_NE (hq, live);
    for (const auto c : {HostCase{Host::Ardour, true}, HostCase{Host::UnknownHost, false},
                         HostCase{Host::Reaper, false}, HostCase{Host::BitwigStudio, false}})
    {
        SCOPED_TRACE (testing::Message() << "host type " << static_cast<int> (c.host));
        EXPECT_EQ (skarvel::vst3::keepsLatencyFixed (c.host), c.fixed);
        const auto p = skarvel::vst3::createProcessor (c.host);
        ASSERT_NE (p, nullptr);
        LatencyNotices notices;
        p->addListener (&notices);
        p->prepareToPlay (48000.0, 512);
        ASSERT_EQ (p->getLatencySamples(), hq);
        ASSERT_EQ (impulseArrival (*p, hq + 1000, false), 10 + hq);

        auto* q = p->apvts.getParameter ("quality");
        for (const float value : {0.0f, 1.0f, 0.0f})
        {
            const int expected = c.fixed || value > 0.5f ? hq : live;
            q->setValueNotifyingHost (value);
            ASSERT_TRUE (torvel_test::runMessageLoopUntil ([&] { return !p->isUpdatePending(); }, 60000));
            EXPECT_EQ (p->getLatencySamples(), expected) << "quality " << value;
            impulseArrival (*p, 8192, false); // the engine fades in after its switch
            EXPECT_EQ (impulseArrival (*p, expected + 1000, false), 10 + expected) << "quality " << value;
        }
        EXPECT_EQ (notices.count, c.fixed ? 0 : 3);
        p->removeListener (&notices);
        p->releaseResources();
    }
}

INSTANTIATE_TEST_SUITE_P (RatesAndQualities, ProcessorLatency,
                          ::testing::Values (RateQuality{44100, 1}, RateQuality{44100, 0},
                                             RateQuality{48000, 1}, RateQuality{48000, 0},
                                             RateQuality{96000, 1}, RateQuality{96000, 0},
                                             RateQuality{192000, 1}, RateQuality{192000, 0},
                                             RateQuality{44100, 0, true}, RateQuality{48000, 0, true},
                                             RateQuality{48000, 1, true}, RateQuality{96000, 0, true},
                                             RateQuality{192000, 0, true}));

// The latency follows the quality parameter without a timer looking for it: a change on the message
// thread (the editor) and one from another thread (automation) each reach the reported latency.
TEST (ProcessorLatencyFollowsQuality, OnTheMessageThreadAndFromAnotherThread)
{
    TorvelProcessor p;
    p.prepareToPlay (48000.0, 512);
    auto* q = p.apvts.getParameter ("quality");
    ASSERT_NE (q, nullptr);
    const int hq = LimiterEngine::latencyFor (48000.0, 1);
    const int live = LimiterEngine::latencyFor (48000.0, 0);
    ASSERT_NE (hq, live);
    ASSERT_EQ (p.getLatencySamples(), hq);
    EXPECT_FALSE (p.isTimerRunning());
    EXPECT_FALSE (p.platform.isTimerRunning());

    struct Case
    {
        const char* where;
        float value;
        int latency;
        bool otherThread;
    };
    for (const Case c : {Case{"message thread", 0.0f, live, false}, Case{"message thread", 1.0f, hq, false},
                         Case{"other thread", 0.0f, live, true}, Case{"other thread", 1.0f, hq, true}})
    {
        SCOPED_TRACE (c.where);
        if (c.otherThread)
            std::thread ([&] { q->setValueNotifyingHost (c.value); }).join();
        else
            q->setValueNotifyingHost (c.value);
        EXPECT_TRUE (
            torvel_test::runMessageLoopUntil ([&] { return p.getLatencySamples() == c.latency; }, 5000))
            << "latency " << p.getLatencySamples();
    }
    p.releaseResources();
}

// A host that activates the plug-in again while its audio thread is inside a block (Ardour after a
// latency change): prepareToPlay waits until the block is over, since it rebuilds the buffers the
// block uses. The wrappers hold the callback lock around every block.
TEST (ProcessorLatencyFollowsQuality, PreparingAgainWaitsForTheRunningBlock)
{
    TorvelProcessor p;
    p.prepareToPlay (48000.0, 512);
    std::atomic<bool> done{false};
    std::thread host;
    {
        const juce::ScopedLock block (p.getCallbackLock());
        host = std::thread (
            [&]
            {
                p.prepareToPlay (48000.0, 512);
                done = true;
            });
        std::this_thread::sleep_for (std::chrono::milliseconds (300));
        EXPECT_FALSE (done.load()) << "the buffers were rebuilt during a block";
    }
    host.join();
    EXPECT_TRUE (done.load());
}

// A latency change found by prepareToPlay (a new rate) reaches the host with the block lock free: a
// host may answer it on the same thread by waiting for its audio thread, which waits on that lock
// for its next block.
TEST (ProcessorLatencyFollowsQuality, TellsTheHostOfANewLatencyWithTheBlockLockFree)
{
    TorvelProcessor p;
    p.prepareToPlay (48000.0, 512);

    struct Host final : juce::AudioProcessorListener
    {
        explicit Host (TorvelProcessor& processor) : plugin (processor) {}
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            if (!details.latencyChanged)
                return;
            ++told;
            // The host's audio thread tries to start its next block.
            bool entered = false;
            std::thread (
                [&]
                {
                    if (plugin.getCallbackLock().tryEnter())
                    {
                        entered = true;
                        plugin.getCallbackLock().exit();
                    }
                })
                .join();
            if (entered)
                ++toldWithLockFree;
        }
        TorvelProcessor& plugin;
        int told = 0;
        int toldWithLockFree = 0;
    } host{p};

    p.addListener (&host);
    for (const double rate : {96000.0, 44100.0, 48000.0})
        p.prepareToPlay (rate, 512);
    p.removeListener (&host);

    EXPECT_EQ (host.told, 3);
    EXPECT_EQ (host.toldWithLockFree, host.told);
    p.releaseResources();
}
