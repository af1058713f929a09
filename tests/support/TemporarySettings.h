#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>

namespace torvel_test
{
// Points the settings of the whole process at a fresh temporary folder, where update checks are off
// and the quick start counts as seen, and gives it a home folder of its own there: nothing the
// process does reaches the user's files or the network. The folder goes at the end. Made before the
// framework or any processor first reads the settings.
struct TemporarySettings
{
    explicit TemporarySettings (const juce::String& folderName)
        : root (juce::File::getSpecialLocation (juce::File::tempDirectory)
                    .getNonexistentChildFile (folderName, ""))
    {
        const auto config = root.getChildFile ("config");
        const auto file = config.getChildFile ("Vesk DSP/TORVEL/settings.xml");
        file.create();
        file.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                              "  <VALUE name=\"checkForUpdates\" val=\"0\"/>\n"
                              "  <VALUE name=\"quickStartShown\" val=\"1\"/>\n</PROPERTIES>\n");
        root.getChildFile ("home").createDirectory();
        setenv ("HOME", root.getChildFile ("home").getFullPathName().toRawUTF8(), 1);
        setenv ("XDG_CONFIG_HOME", config.getFullPathName().toRawUTF8(), 1);
    }
    ~TemporarySettings() { root.deleteRecursively(); }

    TemporarySettings (const TemporarySettings&) = delete;
    TemporarySettings& operator= (const TemporarySettings&) = delete;

    const juce::File root;
};
} // namespace torvel_test
