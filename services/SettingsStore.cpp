#include "services/SettingsStore.h"

#include "services/AtomicFiles.h"
#include "services/SupportLog.h"
#include "services/UntrustedXml.h"

#include <cstdio>
#include <deque>
#include <map>
#include <optional>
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

// The exclusive lock that every process takes around reading and replacing the settings file. On
// POSIX systems it is flock() on a lock file beside the settings file: such a lock belongs to one
// open file, so it also keeps apart two modules loaded into the same process. Re-entrant within one
// store.
class SharedFileLock
{
public:
    explicit SharedFileLock (juce::File settings) : lockFile (settings.withFileExtension (".lock")) {}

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
    juce::File lockFile;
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

// The file the settings live in: the settings path, or what a symbolic link there points at, so
// that a write keeps the user's link.
juce::File linkTarget (juce::File file)
{
    for (int i = 0; i < 40 && file.isSymbolicLink(); ++i)
        file = file.getLinkedTarget();
    return file;
}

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
    bool empty = true;
};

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
    for (auto* e : read.xml->getChildWithTagNameIterator (valueTag))
    {
        const auto name = e->getStringAttribute (nameAttribute);
        if (name.isEmpty())
            continue;
        if (auto* child = e->getFirstChildElement())
            disk.values[name] = child->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
        else
            disk.values[name] = e->getStringAttribute (valueAttribute);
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

// The file's bytes for the values; none when they would make a file that the reader refuses (more
// keys or bytes than the checks of outside XML allow).
std::optional<juce::MemoryBlock> encodeValues (const Values& values)
{
    // Children are put in front, last first: appending walks the whole list each time.
    juce::XmlElement doc (fileTag);
    for (auto it = values.rbegin(); it != values.rend(); ++it)
    {
        auto* e = new juce::XmlElement (valueTag);
        e->setAttribute (nameAttribute, it->first);
        e->setAttribute (valueAttribute, it->second);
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
        removeUnfinishedWrites (target.getParentDirectory());
    }

    // Removes the temporary files that writes killed half-way left beside the settings file, under
    // the lock every write holds, so that no write under way loses its file. An existing folder
    // only, and without waiting: when another process holds the lock, a later opening cleans.
    void removeUnfinishedWrites (const juce::File& folder)
    {
        if (!folder.isDirectory())
            return;
        if (sharedLock.enter (0))
        {
            if (sharedLock.isExclusive())
                vesk::files::removeUnfinishedWrites (folder);
            sharedLock.exit();
        }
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
                applyLocalChanges (current);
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

    // Runs the kept changes in their order on target, the values on their way to the file (disk: the
    // file's values); the values in memory are left as they were. Keys the file does not hold are added
    // only when addKeys is true.
    void rerunPendingChanges (Values& target, const Values& disk, bool addKeys = true)
    {
        if (pendingChanges.empty())
            return;
        const auto inMemory = getAllProperties();
        getAllProperties() = pairsOf (target);
        rerunning = true;
        ++changeDepth;
        for (const auto& pending : pendingChanges)
            if (!pending.keySet.has_value() || stillHolds (disk, *pending.keySet, pending.held))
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
        return held;
    }

    // Whether the file still holds of key what it held when the set failed: then no other process has
    // written the key since, and the set is the newest value.
    static bool stillHolds (const Values& disk, const juce::String& key, const HeldOnDisk& held)
    {
        if (!held.known)
            return true;
        const auto found = disk.find (key);
        if (found == disk.end())
            return !held.value.has_value();
        return held.value.has_value() && *held.value == found->second;
    }

    // Sets and removes on target, the file's values, what this process changed since the last read or
    // write: first the keys changed in memory that no kept change sets (a key set without the lock
    // only while target still holds what the file held when the set failed), then the kept changes,
    // run again in their order. Keys that target does not hold yet are added only when addKeys is
    // true.
    void applyLocalChanges (Values& target, bool addKeys = true)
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
                changed = stillHolds (target, key, pending->second);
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
        rerunPendingChanges (target, disk, addKeys);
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
        applyLocalChanges (merged);

        // Changes that would make a file the reader refuses (past its cap of keys or bytes) are
        // given up, so that they cannot hold back every later write: first the new keys, then, when
        // that is not enough, all of this process's changes. The write then reports failure.
        bool gaveUp = false;
        auto data = merged != disk.values ? encodeValues (merged) : std::optional<juce::MemoryBlock>();
        if (merged != disk.values && !data.has_value())
        {
            gaveUp = true;
            merged = disk.values;
            applyLocalChanges (merged, false);
            data = merged != disk.values ? encodeValues (merged) : std::optional<juce::MemoryBlock>();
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
