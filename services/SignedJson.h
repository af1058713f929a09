#pragma once

#include <juce_core/juce_core.h>
#include <juce_cryptography/juce_cryptography.h>

// The signed JSON of the update feed. A feed is an object with a member "sig": the hexadecimal RSA
// signature over the rest of the object. The signed bytes are the object without "sig" written in
// the canonical form below; their SHA-256 digest, read as an unsigned number with the first digest
// byte least significant, raised to the private exponent modulo the modulus, is the signature.
//
// Canonical form (the signer under tools/feed_signing uses the same writer):
// - no white space outside strings; object members in the order in which the feed gives them;
// - strings as UTF-8, escaping only '"' and '\' (as \" and \\) and the characters below U+0020
//   (\b \f \n \r \t, the others as \u00xx in lower-case hexadecimal);
// - true, false and null; integers in decimal; other numbers in the shortest text that reads back
//   as the same double (non-finite ones as null).
namespace vesk::online
{
// Texts nested deeper than this are refused before they are parsed.
inline constexpr int maxJsonDepth = 32;

juce::String canonicalJson (const juce::var& value);

// The number that the signature of object must give under the public key: the digest of the
// canonical text of object without its "sig" member.
juce::BigInteger signedDigest (const juce::var& object);

// True when object's "sig" is a hexadecimal number below the key's modulus that the key turns
// into signedDigest (object). An empty or malformed signature is refused without any RSA work.
bool verifySignature (const juce::var& object, const juce::RSAKey& key);

// The parsed object when text is a JSON object (nested at most maxJsonDepth deep) whose signature
// verifies, else a void value.
juce::var parseSignedJson (const juce::String& text, const juce::RSAKey& key);
} // namespace vesk::online
