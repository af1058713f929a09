#pragma once

#include <juce_core/juce_core.h>

#include <mutex>

// The support log: a small text file in the settings folder that the plug-in appends one dated line
// to for each noteworthy event, for the user to attach to a support request. It rotates at 1 MiB into
// two older generations, so at most three files exist.
//
// Both modules and any number of host processes may append to the same log. Every append therefore
// takes a lock shared between processes (flock on "torvel.lock" in the log folder) around the size
// check, the rotation and the write, so that two writers never rotate twice for one full file.
namespace vesk::support
{
// Size at which the log rotates: a line that would take the file past it starts a new file.
inline constexpr juce::int64 logRotationBytes = 1048576;

// The folder "logs" inside the settings folder.
juce::File logFolder();

// "torvel.log" in the log folder.
juce::File logFile();

// The name of an older generation: "torvel.1.log" (the previous file) or "torvel.2.log".
juce::String rotatedLogName (int generation);

// The line written for text at that local time: "YYYY-MM-DD HH:MM:SS ", the text with every carriage
// return and line feed replaced by a blank, then a line feed.
juce::String formatLogLine (const juce::String& text, juce::Time localTime);

// Appends one line for text, stamped now, rotating first when the line would take the file past
// logRotationBytes. Any thread. File errors are ignored: the line is then lost or written to
// whichever file could be opened. A rotation that cannot be completed never overwrites an older
// generation; the line then goes to the current file past the limit.
void appendLog (const juce::String& text);

// The product's way to log an event: appends the line on the message thread, at once when called
// there, else posted to it (so that no audio, host or job thread waits for the file); written at
// once where no message loop exists. Texts carry no user path beyond what shortenPath (SystemInfo.h)
// leaves.
void postLog (const juce::String& text);

// Longest wait for the log's lock shared between processes; the line is then written unlocked.
inline constexpr int logLockTimeoutMs = 1000;

// Serialises the log writes of this module.
std::mutex& logMutex();
} // namespace vesk::support
