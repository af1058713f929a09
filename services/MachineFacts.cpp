/*
 * Gathers what the support text reports about the machine and fills one MachineFacts in
 * currentMachine, calling each probe once. Each probe returns empty or 0 rather than failing, so a
 * missing source only blanks its field. The processor brand tries CPUID first and reads
 * /proc/cpuinfo only when that gives nothing; the system name joins the os-release pretty name
 * with the kernel release from uname.
 */
#include "services/MachineFacts.h"

#if JUCE_INTEL && !JUCE_MSVC
#include <cpuid.h>
#endif

#if !JUCE_WINDOWS
#include <sys/utsname.h>
#include <unistd.h>
#endif

#include <cstring>

namespace vesk::support
{
namespace
{
juce::String brandFromCpuid()
{
#if JUCE_INTEL && !JUCE_MSVC
    unsigned int a = 0, b = 0, c = 0, d = 0;
    // Leaf 0x80000000 reports the highest extended leaf in a; below 0x80000004 the brand leaves
    // are absent, so the result is empty and cpuBrandString turns to /proc/cpuinfo.
    if (__get_cpuid (0x80000000u, &a, &b, &c, &d) == 0 || a < 0x80000004u)
        return {};

    // Three leaves of four 4-byte registers fill 48 bytes; the 49th stays zero, so the text ends
    // even when all 48 are used.
    char brand[49] = {};
    for (unsigned int leaf = 0; leaf < 3; ++leaf)
    {
        unsigned int regs[4] = {};
        __get_cpuid (0x80000002u + leaf, &regs[0], &regs[1], &regs[2], &regs[3]);
        // Leaf n's registers land at byte n*16: 0, 16, 32.
        std::memcpy (brand + leaf * 16, regs, sizeof (regs));
    }
    return juce::String (juce::CharPointer_UTF8 (brand)).trim();
#else
    return {};
#endif
}

juce::String brandFromProcCpuinfo()
{
    juce::StringArray lines;
    juce::File ("/proc/cpuinfo").readLines (lines);
    for (const auto& line : lines)
        if (line.upToFirstOccurrenceOf (":", false, false).trim() == "model name")
            return line.fromFirstOccurrenceOf (":", false, false).trim();
    return {};
}

juce::String kernelRelease()
{
#if !JUCE_WINDOWS
    utsname names{};
    if (uname (&names) == 0)
        return juce::String (juce::CharPointer_UTF8 (names.release)).trim();
#endif
    return {};
}

juce::String osPrettyName()
{
#if JUCE_LINUX || JUCE_BSD
    // The first file that exists decides, even without a PRETTY_NAME; the empty result then
    // becomes "Linux" in describeOs.
    for (const auto* path : {"/etc/os-release", "/usr/lib/os-release"})
    {
        const juce::File file (path);
        if (file.existsAsFile())
            return prettyNameFromOsRelease (file.loadFileAsString());
    }
    return {};
#else
    return juce::SystemStats::getOperatingSystemName();
#endif
}
} // namespace

juce::String cpuBrandString()
{
    auto brand = brandFromCpuid();
    if (brand.isEmpty())
        brand = brandFromProcCpuinfo();
    return brand;
}

juce::int64 installedMemoryBytes()
{
#if !JUCE_WINDOWS
    const auto pages = sysconf (_SC_PHYS_PAGES);
    const auto pageSize = sysconf (_SC_PAGE_SIZE);
    // sysconf gives -1 when it cannot tell, hence 0. Example: 4194304 pages of 4096 bytes give
    // 17179869184.
    if (pages > 0 && pageSize > 0)
        return static_cast<juce::int64> (pages) * static_cast<juce::int64> (pageSize);
    return 0;
#else
    return static_cast<juce::int64> (juce::SystemStats::getMemorySizeInMegabytes()) * 1048576;
#endif
}

juce::String prettyNameFromOsRelease (const juce::String& osReleaseText)
{
    for (const auto& line : juce::StringArray::fromLines (osReleaseText))
    {
        const auto trimmed = line.trim();
        if (!trimmed.startsWith ("PRETTY_NAME="))
            continue;
        auto value = trimmed.fromFirstOccurrenceOf ("=", false, false).trim();
        // Quotes go only when both ends hold the same one: "Debian 12" in double quotes becomes
        // Debian 12, a lone leading quote stays.
        if (value.length() >= 2 && (value.startsWithChar ('"') || value.startsWithChar ('\'')) &&
            value.getLastCharacter() == value[0])
            value = value.substring (1, value.length() - 1);
        return value.trim();
    }
    return {};
}

juce::String describeOs (const juce::String& prettyName, const juce::String& release)
{
    const auto name = prettyName.isNotEmpty() ? prettyName : juce::String ("Linux");
    return release.isNotEmpty() ? name + ", kernel " + release : name;
}

MachineFacts currentMachine()
{
    MachineFacts facts;
    facts.cpuBrand = cpuBrandString();
    facts.physicalCores = juce::SystemStats::getNumPhysicalCpus();
    facts.logicalProcessors = juce::SystemStats::getNumCpus();
    facts.hasAvx2 = juce::SystemStats::hasAVX2();
    facts.memoryBytes = installedMemoryBytes();
    facts.osName = describeOs (osPrettyName(), kernelRelease());
    return facts;
}
} // namespace vesk::support
