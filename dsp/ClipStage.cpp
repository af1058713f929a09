#include "dsp/ClipStage.h"

#include "dsp/VectorLanes.h"
#include "dsp/VectorUnit.h"

#include <limits>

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
[[gnu::always_inline]] inline typename vlanes::VectorOf<W>::F
shaped (typename vlanes::VectorOf<W>::F a, typename vlanes::VectorOf<W>::F lo,
        typename vlanes::VectorOf<W>::F hi) noexcept
{
    const auto range = hi - lo;
    const auto curve = vlanes::tanhOfPositive<W> ((a - lo) / range);
    return vlanes::min<W> (lo + range * curve, hi);
}

template <int W>
[[gnu::always_inline]] inline void
clipRunLanes (const ClipStage& stage, float* const* rows, int rowLength, int numChannels, bool linked, int n,
              const float* const* loRows, const float* const* hiRows) noexcept
{
    using F = typename vlanes::VectorOf<W>::F;
    using I = typename vlanes::VectorOf<W>::I;
    const int phases = stage.factor;
    const bool soft = stage.softKnee;

    for (int i0 = 0; i0 < n; i0 += W)
    {
        if (linked)
        {
            const F lo = vlanes::load<W> (loRows[0] + i0);
            const F hi = vlanes::load<W> (hiRows[0] + i0);
            for (int p = 0; p < phases; ++p)
            {
                float* left = rows[0] + p * rowLength + i0;
                float* right = rows[1] + p * rowLength + i0;
                const F l = vlanes::load<W> (left), r = vlanes::load<W> (right);
                const F a = vlanes::max<W> (vlanes::abs<W> (l), vlanes::abs<W> (r));
                const I over = a > lo;
                if (!vlanes::any<W> (over))
                    continue;
                const F target = soft ? shaped<W> (a, lo, hi) : hi;
                const F k = vlanes::select<W> (over, target / a, vlanes::broadcast<W> (1.0f));
                vlanes::store<W> (left, l * k);
                vlanes::store<W> (right, r * k);
            }
        }
        else
        {
            for (int c = 0; c < numChannels; ++c)
            {
                const F lo = vlanes::load<W> (loRows[c] + i0);
                const F hi = vlanes::load<W> (hiRows[c] + i0);
                for (int p = 0; p < phases; ++p)
                {
                    float* values = rows[c] + p * rowLength + i0;
                    const F x = vlanes::load<W> (values);
                    if (!soft)
                    {
                        vlanes::store<W> (values, vlanes::min<W> (vlanes::max<W> (x, -hi), hi));
                        continue;
                    }
                    const F a = vlanes::abs<W> (x);
                    const I over = a > lo;
                    if (!vlanes::any<W> (over))
                        continue;
                    vlanes::store<W> (values, vlanes::select<W> (
                                                  over, vlanes::withSignOf<W> (shaped<W> (a, lo, hi), x), x));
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
                    const F v = vlanes::load<W> (values);
                    const F tape =
                        vlanes::withSignOf<W> (vlanes::tanhOfPositive<W> (vlanes::abs<W> (1.5f * v)), v) /
                        1.5f;
                    vlanes::store<W> (values, v + (tape - v) * amount);
                }
        }
        else if (stage.tubeOn)
        {
            const float amount = stage.colourAmount;
            for (int c = 0; c < numChannels; ++c)
                for (int p = 0; p < phases; ++p)
                {
                    float* values = rows[c] + p * rowLength + i0;
                    const F v = vlanes::load<W> (values);
                    const F tube = v + 0.2f * v * v - 0.05f * v * v * v;
                    vlanes::store<W> (values, v + (tube - v) * amount);
                }
        }
    }
}

// n pushes of a sliding minimum at once, the same values as push one by one (the minimum is exact,
// so the order in which it is taken does not matter). Within a block, W values at a time: their
// running minimum by a prefix scan across the lanes, joined with the block's minimum so far; a
// full block's suffix minima by a suffix scan, W values at a time from its end.
template <int W>
[[gnu::always_inline]] inline void slidingMinimumLanes (SlidingMinimum& q, const float* in, float* out,
                                                        int n) noexcept
{
    using F = typename vlanes::VectorOf<W>::F;
    constexpr float infinity = std::numeric_limits<float>::infinity();
    float* values = q.block.data();
    float* tail = q.suffix.data();
    const int length = q.length;
    int position = q.position;
    float prefix = q.prefix;
    for (int i = 0; i < n;)
    {
        const int m = std::min (n - i, length - position);
        int k = 0;
        for (; k + W <= m; k += W)
        {
            const F v = vlanes::load<W> (in + i + k);
            vlanes::store<W> (values + position + k, v);
            const F running = vlanes::prefixMinimum<W> (v);
            const F joined = vlanes::min<W> (running, vlanes::broadcast<W> (prefix));
            prefix = running[W - 1] < prefix ? running[W - 1] : prefix;
            vlanes::store<W> (out + i + k,
                              vlanes::min<W> (vlanes::load<W> (tail + position + k + 1), joined));
        }
        for (; k < m; ++k)
        {
            const float v = in[i + k];
            values[position + k] = v;
            prefix = v < prefix ? v : prefix;
            const float previous = tail[position + k + 1];
            out[i + k] = previous < prefix ? previous : prefix;
        }
        i += m;
        position += m;
        if (position == length)
        {
            float run = infinity;
            tail[length] = run;
            int j = length;
            for (; j >= W; j -= W)
            {
                const F suffix = vlanes::suffixMinimum<W> (vlanes::load<W> (values + j - W));
                vlanes::store<W> (tail + j - W, vlanes::min<W> (suffix, vlanes::broadcast<W> (run)));
                run = suffix[0] < run ? suffix[0] : run;
            }
            for (--j; j >= 0; --j)
            {
                run = values[j] < run ? values[j] : run;
                tail[j] = run;
            }
            position = 0;
            prefix = infinity;
        }
    }
    q.position = position;
    q.prefix = prefix;
    q.counter += n;
}

// The clip envelope of a run: the maximum of |g| over the peak window (the minimum of the negated
// magnitudes), then its minimum over the closing window, times 1.19 and the envelope factor.
template <int W>
[[gnu::always_inline]] inline void envelopeRunLanes (SlidingMinimum& peak, SlidingMinimum& closing,
                                                     const float* g, float* env, int n, float factor) noexcept
{
    for (int j = 0; j < n; ++j)
        env[j] = -std::fabs (g[j]);
    slidingMinimumLanes<W> (peak, env, env, n);
    for (int j = 0; j < n; ++j)
        env[j] = -env[j];
    slidingMinimumLanes<W> (closing, env, env, n);
    for (int j = 0; j < n; ++j)
        env[j] = env[j] * 1.19f * factor;
}

#define TORVEL_CLIP_KERNEL(suffix, attributes, W)                                                            \
    attributes void clipRun##suffix (const ClipStage& stage, float* const* rows, int rowStride,              \
                                     int numChannels, bool linked, int n, const float* const* lo,            \
                                     const float* const* hi) noexcept                                        \
    {                                                                                                        \
        clipRunLanes<W> (stage, rows, rowStride, numChannels, linked, n, lo, hi);                            \
    }                                                                                                        \
    attributes void envelopeRun##suffix (SlidingMinimum& peak, SlidingMinimum& closing, const float* g,      \
                                         float* env, int n, float factor) noexcept                           \
    {                                                                                                        \
        envelopeRunLanes<W> (peak, closing, g, env, n, factor);                                              \
    }

