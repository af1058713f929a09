#pragma once

#include <atomic>
#include <cstddef>
#include <vector>

// A polyphase FIR filter with a mirrored history, used to interpolate (one input in, `phases`
// outputs out) or to decimate (`phases` inputs in, one output out). One record per channel and
// use, owned by value. `load` and `loadDecimator` allocate and belong outside the audio thread;
// `push`, `interpolate`, `decimate` and `reset` allocate nothing.
//
// Memory layout, chosen so that every convolution runs over contiguous floats without wrap-around
// tests:
// - `coefficients` is phase-major: tap k of phase p sits at p x taps + k.
// - `interleaved` holds the same taps tap-major (tap k of phase p at k x phases + p), so that the
//   interpolator computes all its phases side by side, one vector lane per phase.
// - `history` holds every input twice, `taps` apart, so the newest `taps` inputs always lie
//   contiguously from `writePos` (history[writePos + k] is the input k samples old).
//
// The sums are formed in a fixed order (the newest tap first, then a few interleaved partial sums
// added at the end), so the results do not depend on block sizes or on how the compiler schedules
// the loops. The newest input is read on its own, never as part of a vector load, so a load never
// waits for the store that just wrote it. On processors with AVX2 and FMA the same kernels run in
// 256-bit registers.
//
// The run-wise calls (`interpolateRun`, `decimateRun` and their in-place forms) work on up to
// kRunLength base samples at a time with time in the vector lanes: each lane forms one output's
// whole sum, in the same order whatever the run's length, so any split of a signal into runs gives
// the same values. They keep their own linear history (`runHistory`, one line of inputs for an
// interpolator, one stream per phase for a decimator), separate from `history`: a record is used
// either sample by sample or run by run between resets. The line has room for kRunSpan inputs
// after the history, so the history moves back to the front only every few runs. Their kernels are
// chosen at loading: 16 lanes with AVX-512, 8 with AVX2 and FMA, 4 otherwise (the same sums, the
// baseline without fused multiply-adds); they serve up to 64 phases.
struct PolyphaseInterpolator
{
    static constexpr int kRunLength = 64;
    static constexpr int kRunSpan = 8 * kRunLength;

    std::vector<float> coefficients;
    std::vector<float> interleaved;
    std::vector<float> history;
    std::vector<float> runHistory; // the run-wise calls' inputs and outputs, below
    int runPos = 0;                // where the next run's first input goes in each line
    int phases = 1;
    int taps = 1;
    int writePos = 0;
    bool decimator = false; // loaded by loadDecimator

    // The convolution kernels chosen at loading for the phase count and the processor.
    using InterpolateKernel = void (*) (const float* interleavedTaps, const float* phaseMajorTaps,
                                        const float* newest, int taps, int phases, float* out) noexcept;
    using DotKernel = float (*) (const float* coefficients, const float* newest, int taps) noexcept;
    // Whether loading may pick the AVX2/FMA kernels where the processor has them; off, every
    // interpolator loaded afterwards uses the baseline kernels (the tests check both).
    static inline std::atomic<bool> allowWideKernels{true};

    // Run-wise kernels: outputs for base samples 0 .. n - 1, time as lanes (see the .cpp).
    using InterpolateRunKernel = void (*) (const float* phaseMajorTaps, const float* line, int taps,
                                           int phases, int n, float* out, int outStride) noexcept;
    using DecimateRunKernel = void (*) (const float* prototype, int taps, int phases, const float* runStart,
                                        int streamStride, int n, float* out) noexcept;

    InterpolateKernel interpolateKernel = nullptr;
    DotKernel dotKernel = nullptr;
    InterpolateRunKernel interpolateRunKernel = nullptr;
    DecimateRunKernel decimateRunKernel = nullptr;

    // Interpolator of factor L with T taps per phase from prototype h: coefficient (p, k) =
    // L x h[k x L + p] where that tap exists, else 0. Clears the history.
    void load (const std::vector<double>& prototype, int factor, int tapsPerPhase);

    // Decimator of factor L: one phase holding the whole prototype, unscaled. Clears the history.
    void loadDecimator (const std::vector<double>& prototype, int factor);

    // Clears the history; the coefficients stay.
    void reset() noexcept;

    // Enters one input sample.
    inline void push (float x) noexcept
    {
        writePos = (writePos == 0 ? taps : writePos) - 1;
        float* h = history.data();
        h[writePos] = x;
        h[writePos + taps] = x;
    }

    // The `phases` output values for the newest input, in time order. Call right after `push`.
    inline void interpolate (float* out) const noexcept
    {
        interpolateKernel (interleaved.data(), coefficients.data(), history.data() + writePos, taps, phases,
                           out);
    }

    // Enters the `phases` sub-samples of one base period and returns the filtered base-rate value,
    // computed right after the first sub-sample has entered.
    inline float decimate (const float* subSamples) noexcept
    {
        push (subSamples[0]);
        const float y = dotKernel (coefficients.data(), history.data() + writePos, taps);
        for (int j = 1; j < phases; ++j)
            push (subSamples[j]);
        return y;
    }

    // Interpolates n base samples (any n >= 0): out[p x outStride + i] is phase p of input i.
    void interpolateRun (const float* in, int n, float* out, int outStride) noexcept;

    // Decimates n base periods (any n >= 0) from phase-major sub-samples: sub-sample p of period i is
    // in[p x inStride + i]; out[i] = the value `decimate` would return for that period.
    void decimateRun (const float* in, int inStride, int n, float* out) noexcept;

    // In-place forms for callers whose buffers have room for whole runs. Rows and outputs must hold
    // kRunLength floats from their start; values past n in them may be overwritten. n <= kRunLength.
    //
    // Interpolator: write the run's n inputs at interpolatorInput (n), then interpolatePending.
    float* interpolatorInput (int n) noexcept;
    void interpolatePending (int n, float* out, int outStride) noexcept;
    // Decimator: write sub-sample p of period i at decimatorInput (n) [p x decimatorStride() + i],
    // then decimatePending.
    float* decimatorInput (int n) noexcept;
    int decimatorStride() const noexcept { return runHistoryFrames() + kRunSpan + kRunLength; }
    void decimatePending (int n, float* out) noexcept;

    // Tap k of phase p as loaded (0 for k outside 0 .. taps - 1).
    float coefficient (int phase, int k) const noexcept
    {
        return k >= 0 && k < taps ? coefficients[static_cast<std::size_t> (phase * taps + k)] : 0.0f;
    }

    // The input k samples old (k in 0 .. taps - 1).
    float historyAt (int k) const noexcept { return history[static_cast<std::size_t> (writePos + k)]; }

private:
    void allocate (int newPhases, int newTaps);
    // Base samples of history a run needs in front of its own inputs.
    int runHistoryFrames() const noexcept;
    // Whether the run-wise calls serve this record as interpolator (or decimator).
    bool runsAsInterpolator() const noexcept;
    bool runsAsDecimator() const noexcept;
};
