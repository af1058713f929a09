/*
 * Restores TorvelProcessor from blobs and preset files built with fixed-seed random generators,
 * checking parameters after each restore. Each blob is random XML in a length-prefixed binary
 * frame whose length is sometimes wrong, and which is then sometimes cut short or overwritten.
 * Every restore is followed by a save, and every fifth by the platform's preset file operations on
 * the restored name. Directory listings taken before and after show where those operations wrote.
 */
#include "processor/Platform.h"
#include "processor/PresetFiles.h"
#include "processor/TorvelProcessor.h"
#include "services/SettingsTestFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

// Random and mutated state blobs and preset files, a fixed number of rounds from fixed seeds:
// nothing crashes or hangs, no parameter becomes non-finite, and no file appears outside the
// presets folder.
namespace
{
// Parent steps, an absolute path, a home-relative path, a Windows device name, an embedded newline
// and the empty name; callers index with nextInt (8) or round % 8, so there must stay eight.
const char* const hostileNames[] = {
    "../../fuzzescape", "/tmp/fuzzescape", "..", "fuzzescape/../../x", "con", "~/fuzzescape", "a\nb", ""};

juce::String pick (juce::Random& random, std::initializer_list<const char*> options)
{
    const auto index = random.nextInt ((int) options.size());
    return *(options.begin() + index);
}

juce::String randomValue (juce::Random& random)
{
    // Texts a number parser may stumble on: NaN, infinities, exponents beyond float range, empty
    // text, hex, a comma decimal, a leading plus, negative zero and character references to code
    // point zero and beyond Unicode.
    return pick (random, {"nan", "inf", "-inf", "1e999", "-1e999", "", "abc", "0x10", "5", "-9.00", "1e-3",
                          "99999999999999999999", "-0", "+4", "1,5", "&amp;", "&#0;", "&#xFFFFFFF;"});
}

juce::String hugeText (juce::Random& random)
{
    return juce::String::repeatedString ("x", 1 + random.nextInt (200000));
}

juce::String randomStateXml (juce::Random& random, const juce::StringArray& ids)
{
    // The root name matches in only one pick of four, and the closing tag is always </TORVEL>, so
    // the other picks give mismatched XML.
    juce::String xml = "<" + pick (random, {"TORVEL", "torvel", "Torvel", "OTHER"});
    // A newline is written as &#10; so that it survives inside the attribute value.
    if (random.nextBool())
        xml +=
            " presetName=\"" + juce::String (hostileNames[random.nextInt (8)]).replace ("\n", "&#10;") + "\"";
    if (random.nextBool())
        xml += " presetBank=\"" + pick (random, {"user", "file", "factory", "USER", ""}) + "\"";
    if (random.nextBool())
        xml += " uiSize=\"" + randomValue (random) + "\"";
    if (random.nextInt (10) == 0)
        xml += " big=\"" + hugeText (random) + "\"";
    if (random.nextInt (10) == 0)
        for (int i = 0; i < 2000; ++i)
            xml += " a" + juce::String (i) + "=\"1\"";
    xml += ">";
    const int params = random.nextInt (60);
    for (int i = 0; i < params; ++i)
    {
        // One id in five names no parameter, and one element in six has no value attribute.
        const auto id = random.nextInt (5) == 0 ? juce::String ("unknown") + juce::String (random.nextInt (3))
                                                : ids[random.nextInt (ids.size())];
        xml += "<PARAM id=\"" + id + "\"";
        if (random.nextInt (6) != 0)
            xml += " value=\"" + randomValue (random) + "\"";
        xml += "/>";
    }
    if (random.nextBool())
    {
        xml += "<MIDI>";
        // The bound is drawn anew on each pass, so the number of mappings leans towards few rather
        // than being uniform.
        for (int i = 0; i < random.nextInt (10); ++i)
            xml += "<CC cc=\"" + randomValue (random) + "\" param=\"" + ids[random.nextInt (ids.size())] +
                   "\"/>";
        xml += "</MIDI>";
    }
    if (random.nextInt (12) == 0)
        xml += juce::String::repeatedString ("<a>", 1 + random.nextInt (5000));
    // An external DTD naming /dev/zero, which a parser that fetched it would read without end.
    if (random.nextInt (12) == 0)
        xml = "<!DOCTYPE TORVEL SYSTEM \"/dev/zero\">" + xml;
    // A self-referencing entity put into every tag, which an expanding parser would recurse on.
    if (random.nextInt (12) == 0)
        xml = "<!DOCTYPE TORVEL [<!ENTITY e \"&e;&e;\">]>" + xml.replace (">", " x=\"&e;\">", false);
    return xml + "</TORVEL>";
}

// Frames the text in the layout juce::AudioProcessor::copyXmlToBinary writes: four magic bytes, a
// 32-bit length, the UTF-8 text and a terminating zero byte.
juce::MemoryBlock wrap (const juce::String& xml, juce::Random& random)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.write ("VC2!", 4);
    const int length = (int) xml.getNumBytesAsUTF8();
    // Cases 3 to 5 write the true length, so half the frames are right; the rest claim up to 999
    // bytes too many, too few (for 100 bytes a draw of 100 gives 0) or a negative length.
    switch (random.nextInt (6))
    {
    case 0:
        out.writeInt (length + random.nextInt (1000));
        break;
    case 1:
        out.writeInt (std::max (0, length - random.nextInt (length + 1)));
        break;
    case 2:
        out.writeInt (-1 - random.nextInt (100));
        break;
    default:
        out.writeInt (length);
        break;
    }
    out.write (xml.toRawUTF8(), (size_t) length);
    out.writeByte (0);
    out.flush();
    return block;
}

