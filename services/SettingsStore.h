#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <functional>

// The per-user settings that every plug-in instance of a module shares: one XML properties file,
// created on first use and written to disk at once on every change.
//
// Several processes (two hosts, or the VST3 and CLAP modules at once) may use the same file. Every
// write therefore takes a lock on the file shared between processes, reads the file as it is on disk,
// changes only the keys that this process changed since it last read or wrote the file, and replaces
// the file in one step (written to a temporary file, then renamed). The values of every other key are
// taken over from disk at each write, so no process undoes another's change. The file counts its
// writes, and each key carries the number of the write that last changed it (attributes that the
// framework's reader and earlier versions pass over; a file without them reads as before), so that
// a change kept while another process held the lock can tell whether the key has been written since.
//
// The file is read only through the checks for outside XML: a pipe, a device, a file far too large
// or too deeply nested, or text that is no valid UTF-8 reads as no settings (defaults), and the next
// write moves it aside ("settings-unreadable.xml") instead of deleting it. A symbolic link at the
// settings path is kept (its target is written), and a file the user made read-only is not
// replaced (the write fails). A write that would take the file past what the reader accepts (a new
// key in a file already holding as many keys as it may) fails on its own and gives its change up, so
// that every later write, of existing keys, still reaches the file.
namespace vesk::settings
{
// Longest wait for the lock shared between processes; a write that does not get it in this time
// fails (the change stays in memory and the next write retries it), so that a process holding the
// lock never stalls a host's thread for longer.
inline constexpr int sharedLockTimeoutMs = 2000;

// The options of the settings file, built fresh on each call.
juce::PropertiesFile::Options options();

// The settings file: "settings.xml" in the folder "Vesk DSP/TORVEL" under the user's configuration
// folder ($XDG_CONFIG_HOME, else ~/.config) on Linux, and under the user's application-data folder
// elsewhere.
juce::File settingsFile();

// The folder of the settings file, also home of the user presets ("Presets") and the support log
// ("logs"). It does not depend on whether the store exists.
juce::File settingsFolder();

// The process-wide store; created on first use, never null. Read with getValue / getBoolValue and
// write with setValue, which saves at once.
juce::PropertiesFile* file();

// A bool key of the store, fallback when it is not set.
bool boolValue (const juce::String& key, bool fallback);

// Writes the changes of this process that are not on disk yet (a save that failed before); true when
// none are left.
bool save();

// Sets one key on the values as they are on disk and saves; true when the change is on disk. Every
// call reaches the file, also when this process's copy of the value is stale. Prefer it to the
// properties object's own setValue, which skips a value equal to the one this process last saw.
// A set that does not get the lock stays in memory and a later write takes it to the file, unless
// another process has written the key since the set failed, also when it wrote the value back as it
// was: that value is newer and stays (and replaces this process's).
bool setValue (const juce::String& key, const juce::var& value);

// Runs change on the values as they are on disk now and saves what it changed, all under the lock
// shared between processes, so that a read-modify-write of one key cannot lose another process's
// change made in between. change must use the properties object it is given. True when the result is
// on disk; when the file cannot be written, the change stays in memory and the next write retries it.
// A change that does not get the lock runs on this process's values (which show it at once) and is
// kept: the next write that gets the lock runs it again, after any other changes kept before it, on
// the values then on disk, so that another process's change made meanwhile stays; the newest 32 such
// changes are kept. change may therefore run after modify has returned: it must own what it uses
// (capture by value).
bool modify (const std::function<void (juce::PropertiesFile&)>& change);

// Writes what is unsaved and deletes the store; the next call of file() creates it again and reads
// the file anew. The framework's shutdown does this through the Releaser; a test does it after
// pointing the configuration folder elsewhere. Pointers obtained from file() are invalid afterwards.
void releaseStore();

// Guards the creation and the release of the store only.
juce::CriticalSection& storeLock();

// Releases the store when the framework shuts down.
class Releaser : public juce::DeletedAtShutdown
{
public:
    Releaser() = default;
    ~Releaser() override;

private:
    JUCE_DECLARE_NON_COPYABLE (Releaser)
};
} // namespace vesk::settings
