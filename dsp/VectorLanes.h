#pragma once

#include "dsp/VectorUnit.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

// The vector toolkit of the signal path: every run-wise kernel of the stages and meters is written
// once with these fixed-width vectors (the compiler's vector extensions) and compiled for each
// vector unit (4 float lanes for the baseline, 8 for AVX2 with FMA, 16 for AVX-512). Every helper
// is always inlined, so it takes the instruction set of the kernel that uses it; `Compiled` builds
// a kernel for each unit and hands out the one VectorUnit selects. The vectors never cross a
// function boundary that is not inlined, so the note that their calling convention depends on the
// instruction set is switched off for the including file.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace vlanes
{
// W lanes of any arithmetic type (the float vectors below have their own names).
template <typename T, int W>
struct Lanes
{
    using V [[gnu::vector_size (W * sizeof (T))]] = T;
};

template <int W>
struct VectorOf;

template <>
struct VectorOf<4>
{
    typedef float F __attribute__ ((vector_size (16)));
    typedef std::int32_t I __attribute__ ((vector_size (16)));
};

template <>
struct VectorOf<8>
{
    typedef float F __attribute__ ((vector_size (32)));
    typedef std::int32_t I __attribute__ ((vector_size (32)));
};

template <>
struct VectorOf<16>
{
    typedef float F __attribute__ ((vector_size (64)));
    typedef std::int32_t I __attribute__ ((vector_size (64)));
};

#define TORVEL_LANES_INLINE [[gnu::always_inline]] inline

// W consecutive floats from any address.
template <int W>
TORVEL_LANES_INLINE typename VectorOf<W>::F load (const float* p) noexcept
{
    typename VectorOf<W>::F v;
    std::memcpy (&v, p, sizeof (v));
    return v;
}

template <int W>
TORVEL_LANES_INLINE void store (float* p, typename VectorOf<W>::F v) noexcept
{
    std::memcpy (p, &v, sizeof (v));
}

// Every lane set to x, bit for bit (a negative zero stays negative). Formed from the bits, which
// every instruction set turns into a single broadcast.
template <int W>
TORVEL_LANES_INLINE typename VectorOf<W>::F broadcast (float x) noexcept
{
    using I = typename VectorOf<W>::I;
    return reinterpret_cast<typename VectorOf<W>::F> (I{} + std::bit_cast<std::int32_t> (x));
}

// The smallest (largest) of the lanes and `start`, taken lane by lane from lane 0; a NaN lane
// never wins.
template <int W>
TORVEL_LANES_INLINE float lowestLane (typename VectorOf<W>::F x, float start) noexcept
{
    for (int k = 0; k < W; ++k)
        start = x[k] < start ? x[k] : start;
    return start;
}

template <int W>
TORVEL_LANES_INLINE float highestLane (typename VectorOf<W>::F x, float start) noexcept
{
    for (int k = 0; k < W; ++k)
        start = x[k] > start ? x[k] : start;
    return start;
}

// Lane-wise selection: where the mask lane is set (all ones), a, else b.
template <int W>
TORVEL_LANES_INLINE typename VectorOf<W>::F select (typename VectorOf<W>::I mask, typename VectorOf<W>::F a,
                                                    typename VectorOf<W>::F b) noexcept
{
    return mask ? a : b;
}

template <int W>
TORVEL_LANES_INLINE typename VectorOf<W>::F abs (typename VectorOf<W>::F x) noexcept
{
    using I = typename VectorOf<W>::I;
    return reinterpret_cast<typename VectorOf<W>::F> (reinterpret_cast<I> (x) & 0x7fffffff);
}

// The magnitude of m with the sign of s.
template <int W>
TORVEL_LANES_INLINE typename VectorOf<W>::F withSignOf (typename VectorOf<W>::F m,
                                                        typename VectorOf<W>::F s) noexcept
{
    using I = typename VectorOf<W>::I;
    const I sign = reinterpret_cast<I> (s) & static_cast<std::int32_t> (0x80000000u);
    return reinterpret_cast<typename VectorOf<W>::F> ((reinterpret_cast<I> (m) & 0x7fffffff) | sign);
}

template <int W>
TORVEL_LANES_INLINE typename VectorOf<W>::F min (typename VectorOf<W>::F a,
                                                 typename VectorOf<W>::F b) noexcept
{
    return a < b ? a : b;
}

template <int W>
TORVEL_LANES_INLINE typename VectorOf<W>::F max (typename VectorOf<W>::F a,
                                                 typename VectorOf<W>::F b) noexcept
{
    return a > b ? a : b;
}

namespace detail
{
template <int W, int S, int... Is>
TORVEL_LANES_INLINE typename VectorOf<W>::I rotateDown (typename VectorOf<W>::I x,
                                                        std::integer_sequence<int, Is...>) noexcept
{
    using I = typename VectorOf<W>::I;
    return __builtin_shuffle (x, I{((Is + S) % W)...});
}

template <int W, int S>
TORVEL_LANES_INLINE typename VectorOf<W>::I orAcross (typename VectorOf<W>::I x) noexcept
{
    if constexpr (S < 1)
        return x;
    else
        return orAcross<W, S / 2> (x | rotateDown<W, S> (x, std::make_integer_sequence<int, W>{}));
}
} // namespace detail

// Whether any lane of the mask is set: the lanes ORed together by halving rotations.
template <int W>
TORVEL_LANES_INLINE bool any (typename VectorOf<W>::I mask) noexcept
{
    return detail::orAcross<W, W / 2> (mask)[0] != 0;
}

// The hyperbolic tangent of t >= 0 (t not NaN), within a few units in the last place, never above
// 1. Small arguments take the odd Taylor series up to t^13 (its error stays far below a unit in the
// last place under 0.4); larger ones 1 - 2 / (exp (2t) + 1), with the exponential by range
// reduction to |r| <= ln 2 / 2 and a degree-7 series, and the argument held at 9, where the
// result is 1 in float.
template <int W>
TORVEL_LANES_INLINE typename VectorOf<W>::F tanhOfPositive (typename VectorOf<W>::F t) noexcept
{
    using F = typename VectorOf<W>::F;
    using I = typename VectorOf<W>::I;
    // Series.
    const F s = t * t;
    F p = broadcast<W> (21844.0f / 6081075.0f);
    p = p * s + (-1382.0f / 155925.0f);
    p = p * s + (62.0f / 2835.0f);
    p = p * s + (-17.0f / 315.0f);
    p = p * s + (2.0f / 15.0f);
    p = p * s + (-1.0f / 3.0f);
    const F series = t + t * (s * p);

    // Exponential of y = 2t: y = n ln 2 + r.
    const F y = min<W> (t, broadcast<W> (9.0f)) * 2.0f;
    const F nf = __builtin_convertvector(__builtin_convertvector(y * 1.44269504088896341f + 0.5f, I), F);
    const F r = (y - nf * 0.693145751953125f) - nf * 1.42860682030941723e-6f;
    F e = broadcast<W> (1.0f / 5040.0f);
    e = e * r + (1.0f / 720.0f);
    e = e * r + (1.0f / 120.0f);
    e = e * r + (1.0f / 24.0f);
    e = e * r + (1.0f / 6.0f);
    e = e * r + 0.5f;
    e = e * r + 1.0f;
    e = e * r + 1.0f;
    const I scale = (__builtin_convertvector(nf, I) + 127) << 23;
    const F exp2t = e * reinterpret_cast<F> (scale);
    const F large = 1.0f - 2.0f / (exp2t + 1.0f);

    return select<W> (t < 0.4f, series, min<W> (large, broadcast<W> (1.0f)));
}

namespace detail
{
// Lane i takes lane i - S (i + S when `down`); lanes shifted in from outside take `fill`.
template <int W, int S, bool down, int... Is>
TORVEL_LANES_INLINE typename VectorOf<W>::F shifted (typename VectorOf<W>::F x, typename VectorOf<W>::F fill,
                                                     std::integer_sequence<int, Is...>) noexcept
{
    using I = typename VectorOf<W>::I;
    if constexpr (down)
        return __builtin_shuffle (x, fill, I{(Is + S < W ? Is + S : W + Is)...});
    else
        return __builtin_shuffle (x, fill, I{(Is >= S ? Is - S : W + Is)...});
}

// The running minimum across the lanes by shifts of S, 2S, .. lanes.
template <int W, int S, bool down>
TORVEL_LANES_INLINE typename VectorOf<W>::F minimumSteps (typename VectorOf<W>::F x) noexcept
{
    if constexpr (S >= W)
        return x;
    else
    {
        const auto fill = broadcast<W> (std::numeric_limits<float>::infinity());
        const auto moved = shifted<W, S, down> (x, fill, std::make_integer_sequence<int, W>{});
        return minimumSteps<W, 2 * S, down> (x < moved ? x : moved);
    }
}
} // namespace detail

// Lane i of the result: the minimum of lanes 0 .. i of x (lanes W - 1 .. i for the suffix form),
// by halving shifts. NaN lanes count as +inf, so they never win; of equal values the earlier lane's
// (the later lane's) stays, as in a plain scan.
template <int W>
TORVEL_LANES_INLINE typename VectorOf<W>::F prefixMinimum (typename VectorOf<W>::F x) noexcept
{
    return detail::minimumSteps<W, 1, false> (x == x ? x
                                                     : broadcast<W> (std::numeric_limits<float>::infinity()));
}

template <int W>
TORVEL_LANES_INLINE typename VectorOf<W>::F suffixMinimum (typename VectorOf<W>::F x) noexcept
{
    return detail::minimumSteps<W, 1, true> (x == x ? x
                                                    : broadcast<W> (std::numeric_limits<float>::infinity()));
}

// Decibels and linear factors, one scalar pair and one vector pair. The scalar forms serve the
// per-frame paths, the vector forms the run kernels; both avoid library calls. They differ in their
// last bits (rounding to the nearest power), so each path keeps its own form.

// 20 log10 (max (1e-12, |x|)) of each lane: the exponent from the float's bits, the mantissa's
// logarithm from a short series (error under 1e-5 dB). NaN gives the floor.
template <int W>
TORVEL_LANES_INLINE typename VectorOf<W>::F levelDb (typename VectorOf<W>::F x) noexcept
{
    using F = typename VectorOf<W>::F;
    using I = typename VectorOf<W>::I;
    const F magnitude = abs<W> (x);
    const F floored = magnitude > broadcast<W> (1.0e-12f) ? magnitude : broadcast<W> (1.0e-12f);
    const I bits = reinterpret_cast<I> (floored);
    I exponent = (bits >> 23) - 127;
    F m = reinterpret_cast<F> ((bits & 0x007fffff) | 0x3f800000); // 1 .. 2
    const I upper = m > broadcast<W> (1.41421356f);
    m = upper ? m * 0.5f : m;
    exponent -= upper; // upper lanes are -1
    // log2 (m) = 2 / ln 2 x atanh (t), t = (m - 1) / (m + 1), |t| <= 0.172.
    const F t = (m - 1.0f) / (m + 1.0f);
    const F t2 = t * t;
    const F series = t * (1.0f + t2 * (1.0f / 3.0f + t2 * (1.0f / 5.0f + t2 * (1.0f / 7.0f))));
    // 20 log10 (2) x (exponent + 2 / ln 2 x series); the exponent becomes a float through the
    // 1.5 x 2^23 shift, exactly.
    const F whole = reinterpret_cast<F> (exponent + 0x4b400000) - 12582912.0f;
    return 6.0205999132796239f * whole + 17.371779276130073f * series;
}

// 10^(dB / 20) of each lane for levels that are finite: 2^(dB x log2 (10) / 20), the whole power
// from the float's exponent (rounded to the nearest by the 1.5 x 2^23 shift) and the rest, at most
// half an octave, from a short series (relative error under 2e-7). Levels beyond +-750 dB saturate.
template <int W>
TORVEL_LANES_INLINE typename VectorOf<W>::F decibelsToGain (typename VectorOf<W>::F db) noexcept
{
    using F = typename VectorOf<W>::F;
    using I = typename VectorOf<W>::I;
    constexpr float shift = 12582912.0f; // 1.5 x 2^23
    F y = db * 0.166096404744368f;
    y = min<W> (max<W> (y, broadcast<W> (-126.0f)), broadcast<W> (126.0f));
    const F shifted = y + shift;
    const F whole = shifted - shift;
    const F z = (y - whole) * 0.693147180559945f; // -0.347 .. 0.347
    F p = 1.0f / 120.0f + z * (1.0f / 720.0f);
    p = 1.0f / 24.0f + z * p;
    p = 1.0f / 6.0f + z * p;
    p = 0.5f + z * p;
    p = 1.0f + z * p;
    p = 1.0f + z * p;
    const I exponent = reinterpret_cast<I> (shifted) - reinterpret_cast<I> (broadcast<W> (shift)) + 127;
    return p * reinterpret_cast<F> (exponent << 23);
}

// The instruction sets of the vector units, for the kernels built for them.
#if defined(__x86_64__) && defined(__GNUC__)
#define TORVEL_WIDE_VECTOR_UNITS 1
#define TORVEL_TARGET_AVX2 [[gnu::target ("avx2,fma")]]
#define TORVEL_TARGET_AVX512 [[gnu::target ("avx512f,avx512dq,avx512vl,avx512bw,avx2,fma")]]
#else
#define TORVEL_WIDE_VECTOR_UNITS 0
#endif

// The float lanes of a vector unit, and whether it fuses multiply-adds.
template <VectorUnit unit>
inline constexpr int kLanes = unit == VectorUnit::avx512 ? 16
                              : unit == VectorUnit::avx2 ? 8
                                                         : 4;

template <VectorUnit unit>
inline constexpr bool kFused = unit != VectorUnit::portable;

// A kernel compiled for every vector unit. Kernel::run<unit> (always inlined) is the kernel's one
// source; Compiled<Kernel, R (A...)>::forUnit gives the function built with that unit's
// instruction set (the portable one where the build has no wider unit).
template <typename Kernel, typename Signature>
struct Compiled;

template <typename Kernel, typename R, typename... A>
struct Compiled<Kernel, R (A...)>
{
    using Function = R (*) (A...) noexcept;

    static R portable (A... args) noexcept { return Kernel::template run<VectorUnit::portable> (args...); }
#if TORVEL_WIDE_VECTOR_UNITS
    TORVEL_TARGET_AVX2 static R avx2 (A... args) noexcept
    {
        return Kernel::template run<VectorUnit::avx2> (args...);
    }
    TORVEL_TARGET_AVX512 static R avx512 (A... args) noexcept
    {
        return Kernel::template run<VectorUnit::avx512> (args...);
    }
#endif

    static Function forUnit (VectorUnit unit) noexcept
    {
#if TORVEL_WIDE_VECTOR_UNITS
        switch (unit)
        {
        case VectorUnit::avx512:
            return avx512;
        case VectorUnit::avx2:
            return avx2;
        case VectorUnit::portable:
            break;
        }
#endif
        (void) unit;
        return portable;
    }
};

#if TORVEL_WIDE_VECTOR_UNITS
// a x b + c rounded once, for kernels built for AVX2 or wider whose sums must be fused in fixed
// places (elsewhere the compiler fuses products into sums on its own where the unit has FMA).
TORVEL_TARGET_AVX2 TORVEL_LANES_INLINE VectorOf<8>::F fusedMultiplyAdd (VectorOf<8>::F a, VectorOf<8>::F b,
                                                                        VectorOf<8>::F c) noexcept
{
    return _mm256_fmadd_ps (a, b, c);
}

TORVEL_TARGET_AVX2 TORVEL_LANES_INLINE VectorOf<4>::F fusedMultiplyAdd (VectorOf<4>::F a, VectorOf<4>::F b,
                                                                        VectorOf<4>::F c) noexcept
{
    return _mm_fmadd_ps (a, b, c);
}
#endif

// Sums of neighbouring lanes within each group of four: lanes 0 .. 1 of a group hold a's pairs, lanes
// 2 .. 3 b's (the x86 horizontal add).
template <int W = 8>
TORVEL_LANES_INLINE typename VectorOf<W>::F addPairs (typename VectorOf<W>::F a,
                                                      typename VectorOf<W>::F b) noexcept
{
    static_assert (W == 8);
    return __builtin_shufflevector (a, b, 0, 2, 8, 10, 4, 6, 12, 14) +
           __builtin_shufflevector (a, b, 1, 3, 9, 11, 5, 7, 13, 15);
}

// The low (high) four lanes of a and of b, side by side.
template <int W = 8>
TORVEL_LANES_INLINE typename VectorOf<W>::F lowHalves (typename VectorOf<W>::F a,
                                                       typename VectorOf<W>::F b) noexcept
{
    static_assert (W == 8);
    return __builtin_shufflevector (a, b, 0, 1, 2, 3, 8, 9, 10, 11);
}

template <int W = 8>
TORVEL_LANES_INLINE typename VectorOf<W>::F highHalves (typename VectorOf<W>::F a,
                                                        typename VectorOf<W>::F b) noexcept
{
    static_assert (W == 8);
    return __builtin_shufflevector (a, b, 4, 5, 6, 7, 12, 13, 14, 15);
}

// The low (high) four lanes of x.
template <int W = 8>
TORVEL_LANES_INLINE typename VectorOf<W / 2>::F lowHalf (typename VectorOf<W>::F x) noexcept
{
    static_assert (W == 8);
    return __builtin_shufflevector (x, x, 0, 1, 2, 3);
}

template <int W = 8>
TORVEL_LANES_INLINE typename VectorOf<W / 2>::F highHalf (typename VectorOf<W>::F x) noexcept
{
    static_assert (W == 8);
    return __builtin_shufflevector (x, x, 4, 5, 6, 7);
}

// Lanes 0, 1 of a and b interleaved (a0, b0, a1, b1), and lanes 2, 3 likewise.
TORVEL_LANES_INLINE VectorOf<4>::F interleaveLow (VectorOf<4>::F a, VectorOf<4>::F b) noexcept
{
    return __builtin_shufflevector (a, b, 0, 4, 1, 5);
}

TORVEL_LANES_INLINE VectorOf<4>::F interleaveHigh (VectorOf<4>::F a, VectorOf<4>::F b) noexcept
{
    return __builtin_shufflevector (a, b, 2, 6, 3, 7);
}

// Lanes 0, 1 (2, 3) of x as two doubles, exactly.
TORVEL_LANES_INLINE Lanes<double, 2>::V widenLow (VectorOf<4>::F x) noexcept
{
    return __builtin_convertvector(__builtin_shufflevector (x, x, 0, 1), Lanes<double, 2>::V);
}

TORVEL_LANES_INLINE Lanes<double, 2>::V widenHigh (VectorOf<4>::F x) noexcept
{
    return __builtin_convertvector(__builtin_shufflevector (x, x, 2, 3), Lanes<double, 2>::V);
}

// The unit, but no wider than `widest` (for kernels whose wider builds bring nothing).
constexpr VectorUnit atMost (VectorUnit unit, VectorUnit widest) noexcept
{
    return static_cast<int> (unit) < static_cast<int> (widest) ? unit : widest;
}

#undef TORVEL_LANES_INLINE
} // namespace vlanes

