#pragma once

#include "dsp/PolyphaseInterpolator.h"

#include <array>
#include <atomic>
#include <cstdint>

// One column of the display history: the sample peaks of input and output over the column and the
// lowest gain reduction of the blocks that touched it. Written by the audio thread, read by the
// panel without a lock.
struct HistoryColumn
{
    std::atomic<float> inputPeak{0.0f};       // linear, both channels
    std::atomic<float> outputPeak{0.0f};      // linear, both channels
    std::atomic<float> gainReductionDb{0.0f}; // 0 or negative
};

// Sample peaks of the limiter's input and output, the 4x true peak and the stereo width of the
// output, and the display history: a ring of 1024 columns written 75 times a second.
//
// Writer: the audio thread (every operation). Readers: the message thread, without locks.
// - The four channel maxima are only raised by the writer (compare-and-swap) and only taken by the
//   reader (exchange with 0), so no peak is lost between the two.
// - `columnCount` is stored after the column's values: a reader that loads it first finds every
//   column below it complete. Readable columns are columnCount - 1024 <= c < columnCount, in slot
//   c mod 1024.
// - `resetRequested` may be raised from any thread; the next processOutput takes it.
//
// The true-peak hold takes the output's sample values as well as the interpolated ones, so it
// never reads below the sample peak (the interpolator's roll-off near the Nyquist frequency would
// otherwise make bright material read low).
struct PeakMeter
{
    static constexpr int kHistorySize = 1024;
    static constexpr int kOversampling = 4;
    static constexpr int kHalfLength = 32;
    static constexpr int kTapsPerPhase = kHalfLength + 1;
    static constexpr double kCutoff = 0.1125; // 0.45 of the base rate, in oversampled cycles
    static constexpr double kKaiserBeta = 9.0;
    static constexpr double kColumnsPerSecond = 75.0;

    // Column period, true-peak interpolators and width smoothing for the rate (48000 when the rate
    // is not above 0); clears the history and asks for a true-peak reset. Allocates.
    void prepare (double sampleRate);

    // Input peaks and the input column. Does nothing until prepared.
    void processInput (const float* const* channels, int numChannels, int numSamples) noexcept;

    // Output peaks, true peak, width, output and gain-reduction columns; advances columnCount.
    // Does nothing until prepared.
    void processOutput (const float* const* channels, int numChannels, int numSamples,
                        float gainReductionDb) noexcept;

    // Largest absolute value of the samples, 0 for none.
    static float absMax (const float* samples, int count) noexcept;

    bool isPrepared() const noexcept { return !interpolators[0].coefficients.empty(); }

    std::array<HistoryColumn, kHistorySize> history{};
    std::atomic<std::int64_t> columnCount{0};
    std::array<std::atomic<float>, 2> inputMax{};
    std::array<std::atomic<float>, 2> outputMax{};
    std::atomic<float> width{0.0f};
    std::atomic<float> truePeakHold{0.0f};
    std::atomic<bool> resetRequested{true};

    int columnPeriod = 640;
    int inputSamples = 0;
    int outputSamples = 0;
    float inputRunning = 0.0f;
    float outputRunning = 0.0f;
    float gainReductionRunning = 0.0f;
    float truePeakRunning = 0.0f;
    float widthSmoothed = 0.0f;
    float widthCoefficient = 0.05f;
    double sumMid = 0.0;
    double sumSide = 0.0;
    // The interpolators hold the 4x coefficients. The true peak works on runs of frames side by
    // side in vector lanes: truePeakInput[c][kHistory + i] is frame i of the run, the front holds
    // the last kHistory frames of the previous run.
    std::array<PolyphaseInterpolator, 2> interpolators;
    static constexpr int kRun = 64;
    static constexpr int kHistory = kTapsPerPhase - 1;
    struct alignas (64) TruePeakInput
    {
        std::array<float, kHistory + kRun> frames{};
    };
    std::array<TruePeakInput, 2> truePeakInput{};

    // The symmetric interpolator folded about its centre: phase 0 and phase 2 mirror themselves,
    // phases 1 and 3 each other, so sums and differences of inputs mirrored about the centre need
    // half the products. With S and D the sums over `pairSums` and `pairDifferences` (the taps
    // halved), the larger of phases 1 and 3 in magnitude is |S| + |D|.
    struct FoldedTaps
    {
        static constexpr int kHalf = kHalfLength / 2;
        float phase0Centre = 0.0f;                  // phase 0's tap at the centre (16 frames back)
        std::array<float, kHalf> phase0{};          // taps k of phase 0, for x[-k] + x[-32 + k]
        std::array<float, kHalf> phase2{};          // taps k of phase 2, for x[-k] + x[-31 + k]
        std::array<float, kHalf> pairSums{};        // phases 1 and 3, for x[-k] + x[-31 + k]
        std::array<float, kHalf> pairDifferences{}; // for x[-k] - x[-31 + k]
    };
    FoldedTaps foldedTaps;

    // The largest interpolated magnitude over frames 0 .. n - 1 of a run (n at most kRun); x points
    // at frame 0, with kHistory earlier frames before it. Chosen at prepare for the processor.
    using TruePeakKernel = float (*) (const float* x, int n, const FoldedTaps& taps) noexcept;
    TruePeakKernel truePeakKernel = nullptr;

private:
    // Raises both maxima; returns the larger of the two block peaks.
    float raisePeaks (std::array<std::atomic<float>, 2>& maxima, const float* const* channels,
                      int numChannels, int numSamples) noexcept;
    // The largest interpolated magnitude of one channel's samples, run by run.
    float truePeakOf (TruePeakInput& input, const float* samples, int numSamples) noexcept;
    void closeOutputColumn (float gainReductionDb) noexcept;
};
