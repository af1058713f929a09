#pragma once

// The widest vector unit the run-wise kernels may use. Each kernel exists for every unit, compiled
// with that unit's instruction set; the choice is made when a stage or meter is prepared.
enum class VectorUnit
{
    portable = 0, // the baseline instruction set of the build
    avx2 = 1,     // AVX2 with FMA
    avx512 = 2,   // AVX-512 F, DQ, VL and BW, with AVX2 and FMA
};

// The widest unit this processor offers (and its operating system enables), found once.
VectorUnit processorVectorUnit() noexcept;

// The unit the kernels may use now: the processor's, or the portable one while wide kernels are
// switched off through PolyphaseInterpolator::allowWideKernels (the tests check both).
VectorUnit kernelVectorUnit() noexcept;
