#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

// Fixed-width float vectors for the run-wise kernels, written once with the compiler's vector
// extensions and compiled for several instruction sets (4 lanes for the baseline, 8 for AVX2,
// 16 for AVX-512). Every helper is always inlined, so it takes the instruction set of the kernel
// that uses it. Include it only in the .cpp files of such kernels: the vectors never cross a
// function boundary, so the note that their calling convention depends on the instruction set is
// switched off for the including file.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace vlanes
{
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

// Every lane set to x.
template <int W>
TORVEL_LANES_INLINE typename VectorOf<W>::F broadcast (float x) noexcept
{
    return typename VectorOf<W>::F{} + x;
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
template <int W, int S, int... Is>
TORVEL_LANES_INLINE typename VectorOf<W>::F shiftUp (typename VectorOf<W>::F x, typename VectorOf<W>::F fill,
                                                     std::integer_sequence<int, Is...>) noexcept
{
    using I = typename VectorOf<W>::I;
    return __builtin_shuffle (x, fill, I{(Is >= S ? Is - S : W + Is)...});
}

template <int W, int S, int... Is>
TORVEL_LANES_INLINE typename VectorOf<W>::F shiftDown (typename VectorOf<W>::F x,
                                                       typename VectorOf<W>::F fill,
                                                       std::integer_sequence<int, Is...>) noexcept
{
    using I = typename VectorOf<W>::I;
    return __builtin_shuffle (x, fill, I{(Is + S < W ? Is + S : W + Is)...});
}

template <int W, int S>
TORVEL_LANES_INLINE typename VectorOf<W>::F prefixMinimumSteps (typename VectorOf<W>::F x) noexcept
{
    if constexpr (S >= W)
        return x;
    else
    {
        const auto fill = broadcast<W> (std::numeric_limits<float>::infinity());
        const auto shifted = shiftUp<W, S> (x, fill, std::make_integer_sequence<int, W>{});
        return prefixMinimumSteps<W, 2 * S> (shifted < x ? shifted : x);
    }
}

template <int W, int S>
TORVEL_LANES_INLINE typename VectorOf<W>::F suffixMinimumSteps (typename VectorOf<W>::F x) noexcept
{
    if constexpr (S >= W)
        return x;
    else
    {
        const auto fill = broadcast<W> (std::numeric_limits<float>::infinity());
        const auto shifted = shiftDown<W, S> (x, fill, std::make_integer_sequence<int, W>{});
        return suffixMinimumSteps<W, 2 * S> (shifted < x ? shifted : x);
    }
}
} // namespace detail

// Lane i of the result: the minimum of lanes 0 .. i of x (lanes W - 1 .. i for the suffix form).
template <int W>
TORVEL_LANES_INLINE typename VectorOf<W>::F prefixMinimum (typename VectorOf<W>::F x) noexcept
{
    return detail::prefixMinimumSteps<W, 1> (x);
}

template <int W>
TORVEL_LANES_INLINE typename VectorOf<W>::F suffixMinimum (typename VectorOf<W>::F x) noexcept
{
    return detail::suffixMinimumSteps<W, 1> (x);
}

#undef TORVEL_LANES_INLINE
} // namespace vlanes
