/*
 * Tests the user preset files of skarvel::presets: where their folder lies, how a name becomes a
 * file name, and which code a save returns. It also covers how values and tags are read and
 * written, which files are refused, and how the folder is listed. Renaming, deleting and rewriting
 * meta are tested too, along with how they update the favourite and recent lists. The presets
 * folder lies beside the fixture's settings file, so every file written here lands under it.
 * writeRaw puts hand-made text there to test reading apart from writing, and presetNamed builds a
 * small preset to save.
 */
#include "processor/PresetFiles.h"
#include "processor/PresetLists.h"
#include "services/SettingsTestFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace skarvel::presets;

namespace
{
class PresetFilesTest : public ::testing::Test
{
protected:
    torvel_test::SettingsTestFolder settings;

    juce::File folder() const { return getUserPresetsFolder(); }

    // Creates the folder if needed and writes the text verbatim, bypassing writePresetFile so
    // malformed files can be read.
    juce::File writeRaw (const juce::String& fileName, const juce::String& text)
    {
        folder().createDirectory();
        auto f = folder().getChildFile (fileName);
        EXPECT_TRUE (f.replaceWithText (text));
        return f;
    }

    // gain is what the overwrite and rename tests tell files apart by.
    static Preset presetNamed (const juce::String& name, double gain = 3.0)
    {
        Preset p;
        p.name = name;
        p.values.set ("gain", gain);
        p.values.set ("target", -9.0);
        return p;
    }
};
} // namespace

TEST_F (PresetFilesTest, FolderLiesBesideTheSettingsFile)
{
    // A "Presets" sibling of the settings file; a preset's file is its name plus ".torvel".
    EXPECT_EQ (folder(), settings.settings().getParentDirectory().getChildFile ("Presets"));
    EXPECT_EQ (userPresetFileFor ("Mix"), folder().getChildFile ("Mix.torvel"));
}

TEST_F (PresetFilesTest, SaveCodes)
{
    struct Case
    {
        const char* name;
        int code;
        const char* fileName;
    };
    // Names are trimmed and lose trailing dots (" My mix. " saves as "My mix"), and path and drive
    // characters are dropped ("a/b:c" saves as "abc"). Names left empty, or equal to a reserved
    // device name in any letter case, are refused. COM10 is not reserved and saves.
    const Case cases[] = {
        {" My mix. ", saved, "My mix.torvel"}, {"con", invalidName, nullptr},
        {"LPT3", invalidName, nullptr},        {"...", invalidName, nullptr},
        {"a/b:c", saved, "abc.torvel"},        {"", invalidName, nullptr},
        {"nul", invalidName, nullptr},         {"COM10", saved, "COM10.torvel"},
    };
    for (const auto& c : cases)
    {
        juce::String finalName;
        // finalName receives the cleaned name, which matches both the file's base name and the
        // name stored inside.
        EXPECT_EQ (saveUserPreset (presetNamed (c.name), false, finalName), c.code) << c.name;
        if (c.fileName != nullptr)
        {
            const auto file = folder().getChildFile (c.fileName);
            ASSERT_TRUE (file.existsAsFile()) << c.name;
            EXPECT_EQ (finalName, file.getFileNameWithoutExtension());
            EXPECT_EQ (readPresetFile (file)->name, finalName);
        }
    }
    // Exactly the three saved cases left files.
    EXPECT_EQ (listUserPresetFiles().size(), 3);
}

TEST_F (PresetFilesTest, ExistingNameNeedsOverwrite)
{
    juce::String finalName;
    ASSERT_EQ (saveUserPreset (presetNamed ("Mix", 1.0), false, finalName), saved);
    // Without overwrite an existing name returns presetExists and leaves the old file, gain 1,
    // untouched.
    EXPECT_EQ (saveUserPreset (presetNamed ("Mix", 2.0), false, finalName), presetExists);
    EXPECT_DOUBLE_EQ ((double) readPresetFile (userPresetFileFor ("Mix"))->values["gain"], 1.0);
    EXPECT_EQ (saveUserPreset (presetNamed ("Mix", 2.0), true, finalName), saved);
    EXPECT_DOUBLE_EQ ((double) readPresetFile (userPresetFileFor ("Mix"))->values["gain"], 2.0);
}

