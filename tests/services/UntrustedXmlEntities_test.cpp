#include "services/UntrustedXml.h"
#include "services/UntrustedXmlTestSupport.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

// Outside XML full of character and entity references. What the checks let through must read
// exactly as the framework's parser reads it, and a large document of references must read in
// time linear in its size: the framework's parser alone copies an attribute's text once per
// reference. Like the other fuzz test, this file needs only the framework's core and also runs
// under AddressSanitizer (scripts/test.sh).
using vesk::xml::XmlLimits;
using xml_test::parseBytes;
using xml_test::rep;
using xml_test::Watchdog;

namespace
{
// A bound far above any machine's load for a linear read of a few megabytes, and far below the time
// of a read whose work grows with the square of the number of references (tens to hundreds of
// seconds for the documents below).
constexpr double linearReadBoundSeconds = 8.0;

const char* const references[] = {"&amp;", "&AMP;",   "&lt;",    "&Gt;",    "&quot;",    "&apos;",
                                  "&#65;", "&#10;",   "&#1046;", "&#x416;", "&#X1F600;", "&#x9;",
                                  "&gt;",  "&other;", "&ampx;",  "&#13;",   "&#38;",     "&#x3C;"};
const char* const plain[] = {"a",  "Z",    " ", "\xd0\x96", "\xf0\x9f\x98\x80", "=", "/", ">", "\t",
                             "\n", "\r\n", "'", "1.5"};

std::string randomValue (juce::Random& random, char quote)
{
    std::string value;
    for (int i = random.nextInt (12); --i >= 0;)
    {
        if (random.nextBool())
            value += references[random.nextInt ((int) std::size (references))];
        else
        {
            std::string p = plain[random.nextInt ((int) std::size (plain))];
            if (p.find (quote) == std::string::npos)
                value += p;
        }
    }
    return value;
}

// A document of a few nested elements whose attributes and text are made of references and plain
// characters.
std::string randomDocument (juce::Random& random)
{
    std::string text = random.nextBool() ? "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" : "";
    std::vector<std::string> open;
    int elements = 0;
    do
    {
        const auto tag = "e" + std::to_string (random.nextInt (4));
        text += "<" + tag;
        for (int a = random.nextInt (5); --a >= 0;)
        {
            const char quote = random.nextBool() ? '"' : '\'';
            text += " a" + std::to_string (a) + "=" + quote + randomValue (random, quote) + quote;
        }
        ++elements;
        if (random.nextInt (3) == 0)
            text += "/>";
        else
        {
            text += ">" + randomValue (random, '<');
            open.push_back (tag);
        }
        while (!open.empty() && random.nextInt (3) == 0)
        {
            text += randomValue (random, '<') + "</" + open.back() + ">";
            open.pop_back();
        }
    } while (!open.empty() && elements < 40);
    for (; !open.empty(); open.pop_back())
        text += "</" + open.back() + ">";
    return text;
}

double secondsToParse (Watchdog& watchdog, const std::string& name, const std::string& text,
                       const XmlLimits& limits, std::unique_ptr<juce::XmlElement>& result)
{
    const auto start = std::chrono::steady_clock::now();
    result = watchdog.run (name, [&] { return parseBytes (text, limits); });
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}
} // namespace

TEST (UntrustedXmlEntities, RandomDocumentsOfReferencesReadAsTheFrameworkReadsThem)
{
    Watchdog watchdog;
    juce::Random random (34);
    const int rounds = std::max (1, xml_test::fuzzRounds() / 10);
    int compared = 0;
    for (int round = 0; round < rounds; ++round)
    {
        auto text = randomDocument (random);
        if (random.nextInt (4) == 0) // bytes flipped: whatever still passes must read the same
            for (int i = 1 + random.nextInt (4); --i >= 0;)
                text[(size_t) random.nextInt ((int) text.size())] ^= (char) (1 << random.nextInt (8));

        const auto ours =
            watchdog.run ("round " + std::to_string (round), [&] { return parseBytes (text, {}); });
        if (ours == nullptr)
            continue;
        const auto theirs = juce::parseXML (juce::String::fromUTF8 (text.data(), (int) text.size()));
        ASSERT_NE (theirs, nullptr) << text;
        ASSERT_TRUE (ours->isEquivalentTo (theirs.get(), false))
            << text << "\nours:   " << ours->toString().toStdString()
            << "\ntheirs: " << theirs->toString().toStdString();
        ++compared;
    }
    EXPECT_GT (compared, rounds / 2);
}

