#include "services/UntrustedXml.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#if !JUCE_WINDOWS
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <filesystem>
#endif

namespace vesk::xml
{
namespace
{
using Byte = unsigned char;

// The characters JUCE's parser takes into tag and attribute names; bytes of other scripts are
// taken as name characters too (the parser refuses those that are no letters or digits).
bool isNameByte (Byte c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == ':' || c == '.' || c >= 0x80;
}

bool isSpace (Byte c)
{
    return c == ' ' || (c >= 9 && c <= 13);
}

bool isHexDigit (Byte c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// An attribute value that holds character or entity references: the element's place among the
// start tags (from 0, in document order), the attribute's name and the value between its quotes.
struct ReferencedValue
{
    size_t element;
    std::string_view name;
    std::string_view value;
};

// One pass over the text that follows its structure exactly as JUCE's parser will, without
// recursion, and stops at anything that parser might mishandle.
class SafetyScan
{
public:
    // When referencedValues is given, every attribute value holding a reference is listed there.
    SafetyScan (const Byte* text, size_t size, const XmlLimits& l,
                std::vector<ReferencedValue>* referencedValues = nullptr)
        : p (text), end (text + size), limits (l), referenced (referencedValues)
    {
    }

    bool run()
    {
        if (!prolog())
            return false;
        int depth = 0;
        for (;;)
        {
            // p stands on "<" followed by a name character: a start tag.
            bool selfClosing = false;
            if (!startTag (selfClosing))
                return false;
            if (!selfClosing && ++depth > limits.maxDepth)
                return false;

            // Content until the next start tag, or until the root element closes.
            for (;;)
            {
                if (depth == 0)
                    return true; // the parser reads nothing after the root element
                if (p == end)
                    return false; // unclosed element
                const Byte c = *p;
                if (c == '&')
                {
                    if (!reference())
                        return false;
                    continue;
                }
                if (c != '<')
                {
                    ++p;
                    continue;
                }
                if (follows ("</"))
                {
                    if (!skipPast (">"))
                        return false;
                    --depth;
                    continue;
                }
                if (follows ("<!--"))
                {
                    p += 4;
                    if (!skipPast ("-->"))
                        return false;
                    continue;
                }
                if (follows ("<![CDATA["))
                {
                    p += 9;
                    if (!skipPast ("]]>"))
                        return false;
                    continue;
                }
                if (p + 1 < end && isNameByte (p[1]))
                    break;    // a child element
                return false; // processing instruction, declaration or stray "<" inside an element
            }
        }
    }

private:
    bool follows (const char* s) const
    {
        const auto n = std::strlen (s);
        return static_cast<size_t> (end - p) >= n && std::memcmp (p, s, n) == 0;
    }

    // Moves past the next occurrence of terminator; false when there is none.
    bool skipPast (const char* terminator)
    {
        const auto n = std::strlen (terminator);
        for (; static_cast<size_t> (end - p) >= n; ++p)
            if (std::memcmp (p, terminator, n) == 0)
            {
                p += n;
                return true;
            }
        p = end;
        return false;
    }

    void skipSpace()
    {
        while (p < end && isSpace (*p))
            ++p;
    }

    // White space, comments and processing instructions (the XML declaration among them) up to
    // the root element's start tag. Document type declarations are refused.
    bool prolog()
    {
        for (;;)
        {
            skipSpace();
            if (follows ("<!--"))
            {
                p += 4;
                if (!skipPast ("-->"))
                    return false;
                continue;
            }
            if (follows ("<?"))
            {
                p += 2;
                if (!skipPast ("?>"))
                    return false;
                continue;
            }
            return p + 1 < end && *p == '<' && isNameByte (p[1]);
        }
    }

    bool name()
    {
        const auto* start = p;
        while (p < end && isNameByte (*p))
            ++p;
        return p != start;
    }

    // "&" followed by "#" and decimal digits, "#x" and hexadecimal digits, or a name; then ";". The
    // character must be one that text may hold.
    bool reference()
    {
        ++p; // "&"
        if (p < end && *p == '#')
        {
            ++p;
            const bool hex = p < end && (*p == 'x' || *p == 'X');
            if (hex)
                ++p;
            juce::uint32 code = 0;
            int digits = 0;
            while (p < end && *p != ';')
            {
                const Byte c = *p;
                if (hex ? !isHexDigit (c) : !(c >= '0' && c <= '9'))
                    return false;
                if (++digits > (hex ? 6 : 7))
                    return false;
                const juce::uint32 value = c <= '9' ? static_cast<juce::uint32> (c - '0')
                                                    : static_cast<juce::uint32> ((c | 0x20) - 'a' + 10);
                code = code * (hex ? 16u : 10u) + value;
                ++p;
            }
            if (p == end || digits == 0 || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
                return false;
            ++p; // ";"
            return true;
        }
        if (!name() || p == end || *p != ';')
            return false;
        ++p;
        return true;
    }

    bool quotedValue (std::string_view attributeName)
    {
        const Byte quote = *p++;
        const auto* start = p;
        bool hasReference = false;
        while (p < end && *p != quote)
        {
            if (*p == '<')
                return false;
            if (*p == '&')
            {
                if (!reference())
                    return false;
                hasReference = true;
                continue;
            }
            ++p;
        }
        if (p == end)
            return false;
        if (hasReference && referenced != nullptr)
            referenced->push_back ({static_cast<size_t> (elements - 1), attributeName, view (start, p)});
        ++p;
        return true;
    }

    static std::string_view view (const Byte* from, const Byte* to)
    {
        return {reinterpret_cast<const char*> (from), static_cast<size_t> (to - from)};
    }

    // Counts the distinct names of elements and attributes (false past the limit) and refuses an
    // attribute named twice in one element (the element's number is kept with each name).
    bool countName (std::string_view n, bool isAttribute)
    {
        auto it = seenNames.find (n);
        if (it == seenNames.end())
        {
            if (seenNames.size() >= static_cast<size_t> (limits.maxDistinctNames))
                return false;
            it = seenNames.emplace (n, 0).first;
        }
        if (!isAttribute)
            return true;
        const auto element = static_cast<size_t> (elements); // from 1: 0 marks no element
        if (it->second == element)
            return false;
        it->second = element;
        return true;
    }

    // "<" name, attributes (name = quoted value, separated by white space), then ">" or "/>".
    bool startTag (bool& selfClosing)
    {
        if (++elements > limits.maxElements)
            return false;
        ++p; // "<"
        const auto* tagStart = p;
        if (!name() || !countName (view (tagStart, p), false))
            return false;
        int attributes = 0;
        for (;;)
        {
            const bool spaced = p < end && isSpace (*p);
            skipSpace();
            if (p == end)
                return false;
            if (*p == '>')
            {
                ++p;
                selfClosing = false;
                return true;
            }
            if (follows ("/>"))
            {
                p += 2;
                selfClosing = true;
                return true;
            }
            const auto* nameStart = p;
            if (!spaced || !name() || ++attributes > limits.maxAttributesPerElement)
                return false;
            const auto attributeName = view (nameStart, p);
            if (!countName (attributeName, true))
                return false;
            skipSpace();
            if (p == end || *p != '=')
                return false;
            ++p;
            skipSpace();
            if (p == end || (*p != '"' && *p != '\''))
                return false;
            if (!quotedValue (attributeName))
                return false;
        }
    }

    const Byte* p;
    const Byte* const end;
    const XmlLimits& limits;
    std::vector<ReferencedValue>* referenced;
    std::unordered_map<std::string_view, size_t> seenNames; // to the last element with such an attribute
    int elements = 0;
};

// True when "<!DOCTYPE" or "<!ENTITY" (in any letter case) stands anywhere in the text.
bool containsDeclaration (const Byte* text, size_t size)
{
    auto startsWithWord = [] (const Byte* p, size_t left, const char* word)
    {
        const auto n = std::strlen (word);
        if (left < n)
            return false;
        for (size_t i = 0; i < n; ++i)
            if ((p[i] | 0x20) != static_cast<Byte> (word[i]))
                return false;
        return true;
    };
    for (size_t i = 0; i + 1 < size; ++i)
        if (text[i] == '<' && text[i + 1] == '!' &&
            (startsWithWord (text + i + 2, size - i - 2, "doctype") ||
             startsWithWord (text + i + 2, size - i - 2, "entity")))
            return true;
    return false;
}

// The length of the text: up to the first zero byte, or all of it.
size_t textLength (const void* data, size_t size)
{
    if (const auto* zero = std::memchr (data, 0, size))
        return static_cast<size_t> (static_cast<const Byte*> (zero) - static_cast<const Byte*> (data));
    return size;
}

std::unique_ptr<juce::XmlElement> parseCheckedText (const char* utf8, size_t size)
{
    // A document parsed from text has no input source, so it could not open files anyway.
    juce::XmlDocument document (
        juce::String (juce::CharPointer_UTF8 (utf8), juce::CharPointer_UTF8 (utf8 + size)));
    return document.getDocumentElement();
}

void appendUtf8 (std::string& out, juce::uint32 code)
{
    if (code < 0x80)
    {
        out += static_cast<char> (code);
        return;
    }
    char bytes[4];
    const auto n = juce::CharPointer_UTF8::getBytesRequiredFor (static_cast<juce::juce_wchar> (code));
    juce::CharPointer_UTF8 (bytes).write (static_cast<juce::juce_wchar> (code));
    out.append (bytes, n);
}

bool equalsIgnoringCase (std::string_view text, const char* lowerCaseWord)
{
    const auto n = std::strlen (lowerCaseWord);
    if (text.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if ((static_cast<Byte> (text[i]) | 0x20) != static_cast<Byte> (lowerCaseWord[i]))
            return false;
    return true;
}

// The text an attribute value (between its quotes, checked by the scan) stands for, in one pass, as
// JUCE's parser reads it: the five predefined entities in any letter case, decimal and hexadecimal
// character references, and any other entity as its bare name (no declaration can define it).
juce::String decodeValue (std::string_view value)
{
    std::string out;
    out.reserve (value.size());
    for (size_t i = 0; i < value.size();)
    {
        if (value[i] != '&')
        {
            const auto next = std::min (value.find ('&', i), value.size());
            out.append (value.data() + i, next - i);
            i = next;
            continue;
        }
        const auto semicolon = value.find (';', i);
        const auto body = value.substr (i + 1, semicolon - i - 1);
        i = semicolon + 1;
        if (!body.empty() && body[0] == '#')
        {
            const bool hex = body.size() > 1 && (body[1] == 'x' || body[1] == 'X');
            juce::uint32 code = 0;
            for (const char c : body.substr (hex ? 2 : 1))
                code = code * (hex ? 16u : 10u) +
                       static_cast<juce::uint32> (
                           juce::CharacterFunctions::getHexDigitValue (static_cast<juce::juce_wchar> (c)));
            appendUtf8 (out, code);
        }
        else if (equalsIgnoringCase (body, "amp"))
            out += '&';
        else if (equalsIgnoringCase (body, "quot"))
            out += '"';
        else if (equalsIgnoringCase (body, "apos"))
            out += '\'';
        else if (equalsIgnoringCase (body, "lt"))
            out += '<';
        else if (equalsIgnoringCase (body, "gt"))
            out += '>';
        else
            out += body;
    }
    return juce::String::fromUTF8 (out.data(), static_cast<int> (out.size()));
}

// JUCE's parser copies an attribute's whole text once for every reference in it, so that a value
// of many references takes time in the square of its length. Values holding references are
// therefore handed to it empty and decoded here, each in one pass, then put back in place: the
// elements are visited in document order, the order of their start tags.
std::unique_ptr<juce::XmlElement> parseWithDecodedValues (const char* utf8, size_t size,
                                                          const std::vector<ReferencedValue>& referenced)
{
    std::string text;
    text.reserve (size);
    size_t from = 0;
    for (const auto& r : referenced)
    {
        const auto at = static_cast<size_t> (r.value.data() - utf8);
        text.append (utf8 + from, at - from);
        from = at + r.value.size();
    }
    text.append (utf8 + from, size - from);

    auto xml = parseCheckedText (text.data(), text.size());
    if (xml == nullptr)
        return nullptr;

    auto next = referenced.begin();
    size_t element = 0;
    std::vector<juce::XmlElement*> pending{xml.get()};
    while (!pending.empty() && next != referenced.end())
    {
        auto* e = pending.back();
        pending.pop_back();
        if (next->element == element)
        {
            // Each value replaces that of the attribute of its name, which the parser made: the
            // number of attributes stays, or the parser read another structure than the scan and
            // nothing is guessed.
            const auto attributes = e->getNumAttributes();
            for (; next != referenced.end() && next->element == element; ++next)
                e->setAttribute (juce::Identifier (juce::String (
                                     juce::CharPointer_UTF8 (next->name.data()),
                                     juce::CharPointer_UTF8 (next->name.data() + next->name.size()))),
                                 decodeValue (next->value));
            if (e->getNumAttributes() != attributes)
                return nullptr;
        }
        ++element;
        const auto firstChild = pending.size();
        for (auto* child : e->getChildIterator())
            if (!child->isTextElement())
                pending.push_back (child);
        std::reverse (pending.begin() + static_cast<std::ptrdiff_t> (firstChild), pending.end());
    }
    if (next != referenced.end())
        return nullptr;
    return xml;
}

// The checks of isSafeXmlText on text already cut at its first zero byte; lists the attribute
// values holding references when asked to.
bool checkText (const Byte* text, size_t size, const XmlLimits& limits,
                std::vector<ReferencedValue>* referenced)
{
    if (size == 0 || static_cast<juce::int64> (size) > limits.maxBytes || !isValidUtf8 (text, size))
        return false;

    // Nothing external and no entity definitions, wherever they stand (kept as plain text checks so
    // that they hold whatever the scan below accepts).
    if (containsDeclaration (text, size))
        return false;

    return SafetyScan (text, size, limits, referenced).run();
}

enum class OpenResult
{
    ok,
    missing,
    unreadable,
    refused
};

// Reads at most maxBytes of a regular file into data, without ever waiting for a writer.
OpenResult readRegularFile (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& data)
{
    data.reset();
    const auto path = file.getFullPathName();
    if (path.isEmpty())
        return OpenResult::missing;

#if !JUCE_WINDOWS
    struct stat info
    {
    };
    if (::stat (path.toRawUTF8(), &info) != 0)
        return errno == ENOENT || errno == ENOTDIR ? OpenResult::missing : OpenResult::unreadable;
    if (S_ISDIR (info.st_mode))
        return OpenResult::unreadable;
    if (!S_ISREG (info.st_mode))
        return OpenResult::refused;

    // Opened without blocking and checked again on the open file: the path may have changed since.
    const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return OpenResult::unreadable;
    struct Closer
    {
        int fd;
        ~Closer() { ::close (fd); }
    } closer{fd};

    if (::fstat (fd, &info) != 0)
        return OpenResult::unreadable;
    if (!S_ISREG (info.st_mode))
        return OpenResult::refused;
    if (static_cast<juce::int64> (info.st_size) > maxBytes)
        return OpenResult::refused;

    // The file may grow while it is read: never more than maxBytes + 1 bytes are taken.
    data.setSize (static_cast<size_t> (maxBytes) + 1);
    size_t total = 0;
    while (total < data.getSize())
    {
        const auto n = ::read (fd, static_cast<char*> (data.getData()) + total, data.getSize() - total);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            data.reset();
            return OpenResult::unreadable;
        }
        if (n == 0)
            break;
        total += static_cast<size_t> (n);
    }
    if (static_cast<juce::int64> (total) > maxBytes)
    {
        data.reset();
        return OpenResult::refused;
    }
    data.setSize (total);
    return OpenResult::ok;
#else
    std::error_code error;
    const std::filesystem::path fsPath (path.toStdString());
    if (!std::filesystem::exists (fsPath, error))
        return OpenResult::missing;
    if (std::filesystem::is_directory (fsPath, error))
        return OpenResult::unreadable;
    if (!std::filesystem::is_regular_file (fsPath, error) || error)
        return OpenResult::refused;
    juce::FileInputStream in (file);
    if (!in.openedOk())
        return OpenResult::unreadable;
    in.readIntoMemoryBlock (data, maxBytes + 1);
    if (static_cast<juce::int64> (data.getSize()) > maxBytes)
    {
        data.reset();
        return OpenResult::refused;
    }
    return OpenResult::ok;
#endif
}
} // namespace

bool isValidUtf8 (const void* data, size_t size)
{
    const auto* p = static_cast<const Byte*> (data);
    const auto* const end = p + size;
    while (p < end)
    {
        const Byte c = *p++;
        if (c < 0x80)
            continue;

        int extra = 0;
        juce::uint32 code = 0;
        juce::uint32 smallest = 0;
        if (c >= 0xC2 && c <= 0xDF)
        {
            extra = 1;
            code = c & 0x1Fu;
            smallest = 0x80;
        }
        else if (c >= 0xE0 && c <= 0xEF)
        {
            extra = 2;
            code = c & 0x0Fu;
            smallest = 0x800;
        }
        else if (c >= 0xF0 && c <= 0xF4)
        {
            extra = 3;
            code = c & 0x07u;
            smallest = 0x10000;
        }
        else
        {
            return false; // continuation byte without a lead, or a lead that no valid form uses
        }

        if (end - p < extra)
            return false;
        for (int i = 0; i < extra; ++i)
        {
            const Byte next = *p++;
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3Fu);
        }
        if (code < smallest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
    }
    return true;
}

bool isSafeXmlText (const void* utf8, size_t size, const XmlLimits& limits)
{
    if (utf8 == nullptr)
        return false;
    return checkText (static_cast<const Byte*> (utf8), textLength (utf8, size), limits, nullptr);
}

std::unique_ptr<juce::XmlElement> parseUntrustedXml (const juce::String& text, const XmlLimits& limits)
{
    return parseUntrustedXml (text.toRawUTF8(), text.getNumBytesAsUTF8(), limits);
}

std::unique_ptr<juce::XmlElement> parseUntrustedXml (const void* utf8, size_t size, const XmlLimits& limits)
{
    if (utf8 == nullptr)
        return nullptr;
    size = textLength (utf8, size);
    std::vector<ReferencedValue> referenced;
    if (!checkText (static_cast<const Byte*> (utf8), size, limits, &referenced))
        return nullptr;
    const auto* chars = static_cast<const char*> (utf8);
    if (referenced.empty())
        return parseCheckedText (chars, size);
    return parseWithDecodedValues (chars, size, referenced);
}

UntrustedXmlFile readUntrustedXmlFile (const juce::File& file, const XmlLimits& limits)
{
    UntrustedXmlFile result;
    juce::MemoryBlock data;
    switch (readRegularFile (file, limits.maxBytes, data))
    {
    case OpenResult::missing:
        result.status = UntrustedFileStatus::missing;
        return result;
    case OpenResult::unreadable:
        result.status = UntrustedFileStatus::unreadable;
        return result;
    case OpenResult::refused:
        result.status = UntrustedFileStatus::refused;
        return result;
    case OpenResult::ok:
        break;
    }
    result.sizeInBytes = static_cast<juce::int64> (data.getSize());
    result.status = UntrustedFileStatus::refused;

    const auto* bytes = static_cast<const Byte*> (data.getData());
    const auto size = data.getSize();
    if (size >= 2 && ((bytes[0] == 0xFE && bytes[1] == 0xFF) || (bytes[0] == 0xFF && bytes[1] == 0xFE)))
    {
        // UTF-16 with a byte order mark, converted as the framework converts it; what comes out
        // must still be valid text.
        const auto text = juce::String::createStringFromData (bytes, static_cast<int> (size));
        result.xml = parseUntrustedXml (text, limits);
    }
    else
    {
        const size_t skip = size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF ? 3 : 0;
        result.xml = parseUntrustedXml (bytes + skip, size - skip, limits);
    }
    if (result.xml != nullptr)
        result.status = UntrustedFileStatus::ok;
    return result;
}

bool readBoundedFile (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& data)
{
    return readRegularFile (file, maxBytes, data) == OpenResult::ok;
}
} // namespace vesk::xml
