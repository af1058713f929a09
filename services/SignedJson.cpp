#include "services/SignedJson.h"

#include <cmath>
#include <limits>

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

// Drops the zeros at the end of the digits after the point (keeping one digit there) and the "+"
// and leading zeros of the exponent, and the exponent itself when it is zero.
juce::String shortenNumberText (const juce::String& text)
{
    const auto exponentAt = text.indexOfAnyOf ("eE");
    auto mantissa = exponentAt < 0 ? text : text.substring (0, exponentAt);
    if (const auto point = mantissa.indexOfChar ('.'); point >= 0)
    {
        auto length = mantissa.length();
        while (length > point + 2 && mantissa[length - 1] == '0')
            --length;
        mantissa = mantissa.substring (0, length);
    }
    if (exponentAt < 0)
        return mantissa;

    auto exponent = text.substring (exponentAt + 1);
    const bool negative = exponent.startsWithChar ('-');
    if (negative || exponent.startsWithChar ('+'))
        exponent = exponent.substring (1);
    exponent = exponent.trimCharactersAtStart ("0");
    if (exponent.isEmpty())
        return mantissa;
    return mantissa + text[exponentAt] + (negative ? "-" : "") + exponent;
}

void writeDouble (juce::MemoryOutputStream& out, double value)
{
    if (!std::isfinite (value))
    {
        out << "null";
        return;
    }
    constexpr int decimalPlaces = 15;
    const auto magnitude = std::abs (value);
    if (magnitude >= 1.0e6 || magnitude <= 1.0e-5)
        out << shortenNumberText (juce::String (value, decimalPlaces, true));
    else if (static_cast<double> (static_cast<int> (value)) == value)
        out << juce::String (value, 1);
    else
        out << shortenNumberText (juce::String (value, decimalPlaces));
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
                out << ", ";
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
                out << ", ";
            first = false;
            writeString (out, member.name.toString());
            out << ": ";
            writeValue (out, member.value);
        }
        out << '}';
    }
    else
        out << "null";
}

// Walks a text the way juce::JSON::parse does (its parser in juce_JSON.cpp), keeping the open
// objects and arrays on a list instead of the call stack. Every step below mirrors one of the
// parser's: where it skips white space, what it takes for a string, a number or a word, and where it
// gives up.
class JsonWalker
{
public:
    JsonWalker (const juce::String& text, int limit) : p (text.getCharPointer()), depthLimit (limit) {}

    JsonTextCheck run()
    {
        p = p.findEndOfWhitespace();
        const auto first = *p;
        if (first == 0)
            return finish (JsonTextCheck::parses); // an empty text parses as nothing
        ++p;
        if (first != '{' && first != '[')
            return finish (JsonTextCheck::refused);
        if (!open (static_cast<char> (first)))
            return finish (JsonTextCheck::tooDeep);
        return walk (first == '{' ? objectMember : arrayElement);
    }

private:
    enum Step
    {
        objectMember, // after '{' or ',' in an object
        arrayElement, // after '[' or ',' in an array
        value,        // where a value must start
        afterValue    // a value has ended
    };

    JsonTextCheck walk (Step step)
    {
        for (;;)
        {
            switch (step)
            {
            case objectMember:
            {
                p = p.findEndOfWhitespace();
                const auto c = p.getAndAdvance();
                if (c == '}')
                {
                    openBrackets.removeLast();
                    step = afterValue;
                    break;
                }
                // A member name: double quotes only, and not empty.
                bool empty = true;
                if (c != '"' || !readString ('"', empty) || empty)
                    return finish (JsonTextCheck::refused);
                p = p.findEndOfWhitespace();
                if (p.getAndAdvance() != ':')
                    return finish (JsonTextCheck::refused);
                step = value;
                break;
            }
            case arrayElement:
                p = p.findEndOfWhitespace();
                if (*p == ']')
                {
                    ++p;
                    openBrackets.removeLast();
                    step = afterValue;
                    break;
                }
                if (*p == 0)
                    return finish (JsonTextCheck::refused);
                step = value;
                break;

            case value:
            {
                p = p.findEndOfWhitespace();
                const auto start = p;
                const auto c = p.getAndAdvance();
                bool empty = true;
                if (c == '{' || c == '[')
                {
                    if (!open (static_cast<char> (c)))
                        return finish (JsonTextCheck::tooDeep);
                    step = c == '{' ? objectMember : arrayElement;
                    break;
                }
                if (c == '"' || c == '\'')
                {
                    if (!readString (c, empty))
                        return finish (JsonTextCheck::refused);
                }
                else if (c == '-')
                {
                    p = p.findEndOfWhitespace();
                    // The parser takes the next character as the first digit whatever it is; at the
                    // end of the text it would step past the terminating zero.
                    if (*p == 0)
                        return finish (JsonTextCheck::readsPastTheEnd);
                    if (const auto verdict = readNumber (true); verdict != JsonTextCheck::parses)
                        return finish (verdict);
                }
                else if (c >= '0' && c <= '9')
                {
                    p = start;
                    if (const auto verdict = readNumber (false); verdict != JsonTextCheck::parses)
                        return finish (verdict);
                }
                else if (!(c == 't' && match ("rue")) && !(c == 'f' && match ("alse")) &&
                         !(c == 'n' && match ("ull")))
                    return finish (JsonTextCheck::refused);
                step = afterValue;
                break;
            }
            case afterValue:
                if (openBrackets.isEmpty())
                    return finish (JsonTextCheck::parses); // what follows the top-level value is ignored
                p = p.findEndOfWhitespace();
                if (*p == ',')
                {
                    ++p;
                    step = openBrackets.getLast() == '{' ? objectMember : arrayElement;
                }
                else if (*p == static_cast<juce::juce_wchar> (openBrackets.getLast() == '{' ? '}' : ']'))
                {
                    ++p;
                    openBrackets.removeLast();
                }
                else
                    return finish (JsonTextCheck::refused);
                break;
            }
        }
    }

