#pragma once

#include <juce_core/juce_core.h>
#include <juce_cryptography/juce_cryptography.h>

// The signed JSON of the update feed. A feed is an object with a member "sig": the hexadecimal RSA
// signature over the rest of the object. The signed bytes are the object without "sig" written in
// the canonical form below; their SHA-256 digest, read as an unsigned number with the first digest
// byte least significant, raised to the private exponent modulo the modulus, is the signature.
//
// Canonical form: the text that juce::JSON::toString of JUCE 8 writes on one line, in UTF-8 and with
// at most 15 decimal places, which is what the maker's signer writes (the signer under
// tools/feed_signing uses the same writer):
// - ": " after each member name, ", " between members and between array elements, "{}" and "[]"
//   when empty; object members in the order in which the feed gives them;
// - strings in UTF-8, escaping '"' and '\' (as \" and \\), \b \f \n \r \t, and the other characters
//   below U+0020 as \u00xx in lower-case hexadecimal; everything else, DEL and '/' included, as it is;
// - true, false and null; integers in decimal;
// - other numbers: 1.0e6 and above or 1.0e-5 and below (in magnitude, zero included) in scientific
//   notation with 15 decimal places, whole numbers with one decimal place, the rest with 15 decimal
//   places; then trailing zeros are dropped down to one digit after the point, and the exponent
//   loses its "+" and leading zeros ("1.0e40", "6.0e-6", "192000.0", "0.3"); non-finite ones as null.
// This is the spacing of Python's json.dumps (obj, ensure_ascii=False) for strings, integers,
// booleans, arrays and objects.
namespace vesk::online
{
// Texts nested deeper than this are refused before they are parsed.
inline constexpr int maxJsonDepth = 32;
// The longest number literals taken: digits before the point (a signed 64-bit integer has 19, and
// the parser reads them into one), digits after it (the feed's writer puts at most 15 there), and
// digits of the exponent (a double's exponent has at most 3).
inline constexpr int maxIntegerDigits = 19;
inline constexpr int maxFractionDigits = 32;
inline constexpr int maxExponentDigits = 4;

juce::String canonicalJson (const juce::var& value);

// What the framework's JSON parser (juce::JSON::parse) makes of a text, found without recursion and
// without parsing it: the parser recurses once per level of nesting, so a deeply nested text would
// overflow the stack of the thread that parses it.
struct JsonTextCheck
{
    enum Verdict
    {
        // The parser accepts the text (the nesting it reaches is within the limit).
        parses,
        // The parser refuses the text, within the limit.
        refused,
        // The parser would nest deeper than the limit before it accepts or refuses the text.
        tooDeep,
        // The parser would read past the end of the text (a '-' at the very end of a value).
        readsPastTheEnd,
        // A number literal longer than the limits above, or whose digits before the point do not
        // fit the parser's signed 64-bit integer (its reading would overflow).
        numberTooLong
    };
    Verdict verdict = refused;
    // The deepest nesting the parser reaches (1 for a top-level object or array without children).
    int depth = 0;
};

// Follows juce::JSON::parse (text) step by step: the same grammar (single- and double-quoted string
// values, escapes, numbers, trailing commas, text after the top-level value ignored), stopping at
// depthLimit and at the first number literal longer than the limits above.
JsonTextCheck checkJsonText (const juce::String& text, int depthLimit = maxJsonDepth);

// The number that the signature of object must give under the public key: the digest of the
// canonical text of object without its "sig" member.
juce::BigInteger signedDigest (const juce::var& object);

// True when object's "sig" is a hexadecimal number below the key's modulus that the key turns
// into signedDigest (object). An empty or malformed signature is refused without any RSA work.
bool verifySignature (const juce::var& object, const juce::RSAKey& key);

// The parsed object when text is a JSON object (nested at most maxJsonDepth deep, with no number
// literal beyond the limits above) whose signature verifies, else a void value.
juce::var parseSignedJson (const juce::String& text, const juce::RSAKey& key);
} // namespace vesk::online
