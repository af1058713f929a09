#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

// File operations that other threads and processes cannot interleave with: a lock on a folder
// shared between processes, writes that replace a file in one step, and renames that never replace
// an existing file. A write goes to a hidden temporary file beside its target (".partial-" + random
// hex + ".tmp"), which no listing of files with a real extension ever shows, even when the writer
// is killed half-way.
namespace vesk::files
{
enum class LockResult
{
    locked,
    unsupported, // the file system has no such locks
    timedOut     // held elsewhere for the whole time limit
};

// Takes the exclusive lock (flock) of an open file or folder, trying again every 2 ms while another
// open file holds it, until timeoutMs has passed (0: one try). The lock belongs to this descriptor
// and ends when it is closed. Not on Windows.
LockResult lockExclusively (int descriptor, int timeoutMs);

// Longest wait for a folder's lock.
inline constexpr int folderLockTimeoutMs = 2000;

// An exclusive lock on a folder, held while the object lives; it excludes other threads (each lock
// opens the folder anew) and other processes. Where the file system has no such locks, or another
// holder keeps it for longer than the time limit, the object holds nothing and isLocked() is false:
// callers go on, relying on the one-step operations below.
class FolderLock
{
public:
    explicit FolderLock (const juce::File& folder, int timeoutMs = folderLockTimeoutMs);
    ~FolderLock();

    bool isLocked() const noexcept { return locked; }

private:
    int descriptor = -1;
    bool locked = false;
    JUCE_DECLARE_NON_COPYABLE (FolderLock)
};

enum class WriteResult
{
    written,
    exists, // the target existed and was not to be replaced
    failed
};

// Writes data to a temporary file beside target, flushes it to the disk and moves it onto target:
// over an existing file when replace is true, else only when no file of that name exists (decided
// in the same step as the move). An existing target that this user may not write is never
// replaced (failed). A replaced file keeps its permissions.
WriteResult writeFileAtomically (const juce::File& target, const void* data, size_t size, bool replace);

// Renames from to to in one step that fails (exists) when to exists.
WriteResult renameWithoutReplacing (const juce::File& from, const juce::File& to);

// Makes the folder and its parents. True when the folder exists afterwards, also when another
// process or thread made it at the same moment (the framework reports that race as a failure).
bool ensureFolder (const juce::File& folder);

// True for the names of the temporary files above.
bool isPartialFileName (const juce::String& fileName);

// Removes the temporary files of writes that never finished (their writer was killed). Call only
// while holding the folder's lock, under which no other write is under way.
void removeUnfinishedWrites (const juce::File& folder);
} // namespace vesk::files
