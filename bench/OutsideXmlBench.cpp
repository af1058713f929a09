#include "processor/TorvelProcessor.h"
#include "services/SettingsStore.h"
#include "services/UntrustedXml.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace
{
// A host state as the plug-in saves it, checked and parsed as a restore does; "bytes_per_second"
// is the throughput of the checks and the parse together.
void stateCheckAndParse (benchmark::State& state)
{
    juce::MemoryBlock block;
    {
        TorvelProcessor processor;
        processor.getStateInformation (block);
    }
    const auto* text = static_cast<const char*> (block.getData()) + 8;
    const auto size = block.getSize() - 9;
    for (auto _ : state)
        benchmark::DoNotOptimize (vesk::xml::parseUntrustedXml (text, size, vesk::xml::stateXmlLimits));
    state.SetBytesProcessed (static_cast<int64_t> (state.iterations()) * static_cast<int64_t> (size));
}

// The same state through the framework's parser alone, for comparison.
void stateFrameworkParse (benchmark::State& state)
{
    juce::MemoryBlock block;
    {
        TorvelProcessor processor;
        processor.getStateInformation (block);
    }
    const auto text = juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8,
                                              static_cast<int> (block.getSize() - 9));
    for (auto _ : state)
        benchmark::DoNotOptimize (juce::parseXML (text));
    state.SetBytesProcessed (static_cast<int64_t> (state.iterations()) *
                             static_cast<int64_t> (text.getNumBytesAsUTF8()));
}

// One key written into a settings file of 20,000 keys (read, merged and replaced under the lock);
// the time per iteration is the time per write.
void settingsWriteAmongManyKeys (benchmark::State& state)
{
    const auto folder =
        juce::File::getSpecialLocation (juce::File::tempDirectory)
            .getChildFile ("torvel-bench-" +
                           juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
    const auto* savedConfig = std::getenv ("XDG_CONFIG_HOME");
    const std::string restore = savedConfig != nullptr ? savedConfig : "";
    vesk::settings::releaseStore();
    setenv ("XDG_CONFIG_HOME", folder.getFullPathName().toRawUTF8(), 1);

    std::string text = "<PROPERTIES>";
    for (int i = 0; i < 20000; ++i)
        text += "<VALUE name=\"key" + std::to_string (i) + "\" val=\"" + std::to_string (i) + "\"/>";
    text += "</PROPERTIES>";
    const auto file = vesk::settings::settingsFile();
    file.getParentDirectory().createDirectory();
    file.replaceWithData (text.data(), text.size());

    int value = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize (vesk::settings::setValue ("mine", ++value));

    vesk::settings::releaseStore();
    if (savedConfig != nullptr)
        setenv ("XDG_CONFIG_HOME", restore.c_str(), 1);
    else
        unsetenv ("XDG_CONFIG_HOME");
    folder.deleteRecursively();
}
// A text of references as the framework writes it: every character outside ASCII, and "<", "&",
// ">", quotes, become "&#1046;", "&lt;" and so on.
std::string referencesFilling (size_t bytes)
{
    std::string text;
    const std::string units[] = {"&#1046;", "&lt;", "&#1071;", "&amp;", "&#1041;", "&quot;"};
    for (size_t i = 0; text.size() + 8 < bytes; ++i)
        text += units[i % std::size (units)];
    return text;
}

// The worst state a host can hand over: 1 MiB whose preset name is references only, restored.
void stateOfReferencesRestore (benchmark::State& state)
{
    const auto head =
        std::string ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <TORVEL stateVersion=\"1\" presetName=\"");
    const auto tail = std::string ("\" presetBank=\"user\"/>");
    const auto xml = head + referencesFilling ((1 << 20) - head.size() - tail.size()) + tail;
    juce::MemoryBlock block;
    {
        juce::MemoryOutputStream out (block, false);
        out.write ("VC2!", 4);
        out.writeInt (static_cast<int> (xml.size()));
        out.write (xml.data(), xml.size());
        out.writeByte (0);
    }
    TorvelProcessor processor;
    for (auto _ : state)
        processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    state.SetBytesProcessed (static_cast<int64_t> (state.iterations()) * static_cast<int64_t> (xml.size()));
}

// The settings file at its 4 MiB cap, one value of references only, read as a new instance reads it.
void settingsOfReferencesRead (benchmark::State& state)
{
    const auto folder =
        juce::File::getSpecialLocation (juce::File::tempDirectory)
            .getChildFile ("torvel-bench-" +
                           juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
    const auto* savedConfig = std::getenv ("XDG_CONFIG_HOME");
    const std::string restore = savedConfig != nullptr ? savedConfig : "";
    vesk::settings::releaseStore();
    setenv ("XDG_CONFIG_HOME", folder.getFullPathName().toRawUTF8(), 1);

    const std::string head = "<PROPERTIES><VALUE name=\"big\" val=\"", tail = "\"/></PROPERTIES>";
    const auto text = head + referencesFilling ((4 << 20) - head.size() - tail.size()) + tail;
    const auto file = vesk::settings::settingsFile();
    file.getParentDirectory().createDirectory();
    file.replaceWithData (text.data(), text.size());

    for (auto _ : state)
    {
        vesk::settings::releaseStore();
        benchmark::DoNotOptimize (vesk::settings::file()->getValue ("big").length());
    }
    state.SetBytesProcessed (static_cast<int64_t> (state.iterations()) * static_cast<int64_t> (text.size()));

    vesk::settings::releaseStore();
    if (savedConfig != nullptr)
        setenv ("XDG_CONFIG_HOME", restore.c_str(), 1);
    else
        unsetenv ("XDG_CONFIG_HOME");
    folder.deleteRecursively();
}
} // namespace

BENCHMARK (stateCheckAndParse);
BENCHMARK (stateFrameworkParse);
BENCHMARK (settingsWriteAmongManyKeys)->Unit (benchmark::kMillisecond)->Iterations (10);
BENCHMARK (stateOfReferencesRestore)->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK (settingsOfReferencesRead)->Unit (benchmark::kMillisecond)->Iterations (5);