TEST_F (PresetFilesTest, UnwritableFolderGivesWriteFailure)
{
    folder().getParentDirectory().createDirectory();
    // A regular file where the folder belongs, so the save cannot write and returns writeFailed.
    ASSERT_TRUE (folder().replaceWithText ("a file where the folder belongs"));
    juce::String finalName;
    EXPECT_EQ (saveUserPreset (presetNamed ("Mix"), false, finalName), writeFailed);
}

TEST_F (PresetFilesTest, NamesAreCleanedAndCapped)
{
    // Tab and newline are removed, not turned into spaces, so the words join.
    EXPECT_EQ (sanitisePresetName ("  Loud\tMaster\n "), "LoudMaster");
    EXPECT_EQ (sanitisePresetName (juce::String ("a") + juce::String::charToString (0x7F) + "b"), "ab");
    // Trailing dots and the spaces between them go.
    EXPECT_EQ (sanitisePresetName ("Mix . . ."), "Mix");
    // Each of these characters is dropped.
    EXPECT_EQ (sanitisePresetName ("x?*|<>\"#@,;"), "x");

    // 120 two-byte characters are 240 UTF-8 bytes; the cleaned name must fit maxPresetNameBytes
    // yet keep over 90 characters.
    juce::String wide;
    for (int i = 0; i < 120; ++i)
        wide += juce::String::charToString (0x00E9); // two bytes each
    const auto capped = sanitisePresetName (wide);
    EXPECT_LE ((int) capped.getNumBytesAsUTF8(), maxPresetNameBytes);
    EXPECT_GT (capped.length(), 90);
    juce::String finalName;
    // The long name still saves, under the capped name returned in finalName.
    EXPECT_EQ (saveUserPreset (presetNamed (wide), false, finalName), saved);
    EXPECT_TRUE (userPresetFileFor (finalName).existsAsFile());
}

TEST_F (PresetFilesTest, PathsFromNamesStayInTheFolder)
{
    // Each name maps to a file directly inside the folder or to an empty File, never elsewhere.
    for (const char* name : {"../escape", "a/b", "..", ".", "", "/etc/passwd", "x\\y", "~root"})
    {
        const auto f = userPresetFileFor (name);
        if (f.getFullPathName().isNotEmpty())
            EXPECT_EQ (f.getParentDirectory(), folder()) << name;
        else
            SUCCEED();
    }
    // Names that climb out of the folder give an empty File.
    EXPECT_TRUE (userPresetFileFor ("../escape").getFullPathName().isEmpty());
    EXPECT_TRUE (userPresetFileFor ("..").getFullPathName().isEmpty());
    // A leading tilde is an ordinary character here.
    EXPECT_EQ (userPresetFileFor ("~root").getParentDirectory(), folder());
}

TEST_F (PresetFilesTest, TagsParse)
{
    // Tags split at semicolons and commas and are trimmed and lower-cased. They also lose a
    // leading "#", and repeats after lower-casing are dropped, keeping first order.
    EXPECT_EQ (parsePresetTags ("#Rock; pop,  #rock ,,Loud"), juce::StringArray ({"rock", "pop", "loud"}));
    EXPECT_EQ (parsePresetTags (""), juce::StringArray());
    // Every leading "#" goes; a comma inside double quotes does not split, and the quotes stay.
    EXPECT_EQ (parsePresetTags ("##Deep House;\"a,b\""), juce::StringArray ({"deep house", "\"a,b\""}));
}

TEST_F (PresetFilesTest, ReadsOnlyNumbersAsValues)
{
    // A lowercase root tag is read. A value is kept only when it is a number: spaces around it and
    // exponents are fine, while "abc", "-", ".", an empty value and a decimal comma are skipped.
    const auto f =
        writeRaw ("Values.torvel", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                   "<torvelpreset gain=\"1e-3\" drive=\" 4.5 \" mix=\"abc\" punch=\"-\" "
                                   "lift=\".\" colour=\"\" density=\"1,5\" foo=\"7\" bypass=\"1\" "
                                   "presetCategory=\"  \" presetTags=\"A;b\"/>");
    const auto preset = readPresetFile (f);
    ASSERT_TRUE (preset.has_value());
    EXPECT_EQ (preset->name, "Values"); // no presetName: the file name
    // A blank category reads as "User".
    EXPECT_EQ (preset->meta.category, "User");
    EXPECT_EQ (preset->meta.tags, juce::StringArray ({"a", "b"}));
    EXPECT_DOUBLE_EQ ((double) preset->values["gain"], 0.001);
    EXPECT_DOUBLE_EQ ((double) preset->values["drive"], 4.5);
    EXPECT_DOUBLE_EQ ((double) preset->values["foo"], 7.0);
    EXPECT_TRUE (preset->values.contains ("bypass")); // read, never applied
    for (const char* skipped : {"mix", "punch", "lift", "colour", "density", "presetCategory", "presetTags"})
        EXPECT_FALSE (preset->values.contains (skipped)) << skipped;
}

