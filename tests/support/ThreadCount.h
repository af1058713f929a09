#pragma once

#include <juce_core/juce_core.h>

#include <vector>

#include <sys/types.h>
#include <unistd.h>

// The process's threads as Linux lists them under /proc/self/task: how many, which by name, and
// how much each has read.
namespace torvel_test
{
// The threads of this process now (Linux: the entries of /proc/self/task).
inline int threadCount()
{
    return juce::File ("/proc/self/task").getNumberOfChildFiles (juce::File::findDirectories);
}

// The calling thread's id, as /proc/self/task names it.
inline pid_t currentThreadId()
{
    return ::gettid();
}

// Ids of this process's threads whose name starts with prefix (a thread's name is at most 15
// characters).
inline std::vector<pid_t> threadsNamed (const juce::String& prefix)
{
    std::vector<pid_t> ids;
    for (const auto& task :
         juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        if (task.getChildFile ("comm").loadFileAsString().startsWith (prefix))
            ids.push_back (static_cast<pid_t> (task.getFileName().getIntValue()));
    return ids;
}

// How many of this process's threads have a name starting with prefix.
inline int threadCountNamed (const juce::String& prefix)
{
    return static_cast<int> (threadsNamed (prefix).size());
}

// Bytes the thread has read through system calls so far (reads of files at any offset count);
// -1 once it is gone. A sign that a thread is reading a file, with no hook in the reader.
inline juce::int64 bytesReadByThread (pid_t id)
{
    const auto io = juce::File ("/proc/self/task/" + juce::String (id) + "/io").loadFileAsString();
    for (const auto& line : juce::StringArray::fromLines (io))
        if (line.startsWith ("rchar:"))
            return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
    return -1;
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
