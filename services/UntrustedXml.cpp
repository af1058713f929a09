#include "services/UntrustedXml.h"

#include <cstring>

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

// One pass over the text that follows its structure exactly as JUCE's parser will, without
// recursion, and stops at anything that parser might mishandle.
class SafetyScan
{
public:
    SafetyScan (const Byte* text, size_t size, const XmlLimits& l) : p (text), end (text + size), limits (l)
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

    bool quotedValue()
    {
        const Byte quote = *p++;
        while (p < end && *p != quote)
        {
            if (*p == '<')
                return false;
            if (*p == '&')
            {
                if (!reference())
                    return false;
                continue;
            }
            ++p;
        }
        if (p == end)
            return false;
        ++p;
        return true;
    }

    // "<" name, attributes (name = quoted value, separated by white space), then ">" or "/>".
    bool startTag (bool& selfClosing)
    {
        if (++elements > limits.maxElements)
            return false;
        ++p; // "<"
        if (!name())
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
            if (!spaced || !name() || ++attributes > limits.maxAttributesPerElement)
                return false;
            skipSpace();
            if (p == end || *p != '=')
                return false;
            ++p;
            skipSpace();
            if (p == end || (*p != '"' && *p != '\''))
                return false;
            if (!quotedValue())
                return false;
        }
    }

    const Byte* p;
    const Byte* const end;
    const XmlLimits& limits;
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

std::unique_ptr<juce::XmlElement> parseCheckedText (const juce::String& text)
{
    // A document parsed from text has no input source, so it could not open files anyway.
    juce::XmlDocument document (text);
    return document.getDocumentElement();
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
    size = textLength (utf8, size);
    if (size == 0 || static_cast<juce::int64> (size) > limits.maxBytes || !isValidUtf8 (utf8, size))
        return false;

    // Nothing external and no entity definitions, wherever they stand (kept as plain text checks so
    // that they hold whatever the scan below accepts).
    if (containsDeclaration (static_cast<const Byte*> (utf8), size))
        return false;

    return SafetyScan (static_cast<const Byte*> (utf8), size, limits).run();
}

std::unique_ptr<juce::XmlElement> parseUntrustedXml (const juce::String& text, const XmlLimits& limits)
{
    const auto* utf8 = text.toRawUTF8();
    const auto size = text.getNumBytesAsUTF8();
    if (!isSafeXmlText (utf8, size, limits))
        return nullptr;
    return parseCheckedText (text);
}

std::unique_ptr<juce::XmlElement> parseUntrustedXml (const void* utf8, size_t size, const XmlLimits& limits)
{
    if (utf8 == nullptr)
        return nullptr;
    size = textLength (utf8, size);
    if (!isSafeXmlText (utf8, size, limits))
        return nullptr;
    const auto* chars = static_cast<const char*> (utf8);
    return parseCheckedText (
        juce::String (juce::CharPointer_UTF8 (chars), juce::CharPointer_UTF8 (chars + size)));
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
