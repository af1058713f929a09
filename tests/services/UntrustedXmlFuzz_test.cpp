/*
 * Feeds crafted, valid, random, bit-flipped and truncated text into the untrusted XML entry points
 * under given XmlLimits. Each result is checked in one of three ways: compared with the
 * framework's own parseXML, expected to be refused, or measured against the depth limit. Builders
 * of valid state, preset and settings text serve both as accepted cases and as seeds for the
 * random mutations. A Watchdog runs each parse, so that a hang ends the program instead of
 * stalling the run. File reading is also checked: byte-order marks, encodings, size, missing
 * paths, folders, pipes and links.
 */
#include "services/UntrustedXml.h"
#include "services/UntrustedXmlTestSupport.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include <sys/stat.h>

// The one way in for outside XML, fed crafted, random, bit-flipped and truncated text. Each case
// must return within a bounded time (a watchdog ends the program otherwise) and what it lets
// through must stay within the limits. This file needs nothing but the framework's core, so that it
// is also built on its own under AddressSanitizer (scripts/test.sh). TORVEL_FUZZ_ROUNDS sets the
// number of random rounds for longer runs by hand.
using vesk::xml::XmlLimits;
using xml_test::parseBytes;
using xml_test::rep;
using xml_test::Watchdog;

namespace
{
// The root counts as depth 1, so "<a><b/></a>" measures 2. Only the maximum is kept, so the order
// in which nodes are visited does not matter.
int depthOf (const juce::XmlElement& e)
{
    // Iterative, so that the measure itself never recurses.
    int deepest = 0;
    std::vector<std::pair<const juce::XmlElement*, int>> stack{{&e, 1}};
    while (!stack.empty())
    {
        // The pair is copied out before pop_back destroys the element it came from.
        const auto [node, depth] = stack.back();
        stack.pop_back();
        deepest = std::max (deepest, depth);
        for (auto* child : node->getChildIterator())
            stack.push_back ({child, depth + 1});
    }
    return deepest;
}

// A valid state, preset and settings file as the product writes them.
std::string validState()
{
    juce::XmlElement root ("TORVEL");
    root.setAttribute ("stateVersion", 1);
    // The value holds <, >, & and a double quote plus a two-byte UTF-8 letter. The writer must
    // escape them, and both parsers must read them back alike.
    root.setAttribute ("presetName", "Caf\xc3\xa9 <Mix> & \"Master\"");
    root.setAttribute ("presetBank", "user");
    // 32 numeric PARAM children and a MIDI element holding a CC element give the state breadth and
    // two levels below the root.
    for (int i = 0; i < 32; ++i)
    {
        auto* p = root.createNewChildElement ("PARAM");
        p->setAttribute ("id", "p" + juce::String (i));
        p->setAttribute ("value", i * 0.37 - 3.0);
    }
    auto* midi = root.createNewChildElement ("MIDI");
    midi->createNewChildElement ("CC")->setAttribute ("cc", 12);
    return root.toString (juce::XmlElement::TextFormat().singleLine()).toStdString();
}

std::string validPreset()
{
    juce::XmlElement root ("TORVELPRESET");
    root.setAttribute ("gain", 3.0);
    root.setAttribute ("target", -9.5);
    // A tab, a line feed, a character above U+FFFF and the control byte 0x01 inside attributes
    // must still be accepted under the preset limits once the writer has escaped them.
    root.setAttribute ("presetName", "Warm\ttab\nline");
    root.setAttribute ("presetTags", "rock, loud");
    root.setAttribute ("presetDescription", juce::String::charToString (0x1F600) + " \x01 text");
    return root.toString().toStdString();
}

std::string validSettings()
{
    // Hand-written text with a comment and a processing instruction before the root, a numeric
    // reference for a line feed inside a value, nested markup holding CDATA and a comment, and
    // single-quoted values.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- written by hand -->\n<?app note?>\n"
           "<PROPERTIES>\n  <VALUE name=\"favourites\" val=\"U:a&#10;F:Pop Loud\"/>\n"
           "  <VALUE name=\"xml\"><a b=\"c\"><![CDATA[x < y]]><!-- c --></a></VALUE>\n"
           "  <VALUE name='tooltips' val='0'/>\n</PROPERTIES>\n";
}
} // namespace