void mutate (juce::MemoryBlock& block, juce::Random& random)
{
    // An empty block is left alone, because every random index below takes the block size as its
    // bound.
    if (block.getSize() == 0)
        return;
    auto* bytes = static_cast<juce::uint8*> (block.getData());
    switch (random.nextInt (4))
    {
    case 0:
        // Keeps a random prefix of 0 to size - 1 bytes; cases 2 and 3 leave the block as it is.
        block.setSize ((size_t) random.nextInt ((int) block.getSize()));
        break; // truncated
    case 1:
        for (int i = 0; i < 1 + random.nextInt (8); ++i)
            bytes[random.nextInt ((int) block.getSize())] = (juce::uint8) random.nextInt (256);
        break;
    default:
        break;
    }
}

// Every file and folder under root but the settings folder (which holds the settings file and the
// presets folder).
std::set<juce::String> filesOutside (const juce::File& root, const juce::File& settingsFolder)
{
    std::set<juce::String> files;
    for (const auto& entry :
         juce::RangedDirectoryIterator (root, true, "*", juce::File::findFilesAndDirectories))
        if (!entry.getFile().isAChildOf (settingsFolder) && entry.getFile() != settingsFolder)
            files.insert (entry.getFile().getFullPathName());
    return files;
}

// Looks only at the folder's direct entries and gives false at the first name containing
// fuzzescape.
bool noFuzzEscapes (const juce::File& folder)
{
    for (const auto& entry :
         juce::RangedDirectoryIterator (folder, false, "*fuzzescape*", juce::File::findFilesAndDirectories))
    {
        juce::ignoreUnused (entry);
        return false;
    }
    return true;
}

// Checks the normalised value of every parameter and the raw plain value of five of them; a
// failure returns only from this helper.
void expectFinite (TorvelProcessor& processor, int round)
{
    for (auto* p : processor.getParameters())
        ASSERT_TRUE (std::isfinite (p->getValue())) << round;
    for (const auto& id : {"gain", "ceiling", "drive", "mix", "target"})
        ASSERT_TRUE (std::isfinite (processor.apvts.getRawParameterValue (id)->load())) << round;
}
} // namespace

