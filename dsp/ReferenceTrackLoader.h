#pragma once

#include "dsp/ReferenceTrack.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <memory>

// Reads an audio file chosen as a reference, brings it to two channels at the host rate and
// measures it: integrated loudness, loudness range, 8x true peak and peak-to-loudness ratio.
// Runs on the calling thread with local objects only; it allocates and may take seconds for long
// files, so it belongs on a worker thread, never on the audio thread. WAV and AIFF files are read
// by JUCE's readers, FLAC, Ogg Vorbis and MP3 files by FFmpeg, only as far as they really decode.
namespace reference_loader
{
inline constexpr const char* kCannotReadText = "This file cannot be read (WAV, AIFF, FLAC, OGG or MP3).";
inline constexpr const char* kTooShortText = "The reference is shorter than 3 seconds.";
inline constexpr const char* kSilentText = "The reference is silent.";

// Sample rates a file may claim; anything outside (or not a number) is a damaged header.
inline constexpr double kLowestFileRate = 1000.0;
inline constexpr double kHighestFileRate = 768000.0;
// Channels a file may claim.
inline constexpr int kMostFileChannels = 64;
// The most frames a track ever holds per channel, whatever the rates and the length asked for:
// 600 seconds at 192 kHz (two channels of floats, about 0.9 GB).
inline constexpr std::int64_t kMostHeldFrames = 115200000;
// The longest a load may work before the file is refused as unreadable.
inline constexpr double kLongestLoadSeconds = 60.0;

// What ends a load early: a request to stop (set from another thread) and a bound on its time.
// A stopped load returns empty and leaves the error text as it was; one that ran out of time
// is refused as unreadable.
struct Interruption
{
    const std::atomic<bool>* stop = nullptr;
    double longestSeconds = kLongestLoadSeconds;
};

// Frames per channel at the host rate for n frames at the file rate: floor(n x hostRate /
// fileRate), in whole numbers when both rates are whole; the largest 64-bit value when the result
// does not fit.
std::int64_t resampledLength (std::int64_t n, double fileRate, double hostRate) noexcept;

// Measures a track's audio at its sampleRate: integrated loudness, loudness range, 8x true peak
// and the peak-to-loudness ratio.
void analyse (ReferenceTrack& track);

// The same track at another host rate, resampled from the audio it holds and measured again;
// empty when the rate is unusable, memory runs out or the work was interrupted.
std::unique_ptr<ReferenceTrack> resampled (const ReferenceTrack& track, double hostRate,
                                           const Interruption& interruption = {});
} // namespace reference_loader

// The analysed track, or empty with error set to one of the three texts above (left as it was on
// success or when stopped). Only regular files are read. At most maxSeconds of the file are read
// (at the file's own rate), and never more than reference_loader::kMostHeldFrames at the host rate;
// a damaged or cut-off file is read as far as its decoder delivers.
std::unique_ptr<ReferenceTrack> loadReferenceTrack (const juce::File& file, double hostRate,
                                                    juce::String& error, double maxSeconds,
                                                    const reference_loader::Interruption& interruption = {});