TEST (UntrustedXml, Utf8IsCheckedStrictly)
{
    const std::pair<std::string, bool> cases[] = {
        {"plain", true},
        {"caf\xc3\xa9", true},
        {"\xe2\x82\xac \xf0\x9f\x98\x80", true},
        {"\xf4\x8f\xbf\xbf", true}, // U+10FFFF
        {"\x3c\x54\xf0", false},    // cut short at the end
        {"a\xf0\x9f\x98"
         "b",
         false},                     // cut short in the middle
        {"\xc0\xaf", false},         // overlong
        {"\xe0\x80\xaf", false},     // overlong
        {"\xed\xa0\x80", false},     // surrogate
        {"\xf4\x90\x80\x80", false}, // above U+10FFFF
        {"\x80", false},             // continuation without a lead
        {"\xff\xfe", false},
    };
    // On failure the bytes are printed in hex, because invalid sequences would not show as text.
    for (const auto& [bytes, valid] : cases)
        EXPECT_EQ (vesk::xml::isValidUtf8 (bytes.data(), bytes.size()), valid)
            << juce::String::toHexString (bytes.data(), (int) bytes.size());
}

TEST (UntrustedXml, ValidDocumentsParseAsTheFrameworkParsesThem)
{
    Watchdog watchdog;
    // Empty braces mean the default XmlLimits. The last case shows that text after the root
    // element is accepted, as the framework also stops at the end of the root.
    const std::pair<std::string, XmlLimits> cases[] = {
        {validState(), vesk::xml::stateXmlLimits},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?> " + validState(), vesk::xml::stateXmlLimits},
        {validPreset(), vesk::xml::presetXmlLimits},
        {validSettings(), vesk::xml::settingsXmlLimits},
        {"<a>" + rep ("<b>", 30) + "text &amp; &lt; &#65; &#x1F600; &unknown;" + rep ("</b>", 30) + "</a>",
         {}},
        {"<TORVEL presetName=\"Cut\"/>", {}},
        {"<a/>trailing text the parser never reads <", {}},
    };
    for (const auto& [text, limits] : cases)
    {
        const auto ours = watchdog.run (text.substr (0, 60), [&] { return parseBytes (text, limits); });
        const auto theirs = juce::parseXML (juce::String::fromUTF8 (text.data(), (int) text.size()));
        ASSERT_NE (ours, nullptr) << text;
        ASSERT_NE (theirs, nullptr) << text;
        // Passing false makes the comparison take attribute order into account, so the checked
        // parse must keep both order and values exactly as the framework reads them.
        EXPECT_TRUE (ours->isEquivalentTo (theirs.get(), false)) << text;
        // The same through the juce::String entry.
        EXPECT_NE (
            vesk::xml::parseUntrustedXml (juce::String::fromUTF8 (text.data(), (int) text.size()), limits),
            nullptr);
    }
}

