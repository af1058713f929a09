#include "dsp/PolyphaseInterpolator.h"

#include <algorithm>

namespace
{
constexpr int kBlock = PolyphaseInterpolator::kBlock;

int roundUpToBlock (int n) noexcept
{
    return (n + kBlock - 1) / kBlock * kBlock;
}

// Interpolation of P phases side by side: tap k of every phase times the input k samples old,
// accumulated into four interleaved partial sums (taps k = 0, 4, 8, .. into the first, 1, 5, ..
// into the second, and so on), added pairwise at the end. Each partial sum is one register of
// phases, so the loop vectorises across the phases and its dependency chains stay short.
template <int P>
[[gnu::always_inline]] inline void interpolatePhases (const float* __restrict taps, const float* __restrict x,
                                                      int numTaps, float* __restrict out) noexcept
{
    float a0[P] = {}, a1[P] = {}, a2[P] = {}, a3[P] = {};
    int k = 0;
    for (; k + 4 <= numTaps; k += 4)
    {
        const float* t = taps + k * P;
        for (int p = 0; p < P; ++p)
            a0[p] += t[p] * x[k];
        for (int p = 0; p < P; ++p)
            a1[p] += t[P + p] * x[k + 1];
        for (int p = 0; p < P; ++p)
            a2[p] += t[2 * P + p] * x[k + 2];
        for (int p = 0; p < P; ++p)
            a3[p] += t[3 * P + p] * x[k + 3];
    }
    for (; k < numTaps; ++k)
        for (int p = 0; p < P; ++p)
            a0[p] += taps[k * P + p] * x[k];
    for (int p = 0; p < P; ++p)
        out[p] = (a0[p] + a1[p]) + (a2[p] + a3[p]);
}

// Any other phase count, one phase at a time with the same partial sums.
[[gnu::always_inline]] inline void interpolateAnyPhases (const float* __restrict taps,
                                                         const float* __restrict x, int numTaps, int phases,
                                                         float* __restrict out) noexcept
{
    for (int p = 0; p < phases; ++p)
    {
        float a[4] = {};
        int k = 0;
        for (; k + 4 <= numTaps; k += 4)
            for (int j = 0; j < 4; ++j)
                a[j] += taps[(k + j) * phases + p] * x[k + j];
        for (; k < numTaps; ++k)
            a[0] += taps[k * phases + p] * x[k];
        out[p] = (a[0] + a[1]) + (a[2] + a[3]);
    }
}

// Dot product over a multiple of the block width: four block-wide partial sums over chunks of
// four blocks, the remaining blocks into the first, then added lane by lane and across the lanes
// in a fixed order.
[[gnu::always_inline]] inline float blockedDot (const float* __restrict a, const float* __restrict b,
                                                int length) noexcept
{
    float s0[kBlock] = {}, s1[kBlock] = {}, s2[kBlock] = {}, s3[kBlock] = {};
    int i = 0;
    for (; i + 4 * kBlock <= length; i += 4 * kBlock)
    {
        for (int j = 0; j < kBlock; ++j)
            s0[j] += a[i + j] * b[i + j];
        for (int j = 0; j < kBlock; ++j)
            s1[j] += a[i + kBlock + j] * b[i + kBlock + j];
        for (int j = 0; j < kBlock; ++j)
            s2[j] += a[i + 2 * kBlock + j] * b[i + 2 * kBlock + j];
        for (int j = 0; j < kBlock; ++j)
            s3[j] += a[i + 3 * kBlock + j] * b[i + 3 * kBlock + j];
    }
    for (; i < length; i += kBlock)
        for (int j = 0; j < kBlock; ++j)
            s0[j] += a[i + j] * b[i + j];
    float lanes[kBlock];
    for (int j = 0; j < kBlock; ++j)
        lanes[j] = (s0[j] + s1[j]) + (s2[j] + s3[j]);
    return ((lanes[0] + lanes[4]) + (lanes[2] + lanes[6])) + ((lanes[1] + lanes[5]) + (lanes[3] + lanes[7]));
}

// The kernels for the baseline instruction set and for AVX2 with FMA; the same source compiled
// twice.
#define TORVEL_POLYPHASE_KERNELS(suffix, attributes)                                                         \
    template <int P>                                                                                         \
    attributes void interpolate##suffix (const float* taps, const float* x, int numTaps, int,                \
                                         float* out) noexcept                                                \
    {                                                                                                        \
        interpolatePhases<P> (taps, x, numTaps, out);                                                        \
    }                                                                                                        \
    attributes void interpolateAny##suffix (const float* taps, const float* x, int numTaps, int phases,      \
                                            float* out) noexcept                                             \
    {                                                                                                        \
        interpolateAnyPhases (taps, x, numTaps, phases, out);                                                \
    }                                                                                                        \
    attributes float dot##suffix (const float* a, const float* b, int length) noexcept                       \
    {                                                                                                        \
        return blockedDot (a, b, length);                                                                    \
    }

