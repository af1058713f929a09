#pragma once
// A file decoded by FFmpeg by itself, the reference the loader's compressed decoding is held to.

#include "tests/dsp/ReferenceFiles.h"

#include <cstdint>
#include <vector>

namespace reference_files
{
// The first channel of a file as FFmpeg's own tools decode it (its own file reading, probing and
// stream information; every packet the decoder refuses passed over), as floats; with the number of
// packets refused and of frames whose rate or channels differ from the stream's, whose samples are
// left out. Empty when FFmpeg cannot decode it.
struct FfmpegDecoding
{
    std::vector<float> samples;
    int refused = 0;
    int otherShapes = 0;
};

inline FfmpegDecoding decodedByFfmpeg (const juce::File& file)
{
    FfmpegDecoding out;
    // Quiet: its complaints about every refused packet would fill the test's output.
    struct Quiet
    {
        int level = av_log_get_level();
        Quiet() { av_log_set_level (AV_LOG_FATAL); }
        ~Quiet() { av_log_set_level (level); }
    } quiet;
    AVFormatContext* format = nullptr;
    if (avformat_open_input (&format, file.getFullPathName().toRawUTF8(), nullptr, nullptr) < 0)
        return out;
    const AVCodec* codec = nullptr;
    const int index = avformat_find_stream_info (format, nullptr) >= 0
                          ? av_find_best_stream (format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0)
                          : -1;
    AVCodecContext* context = index >= 0 ? avcodec_alloc_context3 (codec) : nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    const auto take = [&]
    {
        while (avcodec_receive_frame (context, frame) == 0)
        {
            if (frame->sample_rate != context->sample_rate ||
                frame->ch_layout.nb_channels != context->ch_layout.nb_channels)
            {
                ++out.otherShapes;
                av_frame_unref (frame);
                continue;
            }
            const auto f = static_cast<AVSampleFormat> (frame->format);
            const auto* d = frame->extended_data[0];
            const int step = av_sample_fmt_is_planar (f) ? 1 : frame->ch_layout.nb_channels;
            for (int i = 0; i < frame->nb_samples; ++i)
                switch (av_get_packed_sample_fmt (f))
                {
                case AV_SAMPLE_FMT_S16:
                    out.samples.push_back (reinterpret_cast<const std::int16_t*> (d)[i * step] *
                                           (1.0f / 32768.0f));
                    break;
                case AV_SAMPLE_FMT_S32:
                    out.samples.push_back (
                        static_cast<float> (reinterpret_cast<const std::int32_t*> (d)[i * step]) *
                        (1.0f / 2147483648.0f));
                    break;
                case AV_SAMPLE_FMT_FLT:
                    out.samples.push_back (reinterpret_cast<const float*> (d)[i * step]);
                    break;
                default:
                    break;
                }
            av_frame_unref (frame);
        }
    };
    if (context != nullptr &&
        avcodec_parameters_to_context (context, format->streams[index]->codecpar) >= 0 &&
        avcodec_open2 (context, codec, nullptr) >= 0)
    {
        context->pkt_timebase = format->streams[index]->time_base;
        while (av_read_frame (format, packet) >= 0)
        {
            if (packet->stream_index == index)
            {
                if (avcodec_send_packet (context, packet) < 0)
                    ++out.refused;
                take();
            }
            av_packet_unref (packet);
        }
        avcodec_send_packet (context, nullptr);
        take();
    }
    av_frame_free (&frame);
    av_packet_free (&packet);
    avcodec_free_context (&context);
    avformat_close_input (&format);
    return out;
}
} // namespace reference_files
