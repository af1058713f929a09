#pragma once

#include "containers/ContainerLimits.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>

// The walks over the chunks of a WAV (RIFF or RF64) and of an AIFF or AIFF-C file: they find the
// few chunks a reader needs and nothing else, looking only at chunk headers (and at the format
// chunk's first bytes), in a bounded number of steps, and checking for a stop request as they go.
// Every size read from the file is taken as an unsigned number and cut at the file's end before it
// is added to anything, so no sum overflows. What they find is rebuilt into what the reader sees
// elsewhere (RebuiltHeaders.h).
namespace torvel::containers
{
// Bytes of the file, from start up to end.
struct FileRange
{
    juce::int64 start = 0;
    juce::int64 end = 0;
    juce::int64 length() const noexcept { return end - start; }
};

// The format tag of an extensible WAV format chunk, which names its channels' speakers in a
// channel mask.
inline constexpr juce::uint16 kExtensibleFormatTag = 0xfffe;

// What a WAV file's reader needs: its first format chunk (with its header) and its audio data
// (the bytes of the first data chunk, as far as the file holds them), and the channel mask of an
// extensible format chunk.
struct WavChunks
{
    bool rf64 = false;
    FileRange format;
    FileRange audio;
    std::optional<juce::uint32> channelMask; // as the file gives it
};

// The chunks of a RIFF WAVE or RF64 WAVE file, or nothing when the file is anything else (bytes
// before the header, another RIFF form, an RF64 file without a full ds64 chunk in front), has no
// format chunk before its audio, no audio, a chunk before the audio that runs past the file's end,
// more chunks than kMostChunks, or when shouldStop says so. The walk ends at the audio: whatever
// follows it is never read. An RF64 file's audio ends where its ds64 chunk says, not where the
// data chunk's 32-bit length (all ones in such files) would put it.
std::optional<WavChunks> walkWav (juce::InputStream& in, const std::function<bool()>& shouldStop);

// What an AIFF or AIFF-C file's reader needs: its version chunk (AIFF-C; may be empty), its first
// common chunk (with its header) and its sound data (the samples of the first sound data chunk,
// after its offset, as far as the file holds them).
struct AiffChunks
{
    bool aifc = false;
    FileRange version;
    FileRange format;
    FileRange audio;
};

// The chunks of a FORM AIFF or AIFC file, or nothing when the file is anything else, lacks a
// common or a sound data chunk, holds more chunks than kMostChunks, or when shouldStop says so. The
// walk ends once it has found the common and the sound data chunks.
std::optional<AiffChunks> walkAiff (juce::InputStream& in, const std::function<bool()>& shouldStop);
} // namespace torvel::containers
