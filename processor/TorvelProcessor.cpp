#include "processor/TorvelProcessor.h"

#include "editor/SkinLayout.h"
#include "editor/TorvelEditor.h"
#include "processor/ParameterLayout.h"
#include "processor/SettingsConversion.h"
#include "services/OnlineJobs.h"
#include "services/ProductVersion.h"
#include "services/SupportLog.h"
#include "services/SystemInfo.h"

#include <cmath>

namespace
{
// Processors alive in this module; the last one empties the editor's decoded-image cache.
std::atomic<int> skinImageCacheUsers{0};

float readOr (const std::atomic<float>* value, float fallback) noexcept
{
    return value != nullptr ? value->load (std::memory_order_relaxed) : fallback;
}

// Non-finite samples from a faulty source are treated as silence so that they never reach the
// filters and envelopes.
void silenceNonFinite (float* const* channels, int numChannels, int numSamples) noexcept
{
    for (int c = 0; c < numChannels; ++c)
    {
        float* x = channels[c];
        for (int i = 0; i < numSamples; ++i)
            if (!std::isfinite (x[i]))
                x[i] = 0.0f;
    }
}
} // namespace

TorvelProcessor::TorvelProcessor() : TorvelProcessor (&torvel::codec::CodecPreview::createPreviewCodec) {}

TorvelProcessor::TorvelProcessor (torvel::codec::CodecPreview::CodecFactory previewCodecs)
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)
                                .withInput ("Sidechain", juce::AudioChannelSet::stereo(), false)),
      apvts (*this, &undoManager, "TORVEL", skarvel::createParameterLayout()),
      codecPreview (std::move (previewCodecs)), platform (*this, apvts, undoManager)
{
    vesk::online::addJobThreadUser();
    bypassParameter = dynamic_cast<juce::AudioParameterBool*> (apvts.getParameter ("bypass"));

    input = apvts.getRawParameterValue ("input");
    gain = apvts.getRawParameterValue ("gain");
    ceiling = apvts.getRawParameterValue ("ceiling");
    drive = apvts.getRawParameterValue ("drive");
    knee = apvts.getRawParameterValue ("knee");
    density = apvts.getRawParameterValue ("density");
    release = apvts.getRawParameterValue ("release");
    autoRelease = apvts.getRawParameterValue ("autoRelease");
    link = apvts.getRawParameterValue ("link");
    splitLink = apvts.getRawParameterValue ("splitLink");
    extKey = apvts.getRawParameterValue ("extKey");
    stmode = apvts.getRawParameterValue ("stmode");
    truePeak = apvts.getRawParameterValue ("truePeak");
    infra = apvts.getRawParameterValue ("infra");
    mix = apvts.getRawParameterValue ("mix");
    delta = apvts.getRawParameterValue ("delta");
    unity = apvts.getRawParameterValue ("unity");
    keyListen = apvts.getRawParameterValue ("keyListen");
    quality = apvts.getRawParameterValue ("quality");
    punch = apvts.getRawParameterValue ("punch");
    lift = apvts.getRawParameterValue ("lift");
    colour = apvts.getRawParameterValue ("colour");
    colourType = apvts.getRawParameterValue ("colourType");
    style = apvts.getRawParameterValue ("style");
    bassLock = apvts.getRawParameterValue ("bassLock");
    widthGuard = apvts.getRawParameterValue ("widthGuard");
    dither = apvts.getRawParameterValue ("dither");
    renderOs = apvts.getRawParameterValue ("renderOs");
    preview = apvts.getRawParameterValue ("preview");
    codec = apvts.getRawParameterValue ("codec");
    target = apvts.getRawParameterValue ("target");

    if (quality != nullptr)
    {
        apvts.addParameterListener ("quality", &latencyWatch);
        apvts.state.addListener (&latencyWatch);
    }
    const int latency = reportedLatencyFor (sampleRate);
    if (latency != getLatencySamples())
        setLatencySamples (latency);

    skinImageCacheUsers.fetch_add (1);

    vesk::support::postLog (juce::String ("TORVEL ") + vesk::online::installedVersion + " loaded (" +
                            vesk::support::wrapperName (*this) + ")");
}