TEST (StateFuzz, RandomAndMutatedBlobs)
{
    torvel_test::SettingsTestFolder settings;
    TorvelProcessor processor;
    processor.platform.stopTimer();
    const auto presetsFolder = skarvel::presets::getUserPresetsFolder();
    presetsFolder.createDirectory();
    settings.settings().getParentDirectory().createDirectory();
    // The presets folder's parent is the settings folder, so filesOutside skips the settings file
    // and every preset.
    const auto settingsFolder = presetsFolder.getParentDirectory();
    const auto before = filesOutside (settings.scratch(), settingsFolder);

    // Real ids let the random PARAM elements mostly name existing parameters.
    juce::StringArray ids;
    for (auto* p : processor.getParameters())
        ids.add (dynamic_cast<juce::AudioProcessorParameterWithID*> (p)->paramID);

    juce::MemoryBlock valid;
    processor.getStateInformation (valid);

    // Every hostile name as a restored user preset, through every file operation.
    for (const auto* hostile : hostileNames)
    {
        const auto xml = "<TORVEL presetBank=\"user\" presetName=\"" +
                         juce::String (hostile).replace ("\n", "&#10;") + "\"/>";
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (xml), block);
        processor.setStateInformation (block.getData(), (int) block.getSize());
        auto& platform = processor.platform;
        // The name must come back verbatim so that each hostile name really reaches the file
        // operations below.
        EXPECT_EQ (platform.getPresetName(), juce::String (hostile));
        platform.saveCurrentUserPreset();
        platform.loadUserPreset (hostile);
        platform.renameUserPreset (hostile, "Renamed");
        platform.deleteUserPreset (hostile);
        platform.saveUserPreset (hostile, {}, true);
    }

    juce::Random random (20261214);
    for (int round = 0; round < 300; ++round)
    {
        juce::MemoryBlock block =
            random.nextInt (4) == 0 ? valid : wrap (randomStateXml (random, ids), random);
        if (random.nextInt (3) == 0)
            mutate (block, random);
        processor.setStateInformation (block.getData(), (int) block.getSize());
        expectFinite (processor, round);

        juce::MemoryBlock saved;
        processor.getStateInformation (saved);
        // Header, length and terminator around empty text take 4 + 4 + 1 = 9 bytes, so a larger
        // save must hold some XML.
        ASSERT_GT (saved.getSize(), 9u) << round;

        // Only every fifth round, 60 of the 300, runs the file operations.
        if (round % 5 != 0)
            continue;

        // Names restored from the blob never lead a file operation out of the presets folder.
        auto& platform = processor.platform;
        const auto name = platform.getPresetName();
        platform.saveCurrentUserPreset();
        platform.loadUserPreset (name);
        platform.renameUserPreset (name, hostileNames[round % 8]);
        platform.deleteUserPreset (name);
        platform.saveUserPreset (name, {}, true);
        expectFinite (processor, round);
    }

    // Nothing under the scratch root outside the settings folder may have been added or removed,
    // and no fuzzescape name may appear in the settings folder, beside the scratch folder or in
    // the working directory.
    EXPECT_EQ (filesOutside (settings.scratch(), settingsFolder), before);
    EXPECT_TRUE (noFuzzEscapes (settingsFolder));
    EXPECT_TRUE (noFuzzEscapes (settings.scratch().getParentDirectory()));
    EXPECT_TRUE (noFuzzEscapes (juce::File::getCurrentWorkingDirectory()));
}

TEST (StateFuzz, RandomAndMutatedPresetFiles)
{
    torvel_test::SettingsTestFolder settings;
    TorvelProcessor processor;
    processor.platform.stopTimer();
    const auto presetsFolder = skarvel::presets::getUserPresetsFolder();
    presetsFolder.createDirectory();

    juce::StringArray ids;
    for (auto* p : processor.getParameters())
        ids.add (dynamic_cast<juce::AudioProcessorParameterWithID*> (p)->paramID);

    juce::Random random (1214);
    for (int round = 0; round < 120; ++round)
    {
        juce::String text = "<" + pick (random, {"TORVELPRESET", "torvelpreset", "OTHER"});
        // As in the state blobs, the attribute count is drawn anew on each pass.
        for (int i = 0; i < random.nextInt (40); ++i)
            text += " " + ids[random.nextInt (ids.size())] + "=\"" + randomValue (random) + "\"";
        if (random.nextBool())
            text += " presetName=\"" +
                    juce::String (hostileNames[random.nextInt (8)]).replace ("\n", "&#10;") + "\"";
        if (random.nextInt (8) == 0)
            text += " presetDescription=\"" + hugeText (random) + "\"";
        text += "/>";
        if (random.nextInt (8) == 0)
            text = "<!DOCTYPE TORVELPRESET SYSTEM \"/dev/zero\">" + text;
        // Cuts the text anywhere from empty to whole, which can leave tags and attribute values
        // unterminated.
        if (random.nextInt (8) == 0)
            text = text.substring (0, random.nextInt (text.length() + 1));

        // Five names are reused, so later rounds overwrite earlier files instead of adding more.
        const auto file = presetsFolder.getChildFile ("Fuzz" + juce::String (round % 5) + ".torvel");
        ASSERT_TRUE (file.replaceWithText (text));
        skarvel::presets::readPresetFile (file);
        processor.platform.loadPresetFile (file);
        processor.platform.step (random.nextBool() ? 1 : -1);
        expectFinite (processor, round);
    }
    EXPECT_TRUE (noFuzzEscapes (settings.scratch().getParentDirectory()));
}