TEST_F (PresetFilesTest, WritesTheFileFormat)
{
    Preset p;
    p.name = "  Warm  ";
    p.meta.category = "Rock";
    p.meta.tags = {"warm", "tape"};
    p.meta.description = " Nice. ";
    p.values.set ("drive", 5.0);
    p.values.set ("target", -9.5);
    p.values.set ("bypass", 1.0);         // never written
    p.values.set ("presetName", "wrong"); // metadata keys come from the preset
    const auto f = folder().getChildFile ("Warm.torvel");
    folder().createDirectory();
    ASSERT_TRUE (writePresetFile (f, p));

    const auto text = f.loadFileAsString();
    // The file uses CRLF line breaks after the header.
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    EXPECT_TRUE (text.contains ("\r\n"));
    const auto element = juce::parseXML (text);
    ASSERT_NE (element, nullptr);
    EXPECT_EQ (element->getTagName(), "TORVELPRESET");
    // Values come first in the order they were set, without bypass or the stray presetName, then
    // four metadata attributes taken from the preset itself.
    const juce::StringArray order{"drive",          "target",     "presetName",
                                  "presetCategory", "presetTags", "presetDescription"};
    ASSERT_EQ (element->getNumAttributes(), order.size());
    for (int i = 0; i < order.size(); ++i)
        EXPECT_EQ (element->getAttributeName (i), order[i]);
    // Numbers are written with one decimal: 5 as "5.0".
    EXPECT_EQ (element->getStringAttribute ("drive"), "5.0");
    EXPECT_EQ (element->getStringAttribute ("target"), "-9.5");
    // Name and description are trimmed; tags are joined by a comma and a space.
    EXPECT_EQ (element->getStringAttribute ("presetName"), "Warm");
    EXPECT_EQ (element->getStringAttribute ("presetTags"), "warm, tape");
    EXPECT_EQ (element->getStringAttribute ("presetDescription"), "Nice.");

    const auto back = readPresetFile (f);
    ASSERT_TRUE (back.has_value());
    EXPECT_EQ (back->name, "Warm");
    EXPECT_EQ (back->meta.category, "Rock");
}

TEST_F (PresetFilesTest, RefusesFilesThatAreNoPresets)
{
    // maxPresetFileBytes spaces after a valid element push the file over the limit, so it is
    // refused though its XML is sound.
    const auto huge = juce::String::repeatedString (" ", (int) maxPresetFileBytes);
    // Each must come back empty: non-XML, another root tag, a DOCTYPE naming an outside file, a
    // self-referencing entity, an oversized file, 100000 unclosed nested elements, and an empty
    // file.
    const std::pair<const char*, juce::String> cases[] = {
        {"NotXml.torvel", "this is not xml"},
        {"Other.torvel", "<OTHERPRESET gain=\"1\"/>"},
        {"Doctype.torvel", "<?xml version=\"1.0\"?><!DOCTYPE TORVELPRESET SYSTEM \"/dev/zero\">"
                           "<TORVELPRESET gain=\"&x;\"/>"},
        {"Entity.torvel", "<!DOCTYPE a [<!ENTITY x \"&x;&x;\">]><TORVELPRESET gain=\"&x;\"/>"},
        {"Huge.torvel", "<TORVELPRESET gain=\"1\"/>" + huge},
        {"Deep.torvel", "<TORVELPRESET>" + juce::String::repeatedString ("<a>", 100000)},
        {"Empty.torvel", ""},
    };
    for (const auto& [name, text] : cases)
        EXPECT_FALSE (readPresetFile (writeRaw (name, text)).has_value()) << name;

    // A directory, a missing file and a default File are refused too.
    EXPECT_FALSE (readPresetFile (folder()).has_value());
    EXPECT_FALSE (readPresetFile (folder().getChildFile ("Missing.torvel")).has_value());
    EXPECT_FALSE (readPresetFile (juce::File()).has_value());

    // A pipe is no preset file: reading it must not wait for a writer.
    const auto pipe = folder().getChildFile ("Pipe.torvel");
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_FALSE (readPresetFile (pipe).has_value());
}