TorvelProcessor::~TorvelProcessor()
{
    // One deadline for every thread of ours: the reference job stops at once and calls nothing
    // back from here on, the codec preview's worker and the online jobs (when this is the last
    // instance) are told to stop next, and all are waited for together until the deadline, the
    // reference load's thread last.
    const auto deadline = vesk::online::stopDeadlineFromNow();
    const auto msLeft = [&deadline]
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (
            deadline - std::chrono::steady_clock::now());
        return static_cast<int> (std::max<std::chrono::milliseconds::rep> (0, left.count()));
    };
    referenceJob.close();
    codecPreview.askToStop();
    stopTimer();
    apvts.state.removeListener (&latencyWatch);
    apvts.removeParameterListener ("quality", &latencyWatch);
    retiredReferenceWatch.stopTimer();
    cancelPendingUpdate();
    if (skinImageCacheUsers.fetch_sub (1) == 1)
        skarvel::ui::clearSkinImageCache();
    vesk::online::releaseJobThreads (deadline);
    codecPreview.stop (msLeft());
    referenceJob.shutDown (msLeft());
}

bool TorvelProcessor::isHighQuality() const noexcept
{
    return !(quality != nullptr && quality->load (std::memory_order_relaxed) < 0.5f);
}

LimiterSettings TorvelProcessor::snapshotSettings (bool bypassed) const noexcept
{
    using namespace settings_conversion;
    LimiterSettings s;
    s.inputDb = readOr (input, 0.0f);
    s.gainDb = readOr (gain, 0.0f);
    s.ceilingDb = readOr (ceiling, -1.0f);
    s.drive = readOr (drive, 5.0f);
    s.softKnee = isOn (readOr (knee, 1.0f));
    s.density = readOr (density, 5.0f);
    s.release = readOr (release, 4.0f);
    s.autoRelease = isOn (readOr (autoRelease, 1.0f));
    s.link = readOr (link, 100.0f) * 0.01f;
    s.splitLink = isOn (readOr (splitLink, 0.0f));
    s.midSide = isOn (readOr (stmode, 0.0f));
    s.extKey = isOn (readOr (extKey, 0.0f));
    s.truePeak = isOn (readOr (truePeak, 1.0f));
    s.infra = isOn (readOr (infra, 1.0f));
    s.mix = readOr (mix, 100.0f) * 0.01f;
    s.punch = readOr (punch, 0.0f);
    s.lift = readOr (lift, 0.0f);
    s.colour = readOr (colour, 0.0f);
    s.colourType = clampedChoice (readOr (colourType, 0.0f), 2);
    s.style = clampedChoice (readOr (style, 0.0f), 4);
    s.bassLock = isOn (readOr (bassLock, 1.0f));
    s.widthGuard = isOn (readOr (widthGuard, 1.0f));
    s.ditherBits = ditherBitsFor (readOr (dither, 0.0f));
    s.delta = isOn (readOr (delta, 0.0f));
    s.unity = isOn (readOr (unity, 0.0f));
    s.keyListen = isOn (readOr (keyListen, 0.0f));
    s.bypass = bypassed || (bypassParameter != nullptr && bypassParameter->get());
    s.highQuality = isHighQuality() ? 1 : 0;
    s.holdScale = 1.0f;
    s.renderOversampling = isOn (readOr (renderOs, 1.0f)) && isNonRealtime();
    return s;
}

void TorvelProcessor::prepareToPlay (double rate, int maximumBlockSize)
{
    // The codec preview's worker is stopped before the block lock is taken: a worker slow to stop
    // (it is waited for at most its stop time-out, then let go) never holds up the host's audio
    // thread, which meanwhile plays what the preview has queued.
    codecPreview.stop();
    {
        // A host may activate the plug-in again from its UI thread while its audio thread goes on
        // processing: the engine's buffers are rebuilt only between blocks. The framework's
        // wrappers hold this lock around every processBlock.
        const juce::ScopedLock betweenBlocks (getCallbackLock());
        // A rate no host plays at (not a number, infinite, zero or absurd) would overflow the
        // sample counts derived from it: the last good rate stays.
        if (!(rate >= minimumSampleRate && rate <= maximumSampleRate))
            rate = sampleRate;
        sampleRate = rate;
        preparedRate = rate;
        const auto settings = snapshotSettings (false);
        engine.prepare (rate, settings);
        const int padding =
            std::max (0, LimiterEngine::latencyFor (rate, 1) - LimiterEngine::latencyFor (rate, 0));
        for (auto& line : latencyPadding)
            line.allocate (padding + std::clamp (maximumBlockSize, 0, 1 << 16) + 1);

        inputLoudness.prepare (rate);
        outputLoudness.prepare (rate);
        codecPreview.prepare (rate);
        peakMeter.prepare (rate);
    }

    // The host hears of a new latency with the lock free: it may answer from this thread by waiting
    // for its audio thread, which would otherwise wait here for its next block.
    const int latency = reportedLatencyFor (rate);
    if (latency != getLatencySamples())
        setLatencySamples (latency);

    // A reference prepared for another rate stays silent until the message thread has brought
    // it to this one; the message thread looks (the track may be replaced meanwhile, so it is not
    // read here).
    triggerAsyncUpdate();

    // Hosts prepare again and again with the same settings: a line for each new rate or block size.
    if (rate != loggedRate || maximumBlockSize != loggedBlockSize)
    {
        loggedRate = rate;
        loggedBlockSize = maximumBlockSize;
        vesk::support::postLog ("Prepared: " + vesk::support::rateText (rate) + " Hz, block " +
                                juce::String (maximumBlockSize));
    }
}

