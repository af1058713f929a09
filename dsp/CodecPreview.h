#pragma once

#include "dsp/Codec.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace torvel::codec
{
// Converts interleaved stereo from one rate to another with one Lagrange interpolator per
// channel; input that the interpolators cannot use yet waits in pending.
struct StereoResampler
{
    double ratio = 1.0; // input rate divided by output rate
    juce::LagrangeInterpolator left;
    juce::LagrangeInterpolator right;
    std::vector<float> pending; // interleaved input frames not yet consumed

    // ratio = fromRate / toRate; resets both interpolators and empties pending.
    void setRatio (double fromRate, double toRate);

    // Appends the resampled frames to out.
    void process (const float* interleaved, int frames, std::vector<float>& out);

private:
    std::vector<float> inLeft, inRight, outLeft, outRight;
};

// The worker's path for one stream: host audio up to the codec's rate, whole codec blocks
// through the codec, decoded audio back down to the host rate.
struct PreviewPipeline
{
    // Pending input never holds more than this much audio at the codec rate: when the codec keeps
    // failing, the oldest whole blocks are dropped.
    static constexpr double kMaxPendingSeconds = 1.0;

    std::unique_ptr<Codec> codec;
    StereoResampler up;
    StereoResampler down;
    std::vector<float> pendingCodecInput; // resampled input not yet encoded
    std::vector<float> decoded;           // codec output at the codec rate
    std::vector<float> output;            // decoded audio back at the host rate

    // Takes the codec for a new stream (the previous one is destroyed after the new one exists),
    // empties the pending input and the decoded audio and sets both resamplers when there is one.
    void reset (std::unique_ptr<Codec> newCodec, double hostRate);

    // One pass over frames of interleaved host audio: output then holds the decoded audio that
    // this pass produced, at the host rate. At most maxBlocks codec blocks are encoded; the rest
    // stays pending for the next pass.
    void process (const float* interleaved, int frames, int maxBlocks = std::numeric_limits<int>::max());

    // Codec blocks a pass needs for frames of host audio, with one to spare so that pending input
    // left by a failing codec drains.
    int blocksFor (int frames, double hostRate) const noexcept;

    int pendingFrames() const noexcept { return static_cast<int> (pendingCodecInput.size() / 2); }
    int maxPendingFrames() const noexcept;
};

// Lets the user hear the processed output after a lossy codec: the audio thread queues each block
// for the worker thread, which encodes and decodes it, and plays the decoded audio after a
// pre-roll of 120 ms. The audio thread never waits for the worker: when decoded audio is missing
// it plays silence and builds the pre-roll up again.
//
// The worker is never ended by force. It takes a few milliseconds of audio at a time and looks
// whether it must stop between two such steps, so it hears a stop within milliseconds however much
// audio is queued. Everything it touches (queues, buffers, codec) lives in a stream object that it
// shares with the preview: when a step does not end within the stop's wait (a codec stalled, a
// worker starved of processor time), the worker is let go and finishes on that stream alone,
// never on the preview's memory, and the module stays loaded while it runs.
class CodecPreview
{
public:
    using CodecFactory = std::function<std::unique_ptr<Codec> (int index, double hostRate)>;

    static constexpr int kNumCodecs = 3; // 0 Opus, 1 AAC, 2 MP3
    static constexpr int kMinimumBatch = 256;

    // The most audio the worker takes from the queue in one step (at least kMinimumBatch frames):
    // between two steps it looks whether it must stop.
    static constexpr double kStepSeconds = 0.005;

    // The worker thread's name (the system shows at most 15 characters).
    static constexpr const char* kWorkerName = "TORVEL preview";

    CodecPreview();
    // With a factory of its own in place of createPreviewCodec (used by the tests).
    explicit CodecPreview (CodecFactory factory);
    // Stops the worker as stop() does.
    ~CodecPreview();

    // Stops the worker, sets up the stream with both queues sized to 4 s of audio (a fresh stream
    // when a worker let go may still use the old one), probes which codecs exist and starts the
    // worker at low priority. No audio processing may run meanwhile.
    void prepare (double newSampleRate);

    // Audio thread. enabled: the preview is selected and no reference is heard; codecIndex
    // 0 Opus, 1 AAC, 2 MP3. An unavailable codec or a preview that was never prepared leaves the
    // block unchanged. waitForWorker is for offline rendering, where the host runs faster than
    // real time: the call then waits (bounded) until the worker has taken the block, so that
    // every sample is heard after the pre-roll instead of underruns.
    void processBlock (float* const* channels, int numChannels, int numSamples, bool enabled, int codecIndex,
                       bool waitForWorker = false) noexcept;

    // The longest an offline block waits for the worker.
    static constexpr int kOfflineWaitMs = 2000;

    // The longest the worker is waited for when it is stopped.
    static constexpr int kStopTimeoutMs = 2000;

    // Tells the worker to stop and returns at once; stop() then waits for it. Lets an owner with
    // threads of its own stop them all together.
    void askToStop();

    // Stops the worker, waiting for it at most timeoutMs (at least 1 ms); true when it has ended
    // (or none ran). A worker still inside a step then is let go, never ended by force: it
    // finishes that step on the stream it shares and ends; its thread object is deleted by a later
    // start once it has ended. The audio thread may go on meanwhile (it then plays what is queued).
    bool stop (int timeoutMs = kStopTimeoutMs);

    // True while this preview's worker runs (a worker let go no longer counts).
    bool isWorkerRunning() const noexcept;

    // Index 0 makes the Opus codec, any other index the AAC or MP3 codec of that kind; empty on
    // failure.
    static std::unique_ptr<Codec> createPreviewCodec (int index, double hostRate);

    // Frames the worker takes from the queue in one step at a host rate.
    static int stepFramesFor (double hostRate) noexcept;

    // Bit i set when codec i could be created in prepare.
    int getAvailableCodecs() const noexcept { return availableCodecs.load (std::memory_order_relaxed); }

    // Frames of decoded audio that must be queued before playback starts (120 ms).
    int getPrerollFrames() const noexcept { return static_cast<int> (0.12 * sampleRate); }

    // Audio-thread state: decoded audio is being played.
    bool isPrimed() const noexcept { return primed; }

private:
    struct Stream;
    class Worker;

    void discardReadyOutput() noexcept;
    void startWorker();

    CodecFactory makeCodec;

    double sampleRate = 48000.0;
    // What the audio thread and the current worker share; empty until prepared. A worker let go
    // keeps its stream (streamLetGo), and the next prepare makes a new one, so such a worker never
    // sees its queues resized or replaced.
    std::shared_ptr<Stream> stream;
    bool streamLetGo = false;
    // The running worker; empty before prepare, after a stop, and once a late worker was let go.
    std::unique_ptr<Worker> worker;
    std::atomic<int> availableCodecs{0};

    // Audio thread only.
    juce::int64 framesQueued = 0;
    bool primed = false;
    bool wasActive = false;
    bool outputInStep = false; // the output queue holds only the current generation's audio
    int lastCodec = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CodecPreview)
};
} // namespace torvel::codec
