#include "processor/TorvelProcessor.h"
#include "services/OnlineJobs.h"
#include "services/SettingsTestFolder.h"

#include <gtest/gtest.h>

// Every processor counts as a user of the process-wide job threads: destroying one of two leaves a
// running job alone, destroying the last one stops it.
TEST (ProcessorJobThreads, LastProcessorStopsTheJobThreads)
{
    torvel_test::SettingsTestFolder folder;
    vesk::online::stopAllJobs();
    const auto usersBefore = vesk::online::jobUserCount.load();

    auto first = std::make_unique<TorvelProcessor>();
    auto second = std::make_unique<TorvelProcessor>();
    EXPECT_EQ (vesk::online::jobUserCount.load(), usersBefore + 2);

    std::atomic<bool> stopped{false};
    ASSERT_TRUE (vesk::online::runJob (1,
                                       [&]
                                       {
                                           while (!juce::Thread::currentThreadShouldExit())
                                               juce::Thread::sleep (1);
                                           stopped = true;
                                       }));

    first.reset();
    EXPECT_EQ (vesk::online::jobUserCount.load(), usersBefore + 1);
    juce::Thread::sleep (20);
    EXPECT_FALSE (stopped);

    second.reset();
    EXPECT_EQ (vesk::online::jobUserCount.load(), usersBefore);
    if (usersBefore == 0)
        EXPECT_TRUE (stopped);
    vesk::online::stopAllJobs();
    EXPECT_TRUE (stopped);
}