TEST_F (PresetFilesTest, ListsInNaturalOrder)
{
    // Chosen so plain text order ("Mix 10" before "Mix 2") and letter case would sort them
    // differently.
    for (const char* name : {"Mix 10", "Mix 2", "mix 1", "Alpha"})
        writeRaw (juce::String (name) + ".torvel", "<TORVELPRESET/>");
    // Files without the extension and directories named like presets are not listed.
    writeRaw ("Readme.txt", "not a preset");
    folder().getChildFile ("Sub.torvel").createDirectory();

    juce::StringArray names;
    for (const auto& f : listUserPresetFiles())
        names.add (f.getFileNameWithoutExtension());
    // Letter case is ignored and digit runs compare as numbers: 1, 2, 10.
    EXPECT_EQ (names, juce::StringArray ({"Alpha", "mix 1", "Mix 2", "Mix 10"}));
    // On a case-sensitive file system the extension is compared exactly, as by the listing.
    EXPECT_FALSE (isUserPresetFile (folder().getChildFile ("Alpha.TORVEL")));
    EXPECT_TRUE (isUserPresetFile (folder().getChildFile ("Alpha.torvel")));
    EXPECT_FALSE (isUserPresetFile (folder().getChildFile ("Alpha.txt")));
    // A preset-named file outside the folder does not count.
    EXPECT_FALSE (isUserPresetFile (settings.scratch().getChildFile ("Alpha.torvel")));
}

TEST_F (PresetFilesTest, RenameMovesTheFileAndTheListEntries)
{
    juce::String finalName;
    ASSERT_EQ (saveUserPreset (presetNamed ("Mix"), false, finalName), saved);
    // List entries carry "U:" for user presets; "F:Pop Loud" names a factory one and must survive
    // untouched.
    setFavouritePresets ({"U:Mix", "F:Pop Loud"});
    addRecentPreset (true, "Mix");

    // A change of letter case alone is allowed and updates the file, the name inside it and both
    // lists.
    EXPECT_EQ (renameUserPreset ("Mix", "mix"), "mix"); // letter case only
    EXPECT_TRUE (userPresetFileFor ("mix").existsAsFile());
    EXPECT_FALSE (userPresetFileFor ("Mix").existsAsFile());
    EXPECT_EQ (readPresetFile (userPresetFileFor ("mix"))->name, "mix");
    EXPECT_EQ (getFavouritePresets(), juce::StringArray ({"U:mix", "F:Pop Loud"}));
    EXPECT_EQ (getRecentPresets()[0], "U:mix");

    // The new name is cleaned as on save, and the cleaned name is returned.
    EXPECT_EQ (renameUserPreset ("mix", " Final. "), "Final");
    EXPECT_TRUE (userPresetFileFor ("Final").existsAsFile());
    // An empty return means failure: a missing source or a reserved new name.
    EXPECT_EQ (renameUserPreset ("Missing", "Other"), "");
    EXPECT_EQ (renameUserPreset ("Final", "con"), "");
}

TEST_F (PresetFilesTest, RenameNeverReplacesAnotherPreset)
{
    juce::String finalName;
    ASSERT_EQ (saveUserPreset (presetNamed ("Mix", 1.0), false, finalName), saved);
    // "Mix" and "mix" both save as separate files here.
    ASSERT_EQ (saveUserPreset (presetNamed ("mix", 2.0), false, finalName), saved);
    ASSERT_EQ (saveUserPreset (presetNamed ("Other", 3.0), false, finalName), saved);

    // A target that exists, even one differing from the source only in letter case, refuses the
    // rename and leaves all three files as written.
    EXPECT_EQ (renameUserPreset ("Mix", "mix"), "");
    EXPECT_EQ (renameUserPreset ("Mix", "Other"), "");
    EXPECT_DOUBLE_EQ ((double) readPresetFile (userPresetFileFor ("Mix"))->values["gain"], 1.0);
    EXPECT_DOUBLE_EQ ((double) readPresetFile (userPresetFileFor ("mix"))->values["gain"], 2.0);
    EXPECT_DOUBLE_EQ ((double) readPresetFile (userPresetFileFor ("Other"))->values["gain"], 3.0);
    EXPECT_EQ (readPresetFile (userPresetFileFor ("Mix"))->name, "Mix");
}

