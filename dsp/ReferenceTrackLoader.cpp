#include "dsp/ReferenceTrackLoader.h"

#include "containers/ChunkWalk.h"
#include "containers/RebuiltHeaders.h"
#include "dsp/FfmpegFileDecoder.h"
#include "dsp/FirDesign.h"
#include "dsp/LoudnessMeter.h"
#include "dsp/PeakMeter.h"
#include "dsp/PolyphaseInterpolator.h"
#include "dsp/ReferenceFileStream.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <vector>

namespace
{
using reference_loader::kCannotReadText;
using reference_loader::kSilentText;
using reference_loader::kTooShortText;

// Frames decoded per read; the decode buffer is the only file-rate audio held at any time.
constexpr int kChunkFrames = 65536;

bool isPlausibleRate (double rate) noexcept
{
    return std::isfinite (rate) && rate >= reference_loader::kLowestFileRate &&
           rate <= reference_loader::kHighestFileRate;
}

// Interrupts long work: a stop request, or the time bound running out (checked by the clock only
// every few calls, since each call stands for a chunk of work).
class Stopper
{
public:
    explicit Stopper (const reference_loader::Interruption& i)
        : stop (i.stop), deadline (juce::Time::getMillisecondCounterHiRes() + 1000.0 * i.longestSeconds)
    {
    }

    bool operator()() noexcept
    {
        if (stopped || timedOut)
            return true;
        if (stop != nullptr && stop->load (std::memory_order_relaxed))
            stopped = true;
        else if (juce::Time::getMillisecondCounterHiRes() > deadline)
            timedOut = true;
        return stopped || timedOut;
    }

    bool wasStopped() const noexcept { return stopped; }

private:
    const std::atomic<bool>* stop;
    double deadline;
    bool stopped = false;
    bool timedOut = false;
};

// Sets the frames a buffer can hold without losing what it holds; grows by half again so that a
// track of unknown length is copied only a few times.
void reserveFrames (juce::AudioBuffer<float>& audio, juce::int64 needed, juce::int64 most)
{
    if (needed <= audio.getNumSamples())
        return;
    const juce::int64 held = audio.getNumSamples();
    const juce::int64 grown = std::max (needed, held + held / 2 + kChunkFrames);
    audio.setSize (2, static_cast<int> (std::min (grown, std::max (needed, most))), true, false, false);
}

// Ends a buffer at frames; the memory is given back when that leaves a good part of it unused.
void endAt (juce::AudioBuffer<float>& audio, juce::int64 frames)
{
    const bool keepAllocation = frames * 4 >= static_cast<juce::int64> (audio.getNumSamples()) * 3;
    audio.setSize (2, static_cast<int> (frames), true, false, keepAllocation);
}

// Feeds file-rate audio, chunk by chunk, through one Lagrange interpolator per channel and writes
// the host-rate result into the destination, which grows as needed up to mostFrames: the whole
// file is never held at its own rate. The few inputs a call leaves unused stay in front of the
// next chunk, so the result equals one pass over the whole signal; past the last input the
// interpolators read zeros.
class StreamingResampler
{
public:
    StreamingResampler (double speedRatio, juce::AudioBuffer<float>& destination, juce::int64 mostFrames)
        : ratio (speedRatio), out (destination), most (mostFrames),
          pending (2, kChunkFrames + static_cast<int> (std::ceil (speedRatio)) + 8)
    {
        for (auto& i : interpolators)
            i.reset();
    }

    // Where the next kChunkFrames input frames go.
    juce::AudioBuffer<float>& input() noexcept { return pending; }
    int inputPosition() const noexcept { return pendingFrames; }

    void commit (int frames)
    {
        pendingFrames += frames;
        produce (false);
    }

