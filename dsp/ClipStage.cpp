#include "dsp/ClipStage.h"

#include "dsp/VectorLanes.h"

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

namespace
{
// The run-wise clip and colour, time in the lanes: for each group of W frames the knee points are
// loaded once and serve every phase. Soft knee: where |x| > lo, lo + (hi - lo) x tanh ((|x| - lo) /
// (hi - lo)) with the sign of x, never above hi; a group under the knee everywhere is left as it
// is. Hard knee: a clamp to +-hi. Linked: both channels take the factor that clips the louder one.
// The soft knee's shaped magnitude of a > lo.
template <int W>
[[gnu::always_inline]] inline typename lanes::VectorOf<W>::F
shaped (typename lanes::VectorOf<W>::F a, typename lanes::VectorOf<W>::F lo,
        typename lanes::VectorOf<W>::F hi) noexcept
{
    const auto range = hi - lo;
    const auto curve = lanes::tanhOfPositive<W> ((a - lo) / range);
    return lanes::min<W> (lo + range * curve, hi);
}

template <int W>
[[gnu::always_inline]] inline void clipRunLanes (const ClipStage& stage, float* const* rows, int numChannels,
                                                 bool linked, int n, const float* const* loRows,
                                                 const float* const* hiRows) noexcept
{
    using F = typename lanes::VectorOf<W>::F;
    using I = typename lanes::VectorOf<W>::I;
    constexpr int rowLength = ClipStage::kRunLength;
    const int phases = stage.factor;
    const bool soft = stage.softKnee;

    for (int i0 = 0; i0 < n; i0 += W)
    {
        if (linked)
        {
            const F lo = lanes::load<W> (loRows[0] + i0);
            const F hi = lanes::load<W> (hiRows[0] + i0);
            for (int p = 0; p < phases; ++p)
            {
                float* left = rows[0] + p * rowLength + i0;
                float* right = rows[1] + p * rowLength + i0;
                const F l = lanes::load<W> (left), r = lanes::load<W> (right);
                const F a = lanes::max<W> (lanes::abs<W> (l), lanes::abs<W> (r));
                const I over = a > lo;
                if (!lanes::any<W> (over))
                    continue;
                const F target = soft ? shaped<W> (a, lo, hi) : hi;
                const F k = lanes::select<W> (over, target / a, lanes::broadcast<W> (1.0f));
                lanes::store<W> (left, l * k);
                lanes::store<W> (right, r * k);
            }
        }
        else
        {
            for (int c = 0; c < numChannels; ++c)
            {
                const F lo = lanes::load<W> (loRows[c] + i0);
                const F hi = lanes::load<W> (hiRows[c] + i0);
                for (int p = 0; p < phases; ++p)
                {
                    float* values = rows[c] + p * rowLength + i0;
                    const F x = lanes::load<W> (values);
                    if (!soft)
                    {
                        lanes::store<W> (values, lanes::min<W> (lanes::max<W> (x, -hi), hi));
                        continue;
                    }
                    const F a = lanes::abs<W> (x);
                    const I over = a > lo;
                    if (!lanes::any<W> (over))
                        continue;
                    lanes::store<W> (
                        values, lanes::select<W> (over, lanes::withSignOf<W> (shaped<W> (a, lo, hi), x), x));
                }
            }
        }

        if (stage.tapeOn)
        {
            const float amount = stage.colourAmount;
            for (int c = 0; c < numChannels; ++c)
                for (int p = 0; p < phases; ++p)
                {
                    float* values = rows[c] + p * rowLength + i0;
                    const F v = lanes::load<W> (values);
                    const F tape =
                        lanes::withSignOf<W> (lanes::tanhOfPositive<W> (lanes::abs<W> (1.5f * v)), v) / 1.5f;
                    lanes::store<W> (values, v + (tape - v) * amount);
                }
        }
        else if (stage.tubeOn)
        {
            const float amount = stage.colourAmount;
            for (int c = 0; c < numChannels; ++c)
                for (int p = 0; p < phases; ++p)
                {
                    float* values = rows[c] + p * rowLength + i0;
                    const F v = lanes::load<W> (values);
                    const F tube = v + 0.2f * v * v - 0.05f * v * v * v;
                    lanes::store<W> (values, v + (tube - v) * amount);
                }
        }
    }
}

#define TORVEL_CLIP_KERNEL(suffix, attributes, W)                                                            \
    attributes void clipRun##suffix (const ClipStage& stage, float* const* rows, int numChannels,            \
                                     bool linked, int n, const float* const* lo,                             \
                                     const float* const* hi) noexcept                                        \
    {                                                                                                        \
        clipRunLanes<W> (stage, rows, numChannels, linked, n, lo, hi);                                       \
    }

TORVEL_CLIP_KERNEL (Baseline, , 4)
#if defined(__x86_64__) && defined(__GNUC__)
TORVEL_CLIP_KERNEL (Avx2, [[gnu::target ("avx2,fma")]], 8)
TORVEL_CLIP_KERNEL (Avx512, [[gnu::target ("avx512f,avx512vl,avx512dq,avx512bw,avx2,fma")]], 16)
#endif
#undef TORVEL_CLIP_KERNEL
} // namespace

ClipStage::ClipRunKernel ClipStage::chooseClipRunKernel() noexcept
{
#if defined(__x86_64__) && defined(__GNUC__)
    if (PolyphaseInterpolator::allowWideKernels.load (std::memory_order_relaxed))
    {
        __builtin_cpu_init();
        if (__builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512vl") &&
            __builtin_cpu_supports ("avx512dq") && __builtin_cpu_supports ("avx512bw"))
            return clipRunAvx512;
        if (__builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma"))
            return clipRunAvx2;
    }
#endif
    return clipRunBaseline;
}