TORVEL_CLIP_KERNEL (Baseline, , 4)
#if defined(__x86_64__) && defined(__GNUC__)
TORVEL_CLIP_KERNEL (Avx2, [[gnu::target ("avx2,fma")]], 8)
TORVEL_CLIP_KERNEL (Avx512, [[gnu::target ("avx512f,avx512vl,avx512dq,avx512bw,avx2,fma")]], 16)
#endif
#undef TORVEL_CLIP_KERNEL
} // namespace

namespace
{
// 2 for AVX-512, 1 for AVX2 with FMA, 0 for the baseline; following allowWideKernels.
int widestKernels() noexcept
{
    return static_cast<int> (kernelVectorUnit());
}
} // namespace

ClipStage::ClipRunKernel ClipStage::chooseClipRunKernel() noexcept
{
#if defined(__x86_64__) && defined(__GNUC__)
    switch (widestKernels())
    {
    case 2:
        return clipRunAvx512;
    case 1:
        return clipRunAvx2;
    default:
        break;
    }
#endif
    return clipRunBaseline;
}

ClipStage::EnvelopeRunKernel ClipStage::chooseEnvelopeRunKernel() noexcept
{
#if defined(__x86_64__) && defined(__GNUC__)
    switch (widestKernels())
    {
    case 2:
        return envelopeRunAvx512;
    case 1:
        return envelopeRunAvx2;
    default:
        break;
    }
#endif
    return envelopeRunBaseline;
}
