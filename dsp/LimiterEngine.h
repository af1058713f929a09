#pragma once

#include "dsp/EngineBlocks.h"
#include "dsp/LimiterSettings.h"
#include "dsp/PolyphaseInterpolator.h"
#include "dsp/TruePeakLimiter.h"

#include <array>
#include <cstdint>
#include <vector>

// The limiter. One per processor, owned by value; processes at most two main channels in place,
// with an optional sidechain key of at most two channels.
//
// Per block, on the audio thread: setParameters (a fresh settings snapshot), then process, then
// read truePeakGainReductionDb and mainGainReductionDb. prepare runs outside the audio thread and
// is the only call that allocates. Every path through the engine is delayed so that it lines up
// with the processed signal; the total delay is latencyFor (rate, quality).
//
// The state is plain data: the stages of the chain work on the fields below.
class LimiterEngine
{
public:
    static constexpr int kMaxChannels = 2;
    static constexpr int kNumOversamplingModes = 4;
    static constexpr int kMaxOversamplingFactor = 8;

    // Per-channel state; both channels always exist.
    struct ChannelState
    {
        Biquad infraStage1;       // 22 Hz high-pass, first section
        Biquad infraStage2;       // second section
        DelayLine dryDelay;       // raw input, delayed by the latency (bypass crossfade)
        DelayLine mixDelay;       // trimmed, gained, filtered input, delayed by half-length + L - 1 (mix)
        DelayLine deltaDelay;     // the same signal delayed by the latency (delta monitoring)
        DelayLine keyDetectDelay; // sidechain key times the drive level, delayed by the half-length
        DelayLine keyListenDelay; // raw sidechain key delayed by the latency (key listen)
        DelayLine mainDelay;      // main signal delayed by L - 1 in front of the main gain
        std::array<PolyphaseInterpolator, kNumOversamplingModes> upsamplers;
        std::array<PolyphaseInterpolator, kNumOversamplingModes> downsamplers;
        SlidingMinimum lookaheadWindow; // main gain stage window of L + hold samples
        MovingAverage gainAverage;      // main gain stage smoothing over L samples
        float releaseEnvelopeDb = 0.0f;
        float slowEnvelopeDb = 0.0f;
        float smoothedGainDb = 0.0f;
        float bassLockState = 0.0f;
        float punchFastDb = -120.0f;
        float punchSlowDb = -120.0f;
        float liftMeanSquare = 0.0f; // the first channel's pair is the engine's one lift state
        float liftGainDb = 0.0f;
        float tubeDcInput = 0.0f;
        float tubeDcOutput = 0.0f;
        SlidingMaximum peakWindow;    // 12 ms peak window of the clip envelope
        SlidingMinimum closingWindow; // 25 ms window of the clip envelope
    };

    // Working memory of the clip stage over one stretch of frames; holds nothing between stretches.
    struct ClipScratch
    {
        static constexpr int kRunLength = PolyphaseInterpolator::kRunLength;
        alignas (64) float envelope[kMaxChannels][kRunLength];
        alignas (64) float lo[kMaxChannels][kRunLength];
        alignas (64) float hi[kMaxChannels][kRunLength];
    };

    LimiterEngine() = default;

    // Allocates and designs everything for this rate (0 or below counts as 48 kHz), then applies
    // the settings without ramps or fades.
    void prepare (double sampleRate, const LimiterSettings& settings);

    // Once per block before process: copies the record, reconfigures when the quality, the
    // rendering mode or the hold scale changed, and sets the ramp targets and control values.
    void setParameters (const LimiterSettings& settings) noexcept;

    // Processes min (numChannels, 2) channels in place. Sidechain channel c is taken from
    // sidechain[min (c, numSidechainChannels - 1)]; a null or empty sidechain disables the key.
    void process (float* const* channels, int numChannels, const float* const* sidechain,
                  int numSidechainChannels, int numSamples) noexcept;

    // The latency the engine is configured for, in samples.
    int getLatencySamples() const noexcept { return latencySamples; }

    // Total latency of the signal path in samples for a rate and a quality (1 HQ, 0 LIVE).
    static int latencyFor (double sampleRate, int highQuality) noexcept;

    // The quality row: HQ for any nonzero highQuality.
    static const QualityProfile& getQualityProfile (int highQuality) noexcept;

    double sampleRate = 48000.0;
    std::array<ChannelState, kMaxChannels> channels;
    TruePeakLimiter stage1; // first true-peak stage, the longer lookahead
    TruePeakLimiter stage2; // second true-peak stage, catches what is left
    LimiterSettings settings;
    int currentQuality = 1;
    int activeFactor = 4;
    int activeHalfLength = 32;
    int lookaheadSamples = 1;
    int holdSamples = 0;
    int truePeakHoldSamples = 0;
    int latencySamples = 0;

    LevelRamp inputTrimRamp;
    LevelRamp gainRamp;
    LevelRamp ceilingRamp;
    LevelRamp clipThresholdRamp;
    LevelRamp densityThresholdRamp; // in dB
    LevelRamp mixRamp;