void TorvelProcessor::releaseResources()
{
    // Without the block lock: a host may deactivate from its interface thread while its audio
    // thread goes on, and a worker slow to stop is waited for up to its stop time-out (then let go
    // to finish on its own). The audio thread's side of the preview reads only what prepareToPlay
    // made, and an offline block stops waiting for the worker once the worker is asked to stop.
    codecPreview.stop();
}

juce::AudioProcessorEditor* TorvelProcessor::createEditor()
{
    return new TorvelEditor (*this);
}

void TorvelProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    platform.beginBlock (buffer, midi, false);
    processChain (buffer, false);

    // The preset-switch fade comes last, so it also fades the reference and the previews.
    const int numOut = getBusCount (false) > 0 ? getChannelCountOfBus (false, 0) : 0;
    const int numFaded = std::min (numOut, buffer.getNumChannels());
    if (numFaded > 0)
        platform.fader.process (buffer.getArrayOfWritePointers(), numFaded, buffer.getNumSamples(),
                                sampleRate, 20.0);
}

void TorvelProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    platform.beginBlock (buffer, midi, true);
    processChain (buffer, true);
}

void TorvelProcessor::processChain (juce::AudioBuffer<float>& buffer, bool bypassed) noexcept
{
    const auto settings = snapshotSettings (bypassed);
    engine.setParameters (settings);

    const int numOut = getBusCount (false) > 0 ? getChannelCountOfBus (false, 0) : 0;
    const int ch = std::min ({numOut, 2, buffer.getNumChannels()});
    const int n = buffer.getNumSamples();
    if (ch <= 0 || n <= 0)
        return;

    float* mainChannels[2] = {buffer.getWritePointer (0), ch > 1 ? buffer.getWritePointer (1) : nullptr};
    silenceNonFinite (mainChannels, ch, n);

    float* sideChannels[2] = {nullptr, nullptr};
    int numSide = 0;
    if (getBusCount (true) >= 2 && getBus (true, 1) != nullptr && getBus (true, 1)->isEnabled())
    {
        const int first = getChannelIndexInProcessBlockBuffer (true, 1, 0);
        numSide = std::min ({getChannelCountOfBus (true, 1), 2, buffer.getNumChannels() - first});
        for (int c = 0; c < numSide; ++c)
            sideChannels[c] = buffer.getWritePointer (first + c);
        if (numSide > 0)
            silenceNonFinite (sideChannels, numSide, n);
        else
            numSide = 0;
    }

    if (meterResetRequested.exchange (false))
    {
        inputLoudness.reset();
        outputLoudness.reset();
        peakMeter.resetRequested.store (true);
        measuredSamples.store (0);
        readoutCountdown = 0;
    }
    measuredSamples.fetch_add (n);

    // Input meters, before the limiter.
    inputLoudness.process (mainChannels, ch, n);
    peakMeter.processInput (mainChannels, ch, n);

    // The limiter, in place on the main channels, keyed by the sidechain when there is one.
    engine.process (mainChannels, ch, numSide > 0 ? sideChannels : nullptr, numSide, n);
    padToFixedLatency (mainChannels, ch, n);

    // Output meters; the history's gain-reduction column is the sum of the engine's two reductions.
    outputLoudness.process (mainChannels, ch, n);
    peakMeter.processOutput (mainChannels, ch, n,
                             engine.truePeakGainReductionDb + engine.mainGainReductionDb);

    readouts.gainReductionTruePeak.store (engine.truePeakGainReductionDb, std::memory_order_relaxed);
    readouts.gainReductionMain.store (engine.mainGainReductionDb, std::memory_order_relaxed);

    // Per-block readouts.
    readouts.outputShortTerm.store (static_cast<float> (outputLoudness.shortTerm), std::memory_order_relaxed);
    readouts.outputMomentary.store (static_cast<float> (outputLoudness.momentary), std::memory_order_relaxed);

    // Integrated loudness, loudness range and their difference refresh every 250 ms.
    readoutCountdown -= n;
    if (readoutCountdown <= 0)
    {
        readoutCountdown = static_cast<int> (sampleRate * 0.25);
        const auto in = static_cast<float> (inputLoudness.getIntegratedLoudness());
        const auto out = static_cast<float> (outputLoudness.getIntegratedLoudness());
        readouts.inputIntegrated.store (in, std::memory_order_relaxed);
        readouts.outputIntegrated.store (out, std::memory_order_relaxed);
        readouts.outputLoudnessRange.store (static_cast<float> (outputLoudness.getLoudnessRange()),
                                            std::memory_order_relaxed);
        readouts.integratedDelta.store (in > -100.0f && out > -100.0f ? out - in : 0.0f,
                                        std::memory_order_relaxed);
    }

    const int previewChoice = settings_conversion::roundChoice (readOr (preview, 0.0f));
    const float streamTarget =
        streamingPreviewTarget (previewChoice, readouts.outputIntegrated.load (std::memory_order_relaxed));

    // The reference is read once per block and announced as in use, so that the message thread
    // keeps it alive meanwhile; announcing it again when a hand-over came in between.
    const ReferenceTrack* reference = activeReference.load();
    for (;;)
    {
        referenceInUse.store (reference);
        const ReferenceTrack* again = activeReference.load();
        if (again == reference)
            break;
        reference = again;
    }
    if (reference != nullptr && std::abs (reference->sampleRate - sampleRate) >= 0.5)
        reference = nullptr; // made for another rate: it would play at the wrong speed
    if (referenceRestart.exchange (false))
        referencePosition = 0;

    // The codec preview hears the output through the chosen codec; it stays off while the
    // reference is heard.
    const bool hearingReference = referenceListen.load (std::memory_order_relaxed) && reference != nullptr;
    codecPreview.processBlock (mainChannels, ch, n, previewChoice == 2 && !hearingReference,
                               settings_conversion::clampedChoice (readOr (codec, 0.0f), 2), isNonRealtime());

    applyOutputStage (mainChannels, ch, n, streamTarget, reference);
    referenceInUse.store (nullptr);
}