TEST (UntrustedXml, CraftedTextIsRefusedBeforeTheParserSeesIt)
{
    Watchdog watchdog;
    const XmlLimits state = vesk::xml::stateXmlLimits;
    // Nesting hidden behind comments, CDATA sections and processing instructions, kept under the
    // size limit so that only a real depth count can refuse it.
    const size_t n = 40000;
    // Under the state limits, every case must be refused both by the text check alone and by the
    // full parse. Note that a processing instruction inside an element is refused, while
    // validSettings shows that one before the root is accepted.
    const std::pair<std::string, std::string> cases[] = {
        {"instruction then text (state)", "<TORVEL stateVersion=\"1\"><?x?>a</TORVEL>"},
        {"instruction then text (preset)", "<TORVELPRESET gain=\"3\"><?x?>a</TORVELPRESET>"},
        {"instruction in content", "<a> <?x?> <b/></a>"},
        {"comment hides closing tags", "<TORVEL>" + rep ("<a><!-- ></a> -->", n) + "</TORVEL>"},
        {"CDATA hides closing tags", "<TORVEL>" + rep ("<a><![CDATA[></a>]]>", n) + "</TORVEL>"},
        {"instruction hides closing tags", "<TORVEL>" + rep ("<a><?></a>?>", n) + "</TORVEL>"},
        {"plain deep nesting", rep ("<a>", 30000) + rep ("</a>", 30000)},
        {"deep self-closing mix", rep ("<a><b/>", 100) + rep ("</a>", 100)},
        {"doctype", "<!DOCTYPE a SYSTEM \"/dev/zero\"><a/>"},
        {"entity declaration", "<!DOCTYPE a [<!ENTITY x \"&x;&x;\">]><a b=\"&x;\"/>"},
        {"markup in an entity name", "<a>&" + rep ("<b>", 1000) + ";</a>"},
        {"reference to no character", "<a b=\"&#0;\"/>"},
        {"reference above Unicode", "<a>&#x110000;</a>"},
        {"reference to a surrogate", "<a>&#xD800;</a>"},
        {"long reference", "<a b=\"&#x123456789\"/>"},
        {"reference without end", "<a b=\"&amp\"/>"},
        {"unclosed comment", "<a><!-- x</a>"},
        {"unclosed CDATA", "<a><![CDATA[ x</a>"},
        {"unclosed element", "<a><b></b>"},
        {"close tag without end", "<a></a"},
        {"markup in a value", "<a b=\"<c>\"/>"},
        {"unquoted value", "<a b=1><c/></a>"},
        {"no space between values", "<a b=\"1\"c=\"2\"/>"},
        {"text before the root", "garbage <a/>"},
        {"a gap after <", "< a/>"},
        {"empty", ""},
        {"only a declaration", "<?xml version=\"1.0\"?>"},
        {"invalid UTF-8 at the end", "<a>\xf0"},
        {"invalid UTF-8 in the middle", "<a b=\"\xc0\xaf\"/>"},
        {"too large", "<a b=\"" + std::string ((size_t) state.maxBytes, 'x') + "\"/>"},
        {"too many elements", "<a>" + rep ("<b/>", (size_t) state.maxElements + 1) + "</a>"},
        {"too many attributes", "<a" +
                                    []
                                    {
                                        std::string s;
                                        for (int i = 0; i < 1100; ++i)
                                            s += " a" + std::to_string (i) + "=\"1\"";
                                        return s;
                                    }() +
                                    "/>"},
        // Each new name costs the framework's name pool time in the number it already holds.
        {"too many distinct names", "<a>" +
                                        []
                                        {
                                            std::string s;
                                            // 50 elements with 100 attributes each make 5000
                                            // distinct attribute names.
                                            for (int e = 0; e < 50; ++e)
                                            {
                                                s += "<e" + std::to_string (e);
                                                for (int i = 0; i < 100; ++i)
                                                    s += " n" + std::to_string (e * 100 + i) + "=\"\"";
                                                s += "/>";
                                            }
                                            return s;
                                        }() +
                                        "</a>"},
        {"too many distinct element names",
         []
         {
             std::string s = "<a>";
             // 5000 distinct element names, none with attributes.
             for (int e = 0; e < 5000; ++e)
                 s += "<e" + std::to_string (e) + "/>";
             return s + "</a>";
         }()},
    };
    for (const auto& [name, text] : cases)
    {
        // Structured bindings are passed in through init-captures, because a C++17 lambda cannot
        // capture them directly. The returned 0 only gives run a value to hand back.
        watchdog.run (name,
                      [&, &text = text, &name = name]
                      {
                          EXPECT_FALSE (vesk::xml::isSafeXmlText (text.data(), text.size(), state)) << name;
                          EXPECT_EQ (parseBytes (text, state), nullptr) << name;
                          return 0;
                      });
    }

    // The 11-byte state of a host whose text ends in a cut-short sequence: the eight bytes after
    // the header are all there is.
    const unsigned char blob[] = {0x56, 0x43, 0x32, 0x21, 0x03, 0x00, 0x00, 0x00, 0x3C, 0x54, 0xF0};
    // Only the three bytes from offset 8 are passed, the same bytes as the cut-short case in the
    // UTF-8 test. The reader must stop at the given length and refuse the incomplete sequence.
    EXPECT_EQ (vesk::xml::parseUntrustedXml (blob + 8, 3, state), nullptr);
}

