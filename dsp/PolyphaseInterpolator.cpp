#include "dsp/PolyphaseInterpolator.h"

#include "dsp/VectorLanes.h"

#include <algorithm>
#include <cstring>

namespace
{
// The run-wise kernels take up to this many phases.
constexpr int kMaxRunPhases = 64;

// The kernels for this processor's vector unit (at the end of the file): one frame's interpolation
// and decimation, and the run-wise interpolation and decimation.
PolyphaseInterpolator::InterpolateKernel interpolateKernelFor (int phases, int taps) noexcept;
PolyphaseInterpolator::DotKernel dotKernel() noexcept;
PolyphaseInterpolator::InterpolateRunKernel interpolateRunKernelFor() noexcept;
PolyphaseInterpolator::DecimateRunKernel decimateRunKernelFor() noexcept;
} // namespace

void PolyphaseInterpolator::allocate (int newPhases, int newTaps)
{
    phases = std::max (1, newPhases);
    taps = std::max (1, newTaps);
    coefficients.assign (static_cast<size_t> (phases * taps), 0.0f);
    interleaved.assign (static_cast<size_t> (phases * taps), 0.0f);
    history.assign (static_cast<size_t> (2 * taps), 0.0f);
    writePos = 0;
    decimator = false;
    interpolateKernel = interpolateKernelFor (phases, taps);
    dotKernel = ::dotKernel();
    interpolateRunKernel = interpolateRunKernelFor();
    decimateRunKernel = decimateRunKernelFor();
}

int PolyphaseInterpolator::runHistoryFrames() const noexcept
{
    return decimator ? (taps - 1 + phases - 1) / phases : taps - 1;
}

void PolyphaseInterpolator::load (const std::vector<double>& prototype, int factor, int tapsPerPhase)
{
    allocate (factor, tapsPerPhase);
    const auto size = static_cast<long> (prototype.size());
    for (int p = 0; p < phases; ++p)
        for (int k = 0; k < taps; ++k)
        {
            const long index = static_cast<long> (k) * phases + p;
            if (index < size)
            {
                const auto c = static_cast<float> (phases * prototype[static_cast<size_t> (index)]);
                coefficients[static_cast<size_t> (p * taps + k)] = c;
                interleaved[static_cast<size_t> (k * phases + p)] = c;
            }
        }
    // The input line: taps - 1 inputs of history, then room for runs; then one output row per phase.
    runHistory.assign (static_cast<size_t> (runHistoryFrames() + kRunSpan + kRunLength + phases * kRunLength),
                       0.0f);
    runPos = runHistoryFrames();
}

void PolyphaseInterpolator::loadDecimator (const std::vector<double>& prototype, int factor)
{
    // One phase holds the whole prototype; `phases` is the number of sub-samples per output.
    allocate (1, static_cast<int> (prototype.size()));
    phases = std::max (1, factor);
    for (size_t k = 0; k < prototype.size(); ++k)
    {
        coefficients[k] = static_cast<float> (prototype[k]);
        interleaved[k] = coefficients[k];
    }
    decimator = true;
    // One stream per phase: the history frames, then room for runs; then one output row.
    runHistory.assign (static_cast<size_t> (phases * decimatorStride() + kRunLength), 0.0f);
    runPos = runHistoryFrames();
}

void PolyphaseInterpolator::reset() noexcept
{
    std::fill (history.begin(), history.end(), 0.0f);
    std::fill (runHistory.begin(), runHistory.end(), 0.0f);
    runPos = runHistoryFrames();
    writePos = 0;
}

bool PolyphaseInterpolator::runsAsInterpolator() const noexcept
{
    return !decimator && !runHistory.empty() && phases <= kMaxRunPhases;
}

bool PolyphaseInterpolator::runsAsDecimator() const noexcept
{
    return decimator && !runHistory.empty() && phases <= kMaxRunPhases && taps >= phases;
}

