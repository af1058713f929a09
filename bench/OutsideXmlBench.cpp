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
} // namespace

BENCHMARK (stateCheckAndParse);
BENCHMARK (stateFrameworkParse);
BENCHMARK (settingsWriteAmongManyKeys)->Unit (benchmark::kMillisecond)->Iterations (10);
