#include "services/SignedJson.h"

#include <charconv>
#include <cmath>

namespace vesk::online
{
namespace
{
void writeString (juce::MemoryOutputStream& out, const juce::String& text)
{
    out << '"';
    for (auto* p = text.toRawUTF8(); *p != 0; ++p)
    {
        const auto c = static_cast<unsigned char> (*p);
        switch (c)
        {
        case '"':
            out << "\\\"";
            break;
        case '\\':
            out << "\\\\";
            break;
        case '\b':
            out << "\\b";
            break;
        case '\f':
            out << "\\f";
            break;
        case '\n':
            out << "\\n";
            break;
        case '\r':
            out << "\\r";
            break;
        case '\t':
            out << "\\t";
            break;
        default:
            if (c < 0x20)
                out << "\\u00" << juce::String::toHexString (static_cast<int> (c)).paddedLeft ('0', 2);
            else
                out.writeByte (static_cast<char> (c));
        }
    }
    out << '"';
}

void writeDouble (juce::MemoryOutputStream& out, double value)
{
    if (!std::isfinite (value))
    {
        out << "null";
        return;
    }
    char buffer[64];
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer), value);
    out.write (buffer, static_cast<size_t> (result.ptr - buffer));
}

void writeValue (juce::MemoryOutputStream& out, const juce::var& value)
{
    if (value.isString())
        writeString (out, value.toString());
    else if (value.isBool())
        out << (static_cast<bool> (value) ? "true" : "false");
    else if (value.isInt() || value.isInt64())
        out << juce::String (static_cast<juce::int64> (value));
    else if (value.isDouble())
        writeDouble (out, static_cast<double> (value));
    else if (auto* array = value.getArray())
    {
        out << '[';
        for (int i = 0; i < array->size(); ++i)
        {
            if (i > 0)
                out << ',';
            writeValue (out, array->getReference (i));
        }
        out << ']';
    }
    else if (auto* object = value.getDynamicObject())
    {
        out << '{';
        bool first = true;
        for (const auto& member : object->getProperties())
        {
            if (!first)
                out << ',';
            first = false;
            writeString (out, member.name.toString());
            out << ':';
            writeValue (out, member.value);
        }
        out << '}';
    }
    else
        out << "null";
}

// Depth of brackets outside strings; the framework's parser recurses once per level.
bool nestsTooDeep (const juce::String& text)
{
    int depth = 0;
    bool inString = false, escaped = false;
    for (auto* p = text.toRawUTF8(); *p != 0; ++p)
    {
        const char c = *p;
        if (inString)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
        {
            if (++depth > maxJsonDepth)
                return true;
        }
        else if (c == ']' || c == '}')
            --depth;
    }
    return false;
}

bool isHexDigits (const juce::String& text)
{
    return text.isNotEmpty() && text.containsOnly ("0123456789abcdefABCDEF");
}

// The key's modulus: the second half of its text "exponent,modulus".
juce::BigInteger modulusOf (const juce::RSAKey& key)
{
    juce::BigInteger modulus;
    modulus.parseString (key.toString().fromFirstOccurrenceOf (",", false, false), 16);
    return modulus;
}
} // namespace

juce::String canonicalJson (const juce::var& value)
{
    juce::MemoryOutputStream out;
    writeValue (out, value);
    return out.toUTF8();
}

juce::BigInteger signedDigest (const juce::var& object)
{
    juce::var unsignedCopy (new juce::DynamicObject());
    if (auto* source = object.getDynamicObject())
        for (const auto& member : source->getProperties())
            if (member.name.toString() != "sig")
                unsignedCopy.getDynamicObject()->setProperty (member.name, member.value);

    const auto text = canonicalJson (unsignedCopy);
    const juce::SHA256 digest (text.toRawUTF8(), text.getNumBytesAsUTF8());

    juce::BigInteger number;
    number.loadFromMemoryBlock (digest.getRawData());
    return number;
}

bool verifySignature (const juce::var& object, const juce::RSAKey& key)
{
    if (object.getDynamicObject() == nullptr)
        return false;
    const auto* sigMember = object.getDynamicObject()->getProperties().getVarPointer ("sig");
    if (sigMember == nullptr || !sigMember->isString())
        return false;
    const auto sig = sigMember->toString();
    if (!isHexDigits (sig) || !key.isValid())
        return false;

    const auto modulus = modulusOf (key);
    // A value of more digits than the modulus cannot be below it; refusing it early keeps a long
    // text from costing any arithmetic.
    if (sig.length() > (modulus.getHighestBit() / 4) + 2)
        return false;

    juce::BigInteger value;
    value.parseString (sig, 16);
    if (value.isZero() || value.compareAbsolute (modulus) >= 0)
        return false;

    if (!key.applyToValue (value))
        return false;
    return value == signedDigest (object);
}

juce::var parseSignedJson (const juce::String& text, const juce::RSAKey& key)
{
    if (text.isEmpty() || nestsTooDeep (text))
        return {};
    juce::var parsed;
    if (!juce::JSON::parse (text, parsed).wasOk() || parsed.getDynamicObject() == nullptr)
        return {};
    return verifySignature (parsed, key) ? parsed : juce::var();
}
} // namespace vesk::online
