#include "dsp/LimiterEngine.h"

#include "dsp/ClipStage.h"
#include "dsp/DensityStage.h"
#include "dsp/FirDesign.h"
#include "dsp/OutputStage.h"
#include "dsp/VectorLanes.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace
{
// Inputs beyond this magnitude (far above any real programme) are limited before the processing
// path so that the drive gain cannot overflow the filters and envelopes.
constexpr float kProcessingInputLimit = 1.0e4f;

inline float finiteOr (float x, float fallback) noexcept
{
    return std::isfinite (x) ? x : fallback;
}

// A copy of the record with every float finite and the quality reduced to 1 (HQ) or 0 (LIVE), so
// that the quality row, the oversampling mode and the true-peak stages always agree.
LimiterSettings sanitised (const LimiterSettings& in) noexcept
{
    const LimiterSettings defaults;
    LimiterSettings s = in;
    s.inputDb = std::clamp (finiteOr (s.inputDb, defaults.inputDb), -120.0f, 60.0f);
    s.gainDb = std::clamp (finiteOr (s.gainDb, defaults.gainDb), -120.0f, 60.0f);
    s.ceilingDb = std::max (finiteOr (s.ceilingDb, defaults.ceilingDb), -120.0f);
    s.drive = finiteOr (s.drive, defaults.drive);
    s.density = finiteOr (s.density, defaults.density);
    s.release = finiteOr (s.release, defaults.release);
    s.link = finiteOr (s.link, defaults.link);
    s.mix = finiteOr (s.mix, defaults.mix);
    s.punch = finiteOr (s.punch, defaults.punch);
    s.lift = finiteOr (s.lift, defaults.lift);
    s.colour = finiteOr (s.colour, defaults.colour);
    s.holdScale = finiteOr (s.holdScale, defaults.holdScale);
    s.highQuality = s.highQuality != 0 ? 1 : 0;
    return s;
}

int roundHalfAwayFromZero (double v) noexcept
{
    return static_cast<int> (std::lround (v));
}

// One second-order section of the 22 Hz Butterworth high-pass; divisor is twice the section's Q.
Biquad infraSection (double rate, double divisor) noexcept
{
    const double w0 = 2.0 * std::numbers::pi * 22.0 / rate;
    const double cs = std::cos (w0);
    const double alpha = std::sin (w0) / divisor;
    const double a0 = 1.0 + alpha;
    Biquad b;
    b.b0 = static_cast<float> ((1.0 + cs) * 0.5 / a0);
    b.b1 = static_cast<float> (-(1.0 + cs) / a0);
    b.b2 = b.b0;
    b.a1 = static_cast<float> (-2.0 * cs / a0);
    b.a2 = static_cast<float> ((1.0 - alpha) / a0);
    return b;
}

const StyleProfile& styleFor (int style) noexcept
{
    return kStyleProfiles[std::clamp (style, 0, 4)];
}

// Kernels at the end of the file.
void driveAndCeilings (const float* trim, const float* gain, const float* ceiling, float factor1,
                       float factor2, int length, float* driveLevel, float* inverseDriveLevel,
                       float* stage1Ceiling, float* stage2Ceiling) noexcept;
void finiteInput (const float* __restrict in, int n, float* __restrict raw,
                  float* __restrict limited) noexcept;
} // namespace

// The stages' values that hold for a whole block.
struct BlockStages
{
    ClipStage clip;
    DensityStage density;
    OutputStage output;
};

int LimiterEngine::latencyFor (double sampleRate, int highQuality) noexcept
{
    const auto& q = getQualityProfile (highQuality);
    const int lookahead = msToSamples (q.lookaheadMs, sampleRate);
    const int stage1 = msToSamples (q.stage1LookaheadMs, sampleRate);
    const int stage2 = msToSamples (q.stage2LookaheadMs, sampleRate);
    // The rest of the path: the oversampling half-length minus one, plus 15 samples of filter
    // delay in each true-peak stage.
    const int rest = (highQuality != 0 ? 32 : 12) - 1 + 2 * 15;
    return lookahead + stage1 + stage2 + rest;
}

