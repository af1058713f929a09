/*
 * Turns presets into XML files and back, and manages the user presets folder. Reading goes through
 * the untrusted-XML reader and cuts every text to its limit. Writing builds the element, caps the
 * same texts, refuses data that fails the reader's limits, then writes atomically. Names pass
 * through sanitisePresetName and then userPresetFileFor, which refuses any name whose file would
 * fall outside the presets folder. Save, rename, delete and tag rewrite build a PresetFolderLock
 * before checking a file and writing it; rename and delete then update the favourites and recent
 * lists to follow the file.
 */
#include "processor/PresetFiles.h"

#include "processor/PresetLists.h"
#include "processor/PresetTextLimits.h"
#include "processor/PresetValues.h"
#include "services/AtomicFiles.h"
#include "services/SettingsStore.h"
#include "services/Trash.h"
#include "services/UntrustedXml.h"

#include <algorithm>
#include <filesystem>

namespace skarvel::presets
{
namespace
{
bool isControlCharacter (juce::juce_wchar c)
{
    // Covers the C0 controls (tab, line feed and carriage return among them) and DEL; characters
    // from U+0080 upward pass.
    return c < 0x20 || c == 0x7F;
}

juce::String withoutControlCharacters (const juce::String& text)
{
    juce::String result;
    result.preallocateBytes (text.getNumBytesAsUTF8());
    // Walks by character pointer so multi-byte characters are copied whole; the result is never
    // longer than the source, so the source's byte count is enough to preallocate.
    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p)
        if (!isControlCharacter (*p))
            result += juce::String::charToString (*p);
    return result;
}

juce::String withoutFinalDots (juce::String s)
{
    // Trims after each dot removed, so "Mix . ." becomes "Mix ." and then "Mix"; a name made only
    // of dots becomes empty.
    while (s.isNotEmpty() && s.endsWithChar ('.'))
        s = s.dropLastCharacters (1).trimEnd();
    return s;
}

bool isDeviceName (const juce::String& s)
{
    static const juce::StringArray names{"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4",
                                         "COM5", "COM6", "COM7", "COM8", "COM9", "LPT1", "LPT2", "LPT3",
                                         "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
    // Compared ignoring case, so "con" and "Lpt3" match; only the whole word counts, so "CON2" or
    // "COM10" do not.
    return names.contains (s, true);
}

bool isPresetNumberText (const juce::String& t)
{
    // Needs only characters a decimal or exponent number uses and at least one digit: "1e3" and
    // "-0.5" pass, while "e", "-" and "" do not.
    return t.isNotEmpty() && t.containsOnly ("0123456789.-+eE") && t.containsAnyOf ("0123456789");
}

std::filesystem::path toPath (const juce::File& file)
{
    // The full path as a std::string, so std::filesystem checks and renames the same file that
    // juce::File names.
    return {file.getFullPathName().toStdString()};
}

// The file's bytes as writePresetFile writes them; nothing when the reader would refuse them (a
// description so long that the file would exceed the size a preset file may have).
std::optional<juce::MemoryBlock> encodePresetFile (const Preset& preset)
{
    juce::XmlElement element (presetRootTag);
    for (const auto& entry : preset.values)
    {
        const auto id = entry.name.toString();
        // Skipped: parameters that presets do not store, ids that would clash with the meta
        // attributes written below, and ids that are no valid XML attribute name.
        if (isNonPresetParameter (id) || isPresetMetaKey (id) || !juce::XmlElement::isValidXmlName (id))
            continue;
        // A value held as text is parsed as a number, so every parameter attribute holds a double;
        // text that is not numeric gives 0.
        const double value = entry.value.isString() ? entry.value.toString().getDoubleValue()
                                                    : static_cast<double> (entry.value);
        element.setAttribute (entry.name, value);
    }
    // Within the limits the reader takes, so that the file reads back as written.
    const auto meta = capPresetMeta (preset.meta);
    // Trimmed before the cap and again after it, since a cut at maxPresetNameCharacters can leave
    // trailing spaces.
    element.setAttribute ("presetName", capPresetName (preset.name.trim()).trim());
    // An empty category is written as "User", the same fallback readPresetFile uses.
    element.setAttribute ("presetCategory", meta.category.isEmpty() ? juce::String ("User") : meta.category);
    element.setAttribute ("presetTags", meta.tags.joinIntoString (", "));
    element.setAttribute ("presetDescription", meta.description);

    juce::MemoryBlock data;
    {
        // The stream is scoped so that it has finished with the block before the size check reads
        // it.
        juce::MemoryOutputStream out (data, false);
        element.writeTo (out, {});
    }
    // The same limits readPresetFile passes to the reader; data that fails them is not written at
    // all.
    if (!vesk::xml::isSafeXmlText (data.getData(), data.getSize(), vesk::xml::presetXmlLimits))
        return std::nullopt;
    return data;
}

vesk::files::WriteResult writeEncoded (const juce::File& file, const Preset& preset, bool replace)
{
    // A refused encoding reports failed, which saveUserPreset turns into writeFailed and
    // writePresetFile into false.
    const auto data = encodePresetFile (preset);
    if (!data.has_value())
        return vesk::files::WriteResult::failed;
    return vesk::files::writeFileAtomically (file, data->getData(), data->getSize(), replace);
}

// Holds the presets folder's lock between threads and processes, so that each check of a name and
// the write that depends on it happen as one step. Files of writes that a killed process left are
// cleared while it is held.
struct PresetFolderLock
{
    // Built as a local in a caller's scope, so it covers every check and write that follows there.
    PresetFolderLock() : lock (getUserPresetsFolder())
    {
        // Partial files are cleared only when the lock was obtained, so a write another process
        // has under way is not removed.
        if (lock.isLocked())
            vesk::files::removeUnfinishedWrites (getUserPresetsFolder());
    }
    vesk::files::FolderLock lock;
};
} // namespace

juce::String capPresetText (const juce::String& text, int maxCharacters)
{
    // Advances at most maxCharacters characters. If that reaches the end, the text comes back
    // unchanged; otherwise the part up to the pointer does. For "abcdef" and 4, the pointer stops
    // at 'e' and "abcd" comes back.
    auto end = text.getCharPointer();
    for (int i = 0; i < maxCharacters && !end.isEmpty(); ++i)
        ++end;
    return end.isEmpty() ? text : juce::String (text.getCharPointer(), end);
}

juce::String capPresetName (const juce::String& name)
{
    return capPresetText (name, maxPresetNameCharacters);
}

PresetMeta capPresetMeta (const PresetMeta& meta)
{
    PresetMeta capped;
    // Category and description are trimmed at the front before the cut and at the end after it,
    // the same steps readPresetFile takes.
    capped.category = capPresetText (meta.category.trim(), maxPresetCategoryCharacters).trimEnd();
    for (const auto& tag : meta.tags)
    {
        // Counted after empty tags and repeats are dropped, so up to maxPresetTags distinct tags
        // are kept. Unlike in parsePresetTags, tags keep their case here and are only trimmed at
        // the end.
        if (capped.tags.size() >= maxPresetTags)
            break;
        const auto cut = capPresetText (tag, maxPresetTagCharacters).trimEnd();
        if (cut.isNotEmpty())
            capped.tags.addIfNotAlreadyThere (cut);
    }
    capped.description = capPresetText (meta.description.trim(), maxPresetDescriptionCharacters).trimEnd();
    return capped;
}

std::optional<Preset> readPresetFile (const juce::File& file)
{
    // An invalid File (empty path), such as userPresetFileFor gives for a refused name, yields
    // nothing without any read.
    if (file.getFullPathName().isEmpty())
        return std::nullopt;

    const auto read = vesk::xml::readUntrustedXmlFile (file, vesk::xml::presetXmlLimits);
    const auto* element = read.xml.get();
    // The root tag is compared ignoring case; a failed read or any other root gives nothing.
    if (element == nullptr || !element->getTagName().equalsIgnoreCase (presetRootTag))
        return std::nullopt;

    Preset preset;
    // A shared file may hold texts of any length; each is cut to its limit.
    preset.name =
        capPresetName (element->hasAttribute ("presetName") ? element->getStringAttribute ("presetName")
                                                            : file.getFileNameWithoutExtension());
    preset.meta.category =
        capPresetText (element->getStringAttribute ("presetCategory").trim(), maxPresetCategoryCharacters)
            .trimEnd();
    if (preset.meta.category.isEmpty())
        preset.meta.category = "User";
    preset.meta.tags = parsePresetTags (element->getStringAttribute ("presetTags"));
    preset.meta.description = capPresetText (element->getStringAttribute ("presetDescription").trim(),
                                             maxPresetDescriptionCharacters)
                                  .trimEnd();

    // Every attribute except the meta keys is taken as a parameter value, but only when its text
    // looks numeric; any other attribute is dropped.
    for (int i = 0; i < element->getNumAttributes(); ++i)
    {
        const auto name = element->getAttributeName (i);
        if (isPresetMetaKey (name))
            continue;
        const auto text = element->getAttributeValue (i).trim();
        if (isPresetNumberText (text))
            preset.values.set (juce::Identifier (name), text.getDoubleValue());
    }
    return preset;
}

bool writePresetFile (const juce::File& file, const Preset& preset)
{
    // An empty path is refused before any write; replace is true, so an existing file is
    // overwritten.
    if (file.getFullPathName().isEmpty())
        return false;
    return writeEncoded (file, preset, true) == vesk::files::WriteResult::written;
}

juce::String sanitisePresetName (const juce::String& name)
{
    // Control characters go first, then createLegalFileName removes characters that file systems
    // refuse; each step is trimmed so that no spaces survive at the ends.
    auto s = juce::File::createLegalFileName (withoutControlCharacters (name).trim()).trim();
    s = withoutFinalDots (s);
    // Cuts one whole character at a time until the UTF-8 size fits maxPresetNameBytes, so no
    // multi-byte character is split. End spaces and dots are removed again because the cut can
    // expose them.
    while (static_cast<int> (s.getNumBytesAsUTF8()) > maxPresetNameBytes)
        s = s.dropLastCharacters (1);
    s = withoutFinalDots (s.trimEnd());
    // A device name gives empty, which the callers treat as an invalid name.
    if (isDeviceName (s))
        return {};
    return s;
}

juce::StringArray parsePresetTags (const juce::String& text)
{
    juce::StringArray tokens;
    // A comma or semicolon inside double quotes does not split.
    tokens.addTokens (text, ",;", "\"");
    juce::StringArray tags;
    for (auto token : tokens)
    {
        const auto trimmed = token.trim();
        auto start = trimmed.getCharPointer();
        // Every leading "#" is skipped, so "##Bass " becomes "bass".
        while (*start == '#')
            ++start;
        token = capPresetText (juce::String (start).trim(), maxPresetTagCharacters).trimEnd().toLowerCase();
        if (token.isNotEmpty())
            tags.addIfNotAlreadyThere (token);
        // Stops once maxPresetTags distinct tags are collected; later tokens are not read.
        if (tags.size() >= maxPresetTags)
            break;
    }
    return tags;
}

juce::File getUserPresetsFolder()
{
    return vesk::settings::settingsFolder().getChildFile ("Presets");
}

juce::File userPresetFileFor (const juce::String& name)
{
    const auto clean = withoutControlCharacters (name);
    // Refuses names that are empty, that are "." or "..", that hold a separator, or whose UTF-8
    // size plus the 7 bytes of the extension would pass 255. Unlike sanitisePresetName, it never
    // alters the name.
    if (clean.isEmpty() || clean == "." || clean == ".." || clean.containsAnyOf ("/\\") ||
        static_cast<int> (clean.getNumBytesAsUTF8()) > 255 - 7)
        return {};

    const auto folder = getUserPresetsFolder();
    const juce::File file (folder.getFullPathName() + juce::File::getSeparatorString() + clean +
                           presetFileExtension);
    // The parsed File must have the folder as its parent and exactly the name plus the extension
    // as its file name; a name that path parsing changes is refused.
    if (file.getParentDirectory() != folder || file.getFileName() != clean + presetFileExtension)
        return {};
    return file;
}

bool hasPresetExtension (const juce::File& file)
{
    // As the file system compares names: on a case-sensitive one "Up.TORVEL" is no preset file,
    // just as the listing and the file of a preset name see it.
    const auto name = file.getFileName();
    return juce::File::areFileNamesCaseSensitive() ? name.endsWith (presetFileExtension)
                                                   : name.endsWithIgnoreCase (presetFileExtension);
}

bool isUserPresetFile (const juce::File& file)
{
    // Compares the parent with the presets folder, so files in subfolders do not count.
    return hasPresetExtension (file) && file.getParentDirectory() == getUserPresetsFolder();
}

juce::File presetExportTarget (const juce::File& chosen)
{
    // An empty choice stays empty; otherwise withFileExtension replaces or adds the extension.
    if (chosen.getFullPathName().isEmpty() || hasPresetExtension (chosen))
        return chosen;
    return chosen.withFileExtension (presetFileExtension);
}

bool exportReplacesAnotherFile (const juce::File& chosen)
{
    const auto target = presetExportTarget (chosen);
    // A chosen file already ending in ".torvel" never counts, since it is the user's own pick.
    return target != chosen && target.exists();
}

juce::Array<juce::File> listUserPresetFiles()
{
    juce::Array<juce::File> files;
    // Not recursive. hasPresetExtension filters again by the file system's case rule, and partial
    // files of atomic writes are dropped.
    for (const auto& f : getUserPresetsFolder().findChildFiles (juce::File::findFiles, false,
                                                                juce::String ("*") + presetFileExtension))
        if (hasPresetExtension (f) && !vesk::files::isPartialFileName (f.getFileName()))
            files.add (f);
    std::sort (files.begin(), files.end(),
               [] (const juce::File& a, const juce::File& b)
               {
                   // Natural order puts "Pad 2" before "Pad 10". Names equal in that order, such
                   // as ones that differ only in case, fall back to plain comparison, so the order
                   // is the same on every listing.
                   const int natural = a.getFileName().compareNatural (b.getFileName());
                   return natural != 0 ? natural < 0 : a.getFileName() < b.getFileName();
               });
    return files;
}

int saveUserPreset (const Preset& preset, bool overwrite, juce::String& finalName)
{
    // The sanitised name is both the file name and the name stored in the file, and is handed back
    // through finalName.
    const auto name = sanitisePresetName (preset.name);
    if (name.isEmpty())
        return invalidName;

    const auto folder = getUserPresetsFolder();
    // Created before the lock, which is taken on this folder.
    if (!vesk::files::ensureFolder (folder))
        return writeFailed;

    const auto file = userPresetFileFor (name);
    if (file.getFullPathName().isEmpty())
        return invalidName;

    auto copy = preset;
    copy.name = name;
    // Held from after the name checks until return, over the write and its check for an existing
    // file.
    const PresetFolderLock lock;
    // Whether the name is taken is decided by the write itself.
    switch (writeEncoded (file, copy, overwrite))
    {
    case vesk::files::WriteResult::written:
        // finalName is set only on success and is otherwise left as passed.
        finalName = name;
        return saved;
    case vesk::files::WriteResult::exists:
        return presetExists;
    case vesk::files::WriteResult::failed:
        break;
    }
    return writeFailed;
}

juce::String renameUserPreset (const juce::String& oldName, const juce::String& newName)
{
    // The old name is not sanitised; its file must exist under exactly that name.
    const auto name = sanitisePresetName (newName);
    const auto oldFile = userPresetFileFor (oldName);
    const auto newFile = userPresetFileFor (name);
    if (name.isEmpty() || oldFile.getFullPathName().isEmpty() || newFile.getFullPathName().isEmpty())
        return {};

    const PresetFolderLock lock;
    // Checked under the lock, so another process cannot remove the file between this check and the
    // write.
    if (!oldFile.existsAsFile())
        return {};
    // A new name that cleans to the old one ("Mix." or "Mix " for "Mix") changes nothing.
    if (name == oldName)
        return name;

    // Same path without equal names happens when the old name holds control characters: "Mix\t"
    // maps to the same file as "Mix", so only the stored name and the lists change.
    const bool samePath = oldFile.getFullPathName() == newFile.getFullPathName();
    bool sameFile = samePath;
    if (!samePath && newFile.exists())
    {
        // Only the file itself may answer for the new name: a change of letter case on a file
        // system that ignores case. Another file of that name (a case-sensitive file system) is
        // never replaced.
        std::error_code error;
        // Both checks must agree: the paths are equal ignoring case, and
        // std::filesystem::equivalent says they are one file. An error from equivalent counts as
        // different.
        sameFile = oldFile.getFullPathName().equalsIgnoreCase (newFile.getFullPathName()) &&
                   std::filesystem::equivalent (toPath (oldFile), toPath (newFile), error) && !error;
        if (!sameFile)
            return {};
    }

    // The preset is rewritten in place with the new name inside before the file is moved.
    auto preset = readPresetFile (oldFile);
    if (!preset.has_value())
        return {};
    preset->name = name;
    if (!writePresetFile (oldFile, *preset))
        return {};

    if (!samePath)
    {
        if (sameFile)
        {
            std::error_code error;
            // A change of case alone on a case-insensitive system: the file moves onto itself
            // under the new spelling, a move that a rename refusing existing names would not make.
            std::filesystem::rename (toPath (oldFile), toPath (newFile), error);
            if (error)
                return {};
        }
        else if (vesk::files::renameWithoutReplacing (oldFile, newFile) != vesk::files::WriteResult::written)
        {
            return {};
        }
    }

    // Favourite and recent entries follow the file as "U:" keys; the hidden list holds only
    // factory presets and is left alone.
    replaceInPresetList (favouritesKey, presetListKey (true, oldName), presetListKey (true, name));
    replaceInPresetList (recentPresetsKey, presetListKey (true, oldName), presetListKey (true, name));
    return name;
}

bool deleteUserPreset (const juce::String& name)
{
    const auto file = userPresetFileFor (name);
    if (name.isEmpty() || file.getFullPathName().isEmpty())
        return false;
    {
        const PresetFolderLock lock;
        // A directory of that name is never removed.
        if (!file.exists() || file.isDirectory())
            return false;
        // Into the desktop's trash, with the record it needs to restore the file; where there is
        // no trash, deleted.
        if (!vesk::trash::moveToTrash (file) && !file.deleteFile())
            return false;
        // Success is judged by the file being gone, not by the call results alone.
        if (file.exists())
            return false;
    }

    // The list entries are removed after the folder lock is released; list changes go through the
    // settings store's own lock.
    replaceInPresetList (favouritesKey, presetListKey (true, name), {});
    replaceInPresetList (recentPresetsKey, presetListKey (true, name), {});
    return true;
}

bool rewritePresetTags (const juce::String& name, const PresetMeta& meta)
{
    const auto file = userPresetFileFor (name);
    if (file.getFullPathName().isEmpty())
        return false;
    const PresetFolderLock lock;
    auto preset = readPresetFile (file);
    if (!preset.has_value())
        return false;
    preset->meta = meta;
    // Joined with commas and parsed again, so the tags get the same cleaning, lower case and limit
    // as typed tag text; category and description are capped when the file is written.
    preset->meta.tags = parsePresetTags (meta.tags.joinIntoString (","));
    return writePresetFile (file, *preset);
}
} // namespace skarvel::presets
