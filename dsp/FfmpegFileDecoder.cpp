#include "dsp/FfmpegFileDecoder.h"

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cmath>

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

std::int64_t seekStream (juce::InputStream* stream, std::int64_t offset, int whence)
{
    const juce::int64 size = stream->getTotalLength();
    switch (whence & ~AVSEEK_FORCE)
    {
    case AVSEEK_SIZE:
        return size;
    case SEEK_SET:
        break;
    case SEEK_CUR:
        offset += stream->getPosition();
        break;
    case SEEK_END:
        offset += size;
        break;
    default:
        return AVERROR (EINVAL);
    }
    if (offset < 0 || offset > size || !stream->setPosition (offset))
        return AVERROR (EINVAL);
    return offset;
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

struct FileDecoder::State
{
    std::unique_ptr<juce::InputStream> stream;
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
    bool streamEnded = false; // a stop or the byte bound ended the stream for good
    // At the byte bound the stream ends as a file ends, so that the frames a parser still holds
    // come out: the FLAC parser holds several good frames while it looks for the next header.
    bool flushAtBound = false;

    bool shouldStop() const { return stopRequested && stopRequested(); }

    // The stream's bytes as FFmpeg reads them: every read asks for a stop first, and the stream
    // ends for good after mostBytesWithoutAudio bytes without a decoded frame. FFmpeg's parsers
    // and its look at a stream's shape run inside one call until they find a frame, so this is
    // where a stretch without audio is cut short. A stopped stream answers "try again" rather than
    // "end of file": at the end of a file FFmpeg hands on everything its parser holds as one more
    // packet (a copy of up to the whole stretch, which can take a second on a busy machine), while
    // "try again" returns at once and leaves it unread; the look at the stream's shape then ends
    // through the interrupt callback. At the byte bound the same holds unless flushAtBound asks for
    // the parser's frames.
    static int readBytes (void* opaque, std::uint8_t* buffer, int size)
    {
        auto& s = *static_cast<State*> (opaque);
        if (s.streamEnded || s.shouldStop())
        {
            s.streamEnded = true;
            return AVERROR (EAGAIN);
        }
        const juce::int64 allowed = s.mostBytesWithoutAudio - s.bytesWithoutAudio;
        if (allowed <= 0)
        {
            s.streamEnded = true;
            return s.flushAtBound ? AVERROR_EOF : AVERROR (EAGAIN);
        }
        const int got = s.stream->read (buffer, static_cast<int> (std::min<juce::int64> (size, allowed)));
        if (got <= 0)
            return AVERROR_EOF;
        s.bytesWithoutAudio += got;
        return got;
    }

    static std::int64_t seek (void* opaque, std::int64_t offset, int whence)
    {
        auto& s = *static_cast<State*> (opaque);
        return s.streamEnded ? AVERROR_EOF : seekStream (s.stream.get(), offset, whence);
    }

    static int interrupted (void* opaque)
    {
        auto& s = *static_cast<State*> (opaque);
        return s.streamEnded || s.shouldStop() ? 1 : 0;
    }

    ~State()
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
                    break; // the stream changed its shape: what follows is not this reference
                if (frame->nb_samples <= 0)
                    continue;
                bytesWithoutAudio = 0;
                return true;
            }
            if (received != AVERROR (EAGAIN) || flushed)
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
            if (sent < 0 && sent != AVERROR (EAGAIN))
                break; // data the decoder refuses ends the audio there
        }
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

    auto* buffer = static_cast<std::uint8_t*> (av_malloc (kIoBufferBytes));
    if (buffer == nullptr)
        return {};
    s->io = avio_alloc_context (buffer, kIoBufferBytes, 0, s.get(), State::readBytes, nullptr, State::seek);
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
    if (avformat_open_input (&s->format, nullptr, demuxer, nullptr) < 0)
        return {}; // the context was freed by the call
    s->format->flags |= AVFMT_FLAG_CUSTOM_IO;

    // A stream whose header does not give its rate and channels (MP3 has no stream header) is
    // looked at: its first frames are decoded, within a small probe. The probe's own limits count
    // only what the parser hands on, so a stretch in which the parser finds no frame is bounded by
    // the stream's byte bound and stop check alone.
    const auto described = [&s]
    {
        for (unsigned i = 0; i < s->format->nb_streams; ++i)
        {
            const auto* p = s->format->streams[i]->codecpar;
            if (p->codec_type == AVMEDIA_TYPE_AUDIO && (p->sample_rate <= 0 || p->ch_layout.nb_channels < 1))
                return false;
        }
        return true;
    };
    if (!described())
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
    const auto* avStream = s->format->streams[s->streamIndex];
    const auto* parameters = avStream->codecpar;

    s->codec = avcodec_alloc_context3 (decoder);
    if (s->codec == nullptr || avcodec_parameters_to_context (s->codec, parameters) < 0)
        return {};
    s->codec->log_level_offset = kLogLevelOffset;
    s->codec->pkt_timebase = avStream->time_base;
    if (avcodec_open2 (s->codec, decoder, nullptr) < 0)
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