const QualityProfile& LimiterEngine::getQualityProfile (int highQuality) noexcept
{
    return kQualityProfiles[highQuality != 0 ? 0 : 1];
}

void LimiterEngine::prepare (double newSampleRate, const LimiterSettings& newSettings)
{
    sampleRate = std::isfinite (newSampleRate) && newSampleRate > 0.0 ? newSampleRate : 48000.0;
    const double rate = sampleRate;

    // Capacities for both qualities, so that a later change of quality never allocates.
    const auto& hq = getQualityProfile (1);
    const auto& live = getQualityProfile (0);
    const int maxLatency = std::max (latencyFor (rate, 1), latencyFor (rate, 0));
    const int maxLookahead =
        std::max (msToSamples (hq.lookaheadMs, rate), msToSamples (live.lookaheadMs, rate));
    const int maxStage1 =
        std::max (msToSamples (hq.stage1LookaheadMs, rate), msToSamples (live.stage1LookaheadMs, rate));
    const int maxStage2 =
        std::max (msToSamples (hq.stage2LookaheadMs, rate), msToSamples (live.stage2LookaheadMs, rate));
    const int twelveMs = msToSamples (12.0, rate);
    const int twentyMs = msToSamples (20.0, rate);
    const int twentyFiveMs = msToSamples (25.0, rate);

    // The four oversampling designs, indexed by mode: (1 if rendering) + (2 if HQ).
    for (int mode = 0; mode < kNumOversamplingModes; ++mode)
    {
        const auto m = oversamplingModeFor ((mode & 2) != 0 ? 1 : 0, (mode & 1) != 0);
        oversamplingFilters[static_cast<size_t> (mode)] = designOversamplingFilter (m.factor, m.halfLength);
    }
    // The true-peak interpolators reach up to the input's Nyquist frequency, so that bright
    // material is not under-read; the stages' high-band term covers the last few percent of the band.
    truePeakDesignA = designKaiserLowpass (8, 32, 0.0625, 4.5);
    truePeakDesignB = designKaiserLowpass (8, 32, 0.0625, 4.5);

    const Biquad infra1 = infraSection (rate, 1.0823922);
    const Biquad infra2 = infraSection (rate, 2.61312592);
    const int lookaheadWindowSpan = std::max (1, twentyMs + maxLookahead);

    for (auto& ch : channels)
    {
        ch.infraStage1 = infra1;
        ch.infraStage2 = infra2;
        for (DelayLine* line : {&ch.dryDelay, &ch.mixDelay, &ch.deltaDelay, &ch.keyDetectDelay,
                                &ch.keyListenDelay, &ch.mainDelay})
            line->allocate (maxLatency + 1);
        for (int mode = 0; mode < kNumOversamplingModes; ++mode)
        {
            const auto m = oversamplingModeFor ((mode & 2) != 0 ? 1 : 0, (mode & 1) != 0);
            const auto& prototype = oversamplingFilters[static_cast<size_t> (mode)];
            ch.upsamplers[static_cast<size_t> (mode)].load (prototype, m.factor, m.halfLength + 1);
            ch.downsamplers[static_cast<size_t> (mode)].loadDecimator (prototype, m.factor);
        }
        ch.lookaheadWindow.allocate (lookaheadWindowSpan + 2);
        ch.lookaheadWindow.setLength (lookaheadWindowSpan);
        ch.peakWindow.allocate (std::max (1, twelveMs) + 2);
        ch.peakWindow.setLength (twelveMs);
        ch.closingWindow.allocate (std::max (1, twentyFiveMs) + 2);
        ch.closingWindow.setLength (twentyFiveMs);
        ch.gainAverage.allocate (std::max (1, maxLookahead));
        ch.gainAverage.setLength (maxLookahead);
    }

    // The true-peak stages are sized here for the longest lookahead plus the 12 ms hold and the
    // longest latency: windows of maxStage + 12 ms.
    stage1.allocate (maxStage1 + twelveMs, maxLatency, truePeakDesignA, truePeakDesignB);
    stage2.allocate (maxStage2 + twelveMs, maxLatency, truePeakDesignA, truePeakDesignB);
    truePeakReleaseCoefficient = msToCoefficient (40.0, rate);
    stage1.releaseCoefficient = truePeakReleaseCoefficient;
    stage2.releaseCoefficient = truePeakReleaseCoefficient;

    for (LevelRamp* ramp : {&inputTrimRamp, &gainRamp, &ceilingRamp, &clipThresholdRamp, &mixRamp})
    {
        ramp->setLength (twentyMs);
        ramp->current = ramp->target = 1.0f;
        ramp->countdown = 0;
    }
    densityThresholdRamp.setLength (twentyMs);
    densityThresholdRamp.current = densityThresholdRamp.target = 0.0f;
    densityThresholdRamp.countdown = 0;

    bypassFadeStep = static_cast<float> (1.0 / (0.02 * rate));
    fadeInStep = static_cast<float> (1.0 / (0.01 * rate));
    deltaFadeStep = static_cast<float> (1.0 / (0.03 * rate));

    slowAttackCoefficient = msToCoefficient (80.0, rate);
    bassLockCoefficient = static_cast<float> (std::exp (-2.0 * std::numbers::pi * 120.0 / rate));
    punchFastCoefficient = msToCoefficient (8.0, rate);
    punchSlowCoefficient = msToCoefficient (15.0, rate);
    liftMeanSquareCoefficient = msToCoefficient (300.0, rate);
    liftRiseCoefficient = msToCoefficient (400.0, rate);
    liftFallCoefficient = msToCoefficient (150.0, rate);
    tubeDcCoefficient = static_cast<float> (1.0 - 2.0 * std::numbers::pi * 8.0 / rate);

    prepared = true;
    settings = sanitised (newSettings);
    configure (settings.highQuality);
    fadeIn = 1.0f;
    setParameters (newSettings);
    for (LevelRamp* ramp :
         {&inputTrimRamp, &gainRamp, &ceilingRamp, &clipThresholdRamp, &densityThresholdRamp, &mixRamp})
        ramp->jump();
    bypassFade = settings.bypass ? 1.0f : 0.0f;
    deltaFade = settings.delta ? 1.0f : 0.0f;
}

