/*
 * Tests the signed feed code against fixed data: feeds and a reference vector are read from the
 * feed folder, canonicalJson writes a parsed feed as the one-line text that is hashed,
 * signedDigest and the signer turn that text into a signature, and parseSignedJson returns the
 * object only when its signature verifies under the given key, or void otherwise. The test key
 * pair verifies every committed feed, and the product key must reject each of them. Any change to
 * canonicalJson's output moves every signature, so its form is pinned value by value, and the
 * vector and committed feeds pin the bytes.
 */
#include "services/FeedFiles.h"
#include "services/SignedJson.h"
#include "services/UpdateChecker.h"
#include "tools/feed_signing/FeedSigner.h"

#include <gtest/gtest.h>

using namespace torvel_test;
using vesk::online::parseSignedJson;
using vesk::online::verifySignature;

namespace
{
// Fields read from the vector: feed (the text with a placeholder where the signature goes), sig,
// canonical_utf8_hex, sha256_hex and digest_number_hex.
juce::var vector()
{
    return juce::JSON::parse (feedFolder().getChildFile ("signature-vector.json"));
}

// Hex of the UTF-8 bytes with no separators (group size 0), so it compares character for character
// with canonical_utf8_hex; for "é" it gives "c3a9".
juce::String hexOf (const juce::String& text)
{
    return juce::String::toHexString (text.toRawUTF8(), static_cast<int> (text.getNumBytesAsUTF8()), 0);
}
} // namespace

// The vector was computed by tools/feed_signing/signature_vector.py without the product's code: Python
// wrote the canonical text (json.dumps with ensure_ascii=False) and signed it with the test key. The
// verifier accepts that signature, and the writer, the digest and the signer give the same bytes.
TEST (SignedJson, VerifiesAndMatchesTheIndependentlyComputedVector)
{
    const auto v = vector();
    // Stops the test here if the vector file is missing or unreadable, before any member is looked
    // up.
    ASSERT_TRUE (v.isObject());
    const auto feedText = v["feed"].toString();
    juce::var feed;
    ASSERT_TRUE (juce::JSON::parse (feedText, feed).wasOk());

    // Signed outside the product, verified here: the text as it came, with the signature put in.
    const auto sig = v["sig"].toString();
    // The feed text carries the literal "ignored" where the signature belongs; with the real
    // signature put in it must verify, while the text as it stands must not.
    EXPECT_TRUE (
        parseSignedJson (feedText.replace ("\"ignored\"", "\"" + sig + "\""), testPublicKey()).isObject());
    EXPECT_TRUE (parseSignedJson (feedText, testPublicKey()).isVoid());

    // A clone, so that removing sig leaves feed whole for signedDigest and signFeed below, which
    // are given the feed with its sig member.
    auto unsignedFeed = feed.getDynamicObject()->clone();
    unsignedFeed->removeProperty ("sig");
    const auto canonical = vesk::online::canonicalJson (juce::var (unsignedFeed.get()));
    // The writer must give exactly the bytes the script wrote, non-ASCII characters included as
    // raw UTF-8.
    EXPECT_EQ (hexOf (canonical), v["canonical_utf8_hex"].toString());
    EXPECT_EQ (juce::SHA256 (canonical.toRawUTF8(), canonical.getNumBytesAsUTF8()).toHexString(),
               v["sha256_hex"].toString());
    // The digest is taken from the feed with its sig member present and must still equal the
    // vector's number, written in base 16.
    EXPECT_EQ (vesk::online::signedDigest (feed).toString (16), v["digest_number_hex"].toString());

    // Same key and same canonical text: signing anew must reproduce the script's signature
    // exactly.
    const auto signedFeed = vesk::online::signing::signFeed (feed, testPrivateKey());
    EXPECT_EQ (signedFeed["sig"].toString(), sig);
}

