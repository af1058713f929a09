#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <vector>

namespace
{
// One #include line of a source file: the file's name, the line, and what it includes (as written,
// with its quotes or angle brackets).
struct Include
{
    juce::String file, line, target;
};

// The #include lines of the .h and .cpp files directly in the source folder (not its sub-folders),
// and how many files there are.
struct FolderIncludes
{
    int files = 0;
    std::vector<Include> includes;
};

FolderIncludes includesIn (const char* folder)
{
    FolderIncludes found;
    const auto files = juce::File (TORVEL_SOURCE_DIR)
                           .getChildFile (folder)
                           .findChildFiles (juce::File::findFiles, false, "*.h;*.cpp");
    found.files = files.size();
    for (const auto& file : files)
    {
        juce::StringArray lines;
        lines.addLines (file.loadFileAsString());
        for (auto line : lines)
        {
            line = line.trim();
            if (line.startsWith ("#include"))
                found.includes.push_back (
                    {file.getFileName(), line, line.fromFirstOccurrenceOf ("#include", false, false).trim()});
        }
    }
    return found;
}
} // namespace

// The kit is the maker's reusable code: its files include JUCE, the standard library, other kit
// files and the generated tables of embedded files, and nothing of the processor or the editor.
TEST (KitIncludes, KitFilesIncludeOnlyJuceTheStandardLibraryAndTheKit)
{
    const auto kit = includesIn ("kit");
    ASSERT_GT (kit.files, 10);
    const juce::StringArray generated{"\"BinaryData.h\"", "\"FontData.h\"", "\"SymbolFontData.h\""};
    for (const auto& include : kit.includes)
    {
        const auto& target = include.target;
        const bool allowed =
            target.startsWith ("<juce_") || target.startsWith ("\"kit/") || generated.contains (target) ||
            (target.startsWith ("<") && !target.containsChar ('/') && !target.contains (".h"));
        EXPECT_TRUE (allowed) << include.file << ": " << include.line;
    }
}

// The services sit below the kit, the processor and the editor: they include none of them (the web
// link check lives in the services, and the editor hands it to the kit's About card).
TEST (KitIncludes, ServicesIncludeNothingOfTheKitTheProcessorOrTheEditor)
{
    const auto services = includesIn ("services");
    ASSERT_GT (services.files, 10);
    const juce::StringArray forbidden{"\"kit/", "\"editor/", "\"processor/", "\"clap/"};
    for (const auto& include : services.includes)
        for (const auto& prefix : forbidden)
            EXPECT_FALSE (include.target.startsWith (prefix)) << include.file << ": " << include.line;
}
