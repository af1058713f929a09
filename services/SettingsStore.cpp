#include "services/SettingsStore.h"

#if !JUCE_WINDOWS
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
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

    ~SharedFileLock ()
    {
        while (depth > 0)
            exit ();
    }

    bool enter ()
    {
        if (depth > 0)
        {
            ++depth;
            return true;
        }

        if (!lockFile.getParentDirectory ().createDirectory ())
            return false;

#if JUCE_WINDOWS
        if (!processLock.enter ())
            return false;
#else
        descriptor = ::open (lockFile.getFullPathName ().toRawUTF8 (), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (descriptor < 0)
            return false;

        // A file system without flock support reports an error other than EINTR; the write then goes
        // ahead unlocked, still replacing the file in one step.
        while (::flock (descriptor, LOCK_EX) != 0 && errno == EINTR)
        {
        }
#endif
        depth = 1;
        return true;
    }

    void exit ()
    {
        if (depth == 0 || --depth > 0)
            return;
#if JUCE_WINDOWS
        processLock.exit ();
#else
        ::close (descriptor); // releases the lock
        descriptor = -1;
#endif
    }

private:
    juce::File lockFile;
    int depth = 0;
#if JUCE_WINDOWS
    juce::InterProcessLock processLock{"Vesk DSP TORVEL settings"};
#else
    int descriptor = -1;
#endif
};

class ScopedSharedLock
{
public:
    explicit ScopedSharedLock (SharedFileLock& l) : lock (l), locked (l.enter ()) {}
    ~ScopedSharedLock ()
    {
        if (locked)
            lock.exit ();
    }
    bool isLocked () const noexcept { return locked; }

private:
    SharedFileLock& lock;
    const bool locked;
    JUCE_DECLARE_NON_COPYABLE (ScopedSharedLock)
};

bool hasKey (const juce::StringPairArray& values, const juce::String& key)
{
    return values.getAllKeys ().contains (key);
}

bool sameValues (const juce::StringPairArray& a, const juce::StringPairArray& b)
{
    if (a.size () != b.size ())
        return false;
    for (int i = 0; i < a.size (); ++i)
    {
        const auto& key = a.getAllKeys ()[i];
        if (!hasKey (b, key) || b[key] != a.getAllValues ()[i])
            return false;
    }
    return true;
}

// The values in a settings file; empty when the file is missing, damaged or not a settings file.
// Values stored as XML elements (as the framework writes values that parse as XML) are read as their
// one-line XML text.
juce::StringPairArray readValues (const juce::File& file)
{
    juce::StringPairArray values (false);
    if (auto doc = juce::parseXMLIfTagMatches (file, fileTag))
    {
        for (auto* e : doc->getChildWithTagNameIterator (valueTag))
        {
            const auto name = e->getStringAttribute (nameAttribute);
            if (name.isEmpty ())
                continue;
            if (auto* child = e->getFirstChildElement ())
                values.set (name,
                            child->toString (juce::XmlElement::TextFormat ().singleLine ().withoutHeader ()));
            else
                values.set (name, e->getStringAttribute (valueAttribute));
        }
    }
    return values;
}

// False when the file exists but cannot be opened (no permission, a folder in its place): writing
// then would replace values that could not be read.
bool canRead (const juce::File& file)
{
    return !file.exists () || (file.existsAsFile () && juce::FileInputStream (file).openedOk ());
}

// Writes the values to a temporary file beside the settings file, flushes it to the disk and renames
// it over the settings file, so that a reader never sees a partly written file.
bool writeValues (const juce::File& file, const juce::StringPairArray& values)
{
    juce::XmlElement doc (fileTag);
    for (int i = 0; i < values.size (); ++i)
    {
        auto* e = doc.createNewChildElement (valueTag);
        e->setAttribute (nameAttribute, values.getAllKeys ()[i]);
        e->setAttribute (valueAttribute, values.getAllValues ()[i]);
    }
    return file.getParentDirectory ().createDirectory () && doc.writeTo (file, {});
}

// The properties file of the store. It keeps the values as last read from or written to disk, so
// that it knows which keys this process has changed since; only those keys are written.
class Store final : public juce::PropertiesFile
{
public:
    Store (const juce::File& f, const Options& o) : juce::PropertiesFile (f, o), sharedLock (f)
    {
        synced = getAllProperties ();
    }

