/*
 * Picks the vector unit for the run kernels. The processor is probed once for AVX2 with FMA and
 * for the AVX-512 subsets. The kernels use that result unless the interpolator's flag for wide
 * kernels is off, in which case they use the portable unit.
 */
#include "dsp/VectorUnit.h"

#include "dsp/PolyphaseInterpolator.h"

namespace
{
VectorUnit findVectorUnit() noexcept
{
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();
    const bool avx2 = __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
    // AVX-512 counts only on top of AVX2 with FMA, because the AVX-512 kernels are built with
    // those sets too.
    if (avx2 && __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512dq") &&
        __builtin_cpu_supports ("avx512vl") && __builtin_cpu_supports ("avx512bw"))
        return VectorUnit::avx512;
    if (avx2)
        return VectorUnit::avx2;
#endif
    return VectorUnit::portable;
}
} // namespace

VectorUnit processorVectorUnit() noexcept
{
    // A function-local static, so the probe runs only on the first call, and its initialisation is
    // thread-safe by the language's rules.
    static const VectorUnit unit = findVectorUnit();
    return unit;
}

VectorUnit kernelVectorUnit() noexcept
{
    return PolyphaseInterpolator::allowWideKernels.load (std::memory_order_relaxed) ? processorVectorUnit()
                                                                                    : VectorUnit::portable;
}
