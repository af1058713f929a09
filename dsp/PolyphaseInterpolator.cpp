#include "dsp/PolyphaseInterpolator.h"

#include <algorithm>

namespace
{
int roundUpToBlock (int n) noexcept
{
    constexpr int block = PolyphaseInterpolator::kBlock;
    return (n + block - 1) / block * block;
}

// Dot product of `length` floats (a multiple of the block width) in block-wide partial sums,
// added together in a fixed order at the end. The lanes are independent, so the loop vectorises
// and the result does not depend on how the compiler schedules it.
inline float blockedDot (const float* __restrict a, const float* __restrict b, int length) noexcept
{
    constexpr int block = PolyphaseInterpolator::kBlock;
    float acc[block] = {};
    for (int i = 0; i < length; i += block)
        for (int j = 0; j < block; ++j)
            acc[j] += a[i + j] * b[i + j];
    return ((acc[0] + acc[4]) + (acc[2] + acc[6])) + ((acc[1] + acc[5]) + (acc[3] + acc[7]));
}
} // namespace

void PolyphaseInterpolator::allocate (int newPhases, int newTaps)
{
    phases = std::max (1, newPhases);
    taps = std::max (1, newTaps);
    stride = roundUpToBlock (taps);
    coefficients.assign (static_cast<size_t> (phases * stride), 0.0f);
    history.assign (static_cast<size_t> (taps + stride), 0.0f);
    writePos = 0;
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
                coefficients[static_cast<size_t> (p * stride + k)] =
                    static_cast<float> (phases * prototype[static_cast<size_t> (index)]);
        }
}

void PolyphaseInterpolator::loadDecimator (const std::vector<double>& prototype, int factor)
{
    // One phase holds the whole prototype; `phases` is the number of sub-samples per output.
    allocate (1, static_cast<int> (prototype.size ()));
    phases = std::max (1, factor);
    for (size_t k = 0; k < prototype.size (); ++k)
        coefficients[k] = static_cast<float> (prototype[k]);
}

void PolyphaseInterpolator::reset () noexcept
{
    std::fill (history.begin (), history.end (), 0.0f);
    writePos = 0;
}

void PolyphaseInterpolator::interpolate (float* out) const noexcept
{
    const float* h = history.data () + writePos;
    const float* c = coefficients.data ();
    for (int p = 0; p < phases; ++p)
        out[p] = blockedDot (c + p * stride, h, stride);
}

float PolyphaseInterpolator::decimate (const float* subSamples) noexcept
{
    push (subSamples[0]);
    const float y = blockedDot (coefficients.data (), history.data () + writePos, stride);
    for (int j = 1; j < phases; ++j)
        push (subSamples[j]);
    return y;
}
