#pragma once

#include <juce_core/juce_core.h>

#include <vector>

#include <sys/types.h>
#include <unistd.h>

namespace torvel_test
{
// The calling thread's id, as /proc/self/task names it.
inline pid_t currentThreadId()
{
    return ::gettid();
}

// Ids of this process's threads whose name starts with prefix.
inline std::vector<pid_t> threadsNamed (const juce::String& prefix)
{
    std::vector<pid_t> ids;
    for (const auto& task :
         juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        if (task.getChildFile ("comm").loadFileAsString().startsWith (prefix))
            ids.push_back (static_cast<pid_t> (task.getFileName().getIntValue()));
    return ids;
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
} // namespace torvel_test
