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

// The clip envelope loop over a run, W lanes at a time: the maximum of |g| over the peak window
// (the minimum of the negated magnitudes), then its minimum over the closing window, times 1.19
// and the envelope factor.
template <int W>
[[gnu::always_inline]] inline void envelopeRunLanes (SlidingMinimum& peak, SlidingMinimum& closing,
                                                     const float* g, float* env, int n, float factor) noexcept
{
    for (int j = 0; j < n; ++j)
        env[j] = -std::fabs (g[j]);
    peak.pushRunLanes<W> (env, env, n);
    for (int j = 0; j < n; ++j)
        env[j] = -env[j];
    closing.pushRunLanes<W> (env, env, n);
    for (int j = 0; j < n; ++j)
        env[j] = env[j] * 1.19f * factor;
}

// The clip and the envelope for each vector unit.
struct ClipKernel
{
    template <VectorUnit unit>
    [[gnu::always_inline]] static void run (const ClipStage& stage, float* const* rows, int rowStride,
                                            int numChannels, bool linked, int n, const float* const* lo,
                                            const float* const* hi) noexcept
    {
        clipRunLanes<vlanes::kLanes<unit>> (stage, rows, rowStride, numChannels, linked, n, lo, hi);
    }
};

struct EnvelopeKernel
{
    template <VectorUnit unit>
    [[gnu::always_inline]] static void run (SlidingMinimum& peak, SlidingMinimum& closing, const float* g,
                                            float* env, int n, float factor) noexcept
    {
        envelopeRunLanes<vlanes::kLanes<unit>> (peak, closing, g, env, n, factor);
    }
};
} // namespace

ClipStage::ClipRunKernel ClipStage::chooseClipRunKernel() noexcept
{
    return vlanes::Compiled<ClipKernel,
                            void (const ClipStage&, float* const*, int, int, bool, int, const float* const*,
                                  const float* const*)>::forUnit (kernelVectorUnit());
}

ClipStage::EnvelopeRunKernel ClipStage::chooseEnvelopeRunKernel() noexcept
{
    return vlanes::Compiled<EnvelopeKernel, void (SlidingMinimum&, SlidingMinimum&, const float*, float*, int,
                                                  float)>::forUnit (kernelVectorUnit());
}
