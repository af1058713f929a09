#include "services/AtomicFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

// Two modules or processes writing their first line or setting at the same moment both make the
// same new folders; the one that loses the race to a folder must still go on writing.
TEST (AtomicFiles, FoldersMadeByManyWritersAtOnceAreMadeForAll)
{
    const auto root = juce::File::createTempFile ("torvel-folders");
    ASSERT_TRUE (root.createDirectory().wasOk());

    constexpr int rounds = 16;
    constexpr int writers = 8;
    std::atomic<int> failures{0};
    for (int round = 0; round < rounds; ++round)
    {
        const auto folder = root.getChildFile (juce::String (round) + "/Vesk DSP/TORVEL/logs");
        std::atomic<int> waiting{writers};
        std::vector<std::thread> threads;
        for (int w = 0; w < writers; ++w)
            threads.emplace_back (
                [&]
                {
                    --waiting;
                    while (waiting.load() > 0)
                        std::this_thread::yield();
                    if (!vesk::files::ensureFolder (folder))
                        ++failures;
                });
        for (auto& t : threads)
            t.join();
        EXPECT_TRUE (folder.isDirectory());
    }
    EXPECT_EQ (failures.load(), 0);

    // A folder that cannot be made (its parent is a file) is reported as such.
    const auto file = root.getChildFile ("plain-file");
    ASSERT_TRUE (file.create().wasOk());
    EXPECT_FALSE (vesk::files::ensureFolder (file.getChildFile ("sub")));
    EXPECT_TRUE (root.deleteRecursively());
}