float TorvelProcessor::streamingPreviewTarget (int previewChoice, float outputIntegrated) noexcept
{
    // The streaming preview only turns the output down towards -14 LUFS, and only once an
    // integrated loudness exists.
    if (previewChoice != 1 || !(outputIntegrated > -70.0f))
        return 1.0f;
    const float g = -14.0f - outputIntegrated;
    return g > -100.0f ? std::min (dbToGain (g), 1.0f) : 0.0f;
}

void TorvelProcessor::applyOutputStage (float* const* channels, int ch, int n, float streamTarget,
                                        const ReferenceTrack* reference) noexcept
{
    const bool listening = referenceListen.load (std::memory_order_relaxed) && reference != nullptr;
    if (!listening && referenceMix <= 0.0f && previewGain == 1.0f && streamTarget == 1.0f)
        return;

    const float referenceGain = reference != nullptr ? referenceMatchGain (*reference) : 1.0f;
    const juce::int64 len = reference != nullptr ? reference->audio.getNumSamples() : 0;
    const int referenceChannels = reference != nullptr ? reference->audio.getNumChannels() : 0;
    const float step = static_cast<float> (1.0 / (sampleRate * 0.02));

    for (int i = 0; i < n; ++i)
    {
        referenceMix =
            listening ? std::min (referenceMix + step, 1.0f) : std::max (referenceMix - step, 0.0f);
        previewGain += std::clamp (streamTarget - previewGain, -step, step);
        const bool mixing = len > 0 && referenceMix > 0.0f && referenceChannels > 0;
        const int position = mixing ? static_cast<int> (referencePosition % len) : 0;
        for (int c = 0; c < ch; ++c)
        {
            float y = channels[c][i] * previewGain;
            if (mixing)
            {
                const float r = reference->audio.getSample (std::min (c, referenceChannels - 1), position);
                y += (referenceGain * r - y) * referenceMix;
            }
            channels[c][i] = y;
        }
        if (mixing)
            ++referencePosition;
    }
}

