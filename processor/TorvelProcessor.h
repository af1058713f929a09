#pragma once

#include "dsp/CodecPreview.h"
#include "dsp/LimiterEngine.h"
#include "dsp/LimiterSettings.h"
#include "dsp/LoudnessMeter.h"
#include "dsp/PeakMeter.h"
#include "dsp/ReferenceTrack.h"
#include "processor/FactoryPresets.h"
#include "processor/Platform.h"
#include "processor/ReferenceLoadJob.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The plug-in's audio processor: buses, parameter tree, the per-block chain, readouts and latency.
class TorvelProcessor : public juce::AudioProcessor, public juce::AsyncUpdater, public juce::Timer
{
public:
    // The values the editor reads without a lock; -200 means no value yet. Written only by the
    // audio thread.
    struct Readouts
    {
        std::atomic<float> inputIntegrated{-200.0f};
        std::atomic<float> outputIntegrated{-200.0f};
        std::atomic<float> outputShortTerm{-200.0f};
        std::atomic<float> outputMomentary{-200.0f};
        std::atomic<float> outputLoudnessRange{0.0f};
        std::atomic<float> integratedDelta{0.0f};
        std::atomic<float> gainReductionTruePeak{0.0f};
        std::atomic<float> gainReductionMain{0.0f};
    };

    TorvelProcessor();
    // With the codec preview's codecs made by a factory of its own (used by the tests).
    explicit TorvelProcessor (torvel::codec::CodecPreview::CodecFactory previewCodecs);
    ~TorvelProcessor() override;

    const juce::String getName() const override { return "TORVEL"; }
    void prepareToPlay (double rate, int maximumBlockSize) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

    // For hosts that cannot take a latency change while the plug-in runs: the latency reported is
    // always the high-quality one, and LIVE pads its output by the difference, so what the host
    // knows stays the true latency whatever the quality. Set by the module's wrapper (CLAP) or
    // glue (VST3) for such a host before the first prepareToPlay, on the thread that made the
    // processor.
    void setLatencyFixedAtHighQuality (bool fixed);
    bool isLatencyFixedAtHighQuality() const noexcept
    {
        return latencyFixed.load (std::memory_order_relaxed);
    }

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    juce::AudioProcessorParameter* getBypassParameter() const override { return bypassParameter; }

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return static_cast<int> (skarvel::presets::getFactoryPresets().size()); }
    int getCurrentProgram() override { return platform.getCurrentProgram(); }
    void setCurrentProgram (int index) override { platform.setCurrentProgram (index); }
    const juce::String getProgramName (int index) override
    {
        return skarvel::presets::getFactoryProgramName (index);
    }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    // Restores a state; false, with the plug-in left as it was, when the bytes are not a TORVEL
    // state.
    bool loadState (const void* data, int sizeInBytes);

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void handleAsyncUpdate() override;
    void timerCallback() override;

    // False only when the quality parameter exists and stands at LIVE.
    bool isHighQuality() const noexcept;

    // The engine's settings built from the cached parameter values.
    LimiterSettings snapshotSettings (bool bypassed) const noexcept;

    double getSampleRateForChain() const noexcept { return sampleRate; }

    // The streaming preview's gain target for an output integrated loudness (1 when inactive).
    static float streamingPreviewTarget (int previewChoice, float outputIntegrated) noexcept;

    float getPreviewGain() const noexcept { return previewGain; }

    juce::UndoManager undoManager{1, 100};
    juce::AudioProcessorValueTreeState apvts;

    Readouts readouts;
    std::atomic<bool> meterResetRequested{false};
    std::atomic<juce::int64> measuredSamples{0};

    std::atomic<bool> referenceListen{false};
    std::atomic<bool> referenceRestart{false};

    // Makes a loaded reference the one the audio thread plays, from its first sample. The track
    // it replaces is let go here when the audio thread is not reading it, else as soon as its
    // block is over (a timer looks every few milliseconds). Message thread only
    // (ReferenceLoading.cpp).
    void handOverReference (std::shared_ptr<ReferenceTrack> track);

    const ReferenceTrack* getReference() const noexcept { return ownedReference.get(); }
    // The file the reference in use was read from (none before the first load). Message thread.
    const juce::File& getReferenceFile() const noexcept { return referenceFile; }

    // Loads a reference on the reference job's thread (ReferenceLoading.cpp). When it is done the
    // new track is handed to the audio thread and whenDone runs on the message thread with the
    // loader's error text, or an empty text on success; a load replaced by a newer one, or still
    // running when the processor goes, ends without calling it. Message thread only.
    void loadReference (const juce::File& file, std::function<void (const juce::String& error)> whenDone);
    // True while a load (or the resampling after a rate change) runs.
    bool isLoadingReference() const noexcept { return referenceJob.isBusy(); }

    // Automatic gain search and reference matching (AutoGain.cpp). Message thread only; every
    // parameter change is a host gesture.
    void startAutoGain();
    void stopAutoGain();
    bool stepAutoGain();
    bool matchTargetToReference();

    // The listening switches (ListeningSwitches.cpp). Message thread only.
    void setSwitchParameter (const juce::String& parameterId, bool on);
    void clearAuditionModes();
    // Switches listening to the reference; switching on plays it from its start.
    void setReferenceListen (bool on);

    bool autoGainRunning = false;
    int autoGainSteps = 0;

