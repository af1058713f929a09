#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

// The kit is the maker's reusable code: its files include JUCE, the standard library, other kit
// files and the generated tables of embedded files, and nothing of the processor or the editor.
TEST (KitIncludes, KitFilesIncludeOnlyJuceTheStandardLibraryAndTheKit)
{
    const juce::File kit = juce::File (TORVEL_SOURCE_DIR).getChildFile ("kit");
    const auto files = kit.findChildFiles (juce::File::findFiles, false, "*.h;*.cpp");
    ASSERT_GT (files.size(), 10);
    const juce::StringArray generated{"\"BinaryData.h\"", "\"FontData.h\"", "\"SymbolFontData.h\""};
    for (const auto& file : files)
    {
        juce::StringArray lines;
        lines.addLines (file.loadFileAsString());
        for (auto line : lines)
        {
            line = line.trim();
            if (!line.startsWith ("#include"))
                continue;
            const auto target = line.fromFirstOccurrenceOf ("#include", false, false).trim();
            const bool allowed =
                target.startsWith ("<juce_") || target.startsWith ("\"kit/") || generated.contains (target) ||
                (target.startsWith ("<") && !target.containsChar ('/') && !target.contains (".h"));
            EXPECT_TRUE (allowed) << file.getFileName() << ": " << line;
        }
    }
}

// The services sit below the kit, the processor and the editor: they include none of them (the web
// link check lives in the services, and the editor hands it to the kit's About card).
TEST (KitIncludes, ServicesIncludeNothingOfTheKitTheProcessorOrTheEditor)
{
    const juce::File services = juce::File (TORVEL_SOURCE_DIR).getChildFile ("services");
    const auto files = services.findChildFiles (juce::File::findFiles, false, "*.h;*.cpp");
    ASSERT_GT (files.size(), 10);
    const juce::StringArray forbidden{"\"kit/", "\"editor/", "\"processor/", "\"clap/"};
    for (const auto& file : files)
    {
        juce::StringArray lines;
        lines.addLines (file.loadFileAsString());
        for (auto line : lines)
        {
            line = line.trim();
            if (!line.startsWith ("#include"))
                continue;
            const auto target = line.fromFirstOccurrenceOf ("#include", false, false).trim();
            for (const auto& prefix : forbidden)
                EXPECT_FALSE (target.startsWith (prefix)) << file.getFileName() << ": " << line;
        }
    }
}
