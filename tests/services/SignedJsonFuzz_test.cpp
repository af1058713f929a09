#include "services/SignedJson.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cstdlib>

// The feed's check before parsing (checkJsonText) must say of every text exactly what the
// framework's JSON parser does with it: it parses, it is refused, and how deep it nests. Short texts
// (their nesting cannot hurt the parser's stack) are mutated deterministically from seeds that use
// every corner of the parser's grammar, and each verdict is compared with juce::JSON::parse. This file
// needs nothing but the framework's core and the feed code, so that it is also built on its own under
// AddressSanitizer (scripts/test.sh). TORVEL_FUZZ_ROUNDS sets the number of mutation rounds.
using vesk::online::checkJsonText;
using vesk::online::JsonTextCheck;

namespace
{
// Nesting of a parsed value: 1 for an object or array without containers inside, 0 for the rest.
int depthOf (const juce::var& value)
{
    int inner = 0;
    if (const auto* array = value.getArray())
    {
        for (const auto& element : *array)
            inner = juce::jmax (inner, depthOf (element));
        return inner + 1;
    }
    if (auto* object = value.getDynamicObject())
    {
        for (const auto& member : object->getProperties())
            inner = juce::jmax (inner, depthOf (member.value));
        return inner + 1;
    }
    return 0;
}

const char* const seeds[] = {
    R"({"product": "TORVEL", "latest": "1.2.0", "notes": ["a", "b"], "critical": false, "sig": "ab12"})",
    R"({"x":['"', "'", '\'', "\"", [{"k": 'v'}], -1.5e3, - 7, 12345678901234, 0.25, true, null]})",
    R"([1, [2, [3, [4, {"a": {"b": [ ]}}]]], "\u00e9\n\t\\", '\u0041\/', {}, [], ])",
    R"({ "a" : 1 , "b" : [ 1 , 2 , ] , } trailing text [[[[)",
    "[\t\r\n 1e5,\v-0, 2E-3, 3.,\f .5, -.5, -x, 1x, 0 ]",
    "{\"\\u0000\": 1}",
    "[\"a\\q\\a\\u12g4\", 'b\"c', \"d'e\"]",
    "  [ \xc2\xa0 1, \xe2\x80\xa8 2 ]",
    R"({"": ""})",
    "[tru, fals, nul, true, false, null]",
    "[-",
    "[\"unterminated",
    "",
    "   ",
    "x",
    "[9223372036854775807, -9223372036854775807, 1234567890123456789.25, 1.5e308, 4.9e-324, 1e-9999]",
    "[123456789012345678901234567890, -99999999999999999999, 1e999999999, 1E+99999, "
    "0.000000000000000000000000000000001]",
    // The literal is split so that the digits do not continue the hex escape of the "é".
    "{\"n\": - \xc3\xa9"
    "12345678901234567, \"m\": -.5e-00000000001}",
};

// Characters the parser cares about, and a few it does not.
const juce::String alphabet =
    juce::String::fromUTF8 ("{}[]\"',:\\-+0123456789.eEtrufalsn /\t\n\v\f\r\xc3\xa9\xe2\x80\xa8u");

juce::String mutate (const juce::String& text, juce::Random& random)
{
    auto result = text;
    const int edits = 1 + random.nextInt (4);
    for (int e = 0; e < edits; ++e)
    {
        const int length = result.length();
        const int at = length > 0 ? random.nextInt (length + 1) : 0;
        const auto c = juce::String::charToString (alphabet[random.nextInt (alphabet.length())]);
        switch (random.nextInt (6))
        {
        case 0:
            result = result.substring (0, at) + c + result.substring (at);
            break;
        case 1:
            result = result.substring (0, at) + result.substring (at + 1);
            break;
        case 2:
            result = result.substring (0, at) + c + result.substring (at + 1);
            break;
        case 3: // a piece repeated: nesting grows
        {
            const int pieceLength = 1 + random.nextInt (6);
            result = result.substring (0, at) +
                     juce::String::repeatedString (result.substring (at, at + pieceLength),
                                                   1 + random.nextInt (12)) +
                     result.substring (at);
            break;
        }
        case 4:
            result = result.substring (0, at);
            break;
        default:
            result = juce::String::repeatedString (random.nextBool() ? "[" : "{\"k\":", random.nextInt (40)) +
                     result;
            break;
        }
    }
    return result.substring (0, 600);
}

// A run of at least five digits: every number literal the check refuses as too long holds one (the
// shortest such literal is an exponent of five digits).
bool hasLongDigitRun (const juce::String& text)
{
    int run = 0;
    for (int i = 0; i < text.length(); ++i)
        if ((run = (text[i] >= '0' && text[i] <= '9') ? run + 1 : 0) >= 5)
            return true;
    return false;
}

// A '-' followed by nothing but the white space the parser skips.
bool endsWithMinus (const juce::String& text)
{
    int end = text.length();
    while (end > 0 && (text[end - 1] == ' ' || (text[end - 1] >= 9 && text[end - 1] <= 13)))
        --end;
    return end > 0 && text[end - 1] == '-';
}

int rounds()
{
    if (const char* text = std::getenv ("TORVEL_FUZZ_ROUNDS"))
        return juce::jmax (1, std::atoi (text));
    return 2000;
}
} // namespace