float* PolyphaseInterpolator::interpolatorInput (int n) noexcept
{
    const int past = runHistoryFrames();
    float* line = runHistory.data();
    if (runPos + n > past + kRunSpan)
    {
        // The line is full: its newest inputs become the history at its front.
        std::memmove (line, line + runPos - past, static_cast<size_t> (past) * sizeof (float));
        runPos = past;
    }
    return line + runPos;
}

void PolyphaseInterpolator::interpolatePending (int n, float* out, int outStride) noexcept
{
    if (!runsAsInterpolator())
        return;
    interpolateRunKernel (coefficients.data(), runHistory.data() + runPos, taps, phases, n, out, outStride);
    runPos += n;
}

float* PolyphaseInterpolator::decimatorInput (int n) noexcept
{
    const int past = runHistoryFrames();
    const int stride = decimatorStride();
    float* streams = runHistory.data();
    if (runPos + n > past + kRunSpan)
    {
        for (int p = 0; p < phases; ++p)
            std::memmove (streams + p * stride, streams + p * stride + runPos - past,
                          static_cast<size_t> (past) * sizeof (float));
        runPos = past;
    }
    return streams + runPos;
}

void PolyphaseInterpolator::decimatePending (int n, float* out) noexcept
{
    if (!runsAsDecimator())
        return;
    decimateRunKernel (coefficients.data(), taps, phases, runHistory.data() + runPos, decimatorStride(), n,
                       out);
    runPos += n;
}

void PolyphaseInterpolator::interpolateRun (const float* in, int n, float* out, int outStride) noexcept
{
    if (!runsAsInterpolator())
        return;
    float* rows = runHistory.data() + runHistoryFrames() + kRunSpan + kRunLength;
    for (int done = 0; done < n; done += kRunLength)
    {
        const int length = std::min (kRunLength, n - done);
        std::memcpy (interpolatorInput (length), in + done, static_cast<size_t> (length) * sizeof (float));
        interpolatePending (length, rows, kRunLength);
        for (int p = 0; p < phases; ++p)
            std::memcpy (out + p * outStride + done, rows + p * kRunLength,
                         static_cast<size_t> (length) * sizeof (float));
    }
}

void PolyphaseInterpolator::decimateRun (const float* in, int inStride, int n, float* out) noexcept
{
    if (!runsAsDecimator())
        return;
    float* row = runHistory.data() + phases * decimatorStride();
    for (int done = 0; done < n; done += kRunLength)
    {
        const int length = std::min (kRunLength, n - done);
        float* streams = decimatorInput (length);
        for (int p = 0; p < phases; ++p)
            std::memcpy (streams + p * decimatorStride(), in + p * inStride + done,
                         static_cast<size_t> (length) * sizeof (float));
        decimatePending (length, row);
        std::memcpy (out + done, row, static_cast<size_t> (length) * sizeof (float));
    }
}

