#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace skarvel
{
// Bounds for XML that comes from outside (preset files, host state blobs).
struct XmlLimits
{
    int maxDepth = 32;
    int maxElements = 65536;
    int maxAttributesPerElement = 1024;
};

// Parses XML text that comes from outside. Nothing external is ever loaded: a document type
// declaration or entity declaration makes the text unusable (null), as does nesting deeper than
// the limits allow (checked before parsing, so that the recursive parser never runs deep) and
// more elements or attributes than the limits allow.
std::unique_ptr<juce::XmlElement> parseUntrustedXml (const juce::String& text, const XmlLimits& limits = {});

// Reads at most maxBytes from a regular file; false when the file is no regular file, cannot be
// read or is larger.
bool readBoundedFile (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& data);
} // namespace skarvel
