#include "services/SettingsStore.h"

#include "services/AtomicFiles.h"
#include "services/SupportLog.h"
#include "services/UntrustedXml.h"

#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <optional>
#include <random>
#include <set>

#if !JUCE_WINDOWS
#include <fcntl.h>
#include <unistd.h>
#endif

#include <memory>

namespace vesk::settings
{
namespace
{
constexpr const char* fileTag = "PROPERTIES";
constexpr const char* valueTag = "VALUE";
constexpr const char* nameAttribute = "name";
constexpr const char* valueAttribute = "val";

// The count of writes kept in the file, which the framework's reader and earlier versions of this
// store pass over: the root element carries the count and the name of its line of counted writes
// (picked at random whenever a write finds no count to go on from), and each value the number of the
// write that last changed it. A value without that number was last changed by a writer that keeps no
// count.
constexpr const char* countIdAttribute = "countId";
constexpr const char* writeCountAttribute = "writeCount";
constexpr const char* writtenAtAttribute = "writtenAt";
// A count this high (only a file made by hand holds one) starts a new line, far from any overflow.
constexpr juce::int64 maxWriteCount = juce::int64 (1) << 53;

// The file the settings live in: the settings path, or what a symbolic link there points at, so
// that a write keeps the user's link.
juce::File linkTarget (juce::File file)
{
    for (int i = 0; i < 40 && file.isSymbolicLink(); ++i)
        file = file.getLinkedTarget();
    return file;
}

// The exclusive lock that every process takes around reading and replacing the settings file. On
// POSIX systems it is flock() on a lock file beside the settings file: such a lock belongs to one
// open file, so it also keeps apart two modules loaded into the same process. Re-entrant within one
// store.
//
// Whoever holds the lock is the only one writing the settings file, so the temporary files of writes
// beside it are what writers killed half-way left (in any process): each time the lock is taken they
// are removed, so that they cannot pile up while other processes hold it.
class SharedFileLock
{
public:
    explicit SharedFileLock (juce::File settingsFile)
        : settings (settingsFile), lockFile (settingsFile.withFileExtension (".lock"))
    {
    }

    ~SharedFileLock()
    {
        while (depth > 0)
            exit();
    }

    bool enter (int timeoutMs = sharedLockTimeoutMs)
    {
        if (depth > 0)
        {
            ++depth;
            return true;
        }

        if (!vesk::files::ensureFolder (lockFile.getParentDirectory()))
            return false;

#if JUCE_WINDOWS
        if (!processLock.enter (timeoutMs))
            return false;
        exclusive = true;
#else
        descriptor = ::open (lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (descriptor < 0)
            return false;

        // Held elsewhere: tried again until sharedLockTimeoutMs has passed. A file system without
        // flock support reports another error; the write then goes ahead unlocked, still replacing
        // the file in one step.
        const auto result = vesk::files::lockExclusively (descriptor, timeoutMs);
        exclusive = result == vesk::files::LockResult::locked;
        if (result == vesk::files::LockResult::timedOut)
        {
            ::close (descriptor);
            descriptor = -1;
            return false;
        }
#endif
        depth = 1;
        if (exclusive)
            removeUnfinishedWrites();
        return true;
    }

    void exit()
    {
        if (depth == 0 || --depth > 0)
            return;
#if JUCE_WINDOWS
        processLock.exit();
#else
        ::close (descriptor); // releases the lock
        descriptor = -1;
#endif
    }

    // Whether the lock is really held (false where the file system has no such locks).
    bool isExclusive() const noexcept
    {
        return depth > 0 && exclusive;
    }

private:
    // Beside the file that is written: the link's target when the settings path is a link.
    void removeUnfinishedWrites() const
    {
        const auto folder = linkTarget (settings).getParentDirectory();
        if (folder.isDirectory())
            vesk::files::removeUnfinishedWrites (folder);
    }

    juce::File settings, lockFile;
    int depth = 0;
    bool exclusive = false;
#if JUCE_WINDOWS
    juce::InterProcessLock processLock{"Vesk DSP TORVEL settings"};
#else
    int descriptor = -1;
#endif
};

class ScopedSharedLock
{
public:
    explicit ScopedSharedLock (SharedFileLock& l) : lock (l), locked (l.enter()) {}
    ~ScopedSharedLock()
    {
        if (locked)
            lock.exit();
    }
    bool isLocked() const noexcept { return locked; }

private:
    SharedFileLock& lock;
    const bool locked;
    JUCE_DECLARE_NON_COPYABLE (ScopedSharedLock)
};

// Keys and values, compared exactly; a map keeps the merges of large files fast.
using Values = std::map<juce::String, juce::String>;

Values valuesOf (const juce::StringPairArray& pairs)
{
    Values values;
    for (int i = 0; i < pairs.size(); ++i)
        values[pairs.getAllKeys()[i]] = pairs.getAllValues()[i];
    return values;
}

juce::StringPairArray pairsOf (const Values& values)
{
    juce::StringPairArray pairs (false);
    pairs.addMap (values);
    return pairs;
}

// Where a file stands in its line of counted writes. Two reads of the file that find the same line
// and the same number at a key saw the same write of that key, whatever values were written between
// them.
struct WriteCount
{
    juce::String id;        // empty: the file holds no count (a writer that keeps none wrote it last)
    juce::int64 writes = 0; // writes counted in this line
    std::map<juce::String, juce::int64> writtenAt; // per key: the write that last changed it

