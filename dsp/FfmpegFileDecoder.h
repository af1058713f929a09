#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

// libavformat and libavcodec reading a compressed audio file from a stream, reduced to what a
// reference track needs: one container and one codec per file type, decoded to float frames until
// the stream's real end. The demuxer is handed only the container's stream header and its audio,
// as the walks and filters in containers/ find them: ID3v2 tags at the start, FLAC metadata
// blocks other than the stream information, ID3v1 and APE tags at an MP3 file's end, Ogg Vorbis
// comments and the pages of other Ogg streams are passed over unread, so that no tag, comment or
// picture list reaches a parser, and only the one decoder the container needs may run. A file
// whose view cannot be built is refused, never handed over as it stands. No FFmpeg type appears
// here; the contexts live in the .cpp.
namespace torvel::ffmpeg_file
{
// The most bytes the decoder reads without a decoded frame coming out of them: before the first
// frame (headers, tags, cover art, the look at an MP3 stream's shape) and between two frames. The
// stream ends there, so that a stretch of zeros or garbage (a partly downloaded file) is never
// buffered whole. Four times the largest FLAC metadata block (16 MiB); Ogg pages are at most 64 KiB
// and MP3 frames a few KiB.
inline constexpr juce::int64 kMostBytesWithoutAudio = juce::int64{64} << 20;
// The same between the frames of a FLAC stream, once its metadata is read: frames follow each
// other there (the largest is about 2 MiB), and the FLAC parser hands on everything it holds as
// one last frame when the stream ends, which takes the longer the more it holds.
inline constexpr juce::int64 kMostFlacBytesBetweenFrames = juce::int64{16} << 20;
// Packets the decoder refuses are passed over, as FFmpeg's own tools do: the ID3v2 tag in the
// middle of two MP3 files joined end to end, a damaged frame. The audio ends after this many
// refused packets in a row: a megabyte of compressed picture in such a tag holds about 150 false
// frame headers, a stretch of garbage about one every 6 KB, so garbage ends after a few MB.
inline constexpr int kMostRefusedPacketsInARow = 1024;

enum class Container
{
    flac, // FLAC in its own container
    ogg,  // Ogg holding Vorbis
    mp3   // MPEG audio layer III
};

class FileDecoder
{
public:
    // The decoder for the stream's first audio stream of the container's codec, or empty when the
    // container or the codec refuses the stream. stopRequested is asked before every read from the
    // stream (at most 64 KiB); true makes every read end.
    static std::unique_ptr<FileDecoder> open (std::unique_ptr<juce::InputStream> stream, Container container,
                                              std::function<bool()> stopRequested);
    ~FileDecoder();

    double getSampleRate() const noexcept;
    int getNumChannels() const noexcept;
    // The frames the container announces (a header, not a promise), or -1 when it does not say:
    // FLAC's stream information, an MP3 stream's Xing header or bit rate, the granule position of an Ogg
    // stream's last page.
    juce::int64 getAnnouncedFrames() const noexcept;

    // True once the stream turned out to change its rate or its channels part-way (an Ogg chain
    // whose next link does, or MP3 frames that do): read has ended there, and what it delivered
    // is not the file's whole audio.
    bool wasRefused() const noexcept;

    // Decodes up to count frames: the first channel into left, the second (the first again for
    // mono) into right; packets the decoder refuses are passed over. Returns the frames written;
    // fewer than count only at the stream's real end, after kMostBytesWithoutAudio bytes or
    // kMostRefusedPacketsInARow refused packets without a frame, where the stream changes its
    // shape (see wasRefused), or when a stop was requested.
    int read (float* left, float* right, int count);

    struct State;

private:
    explicit FileDecoder (std::unique_ptr<State> s);
    std::unique_ptr<State> state;
};
} // namespace torvel::ffmpeg_file
