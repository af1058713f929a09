/*
 * Screens XML text from outside before and after parsing, and reads files no larger than a bound.
 * parseUntrustedXml rejects text with a DOCTYPE or ENTITY declaration, measures tag nesting with a
 * flat scan, and only then runs the recursive parser. It then walks the parsed tree to count
 * elements and attributes. readBoundedFile accepts only regular files and reads one byte past the
 * limit to tell an oversize file from one exactly at it.
 */
#include "processor/UntrustedXml.h"

#include <filesystem>

namespace skarvel
{
namespace
{
// The deepest element nesting of the text, counted on its tags without parsing. Quoted attribute
// values, comments, processing instructions and CDATA sections are stepped over.
int deepestNesting (const juce::String& text)
{
    int depth = 0;
    int deepest = 0;
    auto p = text.getCharPointer();
    while (!p.isEmpty())
    {
        if (*p != '<')
        {
            ++p;
            continue;
        }
        ++p;
        const auto c = *p;
        if (c == '/')
        {
            // A stray closing tag never drives depth below zero, so later opening tags still count
            // from zero.
            depth = std::max (0, depth - 1);
            continue;
        }
        if (c == '!' || c == '?')
        {
            // Skip to the end of the markup declaration, comment or instruction.
            while (!p.isEmpty() && *p != '>')
                ++p;
            continue;
        }

        // Example: "<a><b/></a>" gives depth 1 at a, 2 at b (deepest 2), back to 1 after "/>", and
        // 0 at "</a>".
        ++depth;
        deepest = std::max (deepest, depth);
        juce::juce_wchar quote = 0;
        juce::juce_wchar previous = 0;
        while (!p.isEmpty())
        {
            const auto ch = *p;
            // A '>' inside a quoted attribute value does not end the tag.
            if (quote != 0)
            {
                if (ch == quote)
                    quote = 0;
            }
            else if (ch == '"' || ch == '\'')
            {
                quote = ch;
            }
            else if (ch == '>')
            {
                // A self-closing tag opens no level, though it still counted toward the deepest
                // value.
                if (previous == '/')
                    --depth;
                break;
            }
            previous = ch;
            ++p;
        }
    }
    return deepest;
}

bool withinLimits (const juce::XmlElement& element, const XmlLimits& limits, int& elements)
{
    // The count is shared across the whole recursion, so maxElements bounds the whole tree, and
    // the walk stops at the first element over a limit.
    if (++elements > limits.maxElements || element.getNumAttributes() > limits.maxAttributesPerElement)
        return false;
    for (auto* child : element.getChildIterator())
        if (!withinLimits (*child, limits, elements))
            return false;
    return true;
}
} // namespace

std::unique_ptr<juce::XmlElement> parseUntrustedXml (const juce::String& text, const XmlLimits& limits)
{
    if (text.containsIgnoreCase ("<!DOCTYPE") || text.containsIgnoreCase ("<!ENTITY"))
        return nullptr;
    // Checked before parsing so the parser never recurses past maxDepth.
    if (deepestNesting (text) > limits.maxDepth)
        return nullptr;

    // A document parsed from text has no input source, so it could not open files anyway.
    juce::XmlDocument document (text);
    auto element = document.getDocumentElement();
    if (element == nullptr)
        return nullptr;

    int elements = 0;
    if (!withinLimits (*element, limits, elements))
        return nullptr;
    return element;
}

bool readBoundedFile (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& data)
{
    data.reset();
    std::error_code error;
    const std::filesystem::path path (file.getFullPathName().toStdString());
    if (file.getFullPathName().isEmpty() || !std::filesystem::is_regular_file (path, error) || error)
        return false;

    juce::FileInputStream in (file);
    if (!in.openedOk())
        return false;
    // Reading maxBytes + 1 separates sizes: with maxBytes 10, a 10-byte file passes and an 11-byte
    // file reads 11 and fails.
    in.readIntoMemoryBlock (data, maxBytes + 1);
    if (static_cast<juce::int64> (data.getSize()) > maxBytes)
    {
        // On failure the caller gets no partial content.
        data.reset();
        return false;
    }
    return true;
}
} // namespace skarvel
