#include "services/SettingsHelperProcess.h"
#include "services/SettingsTestFolder.h"
#include "services/SupportLog.h"
#include "services/SupportLogLines.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>

namespace
{
using vesk::support::appendLog;
using vesk::support::logFile;
using vesk::support::logFolder;
using vesk::support::logRotationBytes;
using vesk::support::rotatedLogName;

constexpr int stampBytes = 20; // "YYYY-MM-DD HH:MM:SS "

juce::File generation (int n)
{
    return n == 0 ? logFile() : logFolder().getChildFile (rotatedLogName (n));
}

// A log file of exactly that many bytes of filler lines ending in a line feed.
void writeLogOfSize (const juce::File& file, juce::int64 size, char filler = 'o')
{
    file.getParentDirectory().createDirectory();
    juce::MemoryBlock block (static_cast<size_t> (size));
    block.fillWith (static_cast<juce::uint8> (filler));
    for (juce::int64 i = 99; i < size; i += 100)
        static_cast<char*> (block.getData())[i] = '\n';
    static_cast<char*> (block.getData())[size - 1] = '\n';
    ASSERT_TRUE (file.replaceWithData (block.getData(), block.getSize()));
}

// Text that makes a log line of exactly that many bytes.
juce::String textForLineOf (int lineBytes)
{
    return juce::String::repeatedString ("t", lineBytes - stampBytes - 1);
}

int logFileCount()
{
    return logFolder().getNumberOfChildFiles (juce::File::findFiles, "*.log");
}
} // namespace

TEST (SupportLog, LinesAreStampedAndFlattened)
{
    const juce::Time at (2026, 11, 3, 7, 5, 9, 0, true);
    EXPECT_EQ (vesk::support::formatLogLine ("a\r\nb", at), "2026-12-03 07:05:09 a  b\n");

    torvel_test::SettingsTestFolder folder;
    EXPECT_EQ (logFolder(), folder.config().getChildFile ("Vesk DSP/TORVEL/logs"));
    EXPECT_EQ (logFile().getFileName(), "torvel.log");
    EXPECT_EQ (rotatedLogName (1), "torvel.1.log");
    EXPECT_EQ (rotatedLogName (2), "torvel.2.log");

    appendLog ("first\rline\nbroken");
    appendLog (juce::String::fromUTF8 ("zweite Zeile \xc3\xa4"));
    const auto text = logFile().loadFileAsString();
    EXPECT_FALSE (text.containsChar ('\r'));
    const std::regex expected (R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d first line broken
\d{4}-\d\d-\d\d \d\d:\d\d:\d\d zweite Zeile \xc3\xa4
)");
    EXPECT_TRUE (std::regex_match (text.toStdString(), expected)) << text;
}

// The file rotates exactly when the new line would take it past the limit.
TEST (SupportLog, RotatesOnlyPastTheLimit)
{
    struct Case
    {
        juce::int64 size;
        int lineBytes;
        bool rotates;
    };
    const Case cases[] = {
        {1048500, 100, true},
        {logRotationBytes - 100, 100, false},
        {logRotationBytes - 99, 100, true},
        {logRotationBytes - 101, 100, false},
        {0, 100, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.size).toStdString());
        torvel_test::SettingsTestFolder folder;
        if (c.size > 0)
            writeLogOfSize (logFile(), c.size);

        appendLog (textForLineOf (c.lineBytes));

        if (c.rotates)
        {
            EXPECT_EQ (generation (1).getSize(), c.size);
            EXPECT_EQ (logFile().getSize(), c.lineBytes);
        }
        else
        {
            EXPECT_FALSE (generation (1).exists());
            EXPECT_EQ (logFile().getSize(), c.size + c.lineBytes);
        }
    }
}

