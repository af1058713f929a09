/*
 * Wraps libavcodec audio encoders and decoders for stereo streams. AudioEncoder::open picks a
 * named encoder, chooses its input format nearest to 16-bit PCM, opens it with a global header and
 * allocates one reusable frame of the encoder's frame size. encode then stages interleaved 16-bit
 * samples, converts each whole frame into that format, sends it with a sample-count timestamp and
 * drains the ready packets to the sink. AudioDecoder::open installs the stream header as extradata
 * and accepts only float or 16-bit output; decode copies each packet in, and drain appends every
 * decoded frame as interleaved stereo floats. Each State owns its libavcodec objects and frees
 * them in its destructor.
 */
#include "dsp/FfmpegAudioCodec.h"

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstring>

namespace torvel::codec::ffmpeg
{
namespace
{
// Our contexts report their warnings and notes two levels quieter, so that a host's log does not
// fill with encoder statistics; errors still show.
constexpr int kLogLevelOffset = 16;

// A null rate list means the codec declares no restriction, so every rate passes; otherwise the
// list ends at a zero entry.
bool offersRate (const AVCodec* codec, int sampleRate) noexcept
{
    if (codec->supported_samplerates == nullptr)
        return true;
    for (const int* r = codec->supported_samplerates; *r != 0; ++r)
        if (*r == sampleRate)
            return true;
    return false;
}

// The encoder input format closest to 16-bit PCM that the encoder takes.
AVSampleFormat chooseInputFormat (const AVCodec* codec) noexcept
{
    if (codec->sample_fmts == nullptr)
        return AV_SAMPLE_FMT_S16;
    // Preference runs in this list's order, not the codec's, so an encoder offering FLTP and S16P
    // yields S16P; NONE means it offers none of these five.
    for (const auto wanted :
         {AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_S16P, AV_SAMPLE_FMT_FLTP, AV_SAMPLE_FMT_FLT, AV_SAMPLE_FMT_S32P})
        for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
            if (*f == wanted)
                return wanted;
    return AV_SAMPLE_FMT_NONE;
}

// Writes frames of interleaved 16-bit stereo into an encoder frame of the given format.
void fillFrame (AVFrame* frame, const std::int16_t* src, int frames) noexcept
{
    // Maps -32768 to exactly -1.0 and 32767 to about 0.99997.
    constexpr float scale = 1.0f / 32768.0f;
    switch (frame->format)
    {
    case AV_SAMPLE_FMT_S16:
        // Packed S16 already matches the input layout, so one copy suffices; 1024 frames are 4096
        // bytes.
        std::memcpy (frame->data[0], src, sizeof (std::int16_t) * 2 * static_cast<size_t> (frames));
        break;
    case AV_SAMPLE_FMT_S16P:
        for (int c = 0; c < 2; ++c)
        {
            // Plane c takes every second input sample starting at c: even samples for left, odd
            // for right.
            auto* dst = reinterpret_cast<std::int16_t*> (frame->extended_data[c]);
            for (int i = 0; i < frames; ++i)
                dst[i] = src[2 * i + c];
        }
        break;
    case AV_SAMPLE_FMT_FLTP:
        for (int c = 0; c < 2; ++c)
        {
            auto* dst = reinterpret_cast<float*> (frame->extended_data[c]);
            for (int i = 0; i < frames; ++i)
                dst[i] = static_cast<float> (src[2 * i + c]) * scale;
        }
        break;
    case AV_SAMPLE_FMT_FLT:
    {
        auto* dst = reinterpret_cast<float*> (frame->data[0]);
        for (int i = 0; i < 2 * frames; ++i)
            dst[i] = static_cast<float> (src[i]) * scale;
        break;
    }
    case AV_SAMPLE_FMT_S32P:
        for (int c = 0; c < 2; ++c)
        {
            auto* dst = reinterpret_cast<std::int32_t*> (frame->extended_data[c]);
            for (int i = 0; i < frames; ++i)
                dst[i] = static_cast<std::int32_t> (src[2 * i + c]) * 65536;
        }
        break;
    // chooseInputFormat returns only the five handled formats, so open never yields a frame that
    // reaches here.
    default:
        break;
    }
}

// Packed formats interleave channels in data[0] and planar ones give each channel its own plane;
// any other format reads as silence, which AudioDecoder::open prevents by refusing those formats.
float sampleAt (const AVFrame* frame, int channel, int index) noexcept
{
    const int channels = frame->ch_layout.nb_channels;
    switch (frame->format)
    {
    case AV_SAMPLE_FMT_FLTP:
        return reinterpret_cast<const float*> (frame->extended_data[channel])[index];
    case AV_SAMPLE_FMT_FLT:
        return reinterpret_cast<const float*> (frame->data[0])[index * channels + channel];
    case AV_SAMPLE_FMT_S16P:
        return reinterpret_cast<const std::int16_t*> (frame->extended_data[channel])[index] *
               (1.0f / 32768.0f);
    case AV_SAMPLE_FMT_S16:
        return reinterpret_cast<const std::int16_t*> (frame->data[0])[index * channels + channel] *
               (1.0f / 32768.0f);
    default:
        return 0.0f;
    }
}

bool isFloatFormat (int format) noexcept
{
    return format == AV_SAMPLE_FMT_FLT || format == AV_SAMPLE_FMT_FLTP;
}
} // namespace

// ---------------------------------------------------------------------------------------------

struct AudioEncoder::State
{
    AVCodecContext* context = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    std::vector<std::int16_t> staged; // interleaved frames waiting for a whole encoder frame
    std::vector<std::uint8_t> header;
    // Counts samples, because the time base is one over the sample rate.
    std::int64_t nextPts = 0;
    int frameSize = 0;