TEST (UntrustedXml, FilesAreReadOnlyWhenTheyAreRegularAndBounded)
{
    Watchdog watchdog;
    // A random hex suffix keeps this folder apart from other runs in the shared temporary
    // directory.
    const auto folder =
        juce::File::getSpecialLocation (juce::File::tempDirectory)
            .getChildFile ("torvel-untrusted-" +
                           juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
    ASSERT_TRUE (folder.createDirectory());

    using Status = vesk::xml::UntrustedFileStatus;
    const auto limits = vesk::xml::presetXmlLimits;
    auto write = [&] (const char* name, const std::string& bytes)
    {
        const auto f = folder.getChildFile (name);
        EXPECT_TRUE (f.replaceWithData (bytes.data(), bytes.size()));
        return f;
    };

    EXPECT_EQ (vesk::xml::readUntrustedXmlFile (write ("ok.xml", validPreset()), limits).status, Status::ok);
    // A UTF-8 byte-order mark before the text is accepted.
    EXPECT_EQ (
        vesk::xml::readUntrustedXmlFile (write ("bom.xml", "\xef\xbb\xbf" + validPreset()), limits).status,
        Status::ok);
    juce::MemoryOutputStream utf16;
    // writeShort writes little-endian, so the file starts with the UTF-16LE byte-order mark and
    // each ASCII character takes two bytes. This encoding must read as well.
    utf16.writeShort ((short) 0xFEFF);
    for (const auto c : std::string ("<TORVELPRESET gain=\"1\"/>"))
        utf16.writeShort ((short) c);
    EXPECT_EQ (
        vesk::xml::readUntrustedXmlFile (
            write ("utf16.xml", std::string ((const char*) utf16.getData(), utf16.getDataSize())), limits)
            .status,
        Status::ok);
    // The single byte 0xE9 is not valid UTF-8, so a Latin-1 file is refused rather than guessed
    // at.
    EXPECT_EQ (vesk::xml::readUntrustedXmlFile (write ("latin1.xml", "<a b=\"caf\xe9\"/>"), limits).status,
               Status::refused);
    // Valid content padded with maxBytes spaces goes past the size limit, so its size alone
    // refuses it.
    EXPECT_EQ (vesk::xml::readUntrustedXmlFile (
                   write ("big.xml", "<a/>" + std::string ((size_t) limits.maxBytes, ' ')), limits)
                   .status,
               Status::refused);
    EXPECT_EQ (vesk::xml::readUntrustedXmlFile (folder.getChildFile ("missing.xml"), limits).status,
               Status::missing);
    // A missing path and a folder each get their own status, distinct from a refused file.
    EXPECT_EQ (vesk::xml::readUntrustedXmlFile (folder, limits).status, Status::unreadable);

    // A pipe is refused without waiting for a writer, also behind a link.
    const auto pipe = folder.getChildFile ("pipe.xml");
    // Opening a FIFO for reading blocks until a writer appears, so the watchdog turns any such
    // wait into a failure. The pipe must be refused by its file type.
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_EQ (watchdog.run ("pipe", [&] { return vesk::xml::readUntrustedXmlFile (pipe, limits).status; }),
               Status::refused);
    const auto link = folder.getChildFile ("link.xml");
    // A symbolic link to the pipe must be refused too, so the type check follows the link to its
    // target.
    ASSERT_TRUE (pipe.createSymbolicLink (link, true));
    EXPECT_EQ (watchdog.run ("link", [&] { return vesk::xml::readUntrustedXmlFile (link, limits).status; }),
               Status::refused);
    folder.deleteRecursively();
}

TEST (UntrustedXml, RandomMutatedAndTruncatedTextStaysWithinTheLimits)
{
    Watchdog watchdog;
    const XmlLimits small{1 << 16, 12, 2000, 64};
    // The fixed seed makes every run produce the same sequence of documents.
    juce::Random random (20261214);
    const std::string seeds[] = {validState(), validPreset(), validSettings()};
    // Markup fragments, references, quotes, a lone lead byte, a NUL byte and a four-byte
    // character. Joined in random order, they cut across the parser's states.
    const std::string pieces[] = {"<a>",
                                  "</a>",
                                  "<b x=\"1\">",
                                  "</b>",
                                  "<c/>",
                                  "<!--",
                                  "-->",
                                  "<![CDATA[",
                                  "]]>",
                                  "<?",
                                  "?>",
                                  "&amp;",
                                  "&#65;",
                                  "&#x;",
                                  "&",
                                  "\"",
                                  "'",
                                  "=",
                                  " ",
                                  ">",
                                  "<",
                                  "/",
                                  "\xf0\x9f\x98\x80",
                                  "\xc3",
                                  std::string (1, '\0'),
                                  "<!DOCTYPE",
                                  "text",
                                  "<TORVEL>",
                                  "</TORVEL>"};
    const int rounds = xml_test::fuzzRounds();
    // Counts accepted documents for the final check that more than one round in twenty passes.
    int accepted = 0;
    for (int round = 0; round < rounds; ++round)
    {
        std::string text;
        // Four input kinds in about equal shares: random pieces, bit flips, truncation, and pieces
        // spliced into a seed.
        switch (random.nextInt (4))
        {
        case 0: // random pieces
            for (int i = random.nextInt (200); --i >= 0;)
                text += pieces[random.nextInt ((int) std::size (pieces))];
            break;
        case 1: // a valid document with bytes flipped
            text = seeds[random.nextInt (3)];
            for (int i = 1 + random.nextInt (6); --i >= 0;)
                text[(size_t) random.nextInt ((int) text.size())] ^= (char) (1 << random.nextInt (8));
            break;
        case 2: // a valid document cut short
            text = seeds[random.nextInt (3)];
            // The new length is drawn from 0 up to the full size, so both an empty text and the
            // untouched seed can occur.
            text.resize ((size_t) random.nextInt ((int) text.size() + 1));
            break;
        default: // pieces spliced into a valid document
            text = seeds[random.nextInt (3)];
            for (int i = 1 + random.nextInt (4); --i >= 0;)
                text.insert ((size_t) random.nextInt ((int) text.size() + 1),
                             pieces[random.nextInt ((int) std::size (pieces))]);
            break;
        }
        // In about one round in 50, between 5000 and 9999 unclosed <a> tags go in front, so deep
        // input must still come back within the watchdog's time.
        if (random.nextInt (50) == 0) // now and then far deeper than the limit
            text = rep ("<a>", 5000 + (size_t) random.nextInt (5000)) + text;

        const auto xml =
            watchdog.run ("round " + std::to_string (round), [&] { return parseBytes (text, small); });
        if (xml != nullptr)
        {
            ++accepted;
            // Every accepted tree must respect the depth limit, measured on the tree itself rather
            // than on the text.
            ASSERT_LE (depthOf (*xml), small.maxDepth) << round;
        }
    }
    // The mutations leave a good share of documents intact: the checks do not refuse everything.
    EXPECT_GT (accepted, rounds / 20);
}