    bool isCounted() const noexcept { return id.isNotEmpty(); }

    // 0 when the key carries no number.
    juce::int64 writeOf (const juce::String& key) const
    {
        const auto found = writtenAt.find (key);
        return found != writtenAt.end() ? found->second : 0;
    }
};

// The settings file as it is on disk.
struct DiskState
{
    enum Kind
    {
        missing,
        readable,
        damaged,   // no settings file (refused by the checks of outside XML, or another document)
        unreadable // a folder, or a file that cannot be opened: never replaced
    };
    Kind kind = missing;
    Values values;
    WriteCount count;
    bool empty = true;
};

// A line of counted writes that no other file has begun: 64 random bits from the system, or where it
// gives none, from the framework's generator mixed with the clock and where the module was loaded.
juce::String newCountId()
{
    juce::uint64 bits = 0;
    try
    {
        std::random_device device;
        bits = (static_cast<juce::uint64> (device()) << 32) | device();
    }
    catch (const std::exception&)
    {
        bits = static_cast<juce::uint64> (juce::Random::getSystemRandom().nextInt64()) ^
               static_cast<juce::uint64> (juce::Time::getHighResolutionTicks()) ^
               (static_cast<juce::uint64> (reinterpret_cast<std::uintptr_t> (&newCountId)) << 16);
    }
    return juce::String::toHexString (static_cast<juce::int64> (bits)).paddedLeft ('0', 16);
}

// A positive number of at most maxWriteCount decimal digits, else 0.
juce::int64 countIn (const juce::String& text)
{
    if (text.isEmpty() || text.length() > 16 || !text.containsOnly ("0123456789"))
        return 0;
    const auto n = text.getLargeIntValue();
    return n > 0 && n <= maxWriteCount ? n : 0;
}

// Reads the settings file through the checks for outside XML: a pipe, a device, a file far too
// large or too deeply nested, or text that is no valid UTF-8 is never parsed (and never waited
// for). Values stored as XML elements (as the framework writes values that parse as XML) are read
// as their one-line XML text.
DiskState readDisk (const juce::File& file)
{
    DiskState disk;
    const auto read = vesk::xml::readUntrustedXmlFile (file, vesk::xml::settingsXmlLimits);
    disk.empty = read.sizeInBytes == 0;
    switch (read.status)
    {
    case vesk::xml::UntrustedFileStatus::missing:
        disk.kind = DiskState::missing;
        return disk;
    case vesk::xml::UntrustedFileStatus::unreadable:
        disk.kind = DiskState::unreadable;
        return disk;
    case vesk::xml::UntrustedFileStatus::refused:
        disk.kind = DiskState::damaged;
        return disk;
    case vesk::xml::UntrustedFileStatus::ok:
        break;
    }
    if (!read.xml->hasTagName (fileTag))
    {
        disk.kind = DiskState::damaged;
        return disk;
    }
    disk.kind = DiskState::readable;
    // A file without a valid count (an earlier version's, or one made by hand) reads all the same.
    const auto countId = read.xml->getStringAttribute (countIdAttribute);
    const auto writes = countIn (read.xml->getStringAttribute (writeCountAttribute));
    if (countId.isNotEmpty() && countId.length() <= 64 && writes > 0)
    {
        disk.count.id = countId;
        disk.count.writes = writes;
    }
    for (auto* e : read.xml->getChildWithTagNameIterator (valueTag))
    {
        const auto name = e->getStringAttribute (nameAttribute);
        if (name.isEmpty())
            continue;
        if (auto* child = e->getFirstChildElement())
            disk.values[name] = child->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
        else
            disk.values[name] = e->getStringAttribute (valueAttribute);
        // A key named twice reads as its last element, number and all.
        const auto writtenAt = countIn (e->getStringAttribute (writtenAtAttribute));
        if (disk.count.isCounted() && writtenAt > 0)
            disk.count.writtenAt[name] = writtenAt;
        else
            disk.count.writtenAt.erase (name);
    }
    return disk;
}

// Moves a damaged settings file (or whatever stands in its place) aside, beside it, so that a new
// one can be written without losing it.
bool setAside (const juce::File& file)
{
    const auto aside = file.getParentDirectory().getNonexistentChildFile (
        file.getFileNameWithoutExtension() + "-unreadable", file.getFileExtension(), false);
    return std::rename (file.getFullPathName().toRawUTF8(), aside.getFullPathName().toRawUTF8()) == 0;
}

// The count of the write that replaces the file disk with values: one more in the file's line (a new
// line when the file holds none); the keys whose values it changes or adds carry its number, the
// others keep theirs.
WriteCount nextCount (const DiskState& disk, const Values& values)
{
    WriteCount next;
    if (disk.count.isCounted() && disk.count.writes < maxWriteCount)
    {
        next.id = disk.count.id;
        next.writes = disk.count.writes + 1;
    }
    else
    {
        next.id = newCountId();
        next.writes = 1;
    }
    const bool sameLine = next.id == disk.count.id;
    for (const auto& [key, value] : values)
    {
        const auto found = disk.values.find (key);
        if (found == disk.values.end() || found->second != value)
            next.writtenAt[key] = next.writes;
        else if (const auto kept = disk.count.writeOf (key); sameLine && kept > 0)
            next.writtenAt[key] = kept;
    }
    return next;
}

// The file's bytes for the values; none when they would make a file that the reader refuses (more
// keys or bytes than the checks of outside XML allow).
std::optional<juce::MemoryBlock> encodeValues (const Values& values, const WriteCount& count)
{
    // Children are put in front, last first: appending walks the whole list each time.
    juce::XmlElement doc (fileTag);
    doc.setAttribute (countIdAttribute, count.id);
    doc.setAttribute (writeCountAttribute, juce::String (count.writes));
    for (auto it = values.rbegin(); it != values.rend(); ++it)
    {
        auto* e = new juce::XmlElement (valueTag);
        e->setAttribute (nameAttribute, it->first);
        e->setAttribute (valueAttribute, it->second);
        if (const auto writtenAt = count.writeOf (it->first); writtenAt > 0)
            e->setAttribute (writtenAtAttribute, juce::String (writtenAt));
        doc.insertChildElement (e, 0);
    }
    juce::MemoryBlock data;
    {
        juce::MemoryOutputStream out (data, false);
        doc.writeTo (out, {});
    }
    if (!vesk::xml::isSafeXmlText (data.getData(), data.getSize(), vesk::xml::settingsXmlLimits))
        return std::nullopt;
    return data;
}

// Writes the bytes in one step (a temporary file beside the settings file, flushed to the disk and
// renamed over it), so that a reader never sees a partly written file. A file the user made
// read-only is not replaced.
bool writeBytes (const juce::File& file, const juce::MemoryBlock& data)
{
    return vesk::files::ensureFolder (file.getParentDirectory()) &&
           vesk::files::writeFileAtomically (file, data.getData(), data.getSize(), true) ==
               vesk::files::WriteResult::written;
}

// The properties file of the store. It keeps the values as last read from or written to disk, so
// that it knows which keys this process has changed since; only those keys are written. The
// framework's own reader never sees the file (its base is given no file): every read goes through
// readDisk.
class Store final : public juce::PropertiesFile
{
public:
    // How many changes made without the lock are kept to be run again (the newest): far more than a
    // user makes while another process writes the file.
    static constexpr size_t maxPendingChanges = 32;