    ~Store () override
    {
        const juce::ScopedLock sl (getLock ());
        if (hasLocalChanges ())
            writeChanges ();
    }

    bool saveChanges ()
    {
        const juce::ScopedLock sl (getLock ());
        return !hasLocalChanges () || writeChanges ();
    }

    bool modify (const std::function<void (juce::PropertiesFile&)>& change)
    {
        const juce::ScopedLock sl (getLock ());
        const ScopedSharedLock shared (sharedLock);

        if (shared.isLocked () && canRead (getFile ()))
        {
            auto disk = readValues (getFile ());
            auto current = disk;
            applyLocalChanges (current);
            getAllProperties () = current;
            synced = disk;
        }

        ++changeDepth;
        change (*this);
        --changeDepth;

        return !hasLocalChanges () || writeChanges ();
    }

protected:
    void propertyChanged () override
    {
        sendChangeMessage ();
        if (changeDepth == 0)
            writeChanges ();
    }

private:
    bool hasLocalChanges () { return !sameValues (getAllProperties (), synced); }

    // Sets and removes on target what this process changed since the last read or write.
    void applyLocalChanges (juce::StringPairArray& target)
    {
        const auto& mine = getAllProperties ();
        for (int i = 0; i < mine.size (); ++i)
        {
            const auto& key = mine.getAllKeys ()[i];
            const auto& value = mine.getAllValues ()[i];
            if (!hasKey (synced, key) || synced[key] != value)
                target.set (key, value);
        }
        for (const auto& key : synced.getAllKeys ())
            if (!hasKey (mine, key))
                target.remove (juce::StringRef (key));
    }

    // Called with the properties' lock held. On failure the values stay in memory, still counted as
    // changed, and the next write tries again.
    bool writeChanges ()
    {
        const ScopedSharedLock shared (sharedLock);
        if (!shared.isLocked () || !canRead (getFile ()))
            return false;

        const auto disk = readValues (getFile ());
        auto merged = disk;
        applyLocalChanges (merged);

        if (!sameValues (merged, disk) && !writeValues (getFile (), merged))
            return false;

        getAllProperties () = merged;
        synced = merged;
        return true;
    }

    juce::StringPairArray synced{false};
    SharedFileLock sharedLock;
    int changeDepth = 0;
};

std::unique_ptr<Store>& holder ()
{
    static std::unique_ptr<Store> store;
    return store;
}

bool& releaserRegistered ()
{
    static bool registered = false;
    return registered;
}

Store& store ()
{
    return *static_cast<Store*> (file ());
}
} // namespace

juce::CriticalSection& storeLock ()
{
    static juce::CriticalSection lock;
    return lock;
}

juce::PropertiesFile::Options options ()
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

juce::File settingsFile ()
{
    const auto o = options ();
#if JUCE_LINUX || JUCE_BSD
    // The configuration folder of the XDG base directories; a relative path there is not valid.
    const auto xdg = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
    const auto configHome = juce::File::isAbsolutePath (xdg) ? juce::File (xdg) : juce::File ("~/.config");
    return configHome.getChildFile (o.folderName).getChildFile (o.applicationName + o.filenameSuffix);
#else
    return o.getDefaultFile ();
#endif
}

juce::File settingsFolder ()
{
    return settingsFile ().getParentDirectory ();
}

juce::PropertiesFile* file ()
{
    const juce::ScopedLock sl (storeLock ());
    auto& held = holder ();
    if (held == nullptr)
        held = std::make_unique<Store> (settingsFile (), options ());

    if (!releaserRegistered () && juce::MessageManager::getInstanceWithoutCreating () != nullptr)
    {
        releaserRegistered () = true;
        new Releaser (); // owned by the framework's list of objects deleted at shutdown
    }
    return held.get ();
}

bool save ()
{
    return store ().saveChanges ();
}

bool setValue (const juce::String& key, const juce::var& value)
{
    auto& s = store ();
    s.setValue (key, value);
    return s.saveChanges ();
}

bool modify (const std::function<void (juce::PropertiesFile&)>& change)
{
    return store ().modify (change);
}

void releaseStore ()
{
    const juce::ScopedLock sl (storeLock ());
    holder ().reset ();
}

Releaser::~Releaser ()
{
    const juce::ScopedLock sl (storeLock ());
    holder ().reset ();
    releaserRegistered () = false;
}
} // namespace vesk::settings