void LimiterEngine::configure (int highQuality) noexcept
{
    currentQuality = highQuality;
    const auto& q = getQualityProfile (highQuality);
    const bool rendering = settings.renderOversampling;
    oversamplingMode = (rendering ? 1 : 0) + (highQuality == 1 ? 2 : 0);
    activeFactor = q.oversamplingFactor * (rendering ? 2 : 1);
    activeHalfLength = q.oversamplingTaps;
    lookaheadSamples = msToSamples (q.lookaheadMs, sampleRate);
    latencySamples = latencyFor (sampleRate, highQuality);

    const double hold = std::clamp (static_cast<double> (settings.holdScale), 0.0, 1.0);
    truePeakHoldSamples = roundHalfAwayFromZero (hold * 12.0 * 0.001 * sampleRate);
    holdSamples = roundHalfAwayFromZero (hold * 20.0 * 0.001 * sampleRate);

    const int stage1Lookahead = msToSamples (q.stage1LookaheadMs, sampleRate);
    const int stage2Lookahead = msToSamples (q.stage2LookaheadMs, sampleRate);
    const int lookahead = lookaheadSamples;
    const int twelveMs = msToSamples (12.0, sampleRate);
    const int twentyFiveMs = msToSamples (25.0, sampleRate);

    stage1.prepare (stage1Lookahead, truePeakHoldSamples, highQuality == 1);
    stage2.prepare (stage2Lookahead, truePeakHoldSamples, highQuality == 1);

    for (auto& ch : channels)
    {
        ch.infraStage1.reset();
        ch.infraStage2.reset();
        for (DelayLine* line : {&ch.dryDelay, &ch.mixDelay, &ch.deltaDelay, &ch.keyDetectDelay,
                                &ch.keyListenDelay, &ch.mainDelay})
            line->reset();
        ch.dryDelay.setDelay (latencySamples);
        ch.deltaDelay.setDelay (latencySamples);
        ch.keyListenDelay.setDelay (latencySamples);
        ch.mixDelay.setDelay (activeHalfLength + lookahead - 1);
        ch.keyDetectDelay.setDelay (activeHalfLength);
        ch.mainDelay.setDelay (lookahead - 1);
        for (auto& up : ch.upsamplers)
            up.reset();
        for (auto& down : ch.downsamplers)
            down.reset();
        ch.lookaheadWindow.reset();
        ch.lookaheadWindow.setLength (lookahead + holdSamples);
        ch.gainAverage.setLength (lookahead);
        ch.releaseEnvelopeDb = 0.0f;
        ch.slowEnvelopeDb = 0.0f;
        ch.smoothedGainDb = 0.0f;
        ch.bassLockState = 0.0f;
        ch.liftMeanSquare = 0.0f;
        ch.liftGainDb = 0.0f;
        ch.tubeDcInput = 0.0f;
        ch.tubeDcOutput = 0.0f;
        ch.punchFastDb = -120.0f;
        ch.punchSlowDb = -120.0f;
        ch.peakWindow.reset();
        ch.peakWindow.setLength (twelveMs);
        ch.closingWindow.reset();
        ch.closingWindow.setLength (twentyFiveMs);
    }
}