// The committed feeds were signed by the same script; the signer writes them byte for byte.
TEST (SignedJson, SignerWritesTheCommittedFeeds)
{
    // Each name has an unsigned source and a signed file; signFeedText must produce the signed
    // file byte for byte, layout included.
    for (auto name : {"update-1.2.0", "critical-1.3.0", "current-1.0.1", "other-product", "download-string"})
    {
        const auto unsignedText =
            feedFolder().getChildFile (juce::String (name) + ".unsigned.json").loadFileAsString();
        EXPECT_EQ (vesk::online::signing::signFeedText (unsignedText, testPrivateKey()),
                   feedFolder().getChildFile (juce::String (name) + ".json").loadFileAsString())
            << name;
    }
}

TEST (SignedJson, SignedTestFeedsVerifyOnlyUnderTheTestKey)
{
    for (auto name : {"update-1.2.0", "critical-1.3.0", "current-1.0.1", "other-product", "download-string"})
    {
        const auto text = feedText (name);
        ASSERT_TRUE (text.isNotEmpty()) << name;
        EXPECT_TRUE (parseSignedJson (text, testPublicKey()).isObject()) << name;
        // A feed signed with the test key must not pass under the product key.
        EXPECT_FALSE (parseSignedJson (text, vesk::online::productPublicKey()).isObject()) << name;
    }
}

TEST (SignedJson, AnyChangeAfterSigningBreaksTheSignature)
{
    const auto original = feedText ("update-1.2.0");
    ASSERT_TRUE (parseSignedJson (original, testPublicKey()).isObject());
    // White space between tokens is not part of the signed text; everything else is.
    EXPECT_TRUE (
        parseSignedJson (original.replace (", \"latest\"", " ,\n \"latest\""), testPublicKey()).isObject());

    // Taken from the parsed feed so the cases below can replace the signature wherever it stands
    // in the text.
    const auto sig = juce::JSON::parse (original)["sig"].toString();
    const struct
    {
        const char* what;
        juce::String text;
    } cases[] = {
        {"one changed value", original.replace ("\"1.2.0\"", "\"1.2.1\"")},
        {"a space added in a string", original.replace ("March 2026", "March  2026")},
        {"two members swapped", original.replace ("\"latest\": \"1.2.0\", \"released\": \"March 2026\"",
                                                  "\"released\": \"March 2026\", \"latest\": \"1.2.0\"")},
        {"a member added", original.replace ("\"sig\":", "\"extra\": 1, \"sig\":")},
        {"critical switched", original.replace ("\"critical\": false", "\"critical\": true")},
        {"a note's element added",
         original.replace ("\"New factory presets\"]", "\"New factory presets\", \"\"]")},
        {"empty signature", original.replace (sig, "")},
        {"non-hex signature", original.replace (sig, "zz" + sig.substring (2))},
        {"signature with a sign", original.replace (sig, "-" + sig)},
        {"signature with a blank", original.replace (sig, " " + sig)},
        {"signature zero", original.replace (sig, "0")},
        {"signature as a number", original.replace ("\"" + sig + "\"", "12345")},
        {"signature above the modulus", original.replace (sig, "f" + sig)},
        {"signature with leading zeros", original.replace (sig, "00000000" + sig)},
        {"no signature", original.replace (", \"sig\": \"" + sig + "\"", "")},
        {"top-level array", "[" + original + "]"},
        {"not JSON", original.substring (0, original.length() / 2)},
        {"empty text", ""},
    };
    for (const auto& c : cases)
    {
        // A replace whose pattern no longer matches the feed would leave the original, which
        // verifies; this check catches that instead of letting the case pass silently.
        EXPECT_NE (c.text, original) << c.what;
        EXPECT_TRUE (parseSignedJson (c.text, testPublicKey()).isVoid()) << c.what;
    }
}