// Decibels to a linear factor, 10^(dB / 20): 2^(dB x log2(10) / 20), the whole power from the
// float's exponent and the rest (at most half an octave) from a short series (relative error
// under 2e-7), no library call. Levels beyond +-750 dB saturate; NaN gives NaN.
inline float decibelsToGain (float db) noexcept
{
    const float y = std::clamp (db * 0.166096404744368f, -126.0f, 126.0f);
    // floor (y + 0.5) by truncation, exact in this range and without a library call; NaN rounds 0.
    const float r = y == y ? y + 0.5f : 0.0f;
    const float truncated = static_cast<float> (static_cast<std::int32_t> (r));
    const float whole = truncated > r ? truncated - 1.0f : truncated;
    const float z = (y - whole) * 0.693147180559945f; // -0.347 .. 0.347
    const float p =
        1.0f + z * (1.0f + z * (0.5f + z * (1.0f / 6.0f +
                                            z * (1.0f / 24.0f + z * (1.0f / 120.0f + z * (1.0f / 720.0f))))));
    const auto exponent = static_cast<std::int32_t> (whole) + 127;
    const float scale = std::bit_cast<float> (static_cast<std::uint32_t> (exponent) << 23);
    return y == y ? p * scale : y;
}

// Linear magnitude to decibels, floored at -240 dB: the exponent from the float's bits and the
// mantissa's logarithm from a short series (error under 1e-5 dB), no library call.
inline float magnitudeToDb (float magnitude) noexcept
{
    const float x = std::max (1.0e-12f, magnitude); // NaN becomes the floor too
    const auto bits = std::bit_cast<std::uint32_t> (x);
    auto exponent = static_cast<std::int32_t> (bits >> 23) - 127;
    float m = std::bit_cast<float> ((bits & 0x007fffffu) | 0x3f800000u); // 1 .. 2
    const bool upper = m > 1.41421356f;
    m = upper ? m * 0.5f : m;
    exponent += upper ? 1 : 0;
    // log2(m) = 2 / ln 2 x atanh(t), t = (m - 1) / (m + 1), |t| <= 0.172.
    const float t = (m - 1.0f) / (m + 1.0f);
    const float t2 = t * t;
    const float series = t * (1.0f + t2 * (1.0f / 3.0f + t2 * (1.0f / 5.0f + t2 * (1.0f / 7.0f))));
    const float log2x = static_cast<float> (exponent) + 2.8853900817779268f * series;
    return 6.0205999132796239f * log2x; // 20 log10(2) x log2(x)
}