float TorvelProcessor::referenceMatchGain (const ReferenceTrack& reference) const noexcept
{
    const float out = readouts.outputIntegrated.load (std::memory_order_relaxed);
    const float level = out > -70.0f ? out : readOr (target, -9.0f);
    // Loudness matching, limited so that the reference's true peak stays at or below 0 dBTP.
    const double d = std::min (static_cast<double> (level) - reference.integratedLufs, -reference.truePeakDb);
    return d > -100.0 ? static_cast<float> (std::pow (10.0, d / 20.0)) : 0.0f;
}

void TorvelProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    platform.saveState (destData);
}

void TorvelProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    loadState (data, sizeInBytes);
}

bool TorvelProcessor::loadState (const void* data, int sizeInBytes)
{
    const bool loaded = platform.restoreState (data, sizeInBytes);
    if (!loaded)
        vesk::support::postLog ("State not loaded: not a TORVEL state (" +
                                juce::String (juce::jmax (0, sizeInBytes)) + " bytes)");
    return loaded;
}

bool TorvelProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto isMonoOrStereo = [] (const juce::AudioChannelSet& set)
    { return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo(); };

    if (layouts.outputBuses.size() != 1 || layouts.inputBuses.size() > 2 || layouts.inputBuses.isEmpty())
        return false;
    const auto mainOut = layouts.getMainOutputChannelSet();
    if (!isMonoOrStereo (mainOut) || layouts.getMainInputChannelSet() != mainOut)
        return false;
    if (layouts.inputBuses.size() == 2)
    {
        const auto side = layouts.inputBuses.getReference (1);
        if (!side.isDisabled() && !isMonoOrStereo (side))
            return false;
    }
    return true;
}

void TorvelProcessor::handleAsyncUpdate()
{
    updateLatency();
    takeFinishedReference();
    refreshReferenceRate();
}

void TorvelProcessor::LatencyWatch::parameterChanged (const juce::String&, float)
{
    if (juce::MessageManager::existsAndIsCurrentThread())
        owner.triggerAsyncUpdate();
}

void TorvelProcessor::LatencyWatch::valueTreePropertyChanged (juce::ValueTree& tree,
                                                              const juce::Identifier& property)
{
    static const juce::Identifier value{"value"}, id{"id"};
    if (property == value && tree.getProperty (id).toString() == "quality")
        owner.triggerAsyncUpdate();
}

void TorvelProcessor::updateLatency()
{
    const int latency = reportedLatencyFor (preparedRate.load (std::memory_order_relaxed));
    if (latency != getLatencySamples())
        setLatencySamples (latency);

    // The parameter tree takes over a quality it does not hold yet (set elsewhere and seen here
    // first): a later change back to the value it held must show there as a change.
    if (quality != nullptr)
    {
        const auto held = apvts.state.getChildWithProperty ("id", "quality").getProperty ("value");
        if (held.isVoid() || static_cast<float> (held) != quality->load (std::memory_order_relaxed))
            apvts.copyState();
    }
}

int TorvelProcessor::reportedLatencyFor (double rate) const noexcept
{
    return LimiterEngine::latencyFor (rate, isLatencyFixedAtHighQuality() || isHighQuality() ? 1 : 0);
}

void TorvelProcessor::setLatencyFixedAtHighQuality (bool fixed)
{
    latencyFixed.store (fixed, std::memory_order_relaxed);
    updateLatency();
}

void TorvelProcessor::padToFixedLatency (float* const* channels, int ch, int n) noexcept
{
    const int delay = isLatencyFixedAtHighQuality()
                          ? LimiterEngine::latencyFor (sampleRate, 1) - engine.getLatencySamples()
                          : 0;
    for (int c = 0; c < ch && c < static_cast<int> (latencyPadding.size()); ++c)
    {
        auto& line = latencyPadding[static_cast<size_t> (c)];
        // A change of the delay (a quality switch) starts from silence, as the engine does.
        if (std::clamp (delay, 0, std::max (0, line.capacity() - 1)) != line.delay)
        {
            line.reset();
            line.setDelay (delay);
        }
        if (line.delay > 0)
            line.processBlock (channels[c], channels[c], n);
    }
}
