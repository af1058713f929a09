#include "dsp/ReferenceTrackLoader.h"

#include "dsp/FirDesign.h"
#include "dsp/LoudnessMeter.h"
#include "dsp/PeakMeter.h"
#include "dsp/PolyphaseInterpolator.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>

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

// A WAV file's chunks, checked against the file's size before any reader sees them: a chunk that
// claims to run past the end of the file marks a damaged or crafted header whose sizes a reader
// would take at its word. Only the audio data may run past the end (a cut-off copy); that is
// noted, and the reader then stops at the end of the file.
struct WavCheck
{
    bool chunksFit = false;
    bool dataRunsPastEnd = false;
};

WavCheck checkWavChunks (const juce::File& file)
{
    WavCheck check;
    juce::FileInputStream in (file);
    if (in.failedToOpen())
        return check;
    const juce::int64 size = in.getTotalLength();
    char id[4] = {};
    if (in.read (id, 4) != 4)
        return check;
    check.chunksFit = true;
    if (std::memcmp (id, "RIFF", 4) != 0)
        return check; // RF64 and others are left to their reader
    in.readInt();
    if (in.read (id, 4) != 4 || std::memcmp (id, "WAVE", 4) != 0)
        return check;
    while (in.getPosition() + 8 <= size)
    {
        in.read (id, 4);
        const auto length = static_cast<juce::int64> (static_cast<juce::uint32> (in.readInt()));
        const juce::int64 end = in.getPosition() + length + (length & 1);
        if (std::memcmp (id, "data", 4) == 0)
        {
            check.dataRunsPastEnd = end > size + 1;
            if (end >= size)
                return check; // the rest of the file is audio
        }
        else if (end > size + 1)
        {
            check.chunksFit = false;
            return check;
        }
        in.setPosition (end);
    }
    return check;
}

// Feeds file-rate audio, chunk by chunk, through one Lagrange interpolator per channel and writes
// the host-rate result into the destination: the whole file is never held at its own rate. The
// few inputs a call leaves unused stay in front of the next chunk, so the result equals one pass
// over the whole signal; past the last input the interpolators read zeros.
class StreamingResampler
{
public:
    StreamingResampler (double speedRatio, juce::AudioBuffer<float>& destination)
        : ratio (speedRatio), out (destination),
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

    // Produces every output still missing from the inputs given.
    void finish()
    {
        for (int c = 0; c < 2; ++c) // an interpolator may look at one value past the inputs
            juce::FloatVectorOperations::clear (pending.getWritePointer (c) + pendingFrames,
                                                pending.getNumSamples() - pendingFrames);
        produce (true);
    }

private:
    void produce (bool last)
    {
        const juce::int64 left = out.getNumSamples() - written;
        juce::int64 count = 0;
        if (last)
            count = left;
        else if (pendingFrames > 3)
            count = std::min (left, static_cast<juce::int64> ((pendingFrames - 3) / ratio));
        int used = pendingFrames;
        if (count > 0)
        {
            for (int c = 0; c < 2; ++c)
                used = interpolators[c].process (ratio, pending.getReadPointer (c),
                                                 out.getWritePointer (c) + written, static_cast<int> (count),
                                                 pendingFrames, 0);
            written += count;
        }
        else if (left > 0)
            used = 0;
        // Once the destination is full nothing more is kept.
        used = written >= out.getNumSamples() ? pendingFrames : std::clamp (used, 0, pendingFrames);
        for (int c = 0; c < 2; ++c)
            std::memmove (pending.getWritePointer (c), pending.getReadPointer (c) + used,
                          static_cast<size_t> (pendingFrames - used) * sizeof (float));
        pendingFrames -= used;
    }

    double ratio;
    juce::AudioBuffer<float>& out;
    juce::AudioBuffer<float> pending;
    int pendingFrames = 0;
    juce::int64 written = 0;
    std::array<juce::LagrangeInterpolator, 2> interpolators;
};