void LimiterEngine::setParameters (const LimiterSettings& newSettings) noexcept
{
    const LimiterSettings s = sanitised (newSettings);

    if (s.highQuality != currentQuality || !(s.holdScale == settings.holdScale) ||
        s.renderOversampling != settings.renderOversampling)
    {
        settings.holdScale = s.holdScale;
        settings.renderOversampling = s.renderOversampling;
        configure (s.highQuality);
        fadeIn = 0.0f;
    }
    settings = s;

    // The control law: the working quantities every stage reads.
    const StyleProfile& style = styleFor (s.style);
    const auto& quality = getQualityProfile (currentQuality);
    const float ceilingDb = std::min (s.ceilingDb, 0.0f);
    const float drive = std::clamp (s.drive, 0.0f, 10.0f);
    const float density = std::clamp (s.density, 0.0f, 10.0f);
    const double release = std::clamp (static_cast<double> (s.release), 0.0, 10.0);

    inputTrimRamp.setTarget (dbToGain (s.inputDb));
    gainRamp.setTarget (dbToGain (s.gainDb));
    ceilingRamp.setTarget (dbToGain (ceilingDb));
    clipThresholdRamp.setTarget (dbToGain (ceilingDb + 12.0f + style.clipOffsetDb - 1.5f * drive));
    densityThresholdRamp.setTarget (ceilingDb + 3.0f + style.densityOffsetDb - 0.7f * density);
    mixRamp.setTarget (std::clamp (s.mix, 0.0f, 1.0f));

    densitySlope = 1.0f - 1.0f / std::max (1.5f, 0.8f * density + style.ratioOffset + 2.0f);
    densityKneeDb = style.kneeWidthDb;

    const double baseReleaseMs = std::pow (30.0, release / 10.0) * (style.releaseScale * 10.0);
    releaseCoefficient = msToCoefficient (baseReleaseMs, sampleRate);
    slowReleaseCoefficient = msToCoefficient (4.0 * baseReleaseMs * style.slowReleaseScale, sampleRate);
    smoothingCoefficient = msToCoefficient (0.35 * baseReleaseMs, sampleRate);
    truePeakReleaseCoefficient = msToCoefficient (40.0 * style.stageReleaseScale, sampleRate);
    stage1.releaseCoefficient = truePeakReleaseCoefficient;
    stage2.releaseCoefficient = truePeakReleaseCoefficient;

    stage1CeilingFactor = s.truePeak ? dbToGain (-quality.truePeakMarginDb) : 1.0f;
    stage2CeilingFactor = s.truePeak ? std::pow (10.0f, -0.001f) : 1.0f;

    colourAmount = s.colourType != 0 ? std::clamp (s.colour, 0.0f, 10.0f) / 10.0f * 0.6f : 0.0f;
    ditherStep = s.ditherBits >= 1 ? std::ldexp (1.0f, 1 - s.ditherBits) : 0.0f;
}

