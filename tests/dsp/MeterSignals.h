/*
 * Builds planar test audio, chiefly sine segments at set dBFS levels, and feeds the same audio to
 * libebur128 so tests have a second meter to compare against. SineWriter appends segments to its
 * Audio and carries the phase between them. ReferenceMeter interleaves a frame range of that Audio
 * on each add call, then reads momentary, short-term, integrated, range and peak values from the
 * libebur128 state it owns. Reads cover everything added so far, so add must come before any read.
 */
#pragma once

#include <ebur128.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

// Generated test audio and a thin wrapper over libebur128 as the independent reference meter.
namespace meter_signals
{
constexpr double kPi = 3.14159265358979323846;

// Planar audio: one vector per channel.
struct Audio
{
    std::vector<std::vector<float>> channels;
    double sampleRate = 48000.0;

    int numChannels () const { return static_cast<int> (channels.size ()); }
    int numFrames () const { return channels.empty () ? 0 : static_cast<int> (channels[0].size ()); }
    // Returns one read pointer per channel, each moved on by offset frames, so a caller can hand a
    // window of the audio to a planar process call.
    std::vector<const float*> pointers (int offset = 0) const
    {
        std::vector<const float*> p;
        for (const auto& c : channels)
            p.push_back (c.data () + offset);
        return p;
    }
};

inline double dbToLinear (double db)
{
    return std::pow (10.0, db / 20.0);
}
inline double linearToDb (double g)
{
    // Non-positive gains map to -400 dB, the same level that SineWriter::add treats as silence.
    return g > 0.0 ? 20.0 * std::log10 (g) : -400.0;
}

// A sine segment appended to every channel (the same signal in each). The phase runs on across
// segments so that level steps do not click.
struct SineWriter
{
    Audio audio;
    double frequency = 1000.0;
    double phase = 0.0;

    SineWriter (int numChannels, double rate, double hz) : frequency (hz)
    {
        audio.channels.resize (static_cast<size_t> (numChannels));
        audio.sampleRate = rate;
    }

    SineWriter& add (double seconds, double levelDbfs)
    {
        const double amp = levelDbfs <= -400.0 ? 0.0 : dbToLinear (levelDbfs);
        // Segment length is rounded to whole frames: 0.1 s at 48000 Hz gives 4800 frames.
        const auto frames = static_cast<int64_t> (std::llround (seconds * audio.sampleRate));
        const double step = 2.0 * kPi * frequency / audio.sampleRate;
        for (int64_t i = 0; i < frames; ++i)
        {
            const auto v = static_cast<float> (amp * std::sin (phase));
            for (auto& c : audio.channels)
                c.push_back (v);
            // Wrapping the phase into [0, 2π) keeps the sin argument small over long signals, so
            // precision does not drift.
            phase = std::fmod (phase + step, 2.0 * kPi);
        }
        return *this;
    }
};

// libebur128 fed with the same planar audio.
class ReferenceMeter
{
public:
    ReferenceMeter (int numChannels, double rate, int mode)
        : state (ebur128_init (static_cast<unsigned> (numChannels), static_cast<unsigned long> (rate), mode))
    {
    }
    // ebur128_destroy takes the address of the pointer; copying is deleted because two copies
    // would destroy one state twice.
    ~ReferenceMeter () { ebur128_destroy (&state); }
    ReferenceMeter (const ReferenceMeter&) = delete;
    ReferenceMeter& operator= (const ReferenceMeter&) = delete;

    void add (const Audio& audio, int offset, int frames)
    {
        const int nc = audio.numChannels ();
        // The interleave buffer is kept between calls and only resized; offset + frames must lie
        // within each channel.
        interleaved.resize (static_cast<size_t> (frames * nc));
        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < nc; ++c)
                interleaved[static_cast<size_t> (i * nc + c)] =
                    audio.channels[static_cast<size_t> (c)][static_cast<size_t> (offset + i)];
        ebur128_add_frames_float (state, interleaved.data (), static_cast<size_t> (frames));
    }

    double momentary () { return read (ebur128_loudness_momentary); }
    double shortTerm () { return read (ebur128_loudness_shortterm); }
    double integrated () { return read (ebur128_loudness_global); }
    double range () { return read (ebur128_loudness_range); }
    double truePeak (int channel)
    {
        double v = 0.0;
        ebur128_true_peak (state, static_cast<unsigned> (channel), &v);
        return v;
    }
    double samplePeak (int channel)
    {
        double v = 0.0;
        ebur128_sample_peak (state, static_cast<unsigned> (channel), &v);
        return v;
    }

private:
    template <typename Fn>
    double read (Fn fn)
    {
        double v = 0.0;
        fn (state, &v);
        return v;
    }

    ebur128_state* state = nullptr;
    std::vector<float> interleaved;
};
} // namespace meter_signals
