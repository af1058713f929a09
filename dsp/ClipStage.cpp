#include "dsp/ClipStage.h"

namespace
{
// The largest magnitude among n values.
inline float largestMagnitude (const float* values, int n) noexcept
{
    float m = 0.0f;
    for (int j = 0; j < n; ++j)
        m = std::max (m, std::fabs (values[j]));
    return m;
}
} // namespace

void ClipStage::clipAndColour (float* values, float lo, float hi) const noexcept
{
    // Values at or under the knee's start pass unchanged, so a frame that stays under it needs no
    // per-value work at all.
    if (largestMagnitude (values, factor) > lo)
        for (int j = 0; j < factor; ++j)
            values[j] = clipSample (values[j], lo, hi);

    if (tapeOn)
        for (int j = 0; j < factor; ++j)
            values[j] += (tapeShape (values[j]) - values[j]) * colourAmount;
    else if (tubeOn)
        for (int j = 0; j < factor; ++j)
            values[j] += (tubeShape (values[j]) - values[j]) * colourAmount;
}

void ClipStage::clipLinked (float* left, float* right, float lo, float hi) const noexcept
{
    // Both channels take the factor that clips the louder one, which keeps the stereo image.
    if (std::max (largestMagnitude (left, factor), largestMagnitude (right, factor)) > lo)
    {
        for (int j = 0; j < factor; ++j)
        {
            const float a = std::max (std::fabs (left[j]), std::fabs (right[j]));
            if (!(a > lo))
                continue;
            const float k = std::fabs (clipSample (a, lo, hi)) / a;
            left[j] *= k;
            right[j] *= k;
        }
    }

    if (tapeOn)
        for (int j = 0; j < factor; ++j)
        {
            left[j] += (tapeShape (left[j]) - left[j]) * colourAmount;
            right[j] += (tapeShape (right[j]) - right[j]) * colourAmount;
        }
    else if (tubeOn)
        for (int j = 0; j < factor; ++j)
        {
            left[j] += (tubeShape (left[j]) - left[j]) * colourAmount;
            right[j] += (tubeShape (right[j]) - right[j]) * colourAmount;
        }
}
