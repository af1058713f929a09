#include "dsp/FfmpegFileDecoder.h"

#include "containers/FlacMetadata.h"
#include "containers/Id3Tags.h"
#include "containers/OggPageFilter.h"
#include "containers/PieceView.h"

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace torvel::ffmpeg_file
{
namespace
{
constexpr int kIoBufferBytes = 65536;
constexpr std::int64_t kProbeBytes = 1 << 20;
constexpr std::int64_t kProbeMicroseconds = 5000000;
// Our contexts report their warnings two levels quieter, so that damaged files do not fill a
// host's log; errors still show.
constexpr int kLogLevelOffset = 16;
// After the first packet the decoder refuses, its complaints about the ones that follow in a row
// go two levels quieter again: a stretch of garbage is one line in the log, not a thousand.
constexpr int kRefusedLogLevelOffset = 2 * kLogLevelOffset;

struct ContainerInfo
{
    const char* demuxer;
    AVCodecID codec;
};

ContainerInfo infoFor (Container c) noexcept
{
    switch (c)
    {
    case Container::flac:
        return {"flac", AV_CODEC_ID_FLAC};
    case Container::ogg:
        return {"ogg", AV_CODEC_ID_VORBIS};
    case Container::mp3:
        return {"mp3", AV_CODEC_ID_MP3};
    }
    return {"", AV_CODEC_ID_NONE};
}

// Sample i of channel c of a decoded frame as a float in -1..1 (integer formats scaled by their
// full scale).
float sampleAt (const AVFrame& frame, int c, int i) noexcept
{
    const int channels = frame.ch_layout.nb_channels;
    const auto format = static_cast<AVSampleFormat> (frame.format);
    const bool planar = av_sample_fmt_is_planar (format) != 0;
    const auto* base = planar ? frame.extended_data[c] : frame.extended_data[0];
    const size_t index = planar ? static_cast<size_t> (i) : static_cast<size_t> (i) * channels + c;
    switch (av_get_packed_sample_fmt (format))
    {
    case AV_SAMPLE_FMT_U8:
        return (static_cast<float> (base[index]) - 128.0f) * (1.0f / 128.0f);
    case AV_SAMPLE_FMT_S16:
        return static_cast<float> (reinterpret_cast<const std::int16_t*> (base)[index]) * (1.0f / 32768.0f);
    case AV_SAMPLE_FMT_S32:
        return static_cast<float> (reinterpret_cast<const std::int32_t*> (base)[index]) *
               (1.0f / 2147483648.0f);
    case AV_SAMPLE_FMT_FLT:
        return reinterpret_cast<const float*> (base)[index];
    case AV_SAMPLE_FMT_DBL:
        return static_cast<float> (reinterpret_cast<const double*> (base)[index]);
    default:
        return 0.0f;
    }
}

bool isReadableFormat (int format) noexcept
{
    switch (av_get_packed_sample_fmt (static_cast<AVSampleFormat> (format)))
    {
    case AV_SAMPLE_FMT_U8:
    case AV_SAMPLE_FMT_S16:
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_FLT:
    case AV_SAMPLE_FMT_DBL:
        return true;
    default:
        return false;
    }
}
} // namespace

using containers::BoundedReader;
using containers::PieceView;

namespace
{
// What FFmpeg's demuxer reads in place of the file: the container as far as the decoder needs it.
class Source
{
public:
    virtual ~Source() = default;
    // Bytes read; 0 at the end (or when the stream was cut).
    virtual int read (BoundedReader& from, std::uint8_t* buffer, int size) = 0;
    virtual bool seekable() const noexcept = 0;
    // The new position, or -1.
    virtual std::int64_t seek (BoundedReader&, std::int64_t, int) { return -1; }
};

// A piece view of the file as the demuxer's source, seekable within what it shows: a FLAC
// stream's rebuilt header and its frames, an MP3 file's frames without its tags.
class ViewSource : public Source
{
public:
    explicit ViewSource (PieceView shown) : view (std::move (shown)) {}

    bool seekable() const noexcept override { return true; }

    int read (BoundedReader& from, std::uint8_t* buffer, int size) override
    {
        auto& in = from.input();
        const auto done = view.read (position, buffer, static_cast<size_t> (std::max (0, size)),
                                     [&] (std::int64_t offset, char* to, size_t count)
                                     {
                                         if (in.getPosition() != offset && !in.setPosition (offset))
                                             return 0;
                                         return from.pull (to, static_cast<int> (count));
                                     });
        position += static_cast<std::int64_t> (done);
        return static_cast<int> (done);
    }

    std::int64_t seek (BoundedReader&, std::int64_t offset, int whence) override
    {
        const std::int64_t length = view.getLength();
        switch (whence & ~AVSEEK_FORCE)
        {
        case AVSEEK_SIZE:
            return length;
        case SEEK_SET:
            break;
        case SEEK_CUR:
            offset += position;
            break;
        case SEEK_END:
            offset += length;
            break;
        default:
            return -1;
        }
        if (offset < 0 || offset > length)
            return -1;
        position = offset;
        return offset;
    }

private:
    PieceView view;
    std::int64_t position = 0;
};

// The Ogg Vorbis page filter as the demuxer's source.
class OggSource : public Source
{
public:
    bool seekable() const noexcept override { return false; }
    int read (BoundedReader& from, std::uint8_t* buffer, int size) override
    {
        return filter.read (from, buffer, size);
    }

    containers::OggVorbisPageFilter filter;
};
} // namespace

struct FileDecoder::State : BoundedReader
{
    std::unique_ptr<juce::InputStream> stream;
    std::unique_ptr<Source> source;
    std::function<bool()> stopRequested;
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int streamIndex = -1;
    double sampleRate = 0.0;
    int channels = 0;
    juce::int64 announced = -1;
    int frameUsed = 0;      // samples of frame already handed out
    bool haveFrame = false; // frame holds decoded samples
    bool flushed = false;   // the decoder was told that no packet follows
    bool ended = false;
    juce::int64 bytesWithoutAudio = 0; // read from the stream since the last decoded frame
    juce::int64 mostBytesWithoutAudio = kMostBytesWithoutAudio;
    bool cut = false;         // a stop or the byte bound ended the stream's bytes
    bool atBound = false;     // ... and it was the byte bound
    bool streamEnded = false; // a stop or the byte bound ended the stream for good
    // At the byte bound the stream ends as a file ends, so that the frames a parser still holds
    // come out: the FLAC parser holds several good frames while it looks for the next header.
    bool flushAtBound = false;
    // A later part of the stream changes its rate or channels: what was read is not its whole audio.
    bool refused = false;
    int refusedInARow = 0; // packets the decoder refused since the last decoded frame
    const containers::OggVorbisPageFilter* oggPages = nullptr;

    bool shouldStop() const { return stopRequested && stopRequested(); }

    juce::InputStream& input() override { return *stream; }

    // Every read of the file asks for a stop first, and the file ends for good after
    // mostBytesWithoutAudio bytes without a decoded frame.
    int pull (void* buffer, int size) override
    {
        if (cut || shouldStop())
        {
            cut = true;
            return -1;
        }
        const juce::int64 allowed = mostBytesWithoutAudio - bytesWithoutAudio;
        if (allowed <= 0)
        {
            cut = atBound = true;
            return -1;
        }
        const int got = stream->read (buffer, static_cast<int> (std::min<juce::int64> (size, allowed)));
        if (got <= 0)
            return 0;
        bytesWithoutAudio += got;
        return got;
    }

    // The source's bytes as FFmpeg reads them. FFmpeg's parsers and its look at a stream's shape
    // run inside one call until they find a frame, so the reads are where a stretch without audio
    // is cut short. A stopped stream answers "try again" rather than "end of file": at the end of
    // a file FFmpeg hands on everything its parser holds as one more packet (a copy of up to the
    // whole stretch, which can take a second on a busy machine), while "try again" returns at once
    // and leaves it unread; the look at the stream's shape then ends through the interrupt
    // callback. At the byte bound the same holds unless flushAtBound asks for the parser's frames.
    static int readBytes (void* opaque, std::uint8_t* buffer, int size)
    {
        auto& s = *static_cast<State*> (opaque);
        if (s.streamEnded || s.shouldStop())
        {
            s.streamEnded = true;
            return AVERROR (EAGAIN);
        }
        const int got = s.source->read (s, buffer, size);
        if (got > 0)
            return got;
        if (!s.cut)
            return AVERROR_EOF;
        s.streamEnded = true;
        return s.atBound && s.flushAtBound && !s.shouldStop() ? AVERROR_EOF : AVERROR (EAGAIN);
    }

    static std::int64_t seek (void* opaque, std::int64_t offset, int whence)
    {
        auto& s = *static_cast<State*> (opaque);
        if (s.streamEnded)
            return AVERROR_EOF;
        const auto at = s.source->seek (s, offset, whence);
        return at < 0 ? AVERROR (EINVAL) : at;
    }

    static int interrupted (void* opaque)
    {
        auto& s = *static_cast<State*> (opaque);
        return s.streamEnded || s.shouldStop() ? 1 : 0;
    }

    ~State() override
    {
        av_frame_free (&frame);
        av_packet_free (&packet);
        avcodec_free_context (&codec);
        avformat_close_input (&format);
        if (io != nullptr)
        {
            av_freep (&io->buffer);
            avio_context_free (&io);
        }
    }

    // Counts a packet the decoder refused; false once too many were refused in a row to go on.
    bool passOverRefused() noexcept
    {
        codec->log_level_offset = kRefusedLogLevelOffset;
        return ++refusedInARow <= kMostRefusedPacketsInARow;
    }

    // The next decoded frame into frame; false at the end.
    bool nextFrame()
    {
        while (!ended)
        {
            if (shouldStop())
                break;
            const int received = avcodec_receive_frame (codec, frame);
            if (received == 0)
            {
                if (frame->sample_rate != static_cast<int> (sampleRate) ||
                    frame->ch_layout.nb_channels != channels || !isReadableFormat (frame->format))
                {
                    refused = true; // the stream changed its shape: it is not one reference
                    break;
                }
                if (frame->nb_samples <= 0)
                    continue;
                bytesWithoutAudio = 0;
                refusedInARow = 0;
                codec->log_level_offset = kLogLevelOffset;
                return true;
            }
            if (flushed || received == AVERROR_EOF)
                break;
            if (received != AVERROR (EAGAIN) && !passOverRefused())
                break;
            const int read = av_read_frame (format, packet);
            if (read < 0) // the end of the file, an error, or the stream ended early
            {
                flushed = true;
                if (avcodec_send_packet (codec, nullptr) < 0)
                    break;
                continue;
            }
            const bool ours = packet->stream_index == streamIndex;
            const int sent = ours ? avcodec_send_packet (codec, packet) : 0;
            av_packet_unref (packet);
            // A packet the decoder refuses is dropped, and decoding goes on with the next.
            if (sent < 0 && sent != AVERROR (EAGAIN) && !passOverRefused())
                break;
        }
        // An Ogg chain whose next link changes the rate or the channels ended the pages there.
        refused = refused || (oggPages != nullptr && oggPages->changesShape());
        ended = true;
        return false;
    }
};

std::unique_ptr<FileDecoder> FileDecoder::open (std::unique_ptr<juce::InputStream> stream,
                                                Container container, std::function<bool()> stopRequested)
{
    if (stream == nullptr)
        return {};
    const auto info = infoFor (container);
    const AVInputFormat* demuxer = av_find_input_format (info.demuxer);
    const AVCodec* decoder = avcodec_find_decoder (info.codec);
    if (demuxer == nullptr || decoder == nullptr)
        return {};

    auto s = std::make_unique<State>();
    s->stream = std::move (stream);
    s->stopRequested = std::move (stopRequested);

    // What the demuxer is handed: the container's stream header and its audio, never a tag,
    // comment or picture list, and never the file as it stands: a file whose view cannot be built
    // is refused.
    const auto start = containers::afterLeadingId3v2Tags (*s->stream, s->stopRequested);
    if (start < 0)
        return {};
    switch (container)
    {
    case Container::flac:
    {
        containers::FlacStream flac;
        if (!containers::walkFlacMetadata (*s->stream, start, kMostBytesWithoutAudio, s->stopRequested, flac))
            return {};
        const auto header = containers::flacHeaderOf (flac);
        PieceView view;
        view.addBytes (header.data(), header.size());
        view.addFileRange (flac.framesStart, s->stream->getTotalLength() - flac.framesStart);
        s->source = std::make_unique<ViewSource> (std::move (view));
        break;
    }
    case Container::mp3:
    {
        const auto end = containers::endOfMp3Frames (*s->stream, start);
        if (end < 0)
            return {};
        PieceView view;
        view.addFileRange (start, end - start);
        s->source = std::make_unique<ViewSource> (std::move (view));
        break;
    }
    case Container::ogg:
    {
        if (!s->stream->setPosition (start))
            return {};
        auto pages = std::make_unique<OggSource>();
        s->oggPages = &pages->filter;
        s->source = std::move (pages);
        break;
    }
    }
    if (s->shouldStop())
        return {};

    auto* buffer = static_cast<std::uint8_t*> (av_malloc (kIoBufferBytes));
    if (buffer == nullptr)
        return {};
    s->io = avio_alloc_context (buffer, kIoBufferBytes, 0, s.get(), State::readBytes, nullptr,
                                s->source->seekable() ? State::seek : nullptr);
    if (s->io == nullptr)
    {
        av_free (buffer);
        return {};
    }
    s->format = avformat_alloc_context();
    if (s->format == nullptr)
        return {};
    s->format->pb = s->io;
    s->format->flags |= AVFMT_FLAG_CUSTOM_IO;
    s->format->interrupt_callback.callback = State::interrupted;
    s->format->interrupt_callback.opaque = s.get();
    // Only this container's demuxer and this codec's decoder may ever run, also inside the look
    // at a stream's shape below.
    AVDictionary* formatOptions = nullptr;
    av_dict_set (&formatOptions, "format_whitelist", info.demuxer, 0);
    av_dict_set (&formatOptions, "codec_whitelist", decoder->name, 0);
    const int opened = avformat_open_input (&s->format, nullptr, demuxer, &formatOptions);
    av_dict_free (&formatOptions);
    if (opened < 0)
        return {}; // the context was freed by the call
    s->format->flags |= AVFMT_FLAG_CUSTOM_IO;

    for (unsigned i = 0; i < s->format->nb_streams; ++i)
    {
        const auto* p = s->format->streams[i]->codecpar;
        if (s->streamIndex < 0 && p->codec_type == AVMEDIA_TYPE_AUDIO && p->codec_id == info.codec)
            s->streamIndex = static_cast<int> (i);
        else
            s->format->streams[i]->discard = AVDISCARD_ALL;
    }
    if (s->streamIndex < 0)
        return {};

    // A stream whose header does not give its rate and channels (MP3 has no stream header) is
    // looked at: its first frames are decoded, within a small probe. The probe's own limits count
    // only what the parser hands on, so a stretch in which the parser finds no frame is bounded by
    // the stream's byte bound and stop check alone.
    const auto* described = s->format->streams[s->streamIndex]->codecpar;
    if (described->sample_rate <= 0 || described->ch_layout.nb_channels < 1)
    {
        s->format->probesize = kProbeBytes;
        s->format->max_analyze_duration = kProbeMicroseconds;
        if (avformat_find_stream_info (s->format, nullptr) < 0)
            return {};
    }
    if (container == Container::flac)
    {
        // The metadata is read: from here on only frames follow.
        s->flushAtBound = true;
        s->mostBytesWithoutAudio = kMostFlacBytesBetweenFrames;
        s->bytesWithoutAudio = 0;
    }

    const auto* avStream = s->format->streams[s->streamIndex];
    const auto* parameters = avStream->codecpar;

    s->codec = avcodec_alloc_context3 (decoder);
    if (s->codec == nullptr || avcodec_parameters_to_context (s->codec, parameters) < 0)
        return {};
    s->codec->log_level_offset = kLogLevelOffset;
    s->codec->pkt_timebase = avStream->time_base;
    AVDictionary* codecOptions = nullptr;
    av_dict_set (&codecOptions, "codec_whitelist", decoder->name, 0);
    const int codecOpened = avcodec_open2 (s->codec, decoder, &codecOptions);
    av_dict_free (&codecOptions);
    if (codecOpened < 0)
        return {};

    s->sampleRate =
        static_cast<double> (s->codec->sample_rate > 0 ? s->codec->sample_rate : parameters->sample_rate);
    s->channels = s->codec->ch_layout.nb_channels > 0 ? s->codec->ch_layout.nb_channels
                                                      : parameters->ch_layout.nb_channels;
    if (!(s->sampleRate > 0.0) || s->channels < 1)
        return {};
    if (avStream->duration > 0 && avStream->time_base.num > 0 && avStream->time_base.den > 0)
        s->announced = av_rescale_q (avStream->duration, avStream->time_base,
                                     AVRational{1, static_cast<int> (s->sampleRate)});
    else if (s->oggPages != nullptr)
        s->announced = s->oggPages->getAnnouncedFrames();

    s->packet = av_packet_alloc();
    s->frame = av_frame_alloc();
    if (s->packet == nullptr || s->frame == nullptr)
        return {};
    return std::unique_ptr<FileDecoder> (new FileDecoder (std::move (s)));
}

FileDecoder::FileDecoder (std::unique_ptr<State> s) : state (std::move (s)) {}

FileDecoder::~FileDecoder() = default;

double FileDecoder::getSampleRate() const noexcept
{
    return state->sampleRate;
}

int FileDecoder::getNumChannels() const noexcept
{
    return state->channels;
}

juce::int64 FileDecoder::getAnnouncedFrames() const noexcept
{
    return state->announced;
}

bool FileDecoder::wasRefused() const noexcept
{
    return state->refused;
}

int FileDecoder::read (float* left, float* right, int count)
{
    auto& s = *state;
    int written = 0;
    while (written < count)
    {
        if (!s.haveFrame)
        {
            if (!s.nextFrame())
                break;
            s.haveFrame = true;
            s.frameUsed = 0;
        }
        const int take = std::min (count - written, s.frame->nb_samples - s.frameUsed);
        const int second = s.channels > 1 ? 1 : 0;
        for (int i = 0; i < take; ++i)
        {
            left[written + i] = sampleAt (*s.frame, 0, s.frameUsed + i);
            right[written + i] = sampleAt (*s.frame, second, s.frameUsed + i);
        }
        written += take;
        s.frameUsed += take;
        if (s.frameUsed >= s.frame->nb_samples)
        {
            av_frame_unref (s.frame);
            s.haveFrame = false;
        }
    }
    return written;
}
} // namespace torvel::ffmpeg_file
