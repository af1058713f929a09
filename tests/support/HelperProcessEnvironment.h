#pragma once

// The environment a two-process test hands its second process (the test program started again,
// running only a disabled helper test): what to do, the scratch folder where both meet, a count.
namespace torvel_test
{
inline constexpr const char* helperModeVariable = "TORVEL_SETTINGS_HELPER_MODE";
inline constexpr const char* helperFolderVariable = "TORVEL_SETTINGS_HELPER_FOLDER";
inline constexpr const char* helperCountVariable = "TORVEL_SETTINGS_HELPER_COUNT";
} // namespace torvel_test
