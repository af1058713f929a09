#include "services/AtomicFiles.h"

#include <algorithm>
#include <atomic>

#if !JUCE_WINDOWS
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vesk::files
{
namespace
{
constexpr const char* partialPrefix = ".partial-";
constexpr const char* partialSuffix = ".tmp";

juce::int64 processId()
{
#if !JUCE_WINDOWS
    return static_cast<juce::int64> (::getpid());
#else
    return 0;
#endif
}

// A name that no other writer uses at the same time: the process, a count within it and the clock.
juce::File partialFileFor (const juce::File& target)
{
    static std::atomic<juce::uint32> counter{0};
    const auto name = partialPrefix + juce::String::toHexString (static_cast<juce::int64> (processId())) +
                      "-" + juce::String::toHexString (static_cast<juce::int64> (++counter)) + "-" +
                      juce::String::toHexString (juce::Time::getHighResolutionTicks()) + partialSuffix;
    return target.getSiblingFile (name);
}

#if !JUCE_WINDOWS
const char* pathOf (const juce::File& f)
{
    return f.getFullPathName().toRawUTF8();
}

// Moves from onto to when to does not exist, decided in one step where the file system can.
WriteResult moveWithoutReplacing (const juce::File& from, const juce::File& to)
{
    const auto fromPath = from.getFullPathName();
    const auto toPath = to.getFullPathName();
    if (::renameat2 (AT_FDCWD, fromPath.toRawUTF8(), AT_FDCWD, toPath.toRawUTF8(), RENAME_NOREPLACE) == 0)
        return WriteResult::written;
    if (errno == EEXIST)
        return WriteResult::exists;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return WriteResult::failed;

    // No such rename here: a hard link is made only when the name is free, then the old name goes.
    if (::link (fromPath.toRawUTF8(), toPath.toRawUTF8()) == 0)
    {
        ::unlink (fromPath.toRawUTF8());
        return WriteResult::written;
    }
    if (errno == EEXIST)
        return WriteResult::exists;

    // Neither: checked, then moved (the callers hold the folder's lock).
    if (to.exists())
        return WriteResult::exists;
    return std::rename (fromPath.toRawUTF8(), toPath.toRawUTF8()) == 0 ? WriteResult::written
                                                                       : WriteResult::failed;
}
#endif
} // namespace

LockResult lockExclusively (int descriptor, int timeoutMs)
{
#if !JUCE_WINDOWS
    const auto giveUpAt = juce::Time::getMillisecondCounterHiRes() + std::max (0, timeoutMs);
    for (;;)
    {
        if (::flock (descriptor, LOCK_EX | LOCK_NB) == 0)
            return LockResult::locked;
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            return LockResult::unsupported;
        if (juce::Time::getMillisecondCounterHiRes() >= giveUpAt)
            return LockResult::timedOut;
        juce::Thread::sleep (2);
    }
#else
    juce::ignoreUnused (descriptor, timeoutMs);
    return LockResult::unsupported;
#endif
}

FolderLock::FolderLock (const juce::File& folder, int timeoutMs)
{
#if !JUCE_WINDOWS
    descriptor = ::open (pathOf (folder), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return;
    locked = lockExclusively (descriptor, timeoutMs) == LockResult::locked;
#else
    juce::ignoreUnused (folder, timeoutMs);
#endif
}

FolderLock::~FolderLock()
{
#if !JUCE_WINDOWS
    if (descriptor >= 0)
        ::close (descriptor); // releases the lock
#endif
}

WriteResult writeFileAtomically (const juce::File& target, const void* data, size_t size, bool replace)
{
    if (target.getFullPathName().isEmpty() || target.isDirectory())
        return WriteResult::failed;
#if !JUCE_WINDOWS
    struct stat existing
    {
    };
    const bool exists = ::stat (pathOf (target), &existing) == 0;
    if (exists && !replace)
        return WriteResult::exists;
    // A file the user made read-only is not replaced (by its mode bits too: the owner may be able
    // to write it all the same, as the superuser always can).
    if (exists && ((existing.st_mode & 0222) == 0 || ::access (pathOf (target), W_OK) != 0))
        return WriteResult::failed;

    juce::File partial;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt)
    {
        partial = partialFileFor (target);
        fd = ::open (pathOf (partial), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST)
            return WriteResult::failed;
    }
    if (fd < 0)
        return WriteResult::failed;

    bool ok = true;
    const auto* bytes = static_cast<const char*> (data);
    size_t done = 0;
    while (ok && done < size)
    {
        const auto n = ::write (fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += static_cast<size_t> (n);
    }
    if (ok && exists)
        ok = ::fchmod (fd, existing.st_mode & 07777) == 0;
    ok = ok && ::fsync (fd) == 0;
    ok = ::close (fd) == 0 && ok;

    auto result = ok ? WriteResult::written : WriteResult::failed;
    if (ok)
    {
        if (replace)
            result = std::rename (pathOf (partial), pathOf (target)) == 0 ? WriteResult::written
                                                                          : WriteResult::failed;
        else
            result = moveWithoutReplacing (partial, target);
    }
    if (result != WriteResult::written)
        ::unlink (pathOf (partial));
    return result;
#else
    if (target.exists() && !replace)
        return WriteResult::exists;
    juce::TemporaryFile temp (target);
    if (!temp.getFile().replaceWithData (data, size))
        return WriteResult::failed;
    return temp.overwriteTargetFileWithTemporary() ? WriteResult::written : WriteResult::failed;
#endif
}

WriteResult renameWithoutReplacing (const juce::File& from, const juce::File& to)
{
#if !JUCE_WINDOWS
    return moveWithoutReplacing (from, to);
#else
    if (to.exists())
        return WriteResult::exists;
    return from.moveFileTo (to) ? WriteResult::written : WriteResult::failed;
#endif
}

bool ensureFolder (const juce::File& folder)
{
    // A level that another process makes between the check and the mkdir fails the framework's
    // call half-way; each new try starts from the levels that exist by then.
    for (int attempt = 0; attempt < 8 && !folder.isDirectory(); ++attempt)
        folder.createDirectory();
    return folder.isDirectory();
}

bool isPartialFileName (const juce::String& fileName)
{
    return fileName.startsWith (partialPrefix) && fileName.endsWith (partialSuffix);
}

void removeUnfinishedWrites (const juce::File& folder)
{
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, juce::String (partialPrefix) + "*",
                                                            juce::File::findFiles))
        if (isPartialFileName (entry.getFile().getFileName()))
            entry.getFile().deleteFile();
}
} // namespace vesk::files