    // The libavcodec free calls accept null pointers, so a State from a half-finished open is
    // released correctly.
    ~State ()
    {
        av_packet_free (&packet);
        av_frame_free (&frame);
        avcodec_free_context (&context);
    }

    // Hands every packet the encoder has ready to sink; false on an error.
    bool drain (const PacketSink& sink)
    {
        for (;;)
        {
            const int r = avcodec_receive_packet (context, packet);
            // EAGAIN means the encoder wants more input and EOF follows a flush; both end the
            // drain without error.
            if (r == AVERROR (EAGAIN) || r == AVERROR_EOF)
                return true;
            if (r < 0)
                return false;
            sink (packet->data, packet->size);
            // Unreferencing makes the packet reusable for the next receive, which is why the sink
            // may use the data only during its call.
            av_packet_unref (packet);
        }
    }
};

AudioEncoder::AudioEncoder (std::unique_ptr<State> s) : state (std::move (s)) {}
AudioEncoder::~AudioEncoder () = default;

std::unique_ptr<AudioEncoder> AudioEncoder::open (const char* name, int sampleRate, int bitRate)
{
    const AVCodec* codec = avcodec_find_encoder_by_name (name);
    if (codec == nullptr || codec->type != AVMEDIA_TYPE_AUDIO || !offersRate (codec, sampleRate))
        return {};
    const AVSampleFormat format = chooseInputFormat (codec);
    if (format == AV_SAMPLE_FMT_NONE)
        return {};

    auto s = std::make_unique<State> ();
    s->context = avcodec_alloc_context3 (codec);
    s->frame = av_frame_alloc ();
    s->packet = av_packet_alloc ();
    // Returning empty destroys s, whose destructor frees whatever was allocated.
    if (s->context == nullptr || s->frame == nullptr || s->packet == nullptr)
        return {};

    AVCodecContext* c = s->context;
    c->log_level_offset = kLogLevelOffset;
    c->sample_rate = sampleRate;
    c->sample_fmt = format;
    c->bit_rate = bitRate;
    // With this base the third 1024-sample frame gets pts 2048.
    c->time_base = AVRational{1, sampleRate};
    // Asks the encoder to place its configuration in extradata rather than in the packets; that
    // extradata becomes the stream header.
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_channel_layout_default (&c->ch_layout, 2);
    if (avcodec_open2 (c, codec, nullptr) < 0)
        return {};

    // A zero frame_size means the encoder takes any frame length, so 1024 is used as the chunk
    // size.
    s->frameSize = c->frame_size > 0 ? c->frame_size : 1024;
    if (c->extradata != nullptr && c->extradata_size > 0)
        s->header.assign (c->extradata, c->extradata + c->extradata_size);

    s->frame->format = c->sample_fmt;
    s->frame->sample_rate = sampleRate;
    s->frame->nb_samples = s->frameSize;
    // av_frame_get_buffer sizes the planes from format, channel layout and nb_samples, so all
    // three must be set first.
    if (av_channel_layout_copy (&s->frame->ch_layout, &c->ch_layout) < 0 ||
        av_frame_get_buffer (s->frame, 0) < 0)
        return {};
    // Room for two encoder frames of interleaved samples, two samples per frame.
    s->staged.reserve (static_cast<size_t> (4 * s->frameSize));

    return std::unique_ptr<AudioEncoder> (new AudioEncoder (std::move (s)));
}

bool AudioEncoder::encode (const std::int16_t* interleaved, int frames, const PacketSink& sink)
{
    auto& s = *state;
    s.staged.insert (s.staged.end (), interleaved, interleaved + 2 * frames);

    size_t used = 0;
    // Counted in samples, two per frame: 2048 for a frame size of 1024. Feeding 1500 frames into
    // an empty stage encodes one frame and leaves 952 samples staged.
    const size_t whole = 2 * static_cast<size_t> (s.frameSize);
    bool ok = true;
    while (ok && s.staged.size () - used >= whole)
    {
        // The encoder may still reference the previous frame's buffers; this gives the frame its
        // own writable ones before they are overwritten.
        if (av_frame_make_writable (s.frame) < 0)
        {
            ok = false;
            break;
        }
        fillFrame (s.frame, s.staged.data () + used, s.frameSize);
        s.frame->pts = s.nextPts;

        int r = avcodec_send_frame (s.context, s.frame);
        if (r == AVERROR (EAGAIN))
        {
            // The encoder wants its output taken first.
            ok = s.drain (sink);
            // The same filled frame is resent after the drain; a failed drain keeps the EAGAIN
            // result so the loop stops.
            r = ok ? avcodec_send_frame (s.context, s.frame) : r;
        }
        if (!ok || r < 0)
        {
            ok = false;
            break;
        }
        // Timestamps and the consumed count advance only after the frame is accepted, so a failed
        // frame's samples stay staged.
        s.nextPts += s.frameSize;
        used += whole;
        ok = s.drain (sink);
    }
    // Only the consumed prefix is removed; the partial remainder waits for the next call.
    s.staged.erase (s.staged.begin (), s.staged.begin () + static_cast<std::ptrdiff_t> (used));
    return ok;
}

const std::vector<std::uint8_t>& AudioEncoder::getStreamHeader () const noexcept
{
    return state->header;
}

int AudioEncoder::getFrameSize () const noexcept
{
    return state->frameSize;
}

// ---------------------------------------------------------------------------------------------

struct AudioDecoder::State
{
    AVCodecContext* context = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;

