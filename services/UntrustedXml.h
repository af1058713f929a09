#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>

// The one way in for XML that comes from outside: host state blobs, preset files and the settings
// file. Everything is checked before JUCE's parser sees it, so that nothing it cannot handle
// safely (deep nesting that would exhaust the stack, a processing instruction inside an element
// that makes it loop, bytes that are no valid UTF-8, external entities) ever reaches it.
namespace vesk::xml
{
// Bounds for XML that comes from outside.
struct XmlLimits
{
    juce::int64 maxBytes = 1 << 20;
    int maxDepth = 32;
    int maxElements = 65536;
    int maxAttributesPerElement = 1024;
    // Names of elements and attributes, counted once each: the framework keeps every name in one
    // sorted pool, where each new one costs time in the number already there.
    int maxDistinctNames = 4096;
};

// A host state, a preset file and the settings file: each far above any real one, far below a
// memory problem.
inline constexpr XmlLimits stateXmlLimits{1 << 20, 32, 65536, 1024, 4096};
inline constexpr XmlLimits presetXmlLimits{1 << 20, 32, 65536, 1024, 4096};
inline constexpr XmlLimits settingsXmlLimits{4 << 20, 32, 65536, 1024, 4096};

// True when the bytes are UTF-8 in its strict form: no overlong forms, no surrogates, nothing above
// U+10FFFF, no sequence cut short.
bool isValidUtf8 (const void* data, size_t size);

// True when JUCE's parser can be given the text (UTF-8 bytes, ending at the first zero byte or at
// size) safely: within the limits, valid UTF-8, no document type or entity declaration, and
// well-formed in a strict, linear sense (checked in one pass without recursion): one root element;
// comments, CDATA sections and processing instructions closed, the latter only outside the root
// element; quoted attribute values without "<"; no attribute named twice in one element;
// character and entity references well formed; nesting no deeper than the limits allow, counted on
// the elements themselves.
bool isSafeXmlText (const void* utf8, size_t size, const XmlLimits& limits);

// Parses XML text that comes from outside; null when it fails the checks above or is no XML.
// Nothing external is ever loaded. The result is what JUCE's parser makes of the text, read in time
// linear in its size: attribute values holding references are decoded here, in one pass each.
std::unique_ptr<juce::XmlElement> parseUntrustedXml (const juce::String& text, const XmlLimits& limits = {});

// The same for UTF-8 bytes (a host's state): the text ends at the first zero byte or at size.
// Bytes that are not valid UTF-8 are refused before any text is made of them.
std::unique_ptr<juce::XmlElement> parseUntrustedXml (const void* utf8, size_t size, const XmlLimits& limits);

// What reading an outside XML file found.
enum class UntrustedFileStatus
{
    ok,         // a regular file that passed the checks and parsed
    missing,    // nothing at the path
    unreadable, // a folder, or a file that cannot be opened
    refused     // no regular file (a pipe, a device), too large, or text that failed the checks
};

struct UntrustedXmlFile
{
    UntrustedFileStatus status = UntrustedFileStatus::missing;
    std::unique_ptr<juce::XmlElement> xml;
    juce::int64 sizeInBytes = -1; // -1 when the file was not read
};

// Reads and parses an outside XML file. Only regular files are opened (a symbolic link to one is
// followed), never more than the limits' size is read, and nothing ever waits for a writer. The
// text is UTF-8 (a byte order mark is skipped) or UTF-16 with a byte order mark.
UntrustedXmlFile readUntrustedXmlFile (const juce::File& file, const XmlLimits& limits);

// Reads at most maxBytes from a regular file; false when the file is no regular file, cannot be
// read or is larger. Never waits for a writer.
bool readBoundedFile (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& data);
} // namespace vesk::xml