namespace
{
// Interpolation of P phases side by side: the newest tap first, then tap k of every phase times
// the input k samples old, accumulated into four interleaved partial sums (taps 1, 5, 9, .. join
// the first, 2, 6, .. the second, and so on), added pairwise at the end. Each partial sum is one
// register of phases, so the loop vectorises across the phases and its dependency chains stay
// short.
template <int P>
[[gnu::always_inline]] inline void interpolatePhases (const float* __restrict taps, const float* __restrict x,
                                                      int numTaps, float* __restrict out) noexcept
{
    float a0[P], a1[P] = {}, a2[P] = {}, a3[P] = {};
    const float newest = x[0];
    for (int p = 0; p < P; ++p)
        a0[p] = taps[p] * newest;
    int k = 1;
    for (; k + 4 <= numTaps; k += 4)
    {
        const float* t = taps + k * P;
        const float x0 = x[k], x1 = x[k + 1], x2 = x[k + 2], x3 = x[k + 3];
        for (int p = 0; p < P; ++p)
            a0[p] += t[p] * x0;
        for (int p = 0; p < P; ++p)
            a1[p] += t[P + p] * x1;
        for (int p = 0; p < P; ++p)
            a2[p] += t[2 * P + p] * x2;
        for (int p = 0; p < P; ++p)
            a3[p] += t[3 * P + p] * x3;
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
        float a[4] = {taps[p] * x[0], 0.0f, 0.0f, 0.0f};
        int k = 1;
        for (; k + 4 <= numTaps; k += 4)
            for (int j = 0; j < 4; ++j)
                a[j] += taps[(k + j) * phases + p] * x[k + j];
        for (; k < numTaps; ++k)
            a[0] += taps[k * phases + p] * x[k];
        out[p] = (a[0] + a[1]) + (a[2] + a[3]);
    }
}

// The decimator's convolution: the newest tap on its own, then the rest in four partial sums of
// eight lanes over chunks of 32 taps, the remaining whole blocks of eight into the first, the last
// few taps one by one; everything added in a fixed order.
[[gnu::always_inline]] inline float decimatorDot (const float* __restrict c, const float* __restrict x,
                                                  int numTaps) noexcept
{
    constexpr int lanes = 8;
    const float newest = c[0] * x[0];
    const float* a = c + 1;
    const float* b = x + 1;
    const int length = numTaps - 1;
    float s0[lanes] = {}, s1[lanes] = {}, s2[lanes] = {}, s3[lanes] = {};
    int i = 0;
    for (; i + 4 * lanes <= length; i += 4 * lanes)
    {
        for (int j = 0; j < lanes; ++j)
            s0[j] += a[i + j] * b[i + j];
        for (int j = 0; j < lanes; ++j)
            s1[j] += a[i + lanes + j] * b[i + lanes + j];
        for (int j = 0; j < lanes; ++j)
            s2[j] += a[i + 2 * lanes + j] * b[i + 2 * lanes + j];
        for (int j = 0; j < lanes; ++j)
            s3[j] += a[i + 3 * lanes + j] * b[i + 3 * lanes + j];
    }
    for (; i + lanes <= length; i += lanes)
        for (int j = 0; j < lanes; ++j)
            s0[j] += a[i + j] * b[i + j];
    float rest = 0.0f;
    for (; i < length; ++i)
        rest += a[i] * b[i];
    float sum[lanes];
    for (int j = 0; j < lanes; ++j)
        sum[j] = (s0[j] + s1[j]) + (s2[j] + s3[j]);
    const float blocks = ((sum[0] + sum[4]) + (sum[2] + sum[6])) + ((sum[1] + sum[5]) + (sum[3] + sum[7]));
    return newest + (blocks + rest);
}

#if TORVEL_WIDE_VECTOR_UNITS
// The 33-tap interpolators of the true-peak stages and of the HQ clipper with AVX2 and FMA, phase
// by phase: the 32 older inputs are loaded once into four registers and shared by every phase; each
// phase sums its taps in two registers; the phases' lane sums are then reduced side by side; the
// newest tap is added last. P is 8 or 4.
template <int P>
TORVEL_TARGET_AVX2 void interpolate33Phases (const float*, const float* c, const float* x, int, int,
                                             float* out) noexcept
{
    using F8 = vlanes::VectorOf<8>::F;
    constexpr int taps = 33;
    const F8 h0 = vlanes::load<8> (x + 1), h1 = vlanes::load<8> (x + 9);
    const F8 h2 = vlanes::load<8> (x + 17), h3 = vlanes::load<8> (x + 25);
    F8 acc[P];
    for (int p = 0; p < P; ++p)
    {
        const float* cp = c + p * taps + 1;
        F8 s = vlanes::load<8> (cp) * h0;
        F8 t = vlanes::load<8> (cp + 8) * h1;
        s = vlanes::fusedMultiplyAdd (vlanes::load<8> (cp + 16), h2, s);
        t = vlanes::fusedMultiplyAdd (vlanes::load<8> (cp + 24), h3, t);
        acc[p] = s + t;
    }
    if constexpr (P == 8)
    {
        const F8 s0123 =
            vlanes::addPairs (vlanes::addPairs (acc[0], acc[1]), vlanes::addPairs (acc[2], acc[3]));
        const F8 s4567 =
            vlanes::addPairs (vlanes::addPairs (acc[4], acc[5]), vlanes::addPairs (acc[6], acc[7]));
        const F8 sums = vlanes::lowHalves (s0123, s4567) + vlanes::highHalves (s0123, s4567);
        const F8 first = {c[0],        c[taps],     c[2 * taps], c[3 * taps],
                          c[4 * taps], c[5 * taps], c[6 * taps], c[7 * taps]};
        vlanes::store<8> (out, vlanes::fusedMultiplyAdd (first, vlanes::broadcast<8> (x[0]), sums));
    }
    else
    {
        const F8 s0123 =
            vlanes::addPairs (vlanes::addPairs (acc[0], acc[1]), vlanes::addPairs (acc[2], acc[3]));
        const auto sums = vlanes::lowHalf (s0123) + vlanes::highHalf (s0123);
        const vlanes::VectorOf<4>::F first = {c[0], c[taps], c[2 * taps], c[3 * taps]};
        vlanes::store<4> (out, vlanes::fusedMultiplyAdd (first, vlanes::broadcast<4> (x[0]), sums));
    }
}
#endif

// One frame's interpolation of P phases (0: any count), and the decimator's convolution, for each
// vector unit.
template <int P>
struct InterpolateKernel
{
    template <VectorUnit>
    [[gnu::always_inline]] static void run (const float* taps, const float*, const float* x, int numTaps,
                                            int phases, float* out) noexcept
    {
        if constexpr (P == 0)
            interpolateAnyPhases (taps, x, numTaps, phases, out);
        else
            interpolatePhases<P> (taps, x, numTaps, out);
    }
};

struct DotKernel
{
    template <VectorUnit>
    [[gnu::always_inline]] static float run (const float* c, const float* x, int numTaps) noexcept
    {
        return decimatorDot (c, x, numTaps);
    }
};

// Run-wise interpolation with time as lanes: out[p][i] = sum over k of c_p[k] x line[i - k], with
// line[i] the run's input i and line[-k] the input k samples before the run. A vector holds W
// consecutive base samples; for every tap one load of inputs serves all phases, each phase keeping
// one accumulator per vector, summed from the newest tap to the oldest. V vectors go side by side
// for enough independent sums. Whole groups of W x V lanes are computed; lanes past n are ignored.
template <int W, int P, int V>
[[gnu::always_inline]] inline void interpolateRunLanes (const float* __restrict c,
                                                        const float* __restrict line, int taps, int n,
                                                        float* __restrict out, int rowLength) noexcept
{
    using F = typename vlanes::VectorOf<W>::F;
    for (int i0 = 0; i0 < n; i0 += W * V)
    {
        F acc[P][V];
        for (int v = 0; v < V; ++v)
        {
            const F x = vlanes::load<W> (line + i0 + v * W);
            for (int p = 0; p < P; ++p)
                acc[p][v] = x * c[p * taps];
        }
        for (int k = 1; k < taps; ++k)
            for (int v = 0; v < V; ++v)
            {
                const F x = vlanes::load<W> (line + i0 + v * W - k);
                for (int p = 0; p < P; ++p)
                    acc[p][v] += c[p * taps + k] * x;
            }
        for (int p = 0; p < P; ++p)
            for (int v = 0; v < V; ++v)
                vlanes::store<W> (out + p * rowLength + i0 + v * W, acc[p][v]);
    }
}

// Any phase count: the phases one after another, one vector at a time, same order of sums.
template <int W>
[[gnu::always_inline]] inline void
interpolateRunAnyLanes (const float* __restrict c, const float* __restrict line, int taps, int phases, int n,
                        float* __restrict out, int rowLength) noexcept
{
    using F = typename vlanes::VectorOf<W>::F;
    for (int p = 0; p < phases; ++p)
        for (int i0 = 0; i0 < n; i0 += W)
        {
            F acc = vlanes::load<W> (line + i0) * c[p * taps];
            for (int k = 1; k < taps; ++k)
                acc += c[p * taps + k] * vlanes::load<W> (line + i0 - k);
            vlanes::store<W> (out + p * rowLength + i0, acc);
        }
}

// The phases' partial sums added pairwise in a fixed tree: ((a0 + a1) + (a2 + a3)) + ...
template <typename F>
[[gnu::always_inline]] inline F pairwiseSum (F* partial, int count) noexcept
{
    for (int step = 1; step < count; step *= 2)
        for (int r = 0; r + step < count; r += 2 * step)
            partial[r] += partial[r + step];
    return partial[0];
}

// Run-wise decimation with time as lanes. The sub-samples arrive as phase-major streams, each with
// enough base periods of history in front of the run: runStart[p x streamStride + i] is sub-sample
// p of period i. The output of period i is the sum over the prototype of
// h[j] x u[iP - j] (u the sub-sample sequence), split into P branches j = qP + r: branch 0 reads
// stream 0 at period i - q, branch r > 0 stream P - r at period i - q - 1. Each branch sums its taps
// in q order into its own accumulator; the branches are then added pairwise.
template <int W, int P, int V>
[[gnu::always_inline]] inline void decimateRunLanes (const float* __restrict h, int taps,
                                                     const float* __restrict runStart, int streamStride,
                                                     int n, float* __restrict out) noexcept
{
    using F = typename vlanes::VectorOf<W>::F;
    const float* branch[P];
    for (int r = 0; r < P; ++r)
        branch[r] = runStart + (r == 0 ? 0 : P - r) * streamStride - (r == 0 ? 0 : 1);
    const int fullRows = taps / P; // rows q in which every branch has a tap
    for (int i0 = 0; i0 < n; i0 += W * V)
    {
        F acc[P][V];
        for (int r = 0; r < P; ++r)
            for (int v = 0; v < V; ++v)
                acc[r][v] = h[r] * vlanes::load<W> (branch[r] + i0 + v * W);
        for (int q = 1; q < fullRows; ++q)
            for (int r = 0; r < P; ++r)
                for (int v = 0; v < V; ++v)
                    acc[r][v] += h[q * P + r] * vlanes::load<W> (branch[r] + i0 + v * W - q);
        for (int q = std::max (1, fullRows); q * P < taps; ++q)
            for (int r = 0; q * P + r < taps; ++r)
                for (int v = 0; v < V; ++v)
                    acc[r][v] += h[q * P + r] * vlanes::load<W> (branch[r] + i0 + v * W - q);
        for (int v = 0; v < V; ++v)
        {
            F partial[P];
            for (int r = 0; r < P; ++r)
                partial[r] = acc[r][v];
            vlanes::store<W> (out + i0 + v * W, pairwiseSum (partial, P));
        }
    }
}

// Any phase count up to kMaxRunPhases: the same sums, one vector at a time.

template <int W>
[[gnu::always_inline]] inline void decimateRunAnyLanes (const float* __restrict h, int taps, int phases,
                                                        const float* __restrict runStart, int streamStride,
                                                        int n, float* __restrict out) noexcept
{
    using F = typename vlanes::VectorOf<W>::F;
    for (int i0 = 0; i0 < n; i0 += W)
    {
        const auto branchSum = [&](int r) __attribute__ ((always_inline))
        {
            const float* b = runStart + (r == 0 ? 0 : phases - r) * streamStride - (r == 0 ? 0 : 1);
            F acc = h[r] * vlanes::load<W> (b + i0);
            for (int q = 1; q * phases + r < taps; ++q)
                acc += h[q * phases + r] * vlanes::load<W> (b + i0 - q);
            return acc;
        };
        F partial[kMaxRunPhases];
        partial[0] = branchSum (0);
        for (int r = 1; r < phases; ++r)
            partial[r] = branchSum (r);
        vlanes::store<W> (out + i0, pairwiseSum (partial, phases));
    }
}

// The run-wise kernels of each vector unit: its lanes, and the vectors side by side per phase
// count chosen to fit the register file.
template <VectorUnit unit, int P>
inline constexpr int kSideBySide = unit == VectorUnit::avx512 ? (P == 8 ? 2 : 4)
                                   : unit == VectorUnit::avx2 ? (P == 2   ? 4
                                                                 : P == 4 ? 2
                                                                          : 1)
                                                              : (P == 2 ? 2 : 1);

// Calls run.operator()<P, V> for the phase count: the specialised counts 2, 4 and 8 with their
// vectors side by side, any other count as P = 0.
template <VectorUnit unit, typename Run>
[[gnu::always_inline]] inline void forPhaseCount (int phases, Run run) noexcept
{
    switch (phases)
    {
    case 2:
        return run.template operator()<2, kSideBySide<unit, 2>>();
    case 4:
        return run.template operator()<4, kSideBySide<unit, 4>>();
    case 8:
        return run.template operator()<8, kSideBySide<unit, 8>>();
    default:
        return run.template operator()<0, 1>();
    }
}

struct InterpolateRunKernel
{
    template <VectorUnit unit>
    [[gnu::always_inline]] static void run (const float* c, const float* line, int taps, int phases, int n,
                                            float* out, int outStride) noexcept
    {
        constexpr int W = vlanes::kLanes<unit>;
        forPhaseCount<unit> (
            phases, [&]<int P, int V>() __attribute__ ((always_inline)) {
                if constexpr (P == 0)
                    interpolateRunAnyLanes<W> (c, line, taps, phases, n, out, outStride);
                else
                    interpolateRunLanes<W, P, V> (c, line, taps, n, out, outStride);
            });
    }
};

struct DecimateRunKernel
{
    template <VectorUnit unit>
    [[gnu::always_inline]] static void run (const float* h, int taps, int phases, const float* runStart,
                                            int streamStride, int n, float* out) noexcept
    {
        constexpr int W = vlanes::kLanes<unit>;
        forPhaseCount<unit> (
            phases, [&]<int P, int V>() __attribute__ ((always_inline)) {
                if constexpr (P == 0)
                    decimateRunAnyLanes<W> (h, taps, phases, runStart, streamStride, n, out);
                else
                    decimateRunLanes<W, P, V> (h, taps, runStart, streamStride, n, out);
            });
    }
};

// The per-frame kernels gain nothing past AVX2: wider units take those.
PolyphaseInterpolator::InterpolateKernel interpolateKernelFor (int phases, int taps) noexcept
{
    using Signature = void (const float*, const float*, const float*, int, int, float*);
    const VectorUnit unit = vlanes::atMost (kernelVectorUnit(), VectorUnit::avx2);
#if TORVEL_WIDE_VECTOR_UNITS
    if (unit != VectorUnit::portable && taps == 33 && phases == 8)
        return interpolate33Phases<8>;
    if (unit != VectorUnit::portable && taps == 33 && phases == 4)
        return interpolate33Phases<4>;
#endif
    switch (phases)
    {
    case 2:
        return vlanes::Compiled<InterpolateKernel<2>, Signature>::forUnit (unit);
    case 4:
        return vlanes::Compiled<InterpolateKernel<4>, Signature>::forUnit (unit);
    case 8:
        return vlanes::Compiled<InterpolateKernel<8>, Signature>::forUnit (unit);
    default:
        return vlanes::Compiled<InterpolateKernel<0>, Signature>::forUnit (unit);
    }
}

PolyphaseInterpolator::DotKernel dotKernel() noexcept
{
    return vlanes::Compiled<DotKernel, float (const float*, const float*, int)>::forUnit (
        vlanes::atMost (kernelVectorUnit(), VectorUnit::avx2));
}

PolyphaseInterpolator::InterpolateRunKernel interpolateRunKernelFor() noexcept
{
    return vlanes::Compiled<InterpolateRunKernel, void (const float*, const float*, int, int, int, float*,
                                                        int)>::forUnit (kernelVectorUnit());
}

PolyphaseInterpolator::DecimateRunKernel decimateRunKernelFor() noexcept
{
    return vlanes::Compiled<DecimateRunKernel, void (const float*, int, int, const float*, int, int,
                                                     float*)>::forUnit (kernelVectorUnit());
}
} // namespace
