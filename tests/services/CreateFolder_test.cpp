#include "services/AtomicFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace
{
// Runs create on eight threads at once for each of 200 fresh nested folders; the number of calls
// that reported failure although the folder stood there afterwards.
int failuresOfConcurrentCreation (const std::function<bool (const juce::File&)>& create)
{
    const auto root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getNonexistentChildFile ("torvel-create-folder", "");
    int failures = 0;
    for (int round = 0; round < 200; ++round)
    {
        const auto folder = root.getChildFile (juce::String (round) + "/settings/logs");
        std::atomic<int> waiting{8}, failed{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back (
                [&]
                {
                    --waiting;
                    while (waiting > 0)
                        std::this_thread::yield();
                    if (!create (folder))
                        ++failed;
                });
        for (auto& thread : threads)
            thread.join();
        EXPECT_TRUE (folder.isDirectory()) << round;
        failures += failed;
    }
    root.deleteRecursively();
    return failures;
}
} // namespace

// Threads or processes that create the same folder at the same moment all succeed: a creation that
// finds the folder (or one of its parents) made by another in the meantime is no failure.
TEST (CreateFolder, ConcurrentCreationsAllSucceed)
{
    EXPECT_EQ (failuresOfConcurrentCreation (vesk::files::createFolder), 0);
}

TEST (CreateFolder, ExistingFolderSucceedsAFileInItsPlaceFails)
{
    const auto root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getNonexistentChildFile ("torvel-create-folder", "");
    EXPECT_TRUE (vesk::files::createFolder (root.getChildFile ("a/b")));
    EXPECT_TRUE (vesk::files::createFolder (root.getChildFile ("a/b")));
    ASSERT_TRUE (root.getChildFile ("file").replaceWithText ("not a folder"));
    EXPECT_FALSE (vesk::files::createFolder (root.getChildFile ("file")));
    EXPECT_FALSE (vesk::files::createFolder (root.getChildFile ("file/below")));
    EXPECT_TRUE (root.getChildFile ("file").existsAsFile());
    root.deleteRecursively();
}