TORVEL_POLYPHASE_KERNELS (Baseline, )
#if defined(__x86_64__) && defined(__GNUC__)
TORVEL_POLYPHASE_KERNELS (Avx2, [[gnu::target ("avx2,fma")]])
#endif
#undef TORVEL_POLYPHASE_KERNELS

bool hasAvx2AndFma () noexcept
{
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init ();
    return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
#else
    return false;
#endif
}

PolyphaseInterpolator::InterpolateKernel interpolateKernelFor (int phases) noexcept
{
#if defined(__x86_64__) && defined(__GNUC__)
    if (hasAvx2AndFma ())
    {
        switch (phases)
        {
        case 2:
            return interpolateAvx2<2>;
        case 4:
            return interpolateAvx2<4>;
        case 8:
            return interpolateAvx2<8>;
        default:
            return interpolateAnyAvx2;
        }
    }
#endif
    switch (phases)
    {
    case 2:
        return interpolateBaseline<2>;
    case 4:
        return interpolateBaseline<4>;
    case 8:
        return interpolateBaseline<8>;
    default:
        return interpolateAnyBaseline;
    }
}

PolyphaseInterpolator::DotKernel dotKernel () noexcept
{
#if defined(__x86_64__) && defined(__GNUC__)
    if (hasAvx2AndFma ())
        return dotAvx2;
#endif
    return dotBaseline;
}
} // namespace

void PolyphaseInterpolator::allocate (int newPhases, int newTaps)
{
    phases = std::max (1, newPhases);
    taps = std::max (1, newTaps);
    stride = roundUpToBlock (taps);
    coefficients.assign (static_cast<size_t> (phases * stride), 0.0f);
    interleaved.assign (static_cast<size_t> (phases * taps), 0.0f);
    history.assign (static_cast<size_t> (taps + stride), 0.0f);
    writePos = 0;
    interpolateKernel = interpolateKernelFor (phases);
    dotKernel = ::dotKernel ();
}

void PolyphaseInterpolator::load (const std::vector<double>& prototype, int factor, int tapsPerPhase)
{
    allocate (factor, tapsPerPhase);
    const auto size = static_cast<long> (prototype.size ());
    for (int p = 0; p < phases; ++p)
        for (int k = 0; k < taps; ++k)
        {
            const long index = static_cast<long> (k) * phases + p;
            if (index < size)
            {
                const auto c = static_cast<float> (phases * prototype[static_cast<size_t> (index)]);
                coefficients[static_cast<size_t> (p * stride + k)] = c;
                interleaved[static_cast<size_t> (k * phases + p)] = c;
            }
        }
}

void PolyphaseInterpolator::loadDecimator (const std::vector<double>& prototype, int factor)
{
    // One phase holds the whole prototype; `phases` is the number of sub-samples per output.
    allocate (1, static_cast<int> (prototype.size ()));
    phases = std::max (1, factor);
    for (size_t k = 0; k < prototype.size (); ++k)
    {
        coefficients[k] = static_cast<float> (prototype[k]);
        interleaved[k] = coefficients[k];
    }
}

void PolyphaseInterpolator::reset () noexcept
{
    std::fill (history.begin (), history.end (), 0.0f);
    writePos = 0;
}
