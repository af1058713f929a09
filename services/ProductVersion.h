#pragma once

// The running version, "major.minor.patch": the project's version in CMakeLists.txt, the one place it
// is written, which the build hands to the code as JucePlugin_VersionString.
namespace vesk::online
{
inline constexpr const char* installedVersion = JucePlugin_VersionString;
} // namespace vesk::online