// Largest absolute value of the 8x interpolated signal, the input samples included through the
// filter's centre tap.
double truePeakOf (const float* x, juce::int64 n)
{
    static const std::vector<double> prototype = designKaiserLowpass (8, 32, 0.05625, 9.0);
    constexpr int kRun = PolyphaseInterpolator::kRunLength;
    PolyphaseInterpolator interpolator;
    interpolator.load (prototype, 8, 33);
    std::array<float, 8 * kRun> rows{};
    float peak = 0.0f;
    for (juce::int64 done = 0; done < n; done += kRun)
    {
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

std::unique_ptr<ReferenceTrack> load (const juce::File& file, double hostRate, juce::String& error,
                                      double maxSeconds)
{
    const auto wavCheck = file.hasFileExtension ("wav") ? checkWavChunks (file) : WavCheck{true, false};
    if (!isPlausibleRate (hostRate) || !wavCheck.chunksFit)
    {
        error = kCannotReadText;
        return {};
    }

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
    {
        error = kCannotReadText;
        return {};
    }

    // Header values are checked before anything is sized from them.
    const double fileRate = reader->sampleRate > 0.0 ? reader->sampleRate : hostRate;
    const int channels = static_cast<int> (reader->numChannels);
    if (!isPlausibleRate (fileRate) || channels < 1 || channels > reference_loader::kMostFileChannels ||
        reader->bitsPerSample > 64 || reader->lengthInSamples < 0)
    {
        error = kCannotReadText;
        return {};
    }

    // Uncompressed files cannot hold more frames than their bytes: a header that claims more is
    // trusted only as far as the file goes.
    juce::int64 claimed = reader->lengthInSamples;
    bool claimsMoreThanFile = wavCheck.dataRunsPastEnd;
    const auto format = reader->getFormatName();
    if (format == "WAV file" || format == "AIFF file")
    {
        const auto bytesPerFrame =
            static_cast<juce::int64> (channels) * ((std::max (8u, reader->bitsPerSample) + 7) / 8);
        const juce::int64 fits = file.getSize() / bytesPerFrame;
        if (claimed > fits)
        {
            claimed = fits;
            claimsMoreThanFile = true;
        }
    }

    // The frames to read: at most maxSeconds at the file's rate and never more than the most a
    // track holds at the host rate; all in 64 bits.
    const double secondsLimit = std::isfinite (maxSeconds) ? std::max (0.0, maxSeconds) : 0.0;
    const double heldLimit =
        std::floor (static_cast<double> (reference_loader::kMostHeldFrames) * fileRate / hostRate);
    const double limit = std::min (std::floor (fileRate * secondsLimit), heldLimit);
    juce::int64 n = std::min (claimed, static_cast<juce::int64> (limit));
    const auto minimum = static_cast<juce::int64> (fileRate * 3.0);
    if (n < minimum)
    {
        error = claimsMoreThanFile ? kCannotReadText : kTooShortText;
        return {};
    }

    auto track = std::make_unique<ReferenceTrack>();
    track->name = file.getFileNameWithoutExtension();
    track->sampleRate = hostRate;

    const bool resampling = std::abs (fileRate - hostRate) >= 0.5;
    const juce::int64 m = resampling ? reference_loader::resampledLength (n, fileRate, hostRate) : n;
    track->audio.setSize (2, static_cast<int> (m)); // every frame is written below

    std::unique_ptr<StreamingResampler> resampler;
    if (resampling)
        resampler = std::make_unique<StreamingResampler> (fileRate / hostRate, track->audio);

    // Decode chunk by chunk; a reader that fails part-way ends the file there.
    juce::int64 position = 0;
    while (position < n)
    {
        const int count = static_cast<int> (std::min<juce::int64> (kChunkFrames, n - position));
        auto& destination = resampling ? resampler->input() : track->audio;
        const int at = resampling ? resampler->inputPosition() : static_cast<int> (position);
        if (!reader->read (&destination, at, count, position, true, true))
            break;
        silenceNonFinite (destination, at, count);
        if (resampling)
            resampler->commit (count);
        position += count;
    }

    if (position < n)
    {
        n = position;
        if (n < minimum)
        {
            error = kTooShortText;
            return {};
        }
        const juce::int64 shorter =
            resampling ? reference_loader::resampledLength (n, fileRate, hostRate) : n;
        track->audio.setSize (2, static_cast<int> (shorter), true, false, true);
    }
    if (resampling)
        resampler->finish();
    resampler.reset();

    reference_loader::analyse (*track);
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
                       fileRate <= 1.0e7 && hostRate <= 1.0e7 && n < (std::int64_t{1} << 40);
    if (whole)
        return n * static_cast<std::int64_t> (hostRate) / static_cast<std::int64_t> (fileRate);
    return static_cast<std::int64_t> (std::floor (static_cast<double> (n) / (fileRate / hostRate)));
}

void analyse (ReferenceTrack& track)
{
    const int frames = track.audio.getNumSamples();
    const int channels = std::min (2, track.audio.getNumChannels());
    if (frames <= 0 || channels <= 0)
    {
        track.integratedLufs = LoudnessMeter::kNoValue;
        track.truePeakDb = 20.0 * std::log10 (1.0e-12);
        track.loudnessRange = 0.0;
        track.plr = track.truePeakDb - track.integratedLufs;
        return;
    }

    const float* input[2] = {track.audio.getReadPointer (0), track.audio.getReadPointer (channels - 1)};
    auto meter = std::make_unique<LoudnessMeter>();
    meter->prepare (track.sampleRate);
    meter->process (input, 2, frames);
    track.integratedLufs = meter->getIntegratedLoudness();
    track.loudnessRange = meter->getLoudnessRange();

    double peak = 0.0;
    for (int c = 0; c < channels; ++c)
        peak = std::max (peak, truePeakOf (track.audio.getReadPointer (c), frames));
    track.truePeakDb = 20.0 * std::log10 (std::max (peak, 1.0e-12));
    track.plr = track.truePeakDb - track.integratedLufs;
}

std::unique_ptr<ReferenceTrack> resampled (const ReferenceTrack& track, double hostRate)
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
        StreamingResampler resampler (track.sampleRate / hostRate, result->audio);
        const int last = track.audio.getNumChannels() - 1;
        for (juce::int64 position = 0; position < n; position += kChunkFrames)
        {
            const int count = static_cast<int> (std::min<juce::int64> (kChunkFrames, n - position));
            const int at = resampler.inputPosition();
            for (int c = 0; c < 2; ++c)
                resampler.input().copyFrom (c, at, track.audio, std::min (c, last),
                                            static_cast<int> (position), count);
            resampler.commit (count);
        }
        resampler.finish();
        analyse (*result);
        return result;
    }
    catch (const std::bad_alloc&)
    {
        return {};
    }
}
} // namespace reference_loader

std::unique_ptr<ReferenceTrack> loadReferenceTrack (const juce::File& file, double hostRate,
                                                    juce::String& error, double maxSeconds)
{
    try
    {
        return load (file, hostRate, error, maxSeconds);
    }
    catch (const std::bad_alloc&)
    {
        error = kCannotReadText;
        return {};
    }
}