    bool open (char bracket)
    {
        if (openBrackets.size() >= depthLimit)
            return false;
        openBrackets.add (bracket);
        deepest = juce::jmax (deepest, openBrackets.size());
        return true;
    }

    // After the opening quote: up to the closing one. An escaped character stands for itself unless
    // it is one of a b f n r t u; \u takes four hexadecimal digits; a character zero (the end of the
    // text, or \u0000) is an error.
    bool readString (juce::juce_wchar quote, bool& empty)
    {
        for (;;)
        {
            auto c = p.getAndAdvance();
            if (c == quote)
                return true;
            if (c == '\\')
            {
                c = p.getAndAdvance();
                if (c == 'u')
                {
                    c = 0;
                    for (int i = 0; i < 4; ++i)
                    {
                        const auto digit = juce::CharacterFunctions::getHexDigitValue (p.getAndAdvance());
                        if (digit < 0)
                            return false;
                        c = (c << 4) + static_cast<juce::juce_wchar> (digit);
                    }
                }
            }
            if (c == 0)
                return false;
            empty = false;
        }
    }

    // At the first character of a number (after a '-', whatever character comes): digits, then either
    // a point or an exponent, which hands the whole number to the framework's reader of doubles, or
    // the end of the number before white space, ',', '}', ']' or the end of the text. The parser adds
    // the digits up in a signed 64-bit integer, starting from the first character less '0' whatever
    // it is, and negates the sum after a '-'; a sum that would leave the integer's range, and a
    // literal longer than the limits, are refused here before any reader of the framework sees them.
    JsonTextCheck::Verdict readNumber (bool negative)
    {
        const auto start = p;
        auto sum = static_cast<juce::int64> (p.getAndAdvance()) - '0';
        int digits = 1;
        for (;;)
        {
            const auto before = p;
            const auto c = p.getAndAdvance();
            if (c >= '0' && c <= '9')
            {
                if (++digits > maxIntegerDigits || __builtin_mul_overflow (sum, 10, &sum) ||
                    __builtin_add_overflow (sum, static_cast<juce::int64> (c - '0'), &sum))
                    return JsonTextCheck::numberTooLong;
                continue;
            }
            if (c == 'e' || c == 'E' || c == '.')
            {
                if (!fractionAndExponentWithinLimits (before))
                    return JsonTextCheck::numberTooLong;
                p = start;
                juce::CharacterFunctions::readDoubleValue (p);
                return JsonTextCheck::parses;
            }
            if (juce::CharacterFunctions::isWhitespace (c) || c == ',' || c == '}' || c == ']' || c == 0)
            {
                if (negative && sum == std::numeric_limits<juce::int64>::min())
                    return JsonTextCheck::numberTooLong;
                p = before;
                return JsonTextCheck::parses;
            }
            return JsonTextCheck::refused;
        }
    }

    // From the point or exponent sign that ends a number's first digits: the digits after a point and
    // those of an exponent (after its sign) as the framework's reader of doubles takes them are
    // within the limits. Only digits are counted; nothing is read past them.
    static bool fractionAndExponentWithinLimits (juce::String::CharPointerType q)
    {
        const auto countDigits = [&q]
        {
            int n = 0;
            while (*q >= '0' && *q <= '9')
                ++q, ++n;
            return n;
        };
        if (*q == '.')
        {
            ++q;
            if (countDigits() > maxFractionDigits)
                return false;
        }
        if (*q == 'e' || *q == 'E')
        {
            ++q;
            if (*q == '-' || *q == '+')
                ++q;
            if (countDigits() > maxExponentDigits)
                return false;
        }
        return true;
    }

    // The rest of a word, character by character; a mismatch stops where it was found.
    bool match (const char* rest)
    {
        for (; *rest != 0; ++rest, ++p)
            if (*p != static_cast<juce::juce_wchar> (*rest))
                return false;
        return true;
    }

    JsonTextCheck finish (JsonTextCheck::Verdict verdict) const { return {verdict, deepest}; }

    juce::String::CharPointerType p;
    const int depthLimit;
    juce::Array<char> openBrackets;
    int deepest = 0;
};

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

JsonTextCheck checkJsonText (const juce::String& text, int depthLimit)
{
    return JsonWalker (text, depthLimit).run();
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
    if (text.isEmpty() || checkJsonText (text).verdict != JsonTextCheck::parses)
        return {};
    juce::var parsed;
    if (!juce::JSON::parse (text, parsed).wasOk() || parsed.getDynamicObject() == nullptr)
        return {};
    return verifySignature (parsed, key) ? parsed : juce::var();
}
} // namespace vesk::online