private:
    void processChain (juce::AudioBuffer<float>& buffer, bool bypassed) noexcept;

    void applyOutputStage (float* const* channels, int ch, int n, float streamTarget,
                           const ReferenceTrack* reference) noexcept;

    // The loudness-matching gain of the reference against the output (or the target before the
    // output has an integrated loudness), limited so that the reference's true peak stays at or
    // below 0 dBTP.
    float referenceMatchGain (const ReferenceTrack& reference) const noexcept;
    void updateLatency();
    // The latency to report at a rate: the engine's at the current quality, or the high-quality
    // one when it is fixed.
    int reportedLatencyFor (double rate) const noexcept;
    // Delays the engine's output by what LIVE lacks of the high-quality latency while it is fixed.
    void padToFixedLatency (float* const* channels, int ch, int n) noexcept;
    static void setWithGesture (juce::RangedAudioParameter& parameter, float normalised);

    // Follows the quality parameter without looking for it: a change made on the message thread
    // (the editor, a host setting parameters there) is seen at once; one made elsewhere (automation
    // on the audio thread, which must neither post a message nor take a lock) when the parameter
    // tree takes the value over on the message thread. Either asks for updateLatency there.
    struct LatencyWatch final : juce::AudioProcessorValueTreeState::Listener, juce::ValueTree::Listener
    {
        explicit LatencyWatch (TorvelProcessor& p) : owner (p) {}
        void parameterChanged (const juce::String& parameterID, float newValue) override;
        void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
        void valueTreeRedirected (juce::ValueTree&) override { owner.triggerAsyncUpdate(); }
        TorvelProcessor& owner;
    };
    LatencyWatch latencyWatch{*this};

    // Brings the reference to the prepared rate after a rate change, on the reference job's
    // thread (message thread).
    void refreshReferenceRate();
    // Takes a finished load or resampling from the reference job (message thread).
    void takeFinishedReference();
    // Lets go of the replaced tracks that the audio thread no longer reads (message thread); the
    // watch below looks again while any is left.
    void freeRetiredReferences();
    struct RetiredReferenceWatch : juce::Timer
    {
        explicit RetiredReferenceWatch (TorvelProcessor& p) : owner (p) {}
        void timerCallback() override { owner.freeRetiredReferences(); }
        TorvelProcessor& owner;
    };
    RetiredReferenceWatch retiredReferenceWatch{*this};
    static constexpr int retiredReferenceWatchMs = 10;
    // The rate references are prepared for; written by prepareToPlay, read on the message thread.
    std::atomic<double> preparedRate{48000.0};
    // Where the reference in use came from, to read it again at a new rate.
    juce::File referenceFile;
    juce::Time referenceFileTime;
    // The load the editor waits for, and what to call when it is done.
    juce::uint64 referenceLoadId = 0;
    std::function<void (const juce::String&)> referenceLoadDone;
    // The rate the running resampling works for (0: none runs).
    double referenceRefreshRate = 0.0;

    juce::AudioParameterBool* bypassParameter = nullptr;

    // Raw plain values of the parameter tree; null when a parameter is missing.
    std::atomic<float>* input = nullptr;
    std::atomic<float>* gain = nullptr;
    std::atomic<float>* ceiling = nullptr;
    std::atomic<float>* drive = nullptr;
    std::atomic<float>* knee = nullptr;
    std::atomic<float>* density = nullptr;
    std::atomic<float>* release = nullptr;
    std::atomic<float>* autoRelease = nullptr;
    std::atomic<float>* link = nullptr;
    std::atomic<float>* splitLink = nullptr;
    std::atomic<float>* extKey = nullptr;
    std::atomic<float>* stmode = nullptr;
    std::atomic<float>* truePeak = nullptr;
    std::atomic<float>* infra = nullptr;
    std::atomic<float>* mix = nullptr;
    std::atomic<float>* delta = nullptr;
    std::atomic<float>* unity = nullptr;
    std::atomic<float>* keyListen = nullptr;
    std::atomic<float>* quality = nullptr;
    std::atomic<float>* punch = nullptr;
    std::atomic<float>* lift = nullptr;
    std::atomic<float>* colour = nullptr;
    std::atomic<float>* colourType = nullptr;
    std::atomic<float>* style = nullptr;
    std::atomic<float>* bassLock = nullptr;
    std::atomic<float>* widthGuard = nullptr;
    std::atomic<float>* dither = nullptr;
    std::atomic<float>* renderOs = nullptr;
    std::atomic<float>* preview = nullptr;
    std::atomic<float>* codec = nullptr;

    LimiterEngine engine;
    std::atomic<bool> latencyFixed{false};
    // The padding delay of each output channel, sized in prepareToPlay for the largest difference
    // between the high-quality latency and the engine's.
    std::array<DelayLine, 2> latencyPadding;

    double sampleRate = 48000.0;
    // The rate and block size last written to the support log (prepareToPlay).
    double loggedRate = 0.0;
    int loggedBlockSize = 0;

