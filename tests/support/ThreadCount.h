#pragma once

#include <juce_core/juce_core.h>

namespace torvel_test
{
// The threads of this process now (Linux: the entries of /proc/self/task).
inline int threadCount()
{
    return juce::File ("/proc/self/task").getNumberOfChildFiles (juce::File::findDirectories);
}

// The threads of this process whose name starts with prefix (a thread's name is at most 15
// characters).
inline int threadCountNamed (const juce::String& prefix)
{
    int count = 0;
    for (const auto& task :
         juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        if (task.getChildFile ("comm").loadFileAsString().startsWith (prefix))
            ++count;
    return count;
}

// Waits until the process has at most count threads, at most timeoutMs; true when it has.
inline bool threadCountReturnsTo (int count, int timeoutMs = 5000)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);
    while (threadCount() > count)
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::Thread::sleep (1);
    }
    return true;
}
} // namespace torvel_test
