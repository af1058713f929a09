#include "processor/TorvelProcessor.h"
#include "services/SettingsTestFolder.h"
#include "services/SupportLog.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
juce::StringArray logLines()
{
    return juce::StringArray::fromLines (vesk::support::logFile().loadFileAsString().trimEnd());
}

// The lines without their time stamps ("YYYY-MM-DD HH:MM:SS ").
juce::StringArray logTexts()
{
    juce::StringArray texts;
    for (const auto& line : logLines())
        texts.add (line.substring (20));
    return texts;
}
} // namespace

// What the main menu's log row promises: the plug-in's creation with version and format, each new
// rate and block size it is prepared with, and failed loads; lines from threads other than the
// message thread are posted to it, and the audio thread writes nothing.
TEST (SupportLogEvents, LoadPrepareAndFailedLoadsWriteTheirLinesAndTheAudioThreadNever)
{
    torvel_test::SettingsTestFolder folder;
    torvel_test::settle(); // lines posted by earlier tests land in their own folders
    vesk::support::logFile().deleteFile();

    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
    auto processor = std::make_unique<TorvelProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);

    processor->setRateAndBufferSizeDetails (44100.0, 256);
    processor->prepareToPlay (44100.0, 256);
    processor->prepareToPlay (44100.0, 256); // the same again: no second line
    processor->prepareToPlay (96000.0, 1024);
    const auto missing = folder.home().getChildFile ("Mixes").getChildFile ("Missing.torvelpreset");
    EXPECT_FALSE (processor->platform.loadPresetFile (missing));
    EXPECT_FALSE (processor->platform.loadFactoryPresetByName ("No Such Preset"));
    const char junk[] = "not a state";
    processor->setStateInformation (junk, static_cast<int> (sizeof (junk)));

    const juce::StringArray expected{
        juce::String ("TORVEL ") + JucePlugin_VersionString + " loaded (VST3)",
        "Prepared: 44100 Hz, block 256",
        "Prepared: 96000 Hz, block 1024",
        "Preset not loaded: ~/Mixes/Missing.torvelpreset is no readable preset",
        "Preset not loaded: no factory preset \"No Such Preset\"",
        "State not loaded: not a TORVEL state (12 bytes)",
    };
    EXPECT_EQ (logTexts(), expected);
    EXPECT_FALSE (vesk::support::logFile().loadFileAsString().contains (folder.home().getFullPathName()));

    // A host that prepares on another thread: the line is posted, written by the message thread.
    std::thread hostThread ([&] { processor->prepareToPlay (88200.0, 512); });
    hostThread.join();
    EXPECT_EQ (logLines().size(), expected.size());
    ASSERT_TRUE (torvel_test::runMessageLoopUntil ([] { return logLines().size() == 7; }, 10000));
    EXPECT_EQ (logTexts()[6], "Prepared: 88200 Hz, block 512");

    // The audio thread: blocks with parameter changes, a sample rate the engine is running at and
    // silence and noise; the log stays as it is.
    const auto before = vesk::support::logFile().loadFileAsString();
    std::thread audioThread (
        [&]
        {
            juce::AudioBuffer<float> buffer (2, 512);
            juce::MidiBuffer midi;
            juce::Random random (7);
            for (int block = 0; block < 400; ++block)
            {
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < 512; ++i)
                        buffer.setSample (ch, i, block % 2 == 0 ? 0.0f : random.nextFloat() * 2.0f - 1.0f);
                processor->processBlock (buffer, midi);
            }
        });
    for (int i = 0; i < 40; ++i)
        processor->apvts.getParameter ("drive")->setValueNotifyingHost (static_cast<float> (i % 10) / 10.0f);
    audioThread.join();
    torvel_test::settle();
    EXPECT_EQ (vesk::support::logFile().loadFileAsString(), before);

    processor.reset();
    torvel_test::settle();
}
