/*
 * Checks the plain-text support summary built from a processor. It has six system lines shared
 * with systemInfoLines, a setup line read from the parameter state, and the settings and log paths
 * written with $XDG_CONFIG_HOME in place of a real folder. Tests that build a processor first
 * create a settings test folder, whose scratch path must not appear in the summary.
 */
#include "editor/SupportSummary.h"
#include "services/SettingsTestFolder.h"
#include "services/SystemInfo.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

// The nine lines with the default settings: the system lines, the setup line and the two paths,
// none of which names the user's folders.
TEST (SupportSummary, NineLinesWithoutUserFolders)
{
    torvel_test::SettingsTestFolder folder;
    TorvelProcessor processor;
    // As hosts do: the rate and block size first, then prepare.
    processor.setRateAndBufferSizeDetails (48000.0, 512);
    processor.prepareToPlay (48000.0, 512);

    const auto summary = skarvel::ui::supportSummary (processor);
    const auto lines = juce::StringArray::fromLines (summary);
    ASSERT_EQ (lines.size(), 9) << summary;
    // Splitting and rejoining gives back the same text, so lines are separated by a single \n with
    // no trailing newline.
    EXPECT_EQ (lines.joinIntoString ("\n"), summary);
    // Build 19 is the number shown in the first line, so the first six summary lines must equal
    // these lines.
    const auto system = vesk::support::systemInfoLines (processor, 19);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (lines[i], system[i]);
    EXPECT_TRUE (lines[0].startsWith ("TORVEL 1.0.1 (build 19, "));
    EXPECT_TRUE (lines[4].startsWith ("Audio: 48000 Hz, buffer 512, latency "));
    EXPECT_EQ (lines[6], "Setup: stereo L/R, style CLEAN, latency HQ, render MAX, dither OFF, true peak On, "
                         "ext sidechain Off");
    EXPECT_EQ (lines[7], "Settings: $XDG_CONFIG_HOME/Vesk DSP/TORVEL");
    EXPECT_EQ (lines[8], "Log: $XDG_CONFIG_HOME/Vesk DSP/TORVEL/logs/torvel.log");
    EXPECT_FALSE (summary.contains (folder.scratch().getFullPathName()));

    // Changed settings show in the setup line.
    auto set = [&processor] (const char* id, float normalised)
    { processor.apvts.getParameter (id)->setValueNotifyingHost (normalised); };
    // 1.0 is the top of each normalised range. The expected line below shows it reading as M/S,
    // dither 24 and On.
    set ("stmode", 1.0f);
    set ("extKey", 1.0f);
    set ("dither", 1.0f);
    EXPECT_EQ (
        skarvel::ui::setupLine (processor.apvts),
        "Setup: stereo M/S, style CLEAN, latency HQ, render MAX, dither 24, true peak On, ext sidechain On");
    // Pairs with the prepareToPlay above.
    processor.releaseResources();
}

TEST (SupportSummary, MissingParametersReadAsQuestionMarks)
{
    juce::AudioProcessorGraph::AudioGraphIOProcessor dummy (
        juce::AudioProcessorGraph::AudioGraphIOProcessor::audioInputNode);
    // A state built on a bare IO processor has no parameters, so every lookup fails and each field
    // falls back to "?".
    juce::AudioProcessorValueTreeState empty (dummy, nullptr);
    EXPECT_EQ (skarvel::ui::setupLine (empty),
               "Setup: stereo ?, style ?, latency ?, render ?, dither ?, true peak ?, ext sidechain ?");
}

TEST (SupportSummary, CopiedToTheClipboard)
{
    torvel_test::SettingsTestFolder folder;
    TorvelProcessor processor;
    skarvel::ui::copySupportSummary (processor);
    // Goes through the system clipboard, so the test needs a desktop session that has one.
    EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(), skarvel::ui::supportSummary (processor));
}