    Store (const juce::File& f, const Options& o)
        : juce::PropertiesFile (juce::File(), o), settings (f), sharedLock (f)
    {
        // Read without the lock (which would make the folder): every writer replaces the file in
        // one step.
        const auto target = linkTarget (settings);
        synced = readDisk (target).values;
        getAllProperties() = pairsOf (synced);

        // Takes the lock once, without waiting, for what killed writes left beside the file (taking
        // it removes them); when another process holds it, the next write that takes it cleans. An
        // existing folder only: the lock would make it.
        if (target.getParentDirectory().isDirectory() && settings.getParentDirectory().isDirectory() &&
            sharedLock.enter (0))
            sharedLock.exit();
    }

    ~Store() override
    {
        const juce::ScopedLock sl (getLock());
        if (hasLocalChanges())
            writeChanges();
    }

    bool saveChanges()
    {
        const juce::ScopedLock sl (getLock());
        return !hasLocalChanges() || writeChanges();
    }

    // keySet: the key that change sets, when it is one key; without the lock it is written by the
    // next save even when this process already holds that value (the file may hold another), as long
    // as the file still holds what it held when the set failed: a value that another process wrote
    // after it is newer and stays.
    bool modify (const std::function<void (juce::PropertiesFile&)>& change,
                 const juce::String* keySet = nullptr)
    {
        const juce::ScopedLock sl (getLock());
        const ScopedSharedLock shared (sharedLock);

        if (shared.isLocked())
        {
            const auto disk = readDisk (linkTarget (settings));
            if (disk.kind != DiskState::unreadable)
            {
                auto current = disk.values;
                applyLocalChanges (current, disk.count);
                getAllProperties() = pairsOf (current);
                synced = disk.values;
                keysSetUnsaved.clear();
                pendingChanges.clear();
            }
        }

        const auto before = shared.isLocked() ? Values() : valuesOf (getAllProperties());
        ++changeDepth;
        change (*this);
        --changeDepth;

        // Without the lock the write would only wait for it again: the change shows in memory, on
        // values that may be stale, and is kept to run again on the file's values at the next write.
        if (!shared.isLocked())
        {
            PendingChange pending;
            pending.change = change;
            pending.keys = keysChanged (before, valuesOf (getAllProperties()));
            if (keySet != nullptr)
            {
                pending.keySet = *keySet;
                pending.held = heldOnDisk (*keySet);
                pending.keys.insert (*keySet);
            }
            keepPending (std::move (pending));
            noteWrite (false, "the settings file is locked by another program");
            return false;
        }
        return !hasLocalChanges() || writeChanges();
    }

protected:
    void propertyChanged() override
    {
        if (rerunning)
            return;
        sendChangeMessage();
        if (changeDepth == 0)
            writeChanges();
    }

private:
    bool hasLocalChanges()
    {
        return !keysSetUnsaved.empty() || !pendingChanges.empty() || valuesOf (getAllProperties()) != synced;
    }