TEST (SignedJson, DeeplyNestedTextIsRefusedBeforeParsing)
{
    // 100000 nested arrays, far beyond the depth limit, which must be refused before the
    // framework's parser runs.
    const auto deep = juce::String::repeatedString ("[", 100000) + juce::String::repeatedString ("]", 100000);
    EXPECT_TRUE (parseSignedJson ("{\"a\":" + deep + ",\"sig\":\"1\"}", testPublicKey()).isVoid());

    // Brackets inside strings do not count.
    auto feed = juce::JSON::parse ("{\"product\":\"TORVEL\",\"notes\":[\"" +
                                   juce::String::repeatedString ("[{", 100) + "\"]}");
    // The notes string holds 200 bracket characters; signing and verifying it shows the depth
    // check skips the contents of strings.
    const auto signedFeed = vesk::online::signing::signFeed (feed, testPrivateKey());
    EXPECT_TRUE (parseSignedJson (vesk::online::canonicalJson (signedFeed), testPublicKey()).isObject());
}

TEST (SignedJson, InvalidKeyVerifiesNothing)
{
    const auto feed = juce::JSON::parse (feedText ("update-1.2.0"));
    // A default-constructed key and a value that is not an object must both give false.
    EXPECT_FALSE (verifySignature (feed, juce::RSAKey()));
    EXPECT_FALSE (verifySignature (juce::var ("text"), testPublicKey()));
}

// The one-line form of the framework's JSON writer (JUCE 8, UTF-8, at most 15 decimal places).
TEST (SignedJson, CanonicalFormOfValues)
{
    const struct
    {
        const char* json;
        const char* canonical;
    } cases[] = {
        {"{ \"a\" : [ 1 , -2, 3.5, true, false, null ] }", "{\"a\": [1, -2, 3.5, true, false, null]}"},
        {"[\"\\u00e9\\/\\\"\\\\\\b\\f\\n\\r\\t\\u0002\\u0007\\u001f\x7f\"]",
         "[\"\xc3\xa9/\\\"\\\\\\b\\f\\n\\r\\t\\u0002\\u0007\\u001f\x7f\"]"},
        {"{\"b\":1,\"a\":{\"d\":[],\"c\":{}}}", "{\"b\": 1, \"a\": {\"d\": [], \"c\": {}}}"},
        {"{\"n\xc3\xa4me\":\"\xf0\x9f\x8e\xb5 \\u266b\"}",
         "{\"n\xc3\xa4me\": \"\xf0\x9f\x8e\xb5 \xe2\x99\xab\"}"},
        {"[12345678901234, -12345678901]", "[12345678901234, -12345678901]"},
        // Doubles: the framework's own table, and the 15-place cap.
        {"[1.0, 1.1, 1.01, 0.76378, -10.0, 10.01, 0.0123, -3.7e-27, 1e40]",
         "[1.0, 1.1, 1.01, 0.76378, -10.0, 10.01, 0.0123, -3.7e-27, 1.0e40]"},
        {"[-12345678901234567.0, 192000.0, 1234567.0, 0.00006, 0.000006, 0.0, -0.0]",
         "[-1.234567890123457e16, 192000.0, 1.234567e6, 0.00006, 6.0e-6, 0.0, -0.0]"},
        // Exactly 15 places between 1.0e-5 and 1.0e6: shorter for 0.1 + 0.2, longer than the shortest
        // form where the binary value shows within them (123.456).
        {"[0.30000000000000004, 123.456, 1e-5, 1e6, 2.5e-300]",
         "[0.3, 123.456000000000003, 1.0e-5, 1.0e6, 2.5e-300]"},
        {"{}", "{}"},
        {"[]", "[]"},
    };
    for (const auto& c : cases)
    {
        juce::var value;
        // Parsed by the framework first; the canonical form is then compared, e.g. 1e40 becomes
        // 1.0e40 and 0.000006 becomes 6.0e-6.
        ASSERT_TRUE (juce::JSON::parse (juce::String::fromUTF8 (c.json), value).wasOk()) << c.json;
        EXPECT_EQ (vesk::online::canonicalJson (value), juce::String::fromUTF8 (c.canonical)) << c.json;
    }
}
