#pragma once

#include "ClapTestHost.h"
#include "HostTestSupport.h"
#include "ParameterTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <utility>
#include <vector>

namespace torvel_host_test
{
class ClapModule : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_STRNE (TORVEL_CLAP_MODULE, "") << "the CLAP module is not part of this build";
        ASSERT_TRUE (host.load (TORVEL_CLAP_MODULE)) << host.error;
        ASSERT_TRUE (host.createPlugin());
    }

    clap_id id (const char* name) const
    {
        const clap_id result = host.parameterId (name);
        EXPECT_NE (result, CLAP_INVALID_ID) << name;
        return result;
    }

    // Sets plain values through the host's parameter flush, as a host does while the plug-in is
    // inactive.
    void setValues (ClapTestHost& h, std::initializer_list<std::pair<const char*, double>> values)
    {
        InputEvents events;
        for (const auto& [name, value] : values)
            events.addParameterValue (h.parameterId (name), value);
        h.flush (events);
    }

    ClapTestHost host;
};

// Runs a signal through the CLAP module in blocks, with output buffers of its own as most hosts
// give; returns the output channels.
inline std::vector<std::vector<float>>
processThroughClap (ClapTestHost& host, const std::vector<std::vector<float>>& input, int blockSize)
{
    std::vector<std::vector<float>> output (input.size(), std::vector<float> (input[0].size(), 0.0f));
    const int total = static_cast<int> (input[0].size());
    for (int start = 0; start < total; start += blockSize)
    {
        const int n = std::min (blockSize, total - start);
        std::vector<float*> ins, outs;
        for (size_t c = 0; c < input.size(); ++c)
        {
            ins.push_back (const_cast<float*> (input[c].data()) + start);
            outs.push_back (output[c].data() + start);
        }
        if (!host.process (ins, outs, static_cast<uint32_t> (n)))
            return {};
    }
    return output;
}

// Runs a signal through a hosted VST3 instance in blocks; returns the output channels.
inline std::vector<std::vector<float>> processThroughVst3 (juce::AudioPluginInstance& plugin,
                                                           const std::vector<std::vector<float>>& input,
                                                           int blockSize)
{
    auto output = input;
    const int channels = static_cast<int> (input.size());
    const int total = static_cast<int> (input[0].size());
    juce::MidiBuffer midi;
    for (int start = 0; start < total; start += blockSize)
    {
        const int n = std::min (blockSize, total - start);
        juce::AudioBuffer<float> block (channels, n);
        for (int c = 0; c < channels; ++c)
            block.copyFrom (c, 0, output[static_cast<size_t> (c)].data() + start, n);
        plugin.processBlock (block, midi);
        for (int c = 0; c < channels; ++c)
            std::copy (block.getReadPointer (c), block.getReadPointer (c) + n,
                       output[static_cast<size_t> (c)].data() + start);
    }
    return output;
}

inline double largestDifference (const std::vector<std::vector<float>>& a,
                                 const std::vector<std::vector<float>>& b)
{
    double worst = 0.0;
    for (size_t c = 0; c < a.size(); ++c)
        for (size_t i = 0; i < a[c].size(); ++i)
            worst =
                std::max (worst, std::abs (static_cast<double> (a[c][i]) - static_cast<double> (b[c][i])));
    return worst;
}

// Waits for something the plug-in does on its own message thread; the bound only ends a test whose
// event never comes, far above what any machine load delays it by.
inline bool waitFor (const std::function<bool()>& condition)
{
    return runMessageLoopUntil (condition, 120000);
}

// What the plug-in's message loop does is waited for by running the host's loop (which is the
// plug-in's message loop when the host offers it), with a bound far above any machine's load.
inline bool waitForPlugin (ClapTestHost& host, const std::function<bool()>& condition)
{
    return host.runEventLoopUntil (condition, 60000);
}

// The module's own message thread, by the name it gives itself.
inline constexpr const char* moduleMessageThreadName = "TORVEL messages";

// The ids of this process's threads with that name. A thread starts with the name of the thread
// that started it and may rename itself a moment later: only a name held over 50 ms counts.
inline std::vector<juce::String> threadsNamed (const juce::String& name)
{
    const auto sample = [&name]
    {
        std::vector<juce::String> found;
        for (const auto& task :
             juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
            if (task.getChildFile ("comm").loadFileAsString().trim() == name)
                found.push_back (task.getFileName());
        std::sort (found.begin(), found.end());
        return found;
    };
    const auto first = sample();
    juce::Thread::sleep (50);
    const auto second = sample();
    std::vector<juce::String> both;
    std::set_intersection (first.begin(), first.end(), second.begin(), second.end(),
                           std::back_inserter (both));
    return both;
}

// How often a thread of this process has given up the processor: only when it went to sleep
// (voluntary), or also when it was switched out while running (which depends on the load).
inline long long contextSwitchesOf (const juce::String& threadId, bool voluntaryOnly = false)
{
    juce::StringArray lines;
    lines.addLines (juce::File ("/proc/self/task/" + threadId + "/status").loadFileAsString());
    long long total = 0;
    for (const auto& line : lines)
        if (line.startsWith ("voluntary_ctxt_switches:") ||
            (!voluntaryOnly && line.startsWith ("nonvoluntary_ctxt_switches:")))
            total += line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
    return total;
}
} // namespace torvel_host_test