    // What the file held of a key when a set of it could not get the lock.
    struct HeldOnDisk
    {
        bool known = false;                // the file could be read then
        std::optional<juce::String> value; // none: the key was not in the file
        juce::String countId;              // the file's line of counted writes (empty: none)
        juce::int64 writtenAt = 0;         // the write of that line that last changed the key (0: none)
    };

    // A change made without the lock, kept to be run again on the file's values at the next write.
    struct PendingChange
    {
        std::function<void (juce::PropertiesFile&)> change;
        std::set<juce::String> keys; // what it changed in memory: its run on the file's values sets these
        std::optional<juce::String> keySet; // a set of one key: run only while the file still holds held
        HeldOnDisk held;
    };

    // The keys whose values differ between a and b, or that only one of them holds.
    static std::set<juce::String> keysChanged (const Values& a, const Values& b)
    {
        std::set<juce::String> keys;
        for (const auto& [key, value] : a)
            if (const auto found = b.find (key); found == b.end() || found->second != value)
                keys.insert (key);
        for (const auto& entry : b)
            if (a.count (entry.first) == 0)
                keys.insert (entry.first);
        return keys;
    }

    // Keeps the newest maxPendingChanges changes. The oldest one given up stays in memory as a plain
    // change of its keys (a set keeps its condition on what the file held).
    void keepPending (PendingChange pending)
    {
        pendingChanges.push_back (std::move (pending));
        if (pendingChanges.size() <= maxPendingChanges)
            return;
        const auto& oldest = pendingChanges.front();
        if (oldest.keySet.has_value())
            keysSetUnsaved[*oldest.keySet] = oldest.held;
        pendingChanges.pop_front();
    }

    // The keys that the kept changes set: written by running the changes again, not from memory.
    std::set<juce::String> pendingKeys() const
    {
        std::set<juce::String> keys;
        for (const auto& pending : pendingChanges)
            keys.insert (pending.keys.begin(), pending.keys.end());
        return keys;
    }