LimiterEngine::BlockValues LimiterEngine::makeBlockValues (int numChannels, const float* const* sidechain,
                                                           int numSidechainChannels) const noexcept
{
    const LimiterSettings& s = settings;
    BlockValues b;
    b.numChannels = numChannels;
    b.midSide = s.midSide && numChannels == 2;
    b.useKey = s.extKey && sidechain != nullptr && numSidechainChannels >= 1;
    b.numKeyChannels = b.useKey ? numSidechainChannels : 0;
    if (b.useKey)
        for (int c = 0; c < std::min (numSidechainChannels, kMaxChannels); ++c)
            b.useKey = b.useKey && sidechain[c] != nullptr;

    const float link = std::clamp (s.link, 0.0f, 1.0f);
    b.mainLink = s.widthGuard ? std::max (link, 0.9f) : link;
    const float truePeakLink = s.splitLink ? 0.0f : link;
    b.truePeakLink = s.widthGuard ? std::max (truePeakLink, 0.7f) : truePeakLink;
    b.punchDb = std::clamp (s.punch, 0.0f, 10.0f) / 10.0f * 6.0f;
    b.liftMaximumDb = std::clamp (s.lift, 0.0f, 10.0f) / 10.0f * 6.0f;
    b.clipEnvelopeFactor = std::clamp ((10.0f - std::clamp (s.drive, 0.0f, 10.0f)) * 0.25f, 0.0f, 1.0f);
    b.tapeOn = s.colourType == 1 && colourAmount > 0.0f;
    b.tubeOn = s.colourType == 2 && colourAmount > 0.0f;
    b.deltaScale = std::pow (10.0f, -0.05f);
    return b;
}

void LimiterEngine::process (float* const* io, int numChannels, const float* const* sidechain,
                             int numSidechainChannels, int numSamples) noexcept
{
    const int ch = std::clamp (numChannels, 0, kMaxChannels);
    if (ch == 0 || io == nullptr)
        return;
    if (numSamples <= 0 || !prepared)
    {
        truePeakGainReductionDb = 0.0f;
        mainGainReductionDb = 0.0f;
        return;
    }

    const juce::ScopedNoDenormals noDenormals;
    const BlockValues block = makeBlockValues (ch, sidechain, numSidechainChannels);
    const BlockStages stages{ClipStage::forBlock (*this),
                             DensityStage::forBlock (*this, ch, block.useKey, block.numKeyChannels,
                                                     block.mainLink, block.punchDb, block.liftMaximumDb),
                             OutputStage::forBlock (*this, block.useKey, block.deltaScale)};
    BlockResults results;
    constexpr int chunk = TruePeakLimiter::kMaxBlock;
    for (int start = 0; start < numSamples; start += chunk)
    {
        const int n = std::min (chunk, numSamples - start);
        if (ch == 2)
            processChunk<2> (io, sidechain, start, n, block, stages, results);
        else
            processChunk<1> (io, sidechain, start, n, block, stages, results);
    }

    mainGainReductionDb = gainToDb (results.mainMinGain);
    truePeakGainReductionDb = gainToDb (results.truePeakMin);
}