// Each rotation shifts the generations by one and drops the oldest: never more than three files.
TEST (SupportLog, KeepsThreeGenerations)
{
    torvel_test::SettingsTestFolder folder;
    writeLogOfSize (generation (2), 500, '2');
    writeLogOfSize (generation (1), 600, '1');
    writeLogOfSize (logFile(), logRotationBytes, '0');

    appendLog ("after the first rotation");
    EXPECT_EQ (generation (2).getSize(), 600);
    EXPECT_EQ (generation (1).getSize(), logRotationBytes);
    EXPECT_TRUE (logFile().loadFileAsString().endsWith ("after the first rotation\n"));

    writeLogOfSize (logFile(), logRotationBytes - 10, '3');
    appendLog ("after the second rotation");
    EXPECT_EQ (generation (2).getSize(), logRotationBytes);
    EXPECT_EQ (generation (1).getSize(), logRotationBytes - 10);
    EXPECT_EQ (logFileCount(), 3);
}

// When an older generation cannot be moved aside, no generation is overwritten: the line goes to
// the current file past the limit.
TEST (SupportLog, FailedRotationOverwritesNothing)
{
    torvel_test::SettingsTestFolder folder;
    // A folder with content in the place of the oldest generation can be neither deleted nor
    // replaced by a rename.
    ASSERT_TRUE (generation (2).getChildFile ("blocked").create().wasOk());
    writeLogOfSize (generation (1), 700, '1');
    writeLogOfSize (logFile(), logRotationBytes, '0');

    appendLog ("still kept");

    EXPECT_EQ (generation (1).getSize(), 700);
    EXPECT_EQ (generation (1).loadFileAsString().substring (0, 5), "11111");
    EXPECT_EQ (logFile().getSize(), logRotationBytes + stampBytes + 11);
    EXPECT_TRUE (logFile().loadFileAsString().endsWith (" still kept\n"));
}

TEST (SupportLog, UncreatableFolderWritesNothing)
{
    torvel_test::SettingsTestFolder folder;
    // A file in the place of the log folder.
    ASSERT_TRUE (logFolder().getParentDirectory().createDirectory());
    ASSERT_TRUE (logFolder().replaceWithText ("not a folder"));
    appendLog ("lost");
    EXPECT_TRUE (logFolder().existsAsFile());
    EXPECT_EQ (logFolder().loadFileAsString(), "not a folder");
}

// Two processes appending at once and rotating twice between them: every line of both is kept
// exactly once, whole, and each older generation is a full file (no double rotation of one file).
TEST (SupportLog, TwoProcessesLoseNoLine)
{
    torvel_test::SettingsTestFolder folder;
    constexpr int count = 4500;
    torvel_test::HelperProcess helper ("log", count, folder.scratch().getChildFile ("barrier"));
    ASSERT_TRUE (helper.startTogether());
    torvel_test::appendTaggedLogLines ("parent", count);
    juce::String output;
    ASSERT_TRUE (helper.finish (output)) << output;

    EXPECT_EQ (logFileCount(), 3);
    const auto lineBytes = stampBytes + torvel_test::taggedLogText ("parent", 1000).length() + 1;
    std::map<juce::String, int> seen;
    const std::regex wellFormed (R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d (parent|child) \d+ x{220} end)");
    for (int n = 2; n >= 0; --n)
    {
        const auto file = generation (n);
        EXPECT_LE (file.getSize(), logRotationBytes);
        if (n > 0)
            EXPECT_GT (file.getSize(), logRotationBytes - 2 * lineBytes) << n;
        const auto text = file.loadFileAsString();
        EXPECT_TRUE (text.endsWith ("\n"));
        juce::StringArray lines;
        lines.addLines (text);
        lines.removeEmptyStrings();
        for (const auto& line : lines)
        {
            EXPECT_TRUE (std::regex_match (line.toStdString(), wellFormed)) << line;
            ++seen[line.substring (stampBytes).upToLastOccurrenceOf (" x", false, false)];
        }
    }
    for (const juce::String tag : {"parent", "child"})
        for (int i = 0; i < count; ++i)
            EXPECT_EQ (seen[tag + " " + juce::String (i)], 1) << tag << " " << i;
}