    // Runs the kept changes in their order on target, the values on their way to the file (disk and
    // count: the file's values and count); the values in memory are left as they were. Keys the file
    // does not hold are added only when addKeys is true.
    void rerunPendingChanges (Values& target, const Values& disk, const WriteCount& count, bool addKeys)
    {
        if (pendingChanges.empty())
            return;
        const auto inMemory = getAllProperties();
        getAllProperties() = pairsOf (target);
        rerunning = true;
        ++changeDepth;
        for (const auto& pending : pendingChanges)
            if (!pending.keySet.has_value() || stillHolds (disk, count, *pending.keySet, pending.held))
                pending.change (*this);
        --changeDepth;
        rerunning = false;
        auto result = valuesOf (getAllProperties());
        getAllProperties() = inMemory;
        if (!addKeys)
            for (auto it = result.begin(); it != result.end();)
                it = disk.count (it->first) > 0 ? std::next (it) : result.erase (it);
        target = std::move (result);
    }

    // Read without the lock, which another process holds: every writer replaces the file in one step.
    HeldOnDisk heldOnDisk (const juce::String& key) const
    {
        HeldOnDisk held;
        const auto disk = readDisk (linkTarget (settings));
        held.known = disk.kind != DiskState::unreadable;
        if (const auto found = disk.values.find (key); found != disk.values.end())
            held.value = found->second;
        held.countId = disk.count.id;
        held.writtenAt = disk.count.writeOf (key);
        return held;
    }

    // Whether the file (its values disk and its count) still holds of key the write it held when the
    // set failed: then no other process has written the key since, and the set is the newest value. A
    // value written again as it was (7, then back to 1) is a newer write all the same: the number of
    // the write that changed the key tells them apart, not the value.
    static bool stillHolds (const Values& disk, const WriteCount& count, const juce::String& key,
                            const HeldOnDisk& held)
    {
        if (!held.known)
            return true;
        const auto found = disk.find (key);
        const bool sameValue = found == disk.end() ? !held.value.has_value()
                                                   : held.value.has_value() && *held.value == found->second;
        if (!sameValue)
            return false;
        if (count.isCounted() && count.id == held.countId)
            return count.writeOf (key) == held.writtenAt;
        // The line of counted writes has changed since: a writer that keeps no count (an earlier
        // version, or a person) wrote the file in between. A key changed in the new line was written
        // after the set; of one not changed since, the value is all that tells.
        return count.writeOf (key) == 0;
    }

    // Sets and removes on target, the file's values (count: the file's count), what this process
    // changed since the last read or write: first the keys changed in memory that no kept change sets
    // (a key set without the lock only while the file still holds the write of it that it held when
    // the set failed), then the kept changes, run again in their order. Keys that target does not hold
    // yet are added only when addKeys is true.
    void applyLocalChanges (Values& target, const WriteCount& count, bool addKeys = true)
    {
        const auto disk = target;
        const auto mine = valuesOf (getAllProperties());
        const auto rerun = pendingKeys();
        for (const auto& [key, value] : mine)
        {
            if (rerun.count (key) > 0)
                continue;
            bool changed = false;
            if (const auto pending = keysSetUnsaved.find (key); pending != keysSetUnsaved.end())
            {
                changed = stillHolds (disk, count, key, pending->second);
            }
            else
            {
                const auto seen = synced.find (key);
                changed = seen == synced.end() || seen->second != value;
            }
            if (changed && (addKeys || target.count (key) > 0))
                target[key] = value;
        }
        for (const auto& entry : synced)
            if (mine.count (entry.first) == 0 && rerun.count (entry.first) == 0)
                target.erase (entry.first);
        rerunPendingChanges (target, disk, count, addKeys);
    }

    // The support log hears of the first failed write after one that succeeded, not of every retry.
    void noteWrite (bool written, const char* reason)
    {
        if (!written && !lastWriteFailed)
            vesk::support::postLog (juce::String ("Settings not saved: ") + reason);
        lastWriteFailed = !written;
    }

    // Called with the properties' lock held. On failure the values stay in memory, still counted as
    // changed, and the next write tries again.
    bool writeChanges()
    {
        const ScopedSharedLock shared (sharedLock);
        if (!shared.isLocked())
        {
            noteWrite (false, "the settings file is locked by another program");
            return false;
        }
        const bool written = writeUnderLock();
        noteWrite (written, "the settings file could not be written");
        return written;
    }

