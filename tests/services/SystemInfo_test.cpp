/*
 * Checks the lines that describe the plugin, host, machine, audio setup and file paths for
 * support. The first tests pass hand-made MachineFacts and AudioFacts, so whole lines can be
 * compared. Later tests read the running machine and a live processor, whose values vary, so they
 * check only the shape of each line. The path tests create a SettingsTestFolder first and move the
 * configuration folder through the XDG_CONFIG_HOME environment variable.
 */
#include "processor/TorvelProcessor.h"
#include "services/SettingsTestFolder.h"
#include "services/SystemInfo.h"

#include <gtest/gtest.h>

namespace
{
using namespace vesk::support;

// The LL suffix keeps products such as 16 * gibibyte in 64 bits, where int would overflow.
constexpr juce::int64 gibibyte = 1024LL * 1024 * 1024;

AudioFacts playing48k()
{
    AudioFacts audio;
    audio.sampleRate = 48000.0;
    audio.blockSize = 512;
    // At 48000 Hz, 289 samples are 289 / 48 = 6.02 ms, the figure the expected audio lines show.
    audio.latencySamples = 289;
    audio.inputChannels = 2;
    audio.outputChannels = 2;
    return audio;
}
} // namespace

TEST (SystemInfo, LinesFromGivenValues)
{
    MachineFacts machine;
    machine.cpuBrand = "Example CPU 9000";
    machine.physicalCores = 8;
    machine.logicalProcessors = 16;
    machine.hasAvx2 = true;
    machine.memoryBytes = 16 * gibibyte;
    machine.osName = describeOs ("Debian GNU/Linux 12 (bookworm)", "6.1.0-18-amd64");

    // The arguments are the build number, the wrapper name and the host name, then the facts. The
    // result is six lines in a fixed order: title, host, OS, CPU, audio and layout.
    const auto lines = systemInfoLines (19, "VST3", "Ardour", machine, playing48k());
    const juce::StringArray expected{
        "TORVEL 1.0.1 (build 19, VST3, 64-bit, built Nov 15 2026)",
        "Host: Ardour",
        "OS: Debian GNU/Linux 12 (bookworm), kernel 6.1.0-18-amd64 64-bit",
        "CPU: Example CPU 9000, 8 cores / 16 threads, AVX2; RAM 16.0 GB",
        "Audio: 48000 Hz, buffer 512, latency 289 samples (6.02 ms)",
        "Layout: 2 in / 2 out, sidechain off",
    };
    EXPECT_EQ (lines, expected);

    machine.hasAvx2 = false;
    // One byte under 8 GiB is 7.99999 GiB, so the expected "8.0" shows that memory is rounded to
    // one decimal rather than cut off. Without AVX2, the flag and its comma drop out of the line.
    machine.memoryBytes = 8 * gibibyte - 1;
    EXPECT_EQ (cpuLine (machine), "CPU: Example CPU 9000, 8 cores / 16 threads; RAM 8.0 GB");
}

TEST (SystemInfo, AudioAndLayoutLines)
{
    struct Case
    {
        double rate;
        bool offline;
        int inputs;
        bool sidechain;
        const char* audio;
        const char* layout;
    };
    // A zero rate reads "not playing" and drops the millisecond figure, and offline appends ",
    // offline render". At 44100.5 Hz the rate keeps its fraction, and 289 / 44.1005 gives 6.55 ms.
    const Case cases[] = {
        {48000.0, false, 2, false, "Audio: 48000 Hz, buffer 512, latency 289 samples (6.02 ms)",
         "Layout: 2 in / 2 out, sidechain off"},
        {0.0, false, 2, false, "Audio: not playing, buffer 512, latency 289 samples",
         "Layout: 2 in / 2 out, sidechain off"},
        {44100.5, true, 1, true,
         "Audio: 44100.5 Hz, buffer 512, latency 289 samples (6.55 ms), offline render",
         "Layout: 1 in / 2 out, sidechain on"},
        {0.0, true, 0, false, "Audio: not playing, buffer 512, latency 289 samples, offline render",
         "Layout: 0 in / 2 out, sidechain off"},
    };
    for (const auto& c : cases)
    {
        auto audio = playing48k();
        audio.sampleRate = c.rate;
        audio.offline = c.offline;
        audio.inputChannels = c.inputs;
        audio.sidechainOn = c.sidechain;
        EXPECT_EQ (audioLine (audio), c.audio);
        EXPECT_EQ (layoutLine (audio), c.layout);
    }
}

