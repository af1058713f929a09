#pragma once

#include <cstddef>
#include <vector>

// A polyphase FIR filter with a mirrored history, used to interpolate (one input in, `phases`
// outputs out) or to decimate (`phases` inputs in, one output out). One record per channel and
// use, owned by value. `load` and `loadDecimator` allocate and belong outside the audio thread;
// `push`, `interpolate`, `decimate` and `reset` allocate nothing.
//
// Memory layout, chosen so that every convolution is one contiguous loop without wrap-around tests:
// - `coefficients` is phase-major: tap k of phase p sits at p x stride + k. Each phase is padded
//   with zero taps up to `stride` (a multiple of kBlock) so that the inner loops run over whole
//   blocks of floats.
// - `history` holds every input twice, `taps` apart, so the newest `taps` inputs always lie
//   contiguously from `writePos` (history[writePos + k] is the input k samples old); it has
//   `stride - taps` extra zero slots at the end that the padded taps read.
struct PolyphaseInterpolator
{
    // Width of the blocks the convolutions are computed in.
    static constexpr int kBlock = 8;

    std::vector<float> coefficients;
    std::vector<float> history;
    int phases = 1;
    int taps = 1;
    int stride = 0;
    int writePos = 0;

    // Interpolator of factor L with T taps per phase from prototype h: coefficient (p, k) =
    // L x h[k x L + p] where that tap exists, else 0. Clears the history.
    void load (const std::vector<double>& prototype, int factor, int tapsPerPhase);

    // Decimator of factor L: one phase holding the whole prototype, unscaled. Clears the history.
    void loadDecimator (const std::vector<double>& prototype, int factor);

    // Clears the history; the coefficients stay.
    void reset () noexcept;

    // Enters one input sample.
    inline void push (float x) noexcept
    {
        writePos = (writePos == 0 ? taps : writePos) - 1;
        float* h = history.data ();
        h[writePos] = x;
        h[writePos + taps] = x;
    }

    // The `phases` output values for the newest input, in time order. Call right after `push`.
    void interpolate (float* out) const noexcept;

    // Enters the `phases` sub-samples of one base period and returns the filtered base-rate value,
    // computed right after the first sub-sample has entered.
    float decimate (const float* subSamples) noexcept;

    // Tap k of phase p as loaded (0 for k outside 0 .. taps - 1).
    float coefficient (int phase, int k) const noexcept
    {
        return k >= 0 && k < taps ? coefficients[static_cast<std::size_t> (phase * stride + k)] : 0.0f;
    }

    // The input k samples old (k in 0 .. taps - 1).
    float historyAt (int k) const noexcept { return history[static_cast<std::size_t> (writePos + k)]; }

private:
    void allocate (int newPhases, int newTaps);
};
