#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

// Loudness after ITU-R BS.1770 with the gating and loudness-range rules of EBU R128: K-weighting,
// 100 ms blocks, momentary (400 ms) and short-term (3 s) loudness, gated integrated loudness and
// loudness range. Gated statistics live in fixed histograms, so the meter runs for hours without
// growing; nothing allocates after prepare. -200 stands for "no value" in every loudness result.
//
// Used by one thread at a time; the owner prepares it before processing at every new rate.
struct LoudnessMeter
{
    static constexpr int kRingSize = 30;
    static constexpr int kNumBins = 1600;
    static constexpr double kBinWidth = 0.05;
    static constexpr double kBinFloor = -70.0;
    static constexpr double kNoValue = -200.0;

    // Whether prepare may pick the AVX2/FMA kernel where the processor has it; off, meters prepared
    // afterwards use the baseline kernel (the tests check both). Both measure the same to rounding.
    static inline std::atomic<bool> allowWideKernels{true};

    LoudnessMeter();
    ~LoudnessMeter() = default;

    // Designs both K-weighting stages for the rate (48000 when the rate is not above 0), sizes the
    // block ring, then resets. Allocates (once); call outside the audio thread's steady state.
    void prepare (double newSampleRate);

    // Clears the filter histories, the open block, the ring and the histograms; keeps the design.
    void reset() noexcept;

    // Measures a block. At most two channels are measured, each with weight 1. Does nothing when
    // the meter has not been prepared yet. Both channels are weighted side by side in vector
    // lanes, stretch by stretch up to the next 100 ms boundary.
    void process (const float* const* channels, int numChannels, int numSamples) noexcept;

    // Gated integrated loudness in LUFS, -200 when no window passed the gates.
    double getIntegratedLoudness() const noexcept;

    // Loudness range in LU, 0 when there is nothing to measure.
    double getLoudnessRange() const noexcept;

    // Mean of the n most recent 100 ms block powers.
    double getMeanOfLastBlocks (int n) const noexcept;

    // The histogram bin of a loudness value, -1 when the value lies outside (-70, +10) LUFS.
    static int binOf (double loudness) noexcept;

    double sampleRate = 48000.0;
    std::array<double, 5> shelf{1.0, 0.0, 0.0, 0.0, 0.0};    // b0, b1, b2, a1, a2
    std::array<double, 5> highPass{1.0, 0.0, 0.0, 0.0, 0.0}; // b0, b1, b2, a1, a2
    // Per channel: shelf x1, x2, y1, y2, then high-pass x1, x2, y1, y2.
    std::array<std::array<double, 8>, 2> channelState{};
    // Per channel, the sum of squared weighted samples of the open block; the two are added when
    // the block completes, so the result does not depend on how the caller splits its audio.
    std::array<double, 2> blockSums{};
    bool fusedKernel = false; // chosen in prepare
    int blockCount = 0;
    int blockLength = 4800;
    int ringIndex = 0;
    int ringFill = 0;
    std::vector<double> blockRing;
    std::array<std::int64_t, kNumBins> momentaryCounts{};
    std::array<std::int64_t, kNumBins> shortTermCounts{};
    std::array<double, kNumBins> momentaryEnergy{};
    // Lowest and highest bin that holds a count (lowest above highest while empty).
    std::array<int, 2> momentaryBins{kNumBins, -1};
    std::array<int, 2> shortTermBins{kNumBins, -1};
    // Per bin, the power of its centre loudness (filled by the constructor).
    std::array<double, kNumBins> binPower{};
    double momentary = kNoValue;
    double shortTerm = kNoValue;

private:
    void completeBlock() noexcept;
};