TEST (SystemInfo, MemoryWrapperAndOsTexts)
{
    EXPECT_EQ (memoryGigabytes (16 * gibibyte), "16.0");
    EXPECT_EQ (memoryGigabytes (0), "0.0");
    EXPECT_EQ (memoryGigabytes (gibibyte * 3 / 2), "1.5");

    EXPECT_EQ (wrapperName (juce::AudioProcessor::wrapperType_Undefined), "CLAP");
    EXPECT_EQ (wrapperName (juce::AudioProcessor::wrapperType_VST3), "VST3");
    EXPECT_EQ (wrapperName (juce::AudioProcessor::wrapperType_Standalone), "Standalone");

    // Only the PRETTY_NAME key counts. Its value loses surrounding double or single quotes, an
    // unquoted value is kept as it is, and a missing key gives an empty string.
    EXPECT_EQ (
        prettyNameFromOsRelease ("NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
                                 "ID=debian\n"),
        "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ (prettyNameFromOsRelease ("PRETTY_NAME='Alpine Linux v3.19'"), "Alpine Linux v3.19");
    EXPECT_EQ (prettyNameFromOsRelease ("PRETTY_NAME=Plain"), "Plain");
    EXPECT_EQ (prettyNameFromOsRelease ("ID=none"), "");
    // An empty name falls back to "Linux", and an empty kernel drops the ", kernel" part.
    EXPECT_EQ (describeOs ("", "6.1.0"), "Linux, kernel 6.1.0");
    EXPECT_EQ (describeOs ("Debian", ""), "Debian");

    // The machine this runs on gives a plausible description.
    const auto machine = currentMachine();
    // Only relations are checked here: at least as many threads as cores, memory above zero, and a
    // kernel version that was found.
    EXPECT_GE (machine.logicalProcessors, machine.physicalCores);
    EXPECT_GT (machine.physicalCores, 0);
    EXPECT_GT (machine.memoryBytes, 0);
    EXPECT_TRUE (machine.osName.contains (", kernel ")) << machine.osName;
}

// The real processor's lines: not playing before prepare, its rate, block and latency after.
TEST (SystemInfo, LinesOfTheProcessor)
{
    torvel_test::SettingsTestFolder folder;
    TorvelProcessor processor;
    // Before prepare the processor has no rate, so the audio line must read "not playing".
    auto lines = systemInfoLines (processor, 19);
    ASSERT_EQ (lines.size(), 6);
    EXPECT_TRUE (lines[0].startsWith ("TORVEL 1.0.1 (build 19, " + wrapperName (processor) + ", 64-bit"));
    EXPECT_TRUE (lines[1].startsWith ("Host: "));
    EXPECT_TRUE (lines[2].startsWith ("OS: ") && lines[2].endsWith (" 64-bit"));
    EXPECT_TRUE (lines[3].startsWith ("CPU: ") && lines[3].endsWith (" GB"));
    EXPECT_TRUE (lines[4].startsWith ("Audio: not playing, buffer ")) << lines[4];
    EXPECT_EQ (lines[5], "Layout: 2 in / 2 out, sidechain off");

    // As hosts do: the rate and block size first, then prepare.
    processor.setRateAndBufferSizeDetails (48000.0, 512);
    processor.prepareToPlay (48000.0, 512);
    const auto latency = processor.getLatencySamples();
    lines = systemInfoLines (processor, 19);
    // Dividing by 48 turns samples into milliseconds at 48 kHz, with two decimals as in the line.
    // The latency is read from the processor instead of being assumed.
    EXPECT_EQ (lines[4], "Audio: 48000 Hz, buffer 512, latency " + juce::String (latency) + " samples (" +
                             juce::String (latency / 48.0, 2) + " ms)");
    processor.releaseResources();
}

// Only whole leading folders are replaced; a path outside every folder keeps its last component.
TEST (SystemInfo, ShortensOnlyWholeFolders)
{
    const std::vector<FolderToken> folders{{"/srv/cfg", "$XDG_CONFIG_HOME"}, {"/home/al", "~"}};
    // A folder matches only when the path continues with a separator or ends. So "/home/alice",
    // "/home/al2" and "/srv/cfgold" match no folder and shrink to their last component.
    const std::pair<const char*, const char*> cases[] = {
        {"/home/al/.config/Vesk DSP/TORVEL", "~/.config/Vesk DSP/TORVEL"},
        {"/home/al", "~"},
        {"/home/alice/Documents/private.torvel", "private.torvel"},
        {"/home/al2/x", "x"},
        {"/srv/cfg/Vesk DSP/TORVEL/logs/torvel.log", "$XDG_CONFIG_HOME/Vesk DSP/TORVEL/logs/torvel.log"},
        {"/srv/cfgold/a.txt", "a.txt"},
        {"/mnt/other/alice/file.wav", "file.wav"},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ (shortenPath (path, folders), expected) << path;

    // A trailing separator on a folder changes nothing; an empty or root folder matches nothing.
    EXPECT_EQ (shortenPath ("/home/al/x", {{"/home/al/", "~"}}), "~/x");
    // An empty folder or "/" would be a prefix of every absolute path, so neither replaces
    // anything.
    EXPECT_EQ (shortenPath ("/home/al/x", {{"", "~"}, {"/", "ROOT"}}), "x");
}

// The settings and log lines name no user: the configuration folder outside the home folder is
// "$XDG_CONFIG_HOME", inside it the home folder is "~".
TEST (SystemInfo, PathLinesShowNoUserFolder)
{
    torvel_test::SettingsTestFolder folder;
    EXPECT_EQ (pathLines(), juce::StringArray ("Settings: $XDG_CONFIG_HOME/Vesk DSP/TORVEL",
                                               "Log: $XDG_CONFIG_HOME/Vesk DSP/TORVEL/logs/torvel.log"));

    const auto inside = folder.home().getChildFile (".config");
    // With the configuration folder inside the home folder, the home token applies. The last
    // argument, 1, replaces any existing value.
    setenv ("XDG_CONFIG_HOME", inside.getFullPathName().toRawUTF8(), 1);
    EXPECT_EQ (pathLines(), juce::StringArray ("Settings: ~/.config/Vesk DSP/TORVEL",
                                               "Log: ~/.config/Vesk DSP/TORVEL/logs/torvel.log"));
    // With the variable unset the line stays the same, so the default configuration folder is
    // .config under the test's home folder.
    unsetenv ("XDG_CONFIG_HOME");
    EXPECT_EQ (pathLines()[0], "Settings: ~/.config/Vesk DSP/TORVEL");
}