    // Produces every output still missing for the length frames of host-rate audio and ends the
    // destination there.
    void finish (juce::int64 length)
    {
        most = std::min (most, length);
        if (written > most)
            written = most;
        for (int c = 0; c < 2; ++c) // an interpolator may look at one value past the inputs
            juce::FloatVectorOperations::clear (pending.getWritePointer (c) + pendingFrames,
                                                pending.getNumSamples() - pendingFrames);
        produce (true);
        endAt (out, most);
    }

private:
    void produce (bool last)
    {
        const juce::int64 left = most - written;
        juce::int64 count = 0;
        if (last)
            count = left;
        else if (pendingFrames > 3)
            count = std::min (left, static_cast<juce::int64> ((pendingFrames - 3) / ratio));
        int used = pendingFrames;
        if (count > 0)
        {
            reserveFrames (out, written + count, most);
            for (int c = 0; c < 2; ++c)
                used = interpolators[c].process (ratio, pending.getReadPointer (c),
                                                 out.getWritePointer (c) + written, static_cast<int> (count),
                                                 pendingFrames, 0);
            written += count;
        }
        else if (left > 0)
            used = 0;
        // Once the destination is full nothing more is kept.
        used = written >= most ? pendingFrames : std::clamp (used, 0, pendingFrames);
        for (int c = 0; c < 2; ++c)
            std::memmove (pending.getWritePointer (c), pending.getReadPointer (c) + used,
                          static_cast<size_t> (pendingFrames - used) * sizeof (float));
        pendingFrames -= used;
    }

    double ratio;
    juce::AudioBuffer<float>& out;
    juce::int64 most;
    juce::AudioBuffer<float> pending;
    int pendingFrames = 0;
    juce::int64 written = 0;
    std::array<juce::LagrangeInterpolator, 2> interpolators;
};

// Largest absolute value of the 8x interpolated signal, the input samples included through the
// filter's centre tap; -1 when stopped.
double truePeakOf (const float* x, juce::int64 n, Stopper& stop)
{
    static const std::vector<double> prototype = designKaiserLowpass (8, 32, 0.05625, 9.0);
    constexpr int kRun = PolyphaseInterpolator::kRunLength;
    PolyphaseInterpolator interpolator;
    interpolator.load (prototype, 8, 33);
    std::array<float, 8 * kRun> rows{};
    float peak = 0.0f;
    for (juce::int64 done = 0; done < n; done += kRun)
    {
        if (done % kChunkFrames == 0 && stop())
            return -1.0;
        const int length = static_cast<int> (std::min<juce::int64> (kRun, n - done));
        std::memcpy (interpolator.interpolatorInput (length), x + done,
                     static_cast<size_t> (length) * sizeof (float));
        interpolator.interpolatePending (length, rows.data(), kRun);
        if (length == kRun)
            peak = std::max (peak, PeakMeter::absMax (rows.data(), 8 * kRun));
        else
            for (int p = 0; p < 8; ++p)
                peak = std::max (peak, PeakMeter::absMax (rows.data() + p * kRun, length));
    }
    return static_cast<double> (peak);
}

// The measurements of a track's audio; false when stopped.
bool analyseTrack (ReferenceTrack& track, Stopper& stop)
{
    const int frames = track.audio.getNumSamples();
    const int channels = std::min (2, track.audio.getNumChannels());
    if (frames <= 0 || channels <= 0)
    {
        track.integratedLufs = LoudnessMeter::kNoValue;
        track.truePeakDb = 20.0 * std::log10 (1.0e-12);
        track.loudnessRange = 0.0;
        track.plr = track.truePeakDb - track.integratedLufs;
        return true;
    }

    // The meter runs chunk by chunk: it carries its state across calls, so the result is the
    // same as one pass.
    auto meter = std::make_unique<LoudnessMeter>();
    meter->prepare (track.sampleRate);
    for (int done = 0; done < frames; done += kChunkFrames)
    {
        if (stop())
            return false;
        const float* input[2] = {track.audio.getReadPointer (0) + done,
                                 track.audio.getReadPointer (channels - 1) + done};
        meter->process (input, 2, std::min (kChunkFrames, frames - done));
    }
    track.integratedLufs = meter->getIntegratedLoudness();
    track.loudnessRange = meter->getLoudnessRange();

    double peak = 0.0;
    for (int c = 0; c < channels; ++c)
    {
        const double p = truePeakOf (track.audio.getReadPointer (c), frames, stop);
        if (p < 0.0)
            return false;
        peak = std::max (peak, p);
    }
    track.truePeakDb = 20.0 * std::log10 (std::max (peak, 1.0e-12));
    track.plr = track.truePeakDb - track.integratedLufs;
    return true;
}

// Damaged float files may hold NaN or infinity; such samples play as silence.
void silenceNonFinite (juce::AudioBuffer<float>& audio, int start, int count) noexcept
{
    for (int c = 0; c < audio.getNumChannels(); ++c)
    {
        float* x = audio.getWritePointer (c) + start;
        for (int i = 0; i < count; ++i)
            if (!std::isfinite (x[i]))
                x[i] = 0.0f;
    }
}

// Where file-rate frames come from: a JUCE reader (WAV, AIFF) that knows its length from the
// header, or an FFmpeg decoder (FLAC, Ogg Vorbis, MP3) that finds its end by decoding.
class FrameSource
{
public:
    virtual ~FrameSource() = default;
    double rate = 0.0;
    int channels = 0;
    // The most frames the source can deliver (-1: found only by decoding), and how many to
    // make room for at first.
    juce::int64 knownLength = -1;
    juce::int64 lengthHint = 0;
    // Up to count frames into two channels of dest from frame at; returns the frames delivered,
    // fewer only at the source's end.
    virtual int read (juce::AudioBuffer<float>& dest, int at, int count) = 0;
    // True when the source ended because the file changes its rate or channels part-way.
    virtual bool refused() const { return false; }
};

class ReaderSource : public FrameSource
{
public:
    explicit ReaderSource (std::unique_ptr<juce::AudioFormatReader> r) : reader (std::move (r)) {}

