/*
 * Builds the plain-text system report that a support request carries, and shortens paths so that
 * they show no user folder. audioFactsOf reads the live processor's audio state into AudioFacts.
 * The line builders turn AudioFacts and MachineFacts into one text line each, and systemInfoLines
 * puts them in a fixed order: product, host, OS, CPU, audio and layout. The overload that takes a
 * processor gathers the wrapper, host, machine and audio facts, then hands them to the overload
 * that does no querying. shortenPath replaces a leading user folder with its token and backs
 * pathLines.
 */
#include "services/SystemInfo.h"

#include "services/SettingsStore.h"
#include "services/SupportLog.h"
#include "services/UpdateChecker.h"

#include <cmath>
#include <optional>

namespace vesk::support
{
namespace
{
int channelsOf (juce::AudioProcessor& processor, bool isInput, int index)
{
    if (auto* bus = processor.getBus (isInput, index))
        return bus->getNumberOfChannels();
    return 0;
}

bool sameText (const juce::String& a, const juce::String& b)
{
    // Where file names ignore case, a folder given in another case still matches as a prefix of
    // the path.
    return juce::File::areFileNamesCaseSensitive() ? a == b : a.equalsIgnoreCase (b);
}

// The path itself, or the rest of it after the folder starting with a separator; nothing when the
// folder is not made of whole leading folders of the path.
std::optional<juce::String> restAfterFolder (const juce::String& path, juce::String folder)
{
    const auto separator = juce::File::getSeparatorString();
    // Trailing separators go, but a lone separator stays, so the next check can refuse the root;
    // the root would otherwise prefix every path.
    while (folder.length() > 1 && folder.endsWith (separator))
        folder = folder.dropLastCharacters (1);
    if (folder.isEmpty() || folder == separator || path.length() < folder.length())
        return std::nullopt;
    if (!sameText (path.substring (0, folder.length()), folder))
        return std::nullopt;
    const auto rest = path.substring (folder.length());
    // The prefix must end at a folder boundary. For example, folder "/home/al" against
    // "/home/alex/x" leaves "ex/x" and gives nothing. A path equal to the folder gives an empty
    // rest.
    if (rest.isNotEmpty() && !rest.startsWith (separator))
        return std::nullopt;
    return rest;
}
} // namespace

AudioFacts audioFactsOf (juce::AudioProcessor& processor)
{
    AudioFacts audio;
    audio.sampleRate = processor.getSampleRate();
    audio.blockSize = processor.getBlockSize();
    audio.latencySamples = processor.getLatencySamples();
    audio.offline = processor.isNonRealtime();
    audio.inputChannels = channelsOf (processor, true, 0);
    audio.outputChannels = channelsOf (processor, false, 0);
    // The second input bus is taken as the sidechain; with no such bus the sidechain reads as off.
    auto* sidechain = processor.getBus (true, 1);
    audio.sidechainOn = sidechain != nullptr && sidechain->isEnabled();
    return audio;
}

juce::String wrapperName (juce::AudioProcessor::WrapperType type)
{
    const juce::String name (juce::AudioProcessor::getWrapperTypeDescription (type));
    // A wrapper type that the framework describes as "Undefined" is reported as CLAP.
    return name == "Undefined" ? juce::String ("CLAP") : name;
}

juce::String wrapperName (juce::AudioProcessor& processor)
{
    return wrapperName (processor.wrapperType);
}

juce::String productLine (int buildNumber, const juce::String& wrapper)
{
    return juce::String ("TORVEL") + " " + vesk::online::installedVersion + " (build " +
           juce::String (buildNumber) + ", " + wrapper + ", " + "64-bit" + ", built " + buildDate + ")";
}

juce::String osLine (const juce::String& osName)
{
    return "OS: " + osName + " 64-bit";
}

juce::String memoryGigabytes (juce::int64 bytes)
{
    // Negative sizes count as zero. For example, 8589934592 bytes is 8192 MiB; adding one gives
    // 8193 / 1024 = 8.0009, which prints as "8.0".
    const auto mebibytes = juce::jmax (juce::int64 (0), bytes) / 1048576;
    return juce::String (static_cast<double> (mebibytes + 1) / 1024.0, 1);
}

juce::String cpuLine (const MachineFacts& machine)
{
    return "CPU: " + machine.cpuBrand + ", " + juce::String (machine.physicalCores) + " cores / " +
           juce::String (machine.logicalProcessors) + " threads" + (machine.hasAvx2 ? ", AVX2" : "") +
           "; RAM " + memoryGigabytes (machine.memoryBytes) + " GB";
}

juce::String rateText (double sampleRate)
{
    // Whole rates print without a decimal part (48000.0 gives "48000"). The bound keeps the cast
    // within the 64-bit range.
    if (std::isfinite (sampleRate) && sampleRate == std::floor (sampleRate) && std::abs (sampleRate) < 1.0e15)
        return juce::String (static_cast<juce::int64> (sampleRate));
    return juce::String (sampleRate);
}

juce::String audioLine (const AudioFacts& audio)
{
    // A rate of zero or less reads as not playing and skips the milliseconds, which would
    // otherwise divide by it. For example, 256 samples at 48000 Hz gives "5.33 ms".
    const bool playing = audio.sampleRate > 0.0;
    auto line = "Audio: " + (playing ? rateText (audio.sampleRate) + " Hz" : juce::String ("not playing")) +
                ", buffer " + juce::String (audio.blockSize) + ", latency " +
                juce::String (audio.latencySamples) + " samples";
    if (playing)
        line << " (" << juce::String (audio.latencySamples * 1000.0 / audio.sampleRate, 2) << " ms)";
    if (audio.offline)
        line << ", offline render";
    return line;
}

juce::String layoutLine (const AudioFacts& audio)
{
    return "Layout: " + juce::String (audio.inputChannels) + " in / " + juce::String (audio.outputChannels) +
           " out, sidechain " + (audio.sidechainOn ? "on" : "off");
}

juce::StringArray systemInfoLines (int buildNumber, const juce::String& wrapper, const juce::String& host,
                                   const MachineFacts& machine, const AudioFacts& audio)
{
    return {productLine (buildNumber, wrapper),
            "Host: " + host,
            osLine (machine.osName),
            cpuLine (machine),
            audioLine (audio),
            layoutLine (audio)};
}

juce::StringArray systemInfoLines (juce::AudioProcessor& processor, int buildNumber)
{
    return systemInfoLines (buildNumber, wrapperName (processor),
                            juce::String (juce::PluginHostType().getHostDescription()), currentMachine(),
                            audioFactsOf (processor));
}

std::vector<FolderToken> userFolderTokens()
{
    std::vector<FolderToken> folders;
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName();
    const auto xdg = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
    // The config folder gets its own token only when it is absolute and lies outside home; one
    // inside home is already covered by "~". It is listed before home, so it is tried first.
    if (juce::File::isAbsolutePath (xdg))
    {
        const auto config = juce::File (xdg).getFullPathName();
        if (!restAfterFolder (config, home).has_value())
            folders.push_back ({config, "$XDG_CONFIG_HOME"});
    }
    folders.push_back ({home, "~"});
    return folders;
}

juce::String shortenPath (const juce::String& path, const std::vector<FolderToken>& folders)
{
    for (const auto& entry : folders)
        if (const auto rest = restAfterFolder (path, entry.folder))
            return entry.token + *rest;
    // When no folder matches, only the last component is kept, so "/opt/a/b" becomes "b".
    return path.fromLastOccurrenceOf (juce::File::getSeparatorString(), false, false);
}

juce::String shortenPath (const juce::String& path)
{
    return shortenPath (path, userFolderTokens());
}

juce::StringArray pathLines()
{
    return {"Settings: " + shortenPath (vesk::settings::settingsFolder().getFullPathName()),
            "Log: " + shortenPath (logFile().getFullPathName())};
}
} // namespace vesk::support
