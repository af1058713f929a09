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
juce::var vector()
{
    return juce::JSON::parse (feedFolder().getChildFile ("signature-vector.json"));
}

juce::String hexOf (const juce::String& text)
{
    return juce::String::toHexString (text.toRawUTF8(), static_cast<int> (text.getNumBytesAsUTF8()), 0);
}
} // namespace

// The vector was computed by tools/feed_signing/signature_vector.py without the product's code: the
// canonical bytes, the digest's byte order and the signature must match it exactly.
TEST (SignedJson, MatchesTheIndependentlyComputedVector)
{
    const auto v = vector();
    ASSERT_TRUE (v.isObject());
    juce::var feed;
    ASSERT_TRUE (juce::JSON::parse (v["feed"].toString(), feed).wasOk());

    auto unsignedFeed = feed.getDynamicObject()->clone();
    unsignedFeed->removeProperty ("sig");
    EXPECT_EQ (hexOf (vesk::online::canonicalJson (juce::var (unsignedFeed.get()))),
               v["canonical_utf8_hex"].toString());

    const auto digest = vesk::online::signedDigest (feed);
    EXPECT_EQ (digest.toString (16), v["digest_number_hex"].toString());
    const auto canonical = vesk::online::canonicalJson (juce::var (unsignedFeed.get()));
    EXPECT_EQ (juce::SHA256 (canonical.toRawUTF8(), canonical.getNumBytesAsUTF8()).toHexString(),
               v["sha256_hex"].toString());

    // The signer gives the same signature, and the verifier accepts it under the test key.
    const auto signedFeed = vesk::online::signing::signFeed (feed, testPrivateKey());
    EXPECT_EQ (signedFeed["sig"].toString(), v["sig"].toString());
    feed.getDynamicObject()->setProperty ("sig", v["sig"]);
    EXPECT_TRUE (verifySignature (feed, testPublicKey()));
    EXPECT_TRUE (parseSignedJson (vesk::online::canonicalJson (feed), testPublicKey()).isObject());
}

TEST (SignedJson, SignedTestFeedsVerifyOnlyUnderTheTestKey)
{
    for (auto name : {"update-1.2.0", "critical-1.3.0", "current-1.0.1", "other-product", "download-string"})
    {
        const auto text = feedText (name);
        ASSERT_TRUE (text.isNotEmpty()) << name;
        EXPECT_TRUE (parseSignedJson (text, testPublicKey()).isObject()) << name;
        EXPECT_FALSE (parseSignedJson (text, vesk::online::productPublicKey()).isObject()) << name;
    }
}

TEST (SignedJson, AnyChangeAfterSigningBreaksTheSignature)
{
    const auto original = feedText ("update-1.2.0");
    ASSERT_TRUE (parseSignedJson (original, testPublicKey()).isObject());
    // White space between tokens is not part of the signed text; everything else is.
    EXPECT_TRUE (
        parseSignedJson (original.replace (",\"latest\"", " ,\n \"latest\""), testPublicKey()).isObject());

    const auto sig = juce::JSON::parse (original)["sig"].toString();
    const struct
    {
        const char* what;
        juce::String text;
    } cases[] = {
        {"one changed value", original.replace ("\"1.2.0\"", "\"1.2.1\"")},
        {"a space added in a string", original.replace ("March 2026", "March  2026")},
        {"two members swapped", original.replace ("\"latest\":\"1.2.0\",\"released\":\"March 2026\"",
                                                  "\"released\":\"March 2026\",\"latest\":\"1.2.0\"")},
        {"a member added", original.replace ("\"sig\":", "\"extra\":1,\"sig\":")},
        {"critical switched", original.replace ("\"critical\":false", "\"critical\":true")},
        {"empty signature", original.replace (sig, "")},
        {"non-hex signature", original.replace (sig, "zz" + sig.substring (2))},
        {"signature with a sign", original.replace (sig, "-" + sig)},
        {"signature with a blank", original.replace (sig, " " + sig)},
        {"signature zero", original.replace (sig, "0")},
        {"signature as a number", original.replace ("\"" + sig + "\"", "12345")},
        {"signature above the modulus", original.replace (sig, "f" + sig)},
        {"signature with leading zeros", original.replace (sig, "00000000" + sig)},
        {"no signature", original.replace (",\"sig\":\"" + sig + "\"", "")},
        {"top-level array", "[" + original + "]"},
        {"not JSON", original.substring (0, original.length() / 2)},
        {"empty text", ""},
    };
    for (const auto& c : cases)
    {
        EXPECT_NE (c.text, original) << c.what;
        EXPECT_TRUE (parseSignedJson (c.text, testPublicKey()).isVoid()) << c.what;
    }
}

TEST (SignedJson, DeeplyNestedTextIsRefusedBeforeParsing)
{
    const auto deep = juce::String::repeatedString ("[", 100000) + juce::String::repeatedString ("]", 100000);
    EXPECT_TRUE (parseSignedJson ("{\"a\":" + deep + ",\"sig\":\"1\"}", testPublicKey()).isVoid());

    // Brackets inside strings do not count.
    auto feed = juce::JSON::parse ("{\"product\":\"TORVEL\",\"notes\":[\"" +
                                   juce::String::repeatedString ("[{", 100) + "\"]}");
    const auto signedFeed = vesk::online::signing::signFeed (feed, testPrivateKey());
    EXPECT_TRUE (parseSignedJson (vesk::online::canonicalJson (signedFeed), testPublicKey()).isObject());
}

TEST (SignedJson, InvalidKeyVerifiesNothing)
{
    const auto feed = juce::JSON::parse (feedText ("update-1.2.0"));
    EXPECT_FALSE (verifySignature (feed, juce::RSAKey()));
    EXPECT_FALSE (verifySignature (juce::var ("text"), testPublicKey()));
}

TEST (SignedJson, CanonicalFormOfValues)
{
    const struct
    {
        const char* json;
        const char* canonical;
    } cases[] = {
        {"{ \"a\" : [ 1 , -2, 3.5, true, false, null ] }", "{\"a\":[1,-2,3.5,true,false,null]}"},
        {"[\"\\u00e9\\/\\\"\\\\\\b\\f\\n\\r\\t\\u0002\"]", "[\"\xc3\xa9/\\\"\\\\\\b\\f\\n\\r\\t\\u0002\"]"},
        {"{\"b\":1,\"a\":{\"d\":[],\"c\":{}}}", "{\"b\":1,\"a\":{\"d\":[],\"c\":{}}}"},
        {"[12345678901234, 0.1, 1e300]", "[12345678901234,0.1,1e+300]"},
    };
    for (const auto& c : cases)
    {
        juce::var value;
        ASSERT_TRUE (juce::JSON::parse (c.json, value).wasOk()) << c.json;
        EXPECT_EQ (vesk::online::canonicalJson (value), juce::String::fromUTF8 (c.canonical)) << c.json;
    }
}