    int read (juce::AudioBuffer<float>& dest, int at, int count) override
    {
        if (!reader->read (&dest, at, count, position, true, true))
            return 0;
        position += count;
        return count;
    }

    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::int64 position = 0;
};

class DecoderSource : public FrameSource
{
public:
    explicit DecoderSource (std::unique_ptr<torvel::ffmpeg_file::FileDecoder> d) : decoder (std::move (d)) {}

    int read (juce::AudioBuffer<float>& dest, int at, int count) override
    {
        return decoder->read (dest.getWritePointer (0) + at, dest.getWritePointer (1) + at, count);
    }
    bool refused() const override { return decoder->wasRefused(); }

    std::unique_ptr<torvel::ffmpeg_file::FileDecoder> decoder;
};

// The source for a file by its extension, checked before anything is sized from its header;
// empty when the file cannot be read.
std::unique_ptr<FrameSource> openSource (const juce::File& file, Stopper& stop)
{
    auto stream = ReferenceFileStream::open (file);
    if (stream == nullptr)
        return {};

    std::unique_ptr<FrameSource> source;
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::AudioFormat* juceFormat = wav.canHandleFile (file)    ? static_cast<juce::AudioFormat*> (&wav)
                                    : aiff.canHandleFile (file) ? &aiff
                                                                : nullptr;
    if (juceFormat != nullptr)
    {
        // The reader only ever sees what the walk found, in headers of our own: a file whose
        // chunks cannot be found is refused, never handed to the reader as it stands.
        const std::function<bool()> shouldStop = [&stop] { return stop(); };
        juce::int64 audioBytes = 0;
        if (juceFormat == &wav)
        {
            const auto chunks = torvel::containers::walkWav (*stream, shouldStop);
            if (!chunks)
                return {};
            audioBytes = chunks->audio.length();
            stream->show (torvel::containers::wavView (*chunks));
        }
        else
        {
            const auto chunks = torvel::containers::walkAiff (*stream, shouldStop);
            if (!chunks)
                return {};
            audioBytes = chunks->audio.length();
            stream->show (torvel::containers::aiffView (*chunks));
        }
        // The format deletes the stream when it cannot read it.
        std::unique_ptr<juce::AudioFormatReader> reader (
            juceFormat->createReaderFor (stream.release(), true));
        if (reader == nullptr)
            return {};
        if (reader->lengthInSamples < 0 || reader->bitsPerSample > 64 || reader->numChannels < 1)
            return {};
        // JUCE's AIFF reader reads whole bytes per sample and divides by the bytes of a frame: a
        // sample size it cannot read would divide by zero.
        const auto bits = reader->bitsPerSample;
        if (juceFormat == &aiff && bits != 8 && bits != 16 && bits != 24 && bits != 32)
            return {};
        // Uncompressed audio holds no more frames than its bytes: the audio ends where the file's
        // audio ends, whatever its header claims.
        const auto bytesPerFrame =
            static_cast<juce::int64> (reader->numChannels) * ((std::max (8u, reader->bitsPerSample) + 7) / 8);
        const juce::int64 fits = audioBytes / bytesPerFrame;
        auto result = std::make_unique<ReaderSource> (std::move (reader));
        result->rate = result->reader->sampleRate;
        result->channels = static_cast<int> (result->reader->numChannels);
        result->knownLength = std::min (result->reader->lengthInSamples, fits);
        result->lengthHint = result->knownLength;
        source = std::move (result);
    }
    else
    {
        using torvel::ffmpeg_file::Container;
        const auto extension = file.getFileExtension().toLowerCase();
        const Container container = extension == ".flac"  ? Container::flac
                                    : extension == ".ogg" ? Container::ogg
                                                          : Container::mp3;
        if (extension != ".flac" && extension != ".ogg" && extension != ".mp3")
            return {};
        auto decoder = torvel::ffmpeg_file::FileDecoder::open (std::move (stream), container,
                                                               [&stop] { return stop(); });
        if (decoder == nullptr)
            return {};
        auto result = std::make_unique<DecoderSource> (std::move (decoder));
        result->rate = result->decoder->getSampleRate();
        result->channels = result->decoder->getNumChannels();
        result->lengthHint = std::max<juce::int64> (0, result->decoder->getAnnouncedFrames());
        source = std::move (result);
    }
    if (!isPlausibleRate (source->rate) || source->channels < 1 ||
        source->channels > reference_loader::kMostFileChannels)
        return {};
    return source;
}

std::unique_ptr<ReferenceTrack> load (const juce::File& file, double hostRate, juce::String& error,
                                      double maxSeconds, Stopper& stop)
{
    if (!isPlausibleRate (hostRate))
    {
        error = kCannotReadText;
        return {};
    }
    auto source = openSource (file, stop);
    if (stop())
    {
        if (!stop.wasStopped())
            error = kCannotReadText;
        return {};
    }
    if (source == nullptr)
    {
        error = kCannotReadText;
        return {};
    }
    const double fileRate = source->rate;

    // The frames to read: at most maxSeconds at the file's rate and never more than the most a
    // track holds at the host rate; all in 64 bits.
    const double secondsLimit = std::isfinite (maxSeconds) ? std::max (0.0, maxSeconds) : 0.0;
    const double heldLimit =
        std::floor (static_cast<double> (reference_loader::kMostHeldFrames) * fileRate / hostRate);
    const double limit = std::min (std::floor (fileRate * secondsLimit), heldLimit);
    juce::int64 n = static_cast<juce::int64> (limit);
    if (source->knownLength >= 0)
        n = std::min (n, source->knownLength);
    const auto minimum = static_cast<juce::int64> (fileRate * 3.0);
    if (n < minimum)
    {
        error = kTooShortText;
        return {};
    }

    auto track = std::make_unique<ReferenceTrack>();
    track->name = file.getFileNameWithoutExtension();
    track->sampleRate = hostRate;

    // Room for the length the header announces (its pages are touched only as audio arrives); a
    // source that turns out longer grows the buffer, one that ends earlier gives the rest back.
    // The announced length is taken only up to the frames to read, before it is brought to the
    // host rate: a header may announce anything up to 2^62 frames.
    const bool resampling = std::abs (fileRate - hostRate) >= 0.5;
    const auto hostFrames = [&] (juce::int64 frames)
    { return resampling ? reference_loader::resampledLength (frames, fileRate, hostRate) : frames; };
    const juce::int64 most = hostFrames (n);
    const juce::int64 announced =
        std::clamp<juce::int64> (source->lengthHint, kChunkFrames, std::max<juce::int64> (n, kChunkFrames));
    track->audio.setSize (2, static_cast<int> (std::min (most, hostFrames (announced))));

    std::unique_ptr<StreamingResampler> resampler;
    if (resampling)
        resampler = std::make_unique<StreamingResampler> (fileRate / hostRate, track->audio, most);

    // Decode chunk by chunk until the source ends; a reader that fails part-way ends the file there.
    // A chunk that does not fit in the room already made is read aside first, and the buffer grows
    // only for frames that arrived: a source that ends where its header said never grows (and copies)
    // the whole track for a last chunk that holds nothing.
    juce::AudioBuffer<float> aside;
    juce::int64 position = 0;
    while (position < n)
    {
        if (stop())
            break;
        const int count = static_cast<int> (std::min<juce::int64> (kChunkFrames, n - position));
        const bool fits = resampling || position + count <= track->audio.getNumSamples();
        if (!fits && aside.getNumSamples() == 0)
            aside.setSize (2, kChunkFrames);
        auto& destination = resampling ? resampler->input() : (fits ? track->audio : aside);
        const int at = resampling ? resampler->inputPosition() : (fits ? static_cast<int> (position) : 0);
        const int got = source->read (destination, at, count);
        if (got <= 0)
            break;
        silenceNonFinite (destination, at, got);
        if (resampling)
            resampler->commit (got);
        else if (!fits)
        {
            reserveFrames (track->audio, position + got, most);
            for (int c = 0; c < 2; ++c)
                track->audio.copyFrom (c, static_cast<int> (position), aside, c, 0, got);
        }
        position += got;
        if (got < count)
            break;
    }
    const bool refused = source->refused();
    source.reset();
    if (stop())
    {
        if (!stop.wasStopped())
            error = kCannotReadText;
        return {};
    }

    if (refused)
    {
        error = kCannotReadText;
        return {};
    }
    n = position;
    if (n < minimum)
    {
        error = kTooShortText;
        return {};
    }
    if (resampling)
        resampler->finish (hostFrames (n));
    else
        endAt (track->audio, n);
    resampler.reset();

    if (!analyseTrack (*track, stop))
    {
        if (!stop.wasStopped())
            error = kCannotReadText;
        return {};
    }
    if (track->integratedLufs < -70.0)
    {
        error = kSilentText;
        return {};
    }
    return track;
}
} // namespace

