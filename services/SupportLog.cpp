#include "services/SupportLog.h"

#include "services/AtomicFiles.h"
#include "services/SettingsStore.h"

#if !JUCE_WINDOWS
#include <fcntl.h>
#include <unistd.h>
#endif

namespace vesk::support
{
namespace
{
constexpr const char* logFileName = "torvel.log";
constexpr const char* lockFileName = "torvel.lock";
constexpr int writeBufferBytes = 16384;

// The exclusive lock on the log shared between processes, held for the life of the object. A lock
// file that cannot be opened or locked leaves the append unlocked rather than losing the line.
class SharedLogLock
{
public:
    explicit SharedLogLock (const juce::File& folder)
    {
#if JUCE_WINDOWS
        locked = processLock.enter (logLockTimeoutMs);
        juce::ignoreUnused (folder);
#else
        descriptor = ::open (folder.getChildFile (lockFileName).getFullPathName().toRawUTF8(),
                             O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        // Held elsewhere: tried again until logLockTimeoutMs has passed, then written unlocked.
        if (descriptor >= 0)
            vesk::files::lockExclusively (descriptor, logLockTimeoutMs);
#endif
    }

    ~SharedLogLock()
    {
#if JUCE_WINDOWS
        if (locked)
            processLock.exit();
#else
        if (descriptor >= 0)
            ::close (descriptor); // releases the lock
#endif
    }

private:
#if JUCE_WINDOWS
    juce::InterProcessLock processLock{"Vesk DSP TORVEL log"};
    bool locked = false;
#else
    int descriptor = -1;
#endif
    JUCE_DECLARE_NON_COPYABLE (SharedLogLock)
};

// Moves from onto to only when to does not exist (a generation is never overwritten). True when from
// is gone afterwards (moved, or there was nothing to move).
bool moveAside (const juce::File& from, const juce::File& to)
{
    if (!from.exists())
        return true;
    if (to.exists())
        return false;
    return from.moveFileTo (to) && !from.exists();
}

// Shifts the generations: torvel.2.log goes, torvel.1.log becomes torvel.2.log and the log becomes
// torvel.1.log. Each step runs only when the step before left its target free.
void rotate (const juce::File& folder)
{
    const auto current = folder.getChildFile (logFileName);
    const auto first = folder.getChildFile (rotatedLogName (1));
    const auto second = folder.getChildFile (rotatedLogName (2));

    second.deleteFile();
    if (moveAside (first, second))
        moveAside (current, first);
}
} // namespace

std::mutex& logMutex()
{
    static std::mutex mutex;
    return mutex;
}

juce::File logFolder()
{
    return vesk::settings::settingsFolder().getChildFile ("logs");
}

juce::File logFile()
{
    return logFolder().getChildFile (logFileName);
}

juce::String rotatedLogName (int generation)
{
    return "torvel." + juce::String (generation) + ".log";
}

juce::String formatLogLine (const juce::String& text, juce::Time localTime)
{
    return localTime.formatted ("%Y-%m-%d %H:%M:%S ") +
           text.replaceCharacter ('\r', ' ').replaceCharacter ('\n', ' ') + "\n";
}

void appendLog (const juce::String& text)
{
    const auto line = formatLogLine (text, juce::Time::getCurrentTime());
    const auto bytes = static_cast<juce::int64> (line.getNumBytesAsUTF8());

    const std::lock_guard<std::mutex> lock (logMutex());
    const auto folder = logFolder();
    if (!vesk::files::ensureFolder (folder))
        return;

    const SharedLogLock shared (folder);
    const auto file = folder.getChildFile (logFileName);
    if (file.getSize() + bytes > logRotationBytes)
        rotate (folder);

    // The line holds no carriage return (formatLogLine replaced them). The stream is closed without
    // a sync to the disk, which would make every line cost a disk round trip.
    juce::FileOutputStream out (file, writeBufferBytes);
    if (out.openedOk())
        out.write (line.toRawUTF8(), static_cast<size_t> (bytes));
}

void postLog (const juce::String& text)
{
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    if (messageManager == nullptr || messageManager->isThisTheMessageThread())
        appendLog (text);
    else
        juce::MessageManager::callAsync ([text] { appendLog (text); });
}
} // namespace vesk::support