public:
    // The rates prepareToPlay accepts; any other keeps the last good one.
    static constexpr double minimumSampleRate = 8000.0;
    static constexpr double maximumSampleRate = 768000.0;

private:
    // Loudness of the limiter's input and output; prepared, reset, fed and read on the audio thread.
    LoudnessMeter inputLoudness;
    LoudnessMeter outputLoudness;

    int readoutCountdown = 0;

    // The reference in use, the ones it replaced that the audio thread may still read, the
    // pointer the audio thread reads once per block, and the one it is reading during a block
    // (null between blocks). Shared with the reference job while it resamples.
    std::shared_ptr<ReferenceTrack> ownedReference;
    std::vector<std::shared_ptr<ReferenceTrack>> retiredReferences;
    std::atomic<const ReferenceTrack*> activeReference{nullptr};
    std::atomic<const ReferenceTrack*> referenceInUse{nullptr};

    // The target's plain value, read when the reference is matched before the output has a
    // measured loudness.
    std::atomic<float>* target = nullptr;

    // Hears the output through Opus, AAC or MP3 while the preview is at CODEC; its worker runs
    // from prepareToPlay to releaseResources.
    torvel::codec::CodecPreview codecPreview;

public:
    // Sample peaks, true peak, width and the display history; written by the audio thread, read by
    // the panel without locks.
    PeakMeter peakMeter;

private:
    float referenceMix = 0.0f;
    float previewGain = 1.0f;
    juce::int64 referencePosition = 0;

    // Loads references off the message thread; closed first in the destructor, its thread waited
    // for (within its bound) last.
    ReferenceLoadJob referenceJob{[this] { triggerAsyncUpdate(); }};

public:
    // Preset, state and change-queue manager; built last, on everything above.
    skarvel::Platform platform;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TorvelProcessor)
};