namespace reference_loader
{
std::int64_t resampledLength (std::int64_t n, double fileRate, double hostRate) noexcept
{
    if (n <= 0 || !(fileRate > 0.0) || !(hostRate > 0.0))
        return 0;
    const bool whole = fileRate == std::floor (fileRate) && hostRate == std::floor (hostRate) &&
                       fileRate <= 1.0e7 && hostRate <= 1.0e7 && n < (std::int64_t{1} << 39);
    if (whole)
        return n * static_cast<std::int64_t> (hostRate) / static_cast<std::int64_t> (fileRate);
    // Beyond 2^63 (n near 2^62 brought up to a higher rate) the length does not fit: the largest
    // there is, never a conversion out of range.
    const double frames = std::floor (static_cast<double> (n) / (fileRate / hostRate));
    constexpr double kBeyondRange = 9223372036854775808.0; // 2^63
    if (!(frames < kBeyondRange))
        return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t> (frames);
}

void analyse (ReferenceTrack& track)
{
    Stopper never ({nullptr, std::numeric_limits<double>::infinity()});
    analyseTrack (track, never);
}

std::unique_ptr<ReferenceTrack> resampled (const ReferenceTrack& track, double hostRate,
                                           const Interruption& interruption)
{
    if (!isPlausibleRate (hostRate) || !isPlausibleRate (track.sampleRate) ||
        track.audio.getNumChannels() < 1)
        return {};
    try
    {
        const juce::int64 n = track.audio.getNumSamples();
        const juce::int64 m = std::min (resampledLength (n, track.sampleRate, hostRate), kMostHeldFrames);
        auto result = std::make_unique<ReferenceTrack>();
        result->name = track.name;
        result->sampleRate = hostRate;
        result->audio.setSize (2, static_cast<int> (m)); // the resampler writes every frame
        StreamingResampler resampler (track.sampleRate / hostRate, result->audio, m);
        Stopper stop (interruption);
        const int last = track.audio.getNumChannels() - 1;
        for (juce::int64 position = 0; position < n; position += kChunkFrames)
        {
            if (stop())
                return {};
            const int count = static_cast<int> (std::min<juce::int64> (kChunkFrames, n - position));
            const int at = resampler.inputPosition();
            for (int c = 0; c < 2; ++c)
                resampler.input().copyFrom (c, at, track.audio, std::min (c, last),
                                            static_cast<int> (position), count);
            resampler.commit (count);
        }
        resampler.finish (m);
        if (!analyseTrack (*result, stop))
            return {};
        return result;
    }
    catch (const std::bad_alloc&)
    {
        return {};
    }
}
} // namespace reference_loader

std::unique_ptr<ReferenceTrack> loadReferenceTrack (const juce::File& file, double hostRate,
                                                    juce::String& error, double maxSeconds,
                                                    const reference_loader::Interruption& interruption)
{
    try
    {
        Stopper stop (interruption);
        return load (file, hostRate, error, maxSeconds, stop);
    }
    catch (const std::bad_alloc&)
    {
        error = kCannotReadText;
        return {};
    }
}
