#pragma once

#include "services/MachineFacts.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

// The system-information lines of the support summary: product and build, host, operating system,
// processor and memory, audio settings and bus layout, then the settings and log locations. Paths
// are shortened so that the text shows no user name. Message thread (the processor's current
// settings are read without synchronisation).
//
// Every line is a pure function of the values it shows; systemInfoLines gathers those values from
// the processor and the machine.
namespace vesk::support
{
// The date the product line names as its build date.
inline constexpr const char* buildDate = "Nov 15 2026";

// The processor's audio settings and buses as the support text shows them.
struct AudioFacts
{
    double sampleRate = 0.0;
    int blockSize = 0;
    int latencySamples = 0;
    bool offline = false;
    int inputChannels = 0;
    int outputChannels = 0;
    bool sidechainOn = false;
};

// The current values of the processor; a missing bus counts 0 channels, and the sidechain is on when
// a second input bus exists and is enabled.
AudioFacts audioFactsOf (juce::AudioProcessor& processor);

// The framework's description of the processor's wrapper type, "Undefined" (the CLAP module's
// wrapper) given as "CLAP".
juce::String wrapperName (juce::AudioProcessor& processor);
juce::String wrapperName (juce::AudioProcessor::WrapperType type);

// "TORVEL 1.0.1 (build <n>, <wrapper>, 64-bit, built <date>)".
juce::String productLine (int buildNumber, const juce::String& wrapper);
// "OS: <name> 64-bit".
juce::String osLine (const juce::String& osName);
// "CPU: <brand>, <p> cores / <l> threads[, AVX2]; RAM <GB> GB".
juce::String cpuLine (const MachineFacts& machine);
// Installed memory in GB with one decimal: ((bytes / 1 MiB, rounded down) + 1) / 1024.
juce::String memoryGigabytes (juce::int64 bytes);
// A sample rate as text: whole rates without decimals ("48000"), others as the framework prints
// them ("44100.5").
juce::String rateText (double sampleRate);
// "Audio: <rate> Hz, buffer <n>, latency <n> samples (<ms> ms)[, offline render]", with "not
// playing" and no milliseconds while the rate is 0.
juce::String audioLine (const AudioFacts& audio);
// "Layout: <in> in / <out> out, sidechain on|off".
juce::String layoutLine (const AudioFacts& audio);

// The six lines from given values.
juce::StringArray systemInfoLines (int buildNumber, const juce::String& wrapper, const juce::String& host,
                                   const MachineFacts& machine, const AudioFacts& audio);

// The six lines for this processor on this machine and host.
juce::StringArray systemInfoLines (juce::AudioProcessor& processor, int buildNumber);

// A user folder and the token that stands for it in shortened paths.
struct FolderToken
{
    juce::String folder;
    juce::String token;
};

// The folders shortened on this machine, in order: the configuration folder as "$XDG_CONFIG_HOME"
// when it lies outside the home folder, then the home folder as "~".
std::vector<FolderToken> userFolderTokens();

// The path with the first matching folder replaced by its token. A folder matches only as whole
// leading folders of the path (the path is the folder itself or continues with a separator after
// it); when none matches, the result is the path's last component alone.
juce::String shortenPath (const juce::String& path, const std::vector<FolderToken>& folders);
juce::String shortenPath (const juce::String& path);

// "Settings: " + the shortened settings folder, then "Log: " + the shortened log file.
juce::StringArray pathLines();
} // namespace vesk::support
