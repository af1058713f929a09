#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

// libavformat and libavcodec reading a compressed audio file from a stream, reduced to what a
// reference track needs: one container and one codec per file type, decoded to float frames until
// the stream's real end. No FFmpeg type appears here; the contexts live in the .cpp.
namespace torvel::ffmpeg_file
{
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
    // container or the codec refuses the stream. stopRequested is asked while reading; true
    // makes every read end.
    static std::unique_ptr<FileDecoder> open (std::unique_ptr<juce::InputStream> stream, Container container,
                                              std::function<bool()> stopRequested);
    ~FileDecoder();

    double getSampleRate() const noexcept;
    int getNumChannels() const noexcept;
    // The frames the container announces (a header, not a promise), or -1 when it does not say.
    juce::int64 getAnnouncedFrames() const noexcept;

    // Decodes up to count frames: the first channel into left, the second (the first again for
    // mono) into right. Returns the frames written; fewer than count only at the stream's real
    // end, at the first packet the decoder refuses, or when a stop was requested.
    int read (float* left, float* right, int count);

    struct State;

private:
    explicit FileDecoder (std::unique_ptr<State> s);
    std::unique_ptr<State> state;
};
} // namespace torvel::ffmpeg_file
