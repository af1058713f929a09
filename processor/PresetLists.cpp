/*
 * Keeps the preset lists in the settings store, each as one value that joinPresetList encodes and
 * splitPresetList reads back. Plain reads go through loadPresetList. Every change runs inside
 * vesk::settings::modify, which rereads the list from the values it is given and writes it back
 * there, so a change merges with whatever another process stored meanwhile. setFavouritePresets
 * also compares the caller's list with the one this process last read, to tell the caller's own
 * additions and removals apart.
 */
#include "processor/PresetLists.h"

#include "processor/FactoryPresets.h"
#include "services/SettingsStore.h"

namespace skarvel::presets
{
namespace
{
juce::String encodeEntry (const juce::String& entry)
{
    // Returned unchanged when nothing needs escaping. Backslashes are doubled first so that the
    // escapes added next are not doubled again: a line feed becomes backslash and 'n'.
    if (!entry.containsAnyOf ("\\\n\r"))
        return entry;
    return entry.replace ("\\", "\\\\").replace ("\n", "\\n").replace ("\r", "\\r");
}

// Turns "\n", "\r" and "\\" back; a backslash before any other character is kept as it stands.
juce::String decodeEntry (const juce::String& text)
{
    if (!text.containsChar ('\\'))
        return text;

    juce::String decoded;
    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (c == '\\')
        {
            const auto next = *p;
            // A lone trailing backslash, or one before any other character, is kept as it stands.
            // Backslash, backslash, 'n' decodes to a backslash followed by 'n'.
            if (next == 'n' || next == 'r' || next == '\\')
            {
                ++p;
                decoded << (next == 'n' ? "\n" : next == 'r' ? "\r" : "\\");
                continue;
            }
        }
        decoded += juce::String::charToString (c);
    }
    return decoded;
}

juce::StringArray readList (const juce::PropertySet& values, const juce::String& settingsKey)
{
    return splitPresetList (values.getValue (settingsKey, {}));
}

void writeList (juce::PropertySet& values, const juce::String& settingsKey, const juce::StringArray& entries)
{
    values.setValue (settingsKey, joinPresetList (entries));
}

void addOnce (juce::StringArray& list, const juce::String& entry)
{
    // Skips blank entries and repeats; the comparison is exact, case included.
    if (entry.trim().isNotEmpty() && !list.contains (entry))
        list.add (entry);
}
} // namespace

juce::String presetListKey (bool isUser, const juce::String& name)
{
    return (isUser ? "U:" : "F:") + name;
}

juce::StringArray splitPresetList (const juce::String& value)
{
    juce::StringArray entries;
    auto addEntry = [&entries] (const juce::String& raw)
    {
        auto entry = decodeEntry (raw);
        if (entry.trim().isNotEmpty())
            entries.add (entry);
    };

    int start = 0;
    const int length = value.length();
    // Decoding happens after splitting, so an escaped line feed never breaks an entry. A CR
    // followed directly by LF counts as one break, so "a", CR, LF, "b" gives two entries.
    for (int i = 0; i < length; ++i)
    {
        const auto c = value[i];
        if (c != '\n' && c != '\r')
            continue;
        addEntry (value.substring (start, i));
        if (c == '\r' && i + 1 < length && value[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    // The text after the last break; an empty value gives no entries.
    addEntry (value.substring (start));
    return entries;
}

juce::String joinPresetList (const juce::StringArray& entries)
{
    juce::StringArray encoded;
    for (const auto& entry : entries)
        encoded.add (encodeEntry (entry));
    return encoded.joinIntoString ("\n");
}

juce::StringArray loadPresetList (const juce::String& settingsKey)
{
    return readList (*vesk::settings::file(), settingsKey);
}

void storePresetList (const juce::String& settingsKey, const juce::StringArray& entries)
{
    vesk::settings::setValue (settingsKey, joinPresetList (entries));
}

juce::StringArray getHiddenPresets()
{
    return loadPresetList (hiddenPresetsKey);
}

juce::StringArray getRecentPresets()
{
    return loadPresetList (recentPresetsKey);
}

juce::StringArray getFavouritePresets()
{
    return loadPresetList (favouritesKey);
}

bool getShowHiddenPresets()
{
    return vesk::settings::file()->getBoolValue (showHiddenPresetsKey, false);
}

void setShowHiddenPresets (bool show)
{
    vesk::settings::setValue (showHiddenPresetsKey, show);
}

void setFavouritePresets (const juce::StringArray& favourites)
{
    // The list as this process last saw it: what the caller changed is the difference to it.
    const auto seen = getFavouritePresets();

    vesk::settings::modify (
        [=] (juce::PropertiesFile& values)
        {
            const auto current = readList (values, favouritesKey);
            juce::StringArray result;
            // The caller's order comes first: an entry stays if it is still stored or this process
            // had not seen it. Stored entries this process had not seen are then appended.
            // Example: seen A,B; caller passes B,C; stored A,B,D gives B,C,D.
            for (const auto& entry : favourites)
                if (current.contains (entry) || !seen.contains (entry)) // not removed elsewhere meanwhile
                    addOnce (result, entry);
            for (const auto& entry : current)
                if (!seen.contains (entry)) // added elsewhere meanwhile
                    addOnce (result, entry);
            writeList (values, favouritesKey, result);
        });
}

void setFactoryPresetHidden (const juce::String& name, bool hide)
{
    if (name == "Default" || indexOfFactoryPreset (name) < 0)
        return;

    vesk::settings::modify (
        [=] (juce::PropertiesFile& values)
        {
            auto list = readList (values, hiddenPresetsKey);
            if (hide)
                list.addIfNotAlreadyThere (name);
            else
                list.removeString (name);
            writeList (values, hiddenPresetsKey, list);
        });
}

void addRecentPreset (bool isUser, const juce::String& name)
{
    const auto key = presetListKey (isUser, name);
    vesk::settings::modify (
        [=] (juce::PropertiesFile& values)
        {
            auto list = readList (values, recentPresetsKey);
            list.removeString (key);
            // Removing before inserting at 0 moves an existing entry to the front instead of
            // repeating it; entries beyond maxRecentPresets are dropped from the end.
            list.insert (0, key);
            while (list.size() > maxRecentPresets)
                list.remove (list.size() - 1);
            writeList (values, recentPresetsKey, list);
        });
}

void replaceInPresetList (const juce::String& settingsKey, const juce::String& oldEntry,
                          const juce::String& newEntry)
{
    vesk::settings::modify (
        [=] (juce::PropertiesFile& values)
        {
            auto list = readList (values, settingsKey);
            const int index = list.indexOf (oldEntry);
            // When the entry is absent, nothing is written.
            if (index < 0)
                return;
            // If newEntry is already present, the old entry is removed instead, so no entry
            // appears twice.
            if (newEntry.isNotEmpty() && !list.contains (newEntry))
                list.set (index, newEntry);
            else
                list.remove (index);
            writeList (values, settingsKey, list);
        });
}
} // namespace skarvel::presets