template <int numChannels>
void LimiterEngine::processChunk (float* const* io, const float* const* sidechain, int start, int n,
                                  const BlockValues& block, const BlockStages& stages,
                                  BlockResults& results) noexcept
{
    static_assert (DensityStage::kMaxBlock == ChunkSignals::kLength);
    ChunkSignals& chunk = chunkSignals;
    processFront<numChannels> (io, start, n, stages, chunk);

    // 4-9. Lift, key and detector, mid/side, density gain, main gain stage.
    stages.density.processBlock<numChannels> (*this, sidechain, start, n, chunk.driveLevel, chunk.ceiling,
                                              chunk.densityThresholdDb, chunk.signal, chunk.keyListen,
                                              results.mainMinGain);

    // 10. Mix with the time-aligned unprocessed signal.
    for (int c = 0; c < numChannels; ++c)
        for (int j = 0; j < n; ++j)
            chunk.mixed[c][j] = OutputStage::mix (chunk.signal[c][j], chunk.mixDry[c][j], chunk.mixAmount[j]);

    // 11. The two true-peak stages; the first one's gain feeds the published reduction.
    const float* mixed[kMaxChannels] = {chunk.mixed[0], chunk.mixed[1]};
    float* firstStage[kMaxChannels] = {chunk.firstStage[0], chunk.firstStage[1]};
    float* limited[kMaxChannels] = {chunk.limited[0], chunk.limited[1]};
    results.truePeakMin = std::min (
        results.truePeakMin, stage1.processBlock (mixed, firstStage, numChannels, n, chunk.stage1Ceiling,
                                                  block.truePeakLink, settings.truePeak));
    const float* firstStageIn[kMaxChannels] = {chunk.firstStage[0], chunk.firstStage[1]};
    stage2.processBlock (firstStageIn, limited, numChannels, n, chunk.stage2Ceiling, block.truePeakLink,
                         settings.truePeak);

    // 12-13. Output per channel (ceiling clamp, dither, unity, delta, key listen, fade-in, bypass) and
    //        the advance of the bypass, delta and fade-in crossfades after each frame.
    OutputStage::RunInputs in;
    for (int c = 0; c < numChannels; ++c)
    {
        in.limited[c] = chunk.limited[c];
        in.dry[c] = chunk.dry[c];
        in.deltaRef[c] = chunk.deltaRef[c];
        in.keyListen[c] = chunk.keyListen[c];
        in.out[c] = io[c] + start;
    }
    in.driveLevel = chunk.driveLevel;
    in.inverseDriveLevel = chunk.inverseDriveLevel;
    in.ceiling = chunk.ceiling;
    stages.output.outputRun<numChannels> (*this, in, n);
}

// The stretch's values of a ramp, one tick per frame: a held ramp is one value throughout.
static void rampRun (LevelRamp& ramp, float* out, int n) noexcept
{
    if (ramp.countdown == 0)
    {
        std::fill_n (out, n, ramp.current);
        return;
    }
    for (int j = 0; j < n; ++j)
    {
        ramp.tick();
        out[j] = ramp.current;
    }
}

