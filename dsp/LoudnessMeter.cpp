#include "dsp/LoudnessMeter.h"

#include "dsp/VectorLanes.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double kPi = 3.14159265358979323846;

// Loudness in LUFS of a channel-summed mean-square power.
double loudnessOfPower (double power) noexcept
{
    return power > 0.0 ? 10.0 * std::log10 (power) - 0.691 : LoudnessMeter::kNoValue;
}

double binCentre (int bin) noexcept
{
    return (bin + 0.5) * LoudnessMeter::kBinWidth + LoudnessMeter::kBinFloor;
}

// First bin at or above a gate level, 0 for gates below the histogram.
int gateBin (double gate) noexcept
{
    const double k = std::floor ((gate - LoudnessMeter::kBinFloor) / LoudnessMeter::kBinWidth);
    if (!(k > 0.0))
        return 0;
    return k >= LoudnessMeter::kNumBins ? LoudnessMeter::kNumBins : static_cast<int> (k);
}

// Two doubles side by side: the left channel in lane 0, the right channel in lane 1.
using Lanes = vlanes::Lanes<double, 2>::V;
using Floats = vlanes::VectorOf<4>::F;

// Below this size a filter history only yields squares that vanish in double; it is set to zero so
// that long silences never run into denormal arithmetic, whatever the caller's float mode.
constexpr double kTinyState = 1e-170;

// Weighs one stretch of both channels through the shelf and the high pass (direct form I) and
// adds each channel's squared output to its sum. The high pass reads the shelf's output, so its
// input history is the shelf's output history. For one channel the second lane runs on the same
// input and is not written back. Compiled for the baseline and for AVX2 with FMA, which lets the
// compiler fuse the multiply-adds.
[[gnu::always_inline]] inline void weighStretch (const LoudnessMeter& m,
                                                 std::array<std::array<double, 8>, 2>& state,
                                                 std::array<double, 2>& sums, const float* left,
                                                 const float* right, int numSamples, int measured) noexcept
{
    const Lanes b0 = {m.shelf[0], m.shelf[0]};
    const Lanes b1 = {m.shelf[1], m.shelf[1]};
    const Lanes b2 = {m.shelf[2], m.shelf[2]};
    const Lanes a1 = {m.shelf[3], m.shelf[3]};
    const Lanes a2 = {m.shelf[4], m.shelf[4]};
    const Lanes h1 = {m.highPass[3], m.highPass[3]};
    const Lanes h2 = {m.highPass[4], m.highPass[4]};
    const Lanes zero = {0.0, 0.0};

    Lanes x1 = {state[0][0], state[1][0]};
    Lanes x2 = {state[0][1], state[1][1]};
    Lanes y1 = {state[0][2], state[1][2]};
    Lanes y2 = {state[0][3], state[1][3]};
    Lanes w1 = {state[0][6], state[1][6]};
    Lanes w2 = {state[0][7], state[1][7]};
    Lanes sum = {sums[0], sums[1]};

    const auto step = [&] (Lanes x)
    {
        // The newest output's feedback term comes last, keeping it alone on the recursion's path.
        const Lanes y = (b0 * x + b1 * x1 + b2 * x2 - a2 * y2) - a1 * y1;
        const Lanes w = (y + (y2 - 2.0 * y1 - h2 * w2)) - h1 * w1;
        sum += w * w;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        w2 = w1;
        w1 = w;
    };

    // Four frames at a time: both channels' samples interleaved, checked and widened together.
    int i = 0;
    for (; i + 4 <= numSamples; i += 4)
    {
        Floats l = vlanes::load<4> (left + i), r = vlanes::load<4> (right + i);
        const Floats zeros = {};
        l = (l - l == zeros) ? l : zeros; // a faulty sample must not poison the filter histories
        r = (r - r == zeros) ? r : zeros;
        const Floats first = vlanes::interleaveLow (l, r);
        const Floats second = vlanes::interleaveHigh (l, r);
        step (vlanes::widenLow (first));
        step (vlanes::widenHigh (first));
        step (vlanes::widenLow (second));
        step (vlanes::widenHigh (second));
    }
    for (; i < numSamples; ++i)
    {
        Lanes x = {static_cast<double> (left[i]), static_cast<double> (right[i])};
        step ((x - x == zero) ? x : zero);
    }

    for (int c = 0; c < measured; ++c)
    {
        auto& s = state[static_cast<size_t> (c)];
        s = {x1[c], x2[c], y1[c], y2[c], y1[c], y2[c], w1[c], w2[c]};
        sums[static_cast<size_t> (c)] = sum[c];
    }
}