    float releaseCoefficient = 0.0f;
    float slowReleaseCoefficient = 0.0f;
    float slowAttackCoefficient = 0.0f;
    float smoothingCoefficient = 0.0f;
    float densitySlope = 0.8f;
    float densityKneeDb = 4.0f;
    float stage1CeilingFactor = 1.0f;
    float stage2CeilingFactor = 1.0f;
    float truePeakReleaseCoefficient = 0.0f; // release of both true-peak stages
    float bypassFade = 0.0f;
    float bypassFadeStep = 1.0f;
    float fadeIn = 1.0f;
    float fadeInStep = 1.0f;
    float deltaFade = 0.0f;
    float deltaFadeStep = 1.0f;
    float bassLockCoefficient = 0.0f;
    float punchFastCoefficient = 0.0f;
    float punchSlowCoefficient = 0.0f;
    float liftMeanSquareCoefficient = 0.0f;
    float liftRiseCoefficient = 0.0f;
    float liftFallCoefficient = 0.0f;
    float tubeDcCoefficient = 0.999f;
    float colourAmount = 0.0f;
    float ditherStep = 0.0f;
    std::uint32_t ditherState = 0x12345678u;

    // Published after every process call: the first true-peak stage's and the main (density)
    // stage's deepest gain reduction in the block, in dB (at most 0).
    float truePeakGainReductionDb = 0.0f;
    float mainGainReductionDb = 0.0f;

    std::array<std::vector<double>, kNumOversamplingModes> oversamplingFilters;
    std::vector<double> truePeakDesignA; // low-latency true-peak interpolators
    std::vector<double> truePeakDesignB; // high-quality true-peak interpolators
    int oversamplingMode = 2;

private:
    // Settings that hold for a whole block (read from the record at the start of process).
    struct BlockValues
    {
        int numChannels = 0;
        bool midSide = false;
        bool useKey = false;
        int numKeyChannels = 0;
        float mainLink = 1.0f;
        float truePeakLink = 1.0f;
        float punchDb = 0.0f;
        float liftMaximumDb = 0.0f;
        float clipEnvelopeFactor = 0.0f;
        bool tapeOn = false;
        bool tubeOn = false;
        float deltaScale = 0.0f;
    };

    // The block's running results that become the published gain-reduction values.
    struct BlockResults
    {
        float truePeakMin = 1.0f;
        float mainMinGain = 1.0f; // the main stage's smallest gain, linear
    };

    void configure (int highQuality) noexcept;
    BlockValues makeBlockValues (int numChannels, const float* const* sidechain,
                                 int numSidechainChannels) const noexcept;

    // The signals of a run of frames handed from the front of the chain to the true-peak stages
    // and on to the output.
    struct ChunkSignals
    {
        static constexpr int kLength = TruePeakLimiter::kMaxBlock;
        float mixed[kMaxChannels][kLength];
        float firstStage[kMaxChannels][kLength];
        float limited[kMaxChannels][kLength];
        float dry[kMaxChannels][kLength];
        float deltaRef[kMaxChannels][kLength];
        float keyListen[kMaxChannels][kLength];
        float driveLevel[kLength];
        float inverseDriveLevel[kLength];
        float ceiling[kLength];
        float stage1Ceiling[kLength];
        float stage2Ceiling[kLength];
        float densityThresholdDb[kLength];
        float mixAmount[kLength];
        float signal[kMaxChannels][kLength];
        float mixDry[kMaxChannels][kLength];
        float clipThreshold[kLength];
        float trim[kLength];
        float gain[kLength];
        float raw[kMaxChannels][kLength];   // finite input (bypass path)
        float input[kMaxChannels][kLength]; // the same limited to a safe magnitude (processing path)
        ClipScratch clip;
    };

    // Frames start .. start + n - 1 (n at most TruePeakLimiter::kMaxBlock) through the whole chain:
    // the run through the front of the chain, the density stage and both true-peak stages, then
    // each frame through the output.
    template <int numChannels>
    void processChunk (float* const* io, const float* const* sidechain, int start, int n,
                       const BlockValues& block, const struct BlockStages& stages,
                       BlockResults& results) noexcept;

    // Frames start .. start + n - 1 through the front of the chain (ramps, drive and clip).
    template <int numChannels>
    void processFront (float* const* io, int start, int n, const struct BlockStages& stages,
                       ChunkSignals& chunk) noexcept;

    // The control values the chunk's control arrays were last filled with over their whole length,
    // while every ramp held still.
    struct HeldControls
    {
        float trim, gain, ceiling, clipThreshold, densityThresholdDb, mix, stage1Factor, stage2Factor;
        bool operator== (const HeldControls&) const = default;
    };

    bool prepared = false;
    ChunkSignals chunkSignals{}; // working buffers of process; only the held control arrays carry over
    HeldControls heldControls{};
    bool heldControlsValid = false;
};