TEST (SignedJsonFuzz, CheckAgreesWithTheFrameworkParserOnMutatedTexts)
{
    juce::Random random (20261214);
    int compared = 0, parsed = 0, pastTheEnd = 0, tooLong = 0;
    for (int round = 0; round < rounds(); ++round)
    {
        for (const auto* seed : seeds)
        {
            const auto text = mutate (juce::String::fromUTF8 (seed), random);
            const auto check = checkJsonText (text, 1000);
            ASSERT_NE (check.verdict, JsonTextCheck::tooDeep) << text;
            if (check.verdict == JsonTextCheck::readsPastTheEnd)
            {
                // The framework's parser would read past the text's end here: it is never called.
                EXPECT_TRUE (endsWithMinus (text)) << text;
                ++pastTheEnd;
                continue;
            }
            if (check.verdict == JsonTextCheck::numberTooLong)
            {
                // The framework's number reading would overflow here: the parser is never called.
                EXPECT_TRUE (hasLongDigitRun (text)) << text;
                ++tooLong;
                continue;
            }
            juce::var value;
            const bool ok = juce::JSON::parse (text, value).wasOk();
            ASSERT_EQ (ok, check.verdict == JsonTextCheck::parses) << text;
            if (ok)
            {
                ASSERT_EQ (check.depth, depthOf (value)) << text;
                ++parsed;
            }
            // At the feed's limit the verdict changes only for texts nested deeper than it.
            const auto limited = checkJsonText (text);
            ASSERT_EQ (limited.verdict == JsonTextCheck::tooDeep, check.depth > vesk::online::maxJsonDepth)
                << text;
            ++compared;
        }
    }
    EXPECT_GT (parsed, compared / 20);
    EXPECT_GT (compared - parsed, compared / 20);
    RecordProperty ("compared", compared);
    RecordProperty ("readsPastTheEnd", pastTheEnd);
    RecordProperty ("numberTooLong", tooLong);
    EXPECT_GT (tooLong, 0);
}

// Number literals whose reading would overflow the framework's integers (its parser adds the digits
// before the point up in a signed 64-bit integer, its reader of doubles the exponent's in an int), and
// longer ones of every part, are refused before the parser runs; the longest taken parse as before.
TEST (SignedJsonFuzz, OverlongNumbersAreRefusedWithoutParsing)
{
    using vesk::online::maxExponentDigits;
    using vesk::online::maxFractionDigits;
    using vesk::online::maxIntegerDigits;
    const auto digits = [] (int n, const char* digit = "7")
    { return juce::String::repeatedString (digit, n); };
    const struct
    {
        juce::String number;
        bool taken;
    } cases[] = {
        {digits (400), false},
        {"-" + digits (400), false},
        {"- " + digits (400), false},
        {"1e999999999", false},
        {"1e99999999999999999999", false},
        {"1.5E-" + digits (maxExponentDigits + 1), false},
        {"2e+" + digits (maxExponentDigits + 1, "0") + "1", false},
        {"0." + digits (maxFractionDigits + 1), false},
        {digits (maxIntegerDigits + 1, "0"), false},
        {digits (maxIntegerDigits + 1) + ".5", false},
        {digits (maxIntegerDigits + 1) + "e5", false},
        {"9223372036854775808", false},
        {"-9223372036854775808", false},
        {"99999999999999999999", false},
        // A character other than a digit after '-' starts the parser's sum high.
        {juce::String::fromUTF8 ("-\xc3\xa9") + digits (17), false},
        {"9223372036854775807", true},
        {"-9223372036854775807", true},
        {digits (maxIntegerDigits - 1), true},
        {"1234567890123456789.5", true},
        {"0." + digits (maxFractionDigits), true},
        {"1.5e" + digits (maxExponentDigits), true},
        {"1.5e-" + digits (maxExponentDigits), true},
        {"1.0e40", true},
        {"6.0e-6", true},
        {juce::String::fromUTF8 ("-\xc3\xa9") + digits (16), true},
    };
    for (const auto& c : cases)
        for (const auto& text : {"[" + c.number + "]", "{\"a\": {\"n\": " + c.number + ", \"b\": 1}}"})
        {
            const auto check = checkJsonText (text);
            if (c.taken)
            {
                EXPECT_EQ (check.verdict, JsonTextCheck::parses) << text;
                juce::var value;
                EXPECT_TRUE (juce::JSON::parse (text, value).wasOk()) << text;
            }
            else
            {
                EXPECT_EQ (check.verdict, JsonTextCheck::numberTooLong) << text;
                EXPECT_TRUE (vesk::online::parseSignedJson (text, juce::RSAKey ("11,abcdef")).isVoid())
                    << text;
            }
        }
}

// Nesting hidden from a check that knows only double quotes, and nesting far beyond any stack, are
// refused without the parser ever running.
TEST (SignedJsonFuzz, HostileNestingIsRefusedWithoutParsing)
{
    const auto deep = juce::String::repeatedString ("[", 200000);
    for (const auto* prefix :
         {"{\"x\":['\"',", "{\"x\":[\"'\",", "{\"x\":['\\'\"',", "{\"x\":[\"\\\"'\",", "[", "{\"a\":{\"b\":"})
    {
        const auto text = juce::String (prefix) + deep;
        const auto check = checkJsonText (text);
        EXPECT_EQ (check.verdict, JsonTextCheck::tooDeep) << prefix;
        EXPECT_EQ (check.depth, vesk::online::maxJsonDepth) << prefix;
        EXPECT_TRUE (vesk::online::parseSignedJson (text, juce::RSAKey ("11,abcdef")).isVoid()) << prefix;
    }
}