TEST (UntrustedXmlEntities, AttributesNamedTwiceAreRefused)
{
    for (const std::string text :
         {"<a b=\"1\" b=\"&lt;\"/>", "<a b=\"1\" c=\"2\" b=\"3\"></a>", "<a><c x='&amp;' x='1'/></a>"})
        EXPECT_EQ (parseBytes (text, {}), nullptr) << text;
    EXPECT_NE (parseBytes ("<a b=\"1\" c=\"&lt;\"><a b=\"&gt;\" c=\"2\"/></a>", {}), nullptr);
}

TEST (UntrustedXmlEntities, LargeDocumentsOfReferencesReadWholeInLinearTime)
{
    Watchdog watchdog;
    const auto state = vesk::xml::stateXmlLimits;
    const auto settings = vesk::xml::settingsXmlLimits;
    auto fill =
        [] (const std::string& head, const std::string& unit, const std::string& tail, juce::int64 bytes)
    {
        return head + rep (unit, (size_t) (bytes - (juce::int64) (head.size() + tail.size())) / unit.size()) +
               tail;
    };

    struct Case
    {
        const char* name;
        std::string text;
        XmlLimits limits;
        bool timed = true; // a value of many references, which the framework alone reads in quadratic time
    };
    const Case cases[] = {
        {"state name of <", fill ("<TORVEL presetName=\"", "&lt;", "\"/>", state.maxBytes), state},
        {"state name of Cyrillic", fill ("<TORVEL presetName=\"", "&#1046;", "\"/>", state.maxBytes), state},
        {"state text of references", fill ("<TORVEL>", "&amp;&#x416;", "</TORVEL>", state.maxBytes), state},
        {"settings value of <",
         fill ("<PROPERTIES><VALUE name=\"k\" val=\"", "&lt;", "\"/></PROPERTIES>", settings.maxBytes),
         settings},
        {"settings value of mixed references",
         fill ("<PROPERTIES><VALUE name=\"k\" val=\"", "x&#1046;&quot;\xd0\x96&amp;", "\"/></PROPERTIES>",
               settings.maxBytes),
         settings},
        {"many attributes of references",
         "<TORVEL>" +
             rep (
                 "<P" +
                     []
                     {
                         std::string s;
                         for (int i = 0; i < 1000; ++i)
                             s += " a" + std::to_string (i) + "=\"&amp;&lt;\"";
                         return s;
                     }() +
                     "/>",
                 60) +
             "</TORVEL>",
         state, false},
    };
    for (const auto& c : cases)
    {
        ASSERT_LE ((juce::int64) c.text.size(), c.limits.maxBytes) << c.name;
        std::unique_ptr<juce::XmlElement> ours;
        const auto seconds = secondsToParse (watchdog, c.name, c.text, c.limits, ours);
        ASSERT_NE (ours, nullptr) << c.name;
        if (c.timed)
            EXPECT_LT (seconds, linearReadBoundSeconds) << c.name;

        // Every reference was read: the result is what the framework's parser makes of a short
        // piece of the same pattern, repeated.
        const auto expectedUnit = [&]() -> juce::String
        {
            if (c.name == std::string ("state name of <") || c.name == std::string ("settings value of <"))
                return "<";
            if (c.name == std::string ("state name of Cyrillic"))
                return juce::String::charToString (0x416);
            if (c.name == std::string ("settings value of mixed references"))
                return juce::String::fromUTF8 ("x\xd0\x96\"\xd0\x96&");
            if (c.name == std::string ("state text of references"))
                return juce::String::fromUTF8 ("&\xd0\x96");
            return "&<";
        }();
        const juce::XmlElement* holder = ours.get();
        juce::String got;
        if (ours->hasTagName ("PROPERTIES"))
            got = ours->getFirstChildElement()->getStringAttribute ("val");
        else if (ours->hasAttribute ("presetName"))
            got = ours->getStringAttribute ("presetName");
        else if (ours->getFirstChildElement()->isTextElement())
            got = ours->getAllSubText();
        else
        {
            int elements = 0;
            for (auto* p : ours->getChildIterator())
            {
                ++elements;
                holder = p;
            }
            EXPECT_EQ (elements, 60);
            EXPECT_EQ (holder->getNumAttributes(), 1000);
            got = holder->getStringAttribute ("a999");
        }
        const auto repeats = got.length() / std::max (1, expectedUnit.length());
        EXPECT_GT (repeats, 0) << c.name;
        EXPECT_EQ (got, juce::String::repeatedString (expectedUnit, repeats)) << c.name;
    }
}
