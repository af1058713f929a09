#pragma once

#include <fstream>
#include <string>

// The process's memory as Linux reports it in /proc/self/status, in MB.
namespace torvel_test
{
// The figure of the status line that starts with field (e.g. "VmRSS:"); 0 where there is none.
inline double statusMb (const char* field)
{
    std::ifstream status ("/proc/self/status");
    const std::string prefix (field);
    std::string line;
    while (std::getline (status, line))
        if (line.rfind (prefix, 0) == 0)
            return std::stod (line.substr (prefix.size())) / 1024.0;
    return 0.0;
}

// The resident memory now.
inline double residentMb()
{
    return statusMb ("VmRSS:");
}

// The peak resident memory since the last resetPeakResident() (or the process's start).
inline double peakResidentMb()
{
    return statusMb ("VmHWM:");
}

inline void resetPeakResident()
{
    std::ofstream ("/proc/self/clear_refs") << "5";
}
} // namespace torvel_test