struct WeighKernel
{
    template <VectorUnit>
    [[gnu::always_inline]] static void
    run (const LoudnessMeter& m, std::array<std::array<double, 8>, 2>& state, std::array<double, 2>& sums,
         const float* left, const float* right, int numSamples, int measured) noexcept
    {
        weighStretch (m, state, sums, left, right, numSamples, measured);
    }
};

using CompiledWeigh =
    vlanes::Compiled<WeighKernel, void (const LoudnessMeter&, std::array<std::array<double, 8>, 2>&,
                                        std::array<double, 2>&, const float*, const float*, int, int)>;

bool hasAvx2Fma() noexcept
{
    return processorVectorUnit() != VectorUnit::portable;
}
} // namespace

LoudnessMeter::LoudnessMeter()
{
    for (int i = 0; i < kNumBins; ++i)
        binPower[static_cast<size_t> (i)] = std::pow (10.0, (binCentre (i) + 0.691) / 10.0);
}

void LoudnessMeter::prepare (double newSampleRate)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 48000.0;
    const double r = sampleRate;

    // First stage: the high shelf that models the head's acoustic effect.
    {
        const double k = std::tan (kPi * 1681.974450955533 / r);
        const double vh = std::pow (10.0, 3.999843853973347 / 20.0);
        const double vb = std::pow (vh, 0.4996667741545416);
        const double q = 0.7071752369554196;
        const double a0 = 1.0 + k / q + k * k;
        shelf = {(vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0,
                 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
    }
    // Second stage: the RLB high pass.
    {
        const double k = std::tan (kPi * 38.13547087602444 / r);
        const double q = 0.5003270373238773;
        const double d = 1.0 + k / q + k * k;
        highPass = {1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / d, (1.0 - k / q + k * k) / d};
    }

    static const bool avx2Fma = hasAvx2Fma();
    fusedKernel = avx2Fma && allowWideKernels.load (std::memory_order_relaxed);

    blockLength = std::max (1, static_cast<int> (std::lround (0.1 * r)));
    blockRing.assign (kRingSize, 0.0);
    reset();
}

void LoudnessMeter::reset() noexcept
{
    for (auto& state : channelState)
        state.fill (0.0);
    blockSums = {};
    blockCount = 0;
    std::fill (blockRing.begin(), blockRing.end(), 0.0);
    ringIndex = 0;
    ringFill = 0;
    momentaryCounts.fill (0);
    shortTermCounts.fill (0);
    momentaryEnergy.fill (0.0);
    momentaryBins = {kNumBins, -1};
    shortTermBins = {kNumBins, -1};
    momentary = kNoValue;
    shortTerm = kNoValue;
}

void LoudnessMeter::process (const float* const* channels, int numChannels, int numSamples) noexcept
{
    // An unprepared meter has no ring to write into.
    if (static_cast<int> (blockRing.size()) != kRingSize || channels == nullptr || numSamples <= 0)
        return;
    const int measured = std::min (numChannels, 2);
    for (int c = 0; c < measured; ++c)
        if (channels[c] == nullptr)
            return;
    if (measured <= 0)
        return;

    const auto weigh = CompiledWeigh::forUnit (fusedKernel ? VectorUnit::avx2 : VectorUnit::portable);
    const float* left = channels[0];
    const float* right = measured > 1 ? channels[1] : channels[0];
    for (int done = 0; done < numSamples;)
    {
        // Run up to the end of the open 100 ms block, then complete it.
        const int n = std::min (numSamples - done, blockLength - blockCount);
        weigh (*this, channelState, blockSums, left + done, right + done, n, measured);
        done += n;
        blockCount += n;
        if (blockCount == blockLength)
            completeBlock();
    }

    for (auto& state : channelState)
        for (auto& v : state)
            if (std::abs (v) < kTinyState)
                v = 0.0;
}

void LoudnessMeter::completeBlock() noexcept
{
    blockRing[static_cast<size_t> (ringIndex)] = (blockSums[0] + blockSums[1]) / blockLength;
    blockSums = {};
    blockCount = 0;
    ringIndex = (ringIndex + 1) % kRingSize;
    ringFill = std::min (ringFill + 1, kRingSize);

    if (ringFill >= 4)
    {
        const double z = getMeanOfLastBlocks (4);
        momentary = loudnessOfPower (z);
        const int bin = binOf (momentary);
        if (bin >= 0)
        {
            momentaryCounts[static_cast<size_t> (bin)] += 1;
            momentaryEnergy[static_cast<size_t> (bin)] += z;
            momentaryBins = {std::min (momentaryBins[0], bin), std::max (momentaryBins[1], bin)};
        }
    }
    if (ringFill == kRingSize)
    {
        shortTerm = loudnessOfPower (getMeanOfLastBlocks (kRingSize));
        const int bin = binOf (shortTerm);
        if (bin >= 0)
        {
            shortTermCounts[static_cast<size_t> (bin)] += 1;
            shortTermBins = {std::min (shortTermBins[0], bin), std::max (shortTermBins[1], bin)};
        }
    }
}

double LoudnessMeter::getMeanOfLastBlocks (int n) const noexcept
{
    const int size = static_cast<int> (blockRing.size());
    n = std::min (n, size);
    if (n <= 0)
        return 0.0;
    double sum = 0.0;
    for (int k = 1; k <= n; ++k)
        sum += blockRing[static_cast<size_t> (((ringIndex - k) % size + size) % size)];
    return sum / n;
}

int LoudnessMeter::binOf (double loudness) noexcept
{
    if (!(loudness > kBinFloor && loudness < kBinFloor + kNumBins * kBinWidth))
        return -1;
    const int bin = static_cast<int> (std::floor ((loudness - kBinFloor) / kBinWidth));
    return std::clamp (bin, 0, kNumBins - 1);
}

double LoudnessMeter::getIntegratedLoudness() const noexcept
{
    // Bins outside the filled range are empty: leaving them out changes no sum.
    std::int64_t count = 0;
    double energy = 0.0;
    for (int i = momentaryBins[0]; i <= momentaryBins[1]; ++i)
    {
        count += momentaryCounts[static_cast<size_t> (i)];
        energy += momentaryEnergy[static_cast<size_t> (i)];
    }
    if (count == 0)
        return kNoValue;

    const double absoluteGated = loudnessOfPower (energy / static_cast<double> (count));
    const int first = gateBin (absoluteGated - 10.0);
    if (first >= kNumBins)
        return kNoValue;

    std::int64_t gatedCount = 0;
    double gatedEnergy = 0.0;
    for (int i = std::max (first, momentaryBins[0]); i <= momentaryBins[1]; ++i)
    {
        gatedCount += momentaryCounts[static_cast<size_t> (i)];
        gatedEnergy += momentaryEnergy[static_cast<size_t> (i)];
    }
    if (gatedCount == 0)
        return kNoValue;
    return loudnessOfPower (gatedEnergy / static_cast<double> (gatedCount));
}

double LoudnessMeter::getLoudnessRange() const noexcept
{
    // Bins outside the filled range are empty: leaving them out changes no sum or walk.
    std::int64_t count = 0;
    double power = 0.0;
    for (int i = shortTermBins[0]; i <= shortTermBins[1]; ++i)
    {
        const auto n = shortTermCounts[static_cast<size_t> (i)];
        if (n > 0)
        {
            count += n;
            power += static_cast<double> (n) * binPower[static_cast<size_t> (i)];
        }
    }
    if (count == 0)
        return 0.0;

    const double mean = loudnessOfPower (power / static_cast<double> (count));
    const int first = gateBin (mean - 20.0);
    if (first >= kNumBins)
        return 0.0;

    const int from = std::max (first, shortTermBins[0]);
    std::int64_t gated = 0;
    for (int i = from; i <= shortTermBins[1]; ++i)
        gated += shortTermCounts[static_cast<size_t> (i)];
    if (gated == 0)
        return 0.0;

    const auto highTarget = static_cast<std::int64_t> (std::ceil (0.95 * static_cast<double> (gated)));
    const auto lowTarget = static_cast<std::int64_t> (std::ceil (0.10 * static_cast<double> (gated)));
    double low = 0.0;
    double high = 0.0;
    bool lowFound = false;
    std::int64_t running = 0;
    for (int i = from; i <= shortTermBins[1]; ++i)
    {
        running += shortTermCounts[static_cast<size_t> (i)];
        if (!lowFound && running >= lowTarget)
        {
            low = binCentre (i);
            lowFound = true;
        }
        if (running >= highTarget)
        {
            high = binCentre (i);
            break;
        }
    }
    return std::max (0.0, high - low);
}
