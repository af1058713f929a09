#pragma once

#include <algorithm>
#include <cmath>

// How the processor turns plain parameter values into the engine's settings.
namespace settings_conversion
{
// A bool parameter counts as on from 0.5 up.
inline bool isOn (float plain) noexcept { return plain >= 0.5f; }

// Choices round to the nearest integer, ties to even.
inline int roundChoice (float plain) noexcept
{
    if (! std::isfinite (plain))
        return 0;
    const float r = std::nearbyint (std::clamp (plain, -1.0e6f, 1.0e6f));
    return static_cast<int> (r);
}

inline int clampedChoice (float plain, int highest) noexcept
{
    return std::clamp (roundChoice (plain), 0, highest);
}

// The dither choice: 1 gives 16 bits, 2 gives 24, anything else none.
inline int ditherBitsFor (float plain) noexcept
{
    const int choice = roundChoice (plain);
    return choice == 1 ? 16 : (choice == 2 ? 24 : 0);
}
} // namespace settings_conversion
