#include "editor/AboutInfo.h"
#include "editor/OpenFolder.h"
#include "editor/PresetCallbacks.h"
#include "processor/PresetFiles.h"
#include "processor/TorvelProcessor.h"
#include "services/SettingsTestFolder.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <set>
#include <string>

#include <unistd.h>

namespace
{
// The processes whose parent is this process, running or ended and not yet reaped.
std::set<int> childProcesses()
{
    std::set<int> children;
    for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
    {
        const auto stat = entry.getChildFile ("stat").loadFileAsString();
        // pid (name) state ppid ...: the name may hold blanks and parentheses, so read after the last ')'.
        const auto fields =
            juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false), " ", "");
        if (fields.size() > 2 && fields[2].getIntValue() == (int) getpid())
            children.insert (entry.getFileName().getIntValue());
    }
    return children;
}

// A temporary folder with a stand-in xdg-open that writes each argument it gets on a line of its own,
// and PATH pointed at it for the life of the object.
class OpenFolderTest : public ::testing::Test
{
protected:
    juce::File root =
        juce::File::getSpecialLocation (juce::File::tempDirectory)
            .getChildFile ("torvel-open-folder-" +
                           juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
    juce::File bin = root.getChildFile ("bin");
    juce::File log = root.getChildFile ("arguments.txt");
    std::optional<std::string> savedPath;

    void SetUp() override
    {
        if (const char* path = std::getenv ("PATH"))
            savedPath = path;
        ASSERT_TRUE (bin.createDirectory().wasOk());
        const auto opener = bin.getChildFile ("xdg-open");
        ASSERT_TRUE (opener.replaceWithText ("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" +
                                                 log.getFullPathName() + "'; done\nprintf 'END\\n' >> '" +
                                                 log.getFullPathName() + "'\n",
                                             false, false, "\n"));
        ASSERT_TRUE (opener.setExecutePermission (true));
    }

    void TearDown() override
    {
        if (savedPath)
            setenv ("PATH", savedPath->c_str(), 1);
        root.deleteRecursively();
    }

    static void setPath (const juce::String& path) { setenv ("PATH", path.toRawUTF8(), 1); }

    // The opener's arguments once it has finished writing them.
    juce::StringArray arguments()
    {
        torvel_test::runMessageLoopUntil ([this] { return log.loadFileAsString().contains ("END\n"); }, 5000);
        auto lines = juce::StringArray::fromLines (log.loadFileAsString());
        lines.removeEmptyStrings();
        return lines;
    }
};
} // namespace

TEST_F (OpenFolderTest, CreatesTheFolderAndPassesItsPathAsOneArgumentWithoutAShell)
{
    const auto folder = root.getChildFile ("it's \"a\" $(touch pwned) ; touch pwned2 & `touch pwned3`");
    setPath ("relative/bin:" + bin.getFullPathName());

    EXPECT_EQ (skarvel::ui::findFolderOpener(), bin.getChildFile ("xdg-open"));
    ASSERT_TRUE (skarvel::ui::openFolder (folder));
    EXPECT_TRUE (folder.isDirectory());
    juce::StringArray expected;
    expected.add (folder.getFullPathName());
    expected.add ("END");
    EXPECT_EQ (arguments(), expected);

    // Nothing of the name was run.
    for (const auto& name : {"pwned", "pwned2", "pwned3"})
    {
        EXPECT_FALSE (root.getChildFile (name).exists()) << name;
        EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile (name).exists()) << name;
    }
}

TEST_F (OpenFolderTest, WithoutAnOpenerOrAFolderNothingHappens)
{
    struct Case
    {
        const char* path;
        bool emptyFolder;
    };
    const Case cases[] = {
        {"", false}, {"relative/bin", false}, {"/nonexistent-torvel-bin", false}, {nullptr, true}};
    for (const auto& c : cases)
    {
        setPath (c.path != nullptr ? juce::String (c.path) : bin.getFullPathName());
        const auto folder = c.emptyFolder ? juce::File() : root.getChildFile ("Presets");
        EXPECT_FALSE (skarvel::ui::openFolder (folder)) << (c.path != nullptr ? c.path : "(empty folder)");
        if (!c.emptyFolder)
            EXPECT_TRUE (folder.isDirectory()); // created all the same
    }
    EXPECT_FALSE (log.exists());
}

TEST_F (OpenFolderTest, ShowInFolderAndTheAboutLinksUseTheOpenerAndLeaveNoProcessBehind)
{
    setPath (bin.getFullPathName());
    torvel_test::SettingsTestFolder settings;
    TorvelProcessor processor;
    processor.platform.stopTimer();
    skarvel::presets::Preset preset;
    preset.name = "Warm bus";
    juce::String finalName;
    ASSERT_EQ (skarvel::presets::saveUserPreset (preset, false, finalName), skarvel::presets::saved);

    // "Show in folder" hands the presets folder to xdg-open as one argument; by the time the
    // opener runs, no process of it is left for the host to reap.
    const auto before = childProcesses();
    vesk::PresetBrowser::Item row;
    row.isUser = true;
    row.name = "Warm bus";
    skarvel::ui::presetCallbacks (processor).showInFolder (row);
    juce::StringArray expected;
    expected.add (skarvel::presets::getUserPresetsFolder().getFullPathName());
    expected.add ("END");
    EXPECT_EQ (arguments(), expected);
    EXPECT_EQ (childProcesses(), before);

    // The About card's links go to the same kind of opener, the link as one argument.
    ASSERT_TRUE (log.deleteFile());
    const auto info = skarvel::ui::aboutInfo();
    ASSERT_TRUE (info.openLink != nullptr);
    info.openLink ("https://vesk-dsp.example/a?b=1&c=2");
    expected.set (0, "https://vesk-dsp.example/a?b=1&c=2");
    EXPECT_EQ (arguments(), expected);
}