    ~State ()
    {
        av_packet_free (&packet);
        av_frame_free (&frame);
        avcodec_free_context (&context);
    }

    // A mono frame fills both output channels from channel 0, channels past the second are
    // ignored, and a frame reporting no channels appends nothing.
    bool drain (std::vector<float>& out)
    {
        for (;;)
        {
            const int r = avcodec_receive_frame (context, frame);
            if (r == AVERROR (EAGAIN) || r == AVERROR_EOF)
                return true;
            if (r < 0)
                return false;
            const int channels = frame->ch_layout.nb_channels;
            if (channels >= 1)
            {
                const int right = channels > 1 ? 1 : 0;
                for (int i = 0; i < frame->nb_samples; ++i)
                {
                    out.push_back (sampleAt (frame, 0, i));
                    out.push_back (sampleAt (frame, right, i));
                }
            }
            av_frame_unref (frame);
        }
    }
};

AudioDecoder::AudioDecoder (std::unique_ptr<State> s) : state (std::move (s)) {}
AudioDecoder::~AudioDecoder () = default;

std::unique_ptr<AudioDecoder> AudioDecoder::open (const char* name, int sampleRate,
                                                  const std::vector<std::uint8_t>& streamHeader)
{
    const AVCodec* codec = avcodec_find_decoder_by_name (name);
    if (codec == nullptr || codec->type != AVMEDIA_TYPE_AUDIO)
        return {};

    auto s = std::make_unique<State> ();
    s->context = avcodec_alloc_context3 (codec);
    s->frame = av_frame_alloc ();
    s->packet = av_packet_alloc ();
    if (s->context == nullptr || s->frame == nullptr || s->packet == nullptr)
        return {};

    AVCodecContext* c = s->context;
    c->log_level_offset = kLogLevelOffset;
    c->sample_rate = sampleRate;
    av_channel_layout_default (&c->ch_layout, 2);
    // An empty header leaves extradata unset, for streams whose packets describe themselves.
    if (!streamHeader.empty ())
    {
        // libavcodec expects zeroed padding after extradata; the buffer then belongs to the
        // context and is freed with it.
        c->extradata =
            static_cast<std::uint8_t*> (av_mallocz (streamHeader.size () + AV_INPUT_BUFFER_PADDING_SIZE));
        if (c->extradata == nullptr)
            return {};
        std::memcpy (c->extradata, streamHeader.data (), streamHeader.size ());
        c->extradata_size = static_cast<int> (streamHeader.size ());
    }
    if (avcodec_open2 (c, codec, nullptr) < 0)
        return {};
    // The check follows avcodec_open2, which sets the output format; only the formats sampleAt
    // reads are accepted.
    if (!isFloatFormat (c->sample_fmt) && c->sample_fmt != AV_SAMPLE_FMT_S16 &&
        c->sample_fmt != AV_SAMPLE_FMT_S16P)
        return {};

    return std::unique_ptr<AudioDecoder> (new AudioDecoder (std::move (s)));
}

bool AudioDecoder::decode (const std::uint8_t* data, int size, std::vector<float>& out)
{
    auto& s = *state;
    // An empty packet is a successful no-op; it is never passed on as a flush request.
    if (size <= 0)
        return true;
    // The copy lands in a padded buffer that the packet owns, so the caller's bytes need not be
    // padded or outlive the call.
    if (av_new_packet (s.packet, size) < 0)
        return false;
    std::memcpy (s.packet->data, data, static_cast<size_t> (size));

    int r = avcodec_send_packet (s.context, s.packet);
    bool ok = true;
    // EAGAIN means decoded frames must be taken first; the same packet is then sent again.
    if (r == AVERROR (EAGAIN))
    {
        ok = s.drain (out);
        r = avcodec_send_packet (s.context, s.packet);
    }
    av_packet_unref (s.packet);
    if (r < 0)
        return false;
    // Both drains run; a failure in either makes the result false.
    return s.drain (out) && ok;
}

bool AudioDecoder::deliversFloat () const noexcept
{
    return isFloatFormat (state->context->sample_fmt);
}

// Reports only that the name is known; neither media type nor opening is checked.
bool hasEncoder (const char* name) noexcept
{
    return avcodec_find_encoder_by_name (name) != nullptr;
}

bool hasDecoder (const char* name) noexcept
{
    return avcodec_find_decoder_by_name (name) != nullptr;
}
} // namespace torvel::codec::ffmpeg