    bool writeUnderLock()
    {
        const auto target = linkTarget (settings);
        const auto disk = readDisk (target);
        if (disk.kind == DiskState::unreadable)
            return false;

        auto merged = disk.values;
        applyLocalChanges (merged, disk.count);

        const auto encode = [&disk] (const Values& values)
        { return values != disk.values ? encodeValues (values, nextCount (disk, values)) : std::nullopt; };

        // Changes that would make a file the reader refuses (past its cap of keys or bytes) are
        // given up, so that they cannot hold back every later write: first the new keys, then, when
        // that is not enough, all of this process's changes. The write then reports failure.
        bool gaveUp = false;
        auto data = encode (merged);
        if (merged != disk.values && !data.has_value())
        {
            gaveUp = true;
            merged = disk.values;
            applyLocalChanges (merged, disk.count, false);
            data = encode (merged);
            if (!data.has_value())
                merged = disk.values;
        }

        if (merged != disk.values)
        {
            // A damaged file is kept beside the new one (an empty one is simply replaced).
            if (disk.kind == DiskState::damaged && !disk.empty && !setAside (target))
                return false;
            if (!writeBytes (target, *data))
                return false;
        }

        getAllProperties() = pairsOf (merged);
        synced = merged;
        keysSetUnsaved.clear();
        pendingChanges.clear();
        return !gaveUp;
    }

    const juce::File settings;
    Values synced;
    // Keys set while the lock could not be had, with what the file held of each then: written
    // whatever synced says of them, while the file still holds that.
    std::map<juce::String, HeldOnDisk> keysSetUnsaved;
    // Changes made while the lock could not be had, oldest first, at most maxPendingChanges.
    std::deque<PendingChange> pendingChanges;
    bool rerunning = false;
    SharedFileLock sharedLock;
    int changeDepth = 0;
    bool lastWriteFailed = false;
};

std::unique_ptr<Store>& holder()
{
    static std::unique_ptr<Store> store;
    return store;
}

bool& releaserRegistered()
{
    static bool registered = false;
    return registered;
}

Store& store()
{
    return *static_cast<Store*> (file());
}
} // namespace

juce::CriticalSection& storeLock()
{
    static juce::CriticalSection lock;
    return lock;
}

juce::PropertiesFile::Options options()
{
    juce::PropertiesFile::Options o;
    o.applicationName = "settings";
    o.filenameSuffix = ".xml";
    o.folderName = juce::String ("Vesk DSP") + "/" + "TORVEL";
    o.osxLibrarySubFolder = "Application Support";
    o.commonToAllUsers = false;
    o.ignoreCaseOfKeyNames = false;
    o.doNotSave = false;
    o.millisecondsBeforeSaving = 0;
    o.storageFormat = juce::PropertiesFile::storeAsXML;
    o.processLock = nullptr;
    return o;
}

juce::File settingsFile()
{
    const auto o = options();
#if JUCE_LINUX || JUCE_BSD
    // The configuration folder of the XDG base directories; a relative path there is not valid.
    const auto xdg = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
    const auto configHome = juce::File::isAbsolutePath (xdg) ? juce::File (xdg) : juce::File ("~/.config");
    return configHome.getChildFile (o.folderName).getChildFile (o.applicationName + o.filenameSuffix);
#else
    return o.getDefaultFile();
#endif
}

juce::File settingsFolder()
{
    return settingsFile().getParentDirectory();
}

juce::PropertiesFile* file()
{
    const juce::ScopedLock sl (storeLock());
    auto& held = holder();
    if (held == nullptr)
        held = std::make_unique<Store> (settingsFile(), options());

    if (!releaserRegistered() && juce::MessageManager::getInstanceWithoutCreating() != nullptr)
    {
        releaserRegistered() = true;
        new Releaser(); // owned by the framework's list of objects deleted at shutdown
    }
    return held.get();
}

bool boolValue (const juce::String& key, bool fallback)
{
    return file()->getBoolValue (key, fallback);
}

bool save()
{
    return store().saveChanges();
}

bool setValue (const juce::String& key, const juce::var& value)
{
    // Set on the values as they are on disk now: a value this process holds from before may be
    // stale (another process changed the key since), and the write must reach the file all the same.
    // The change owns its key and value: without the lock it is kept and run again later.
    return store().modify ([key, value] (juce::PropertiesFile& values) { values.setValue (key, value); },
                           &key);
}

bool modify (const std::function<void (juce::PropertiesFile&)>& change)
{
    return store().modify (change);
}

void releaseStore()
{
    const juce::ScopedLock sl (storeLock());
    holder().reset();
}

Releaser::~Releaser()
{
    const juce::ScopedLock sl (storeLock());
    holder().reset();
    releaserRegistered() = false;
}
} // namespace vesk::settings
