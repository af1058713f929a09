#pragma once

#include <juce_core/juce_core.h>

// What the support text says about the machine: the processor, its cores and memory, and the
// operating system. On Linux the processor's brand string comes from the CPUID instruction (or
// /proc/cpuinfo), cores and AVX2 from the framework, installed memory from sysconf and the system's
// name from /etc/os-release and the kernel release.
namespace vesk::support
{
struct MachineFacts
{
    juce::String cpuBrand;
    int physicalCores = 0;
    int logicalProcessors = 0;
    bool hasAvx2 = false;
    juce::int64 memoryBytes = 0;
    // The operating system's name, e.g. "Debian GNU/Linux 12 (bookworm), kernel 6.1.0-18-amd64".
    juce::String osName;
};

// The facts of the machine this runs on.
MachineFacts currentMachine();

// The processor's brand string from the three extended CPUID brand leaves, trimmed; from the first
// "model name" of /proc/cpuinfo where CPUID has none; empty when neither has it.
juce::String cpuBrandString();

// Installed physical memory in bytes (0 when unknown).
juce::int64 installedMemoryBytes();

// The PRETTY_NAME of an os-release text, without its quotes; empty when it has none.
juce::String prettyNameFromOsRelease (const juce::String& osReleaseText);

// The system's name from its pretty name and kernel release: "<pretty>, kernel <release>", with
// "Linux" when the pretty name is empty and no kernel part when the release is empty.
juce::String describeOs (const juce::String& prettyName, const juce::String& kernelRelease);
} // namespace vesk::support