// The front of the chain for a stretch of frames: the ramps and the drive and clip stage.
template <int numChannels>
void LimiterEngine::processFront (float* const* io, int start, int n, const BlockStages& stages,
                                  ChunkSignals& chunk) noexcept
{
    // 1. Ramps (trim, gain, ceiling, clip threshold, density threshold, mix), each independent of
    //    the others, so each runs over the whole stretch in turn. While every ramp holds, the
    //    control arrays are filled once over their whole length and kept as long as the values
    //    stay the same.
    const bool held = inputTrimRamp.countdown == 0 && gainRamp.countdown == 0 && ceilingRamp.countdown == 0 &&
                      clipThresholdRamp.countdown == 0 && densityThresholdRamp.countdown == 0 &&
                      mixRamp.countdown == 0;
    const HeldControls controls{
        inputTrimRamp.current,        gainRamp.current, ceilingRamp.current, clipThresholdRamp.current,
        densityThresholdRamp.current, mixRamp.current,  stage1CeilingFactor, stage2CeilingFactor};
    if (!(held && heldControlsValid && controls == heldControls))
    {
        const int length = held ? ChunkSignals::kLength : n;
        rampRun (inputTrimRamp, chunk.trim, length);
        rampRun (gainRamp, chunk.gain, length);
        rampRun (ceilingRamp, chunk.ceiling, length);
        rampRun (clipThresholdRamp, chunk.clipThreshold, length);
        rampRun (densityThresholdRamp, chunk.densityThresholdDb, length);
        rampRun (mixRamp, chunk.mixAmount, length);

        driveAndCeilings (chunk.trim, chunk.gain, chunk.ceiling, stage1CeilingFactor, stage2CeilingFactor,
                          length, chunk.driveLevel, chunk.inverseDriveLevel, chunk.stage1Ceiling,
                          chunk.stage2Ceiling);
        heldControlsValid = held;
        heldControls = controls;
    }

    // Non-finite input counts as silence; the processing path also sees it limited to a safe
    // magnitude so that the drive gain cannot overflow the filters and envelopes.
    for (int c = 0; c < numChannels; ++c)
        finiteInput (io[c] + start, n, chunk.raw[c], chunk.input[c]);

    // 2-3. Drive and clip: dry tap, infra high-pass, drive level, mix and delta taps, clip envelope,
    //      oversampled clip and colour, downsampling, tube DC blocker.
    const float* raw[kMaxChannels] = {chunk.raw[0], chunk.raw[1]};
    const float* input[kMaxChannels] = {chunk.input[0], chunk.input[1]};
    const ClipStage::RunOutputs out{{chunk.dry[0], chunk.dry[1]},
                                    {chunk.mixDry[0], chunk.mixDry[1]},
                                    {chunk.deltaRef[0], chunk.deltaRef[1]},
                                    {chunk.signal[0], chunk.signal[1]}};
    stages.clip.processRun<numChannels> (channels.data(), raw, input, chunk.driveLevel, chunk.clipThreshold,
                                         n, out, chunk.clip);
}

namespace
{
// The control loop of a stretch: drive levels, their inverses and both stages' ceilings per frame,
// four frames at a time (whole vectors: the arrays have room for a full stretch).
void driveAndCeilings (const float* trim, const float* gain, const float* ceiling, float factor1,
                       float factor2, int length, float* driveLevel, float* inverseDriveLevel,
                       float* stage1Ceiling, float* stage2Ceiling) noexcept
{
    using F = vlanes::VectorOf<4>::F;
    for (int j = 0; j < length; j += 4)
    {
        const F drive = vlanes::load<4> (trim + j) * vlanes::load<4> (gain + j);
        vlanes::store<4> (driveLevel + j, drive);
        vlanes::store<4> (inverseDriveLevel + j, 1.0f / (drive > 1.0f ? drive : 1.0f));
        const F c = vlanes::load<4> (ceiling + j);
        vlanes::store<4> (stage1Ceiling + j, c * factor1);
        vlanes::store<4> (stage2Ceiling + j, c * factor2);
    }
}

// The input loop of a stretch: one channel's input made finite (raw) and limited to the processing
// bound (limited), four frames at a time.
void finiteInput (const float* __restrict in, int n, float* __restrict raw,
                  float* __restrict limited) noexcept
{
    using F = vlanes::VectorOf<4>::F;
    // Finite exactly when the magnitude is at most the largest float (false for NaN).
    constexpr float largest = std::numeric_limits<float>::max();
    constexpr float bound = kProcessingInputLimit;
    int j = 0;
    for (; j + 4 <= n; j += 4)
    {
        const F v = vlanes::load<4> (in + j);
        const F x = vlanes::abs<4> (v) <= largest ? v : F{};
        vlanes::store<4> (raw + j, x);
        vlanes::store<4> (limited + j, x < -bound ? -bound : (bound < x ? bound : x));
    }
    for (; j < n; ++j)
    {
        const float x = std::fabs (in[j]) <= largest ? in[j] : 0.0f;
        raw[j] = x;
        limited[j] = std::clamp (x, -bound, bound);
    }
}
} // namespace