// Where the file goes (the trash, or nowhere when there is none) is shown by PresetTrash, in
// processes of their own.
TEST_F (PresetFilesTest, DeleteRemovesTheFileAndItsListEntries)
{
    juce::String finalName;
    ASSERT_EQ (saveUserPreset (presetNamed ("Gone"), false, finalName), saved);
    ASSERT_EQ (saveUserPreset (presetNamed ("Trashed"), false, finalName), saved);
    setFavouritePresets ({"U:Gone", "U:Trashed"});

    // Each delete returns true and removes the file and its favourite entry.
    EXPECT_TRUE (deleteUserPreset ("Gone"));
    EXPECT_FALSE (userPresetFileFor ("Gone").exists());
    EXPECT_TRUE (deleteUserPreset ("Trashed"));
    EXPECT_FALSE (userPresetFileFor ("Trashed").exists());

    EXPECT_TRUE (getFavouritePresets().isEmpty());
    // Deleting again, an empty name, or a name that climbs out of the folder returns false, and
    // the settings file beside the folder survives.
    EXPECT_FALSE (deleteUserPreset ("Gone"));
    EXPECT_FALSE (deleteUserPreset (""));
    EXPECT_FALSE (deleteUserPreset ("../settings"));
    EXPECT_TRUE (settings.settings().existsAsFile());
}

TEST_F (PresetFilesTest, DescribeRewritesTheMeta)
{
    juce::String finalName;
    ASSERT_EQ (saveUserPreset (presetNamed ("Mix", 4.0), false, finalName), saved);
    PresetMeta meta;
    meta.category = "Rock";
    // Tags are normalised as parsePresetTags does: "#Loud" and "loud" collapse into one, and
    // "Warm;Tape" splits in two.
    meta.tags = {"#Loud", "loud", "Warm;Tape"};
    meta.description = "Big.";
    EXPECT_TRUE (rewritePresetTags ("Mix", meta));
    const auto back = readPresetFile (userPresetFileFor ("Mix"));
    EXPECT_EQ (back->meta.category, "Rock");
    EXPECT_EQ (back->meta.tags, juce::StringArray ({"loud", "warm", "tape"}));
    EXPECT_EQ (back->meta.description, "Big.");
    // Only the meta changes; values stay.
    EXPECT_DOUBLE_EQ ((double) back->values["gain"], 4.0);
    // A missing preset returns false.
    EXPECT_FALSE (rewritePresetTags ("Missing", meta));
}

TEST (PresetExportTarget, TheExtensionBecomesThePresetExtension)
{
    const auto dir = juce::File ("/tmp/x");
    const struct
    {
        const char* chosen;
        const char* target;
    } cases[] = {{"mix", "mix.torvel"},        {"mix.torvel", "mix.torvel"},
                 {"mix.txt", "mix.torvel"},    {"mix.v2", "mix.torvel"},
                 {"Mix.TORVEL", "Mix.torvel"}, {"two words.wav", "two words.torvel"},
                 {"mix.", "mix.torvel"}};
    for (const auto& c : cases)
        EXPECT_EQ (presetExportTarget (dir.getChildFile (c.chosen)), dir.getChildFile (c.target)) << c.chosen;
    // An empty File gives an empty File.
    EXPECT_EQ (presetExportTarget ({}), juce::File());
}

TEST_F (PresetFilesTest, ExportAsksOnlyWhenTheExtensionChangeLandsOnAFile)
{
    const auto dir = getUserPresetsFolder().getSiblingFile ("exports");
    ASSERT_TRUE (dir.createDirectory());
    ASSERT_TRUE (dir.getChildFile ("mix.torvel").replaceWithText ("x"));
    // True when the extension change lands on a different, existing file: "mix" and "mix.txt" both
    // become the existing mix.torvel.
    EXPECT_TRUE (exportReplacesAnotherFile (dir.getChildFile ("mix")));
    EXPECT_TRUE (exportReplacesAnotherFile (dir.getChildFile ("mix.txt")));
    // The file chosen itself: the file chooser has asked.
    EXPECT_FALSE (exportReplacesAnotherFile (dir.getChildFile ("mix.torvel")));
    // other.txt becomes other.torvel, which does not exist.
    EXPECT_FALSE (exportReplacesAnotherFile (dir.getChildFile ("other.txt")));
}
