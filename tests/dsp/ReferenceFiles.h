#pragma once

#include "dsp/FfmpegAudioCodec.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

// Audio files of every type the reference chooser offers, written for tests into a folder of
// their own.
namespace reference_files
{
// A folder of files made for one test, removed with it.
struct TempFolder
{
    // A name of this process's own: the tests run in parallel processes that share the folder.
    juce::File folder =
        juce::File::getSpecialLocation (juce::File::tempDirectory)
            .getChildFile ("torvel-reference-" +
                           juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
    TempFolder() { folder.createDirectory(); }
    ~TempFolder() { folder.deleteRecursively(); }
    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }
};

// A sine on every channel; channel c runs at frequency x (c + 1) so that channels differ.
inline juce::AudioBuffer<float> tone (int channels, double rate, double seconds, double levelDb,
                                      double hz = 997.0, bool sameOnAllChannels = false)
{
    constexpr double pi = 3.14159265358979323846;
    const auto frames = static_cast<int> (std::llround (seconds * rate));
    juce::AudioBuffer<float> audio (channels, frames);
    const double amplitude = levelDb <= -400.0 ? 0.0 : std::pow (10.0, levelDb / 20.0);
    for (int c = 0; c < channels; ++c)
    {
        const double f = sameOnAllChannels ? hz : hz * (c + 1);
        for (int i = 0; i < frames; ++i)
            audio.setSample (c, i, static_cast<float> (amplitude * std::sin (2.0 * pi * f * i / rate + 0.3)));
    }
    return audio;
}

enum class Kind
{
    wav,
    aiff,
    flac,
    ogg,
    mp3
};

inline bool writeWithJuce (juce::AudioFormat& format, const juce::File& file,
                           const juce::AudioBuffer<float>& audio, double rate, int bits, int quality = 0)
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (stream->failedToOpen())
        return false;
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (
        stream.get(), rate, static_cast<unsigned> (audio.getNumChannels()), bits, {}, quality));
    if (writer == nullptr)
        return false;
    stream.release();
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

// MP3 through the codec preview's encoder: its packets in a row are a plain MP3 stream.
inline bool writeMp3 (const juce::File& file, const juce::AudioBuffer<float>& audio, int rate)
{
    auto encoder = torvel::codec::ffmpeg::AudioEncoder::open ("libmp3lame", rate, 192000);
    if (encoder == nullptr)
        return false;
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (out.failedToOpen())
        return false;
    const int frames = audio.getNumSamples() + 4 * encoder->getFrameSize(); // flushes the last frames
    std::vector<std::int16_t> pcm (static_cast<size_t> (frames) * 2, 0);
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            pcm[static_cast<size_t> (i * 2 + c)] = static_cast<std::int16_t> (
                std::lround (32767.0f * audio.getSample (std::min (c, audio.getNumChannels() - 1), i)));
    return encoder->encode (pcm.data(), frames,
                            [&] (const std::uint8_t* data, int size)
                            { out.write (data, static_cast<size_t> (size)); });
}

// FLAC (16 or 24 bits) or Ogg Vorbis (quality 0 to 10) through libavformat's muxers and
// libavcodec's encoders, as common tools write them; the framework's own FLAC and Ogg writers are
// not built into the product.
// The samples come from sampleAt (channel, frame), so that a long file is never held whole.
inline bool writeWithFfmpeg (const juce::File& file, int channels, juce::int64 frames, int rate, bool flac,
                             int bitsOrQuality, const std::function<float (int, juce::int64)>& sampleAt)
{
    file.deleteFile();
    const auto path = file.getFullPathName().toStdString();
    const AVCodec* codec = avcodec_find_encoder_by_name (flac ? "flac" : "libvorbis");
    AVFormatContext* out = nullptr;
    if (codec == nullptr ||
        avformat_alloc_output_context2 (&out, nullptr, flac ? "flac" : "ogg", path.c_str()) < 0)
        return false;
    AVCodecContext* context = avcodec_alloc_context3 (codec);
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    const auto finish = [&] (bool ok)
    {
        if (out->pb != nullptr)
            avio_closep (&out->pb);
        avformat_free_context (out);
        avcodec_free_context (&context);
        av_frame_free (&frame);
        av_packet_free (&packet);
        return ok;
    };
    AVStream* stream = avformat_new_stream (out, nullptr);
    if (context == nullptr || frame == nullptr || packet == nullptr || stream == nullptr)
        return finish (false);
    context->sample_rate = rate;
    av_channel_layout_default (&context->ch_layout, channels);
    context->time_base = {1, rate};
    if (flac)
    {
        context->sample_fmt = bitsOrQuality > 16 ? AV_SAMPLE_FMT_S32 : AV_SAMPLE_FMT_S16;
        context->bits_per_raw_sample = bitsOrQuality;
    }
    else
    {
        context->sample_fmt = AV_SAMPLE_FMT_FLTP;
        context->flags |= AV_CODEC_FLAG_QSCALE;
        context->global_quality = FF_QP2LAMBDA * bitsOrQuality;
    }
    if ((out->oformat->flags & AVFMT_GLOBALHEADER) != 0)
        context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2 (context, codec, nullptr) < 0 ||
        avcodec_parameters_from_context (stream->codecpar, context) < 0)
        return finish (false);
    stream->time_base = context->time_base;
    if (avio_open (&out->pb, path.c_str(), AVIO_FLAG_WRITE) < 0 || avformat_write_header (out, nullptr) < 0)
        return finish (false);

    const auto drain = [&]
    {
        while (avcodec_receive_packet (context, packet) == 0)
        {
            av_packet_rescale_ts (packet, context->time_base, stream->time_base);
            packet->stream_index = stream->index;
            if (av_interleaved_write_frame (out, packet) < 0)
                return false;
        }
        return true;
    };
    const int frameSize = context->frame_size > 0 ? context->frame_size : 1024;
    for (juce::int64 start = 0; start < frames; start += frameSize)
    {
        frame->nb_samples = static_cast<int> (std::min<juce::int64> (frameSize, frames - start));
        frame->format = context->sample_fmt;
        frame->sample_rate = rate;
        if (av_channel_layout_copy (&frame->ch_layout, &context->ch_layout) < 0 ||
            av_frame_get_buffer (frame, 0) < 0)
            return finish (false);
        for (int i = 0; i < frame->nb_samples; ++i)
            for (int c = 0; c < channels; ++c)
            {
                const float x = juce::jlimit (-1.0f, 1.0f, sampleAt (c, start + i));
                if (!flac)
                    reinterpret_cast<float*> (frame->extended_data[c])[i] = x;
                else if (bitsOrQuality > 16) // 24 bits in the top of 32
                    reinterpret_cast<std::int32_t*> (frame->data[0])[i * channels + c] =
                        static_cast<std::int32_t> (std::lround (x * 8388607.0f)) * 256;
                else
                    reinterpret_cast<std::int16_t*> (frame->data[0])[i * channels + c] =
                        static_cast<std::int16_t> (std::lround (x * 32767.0f));
            }
        frame->pts = start;
        const bool sent = avcodec_send_frame (context, frame) >= 0;
        av_frame_unref (frame);
        if (!sent || !drain())
            return finish (false);
    }
    if (avcodec_send_frame (context, nullptr) < 0 || !drain())
        return finish (false);
    return finish (av_write_trailer (out) >= 0);
}

inline bool writeWithFfmpeg (const juce::File& file, const juce::AudioBuffer<float>& audio, int rate,
                             bool flac, int bitsOrQuality)
{
    return writeWithFfmpeg (file, audio.getNumChannels(), audio.getNumSamples(), rate, flac, bitsOrQuality,
                            [&audio] (int c, juce::int64 i)
                            { return audio.getSample (c, static_cast<int> (i)); });
}

inline bool writeAudio (Kind kind, const juce::File& file, const juce::AudioBuffer<float>& audio, double rate)
{
    switch (kind)
    {
    case Kind::wav:
    {
        juce::WavAudioFormat f;
        return writeWithJuce (f, file, audio, rate, 24);
    }
    case Kind::aiff:
    {
        juce::AiffAudioFormat f;
        return writeWithJuce (f, file, audio, rate, 24);
    }
    case Kind::flac:
        return writeWithFfmpeg (file, audio, static_cast<int> (rate), true, 24);
    case Kind::ogg:
        return writeWithFfmpeg (file, audio, static_cast<int> (rate), false, 8);
    case Kind::mp3:
        return writeMp3 (file, audio, static_cast<int> (rate));
    }
    return false;
}

inline juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes;
}

// The CRC of an Ogg page (polynomial 0x04c11db7, not reflected, starting at 0), computed with its
// own CRC field as zeros.
inline juce::uint32 oggPageCrc (const std::uint8_t* page, size_t size)
{
    juce::uint32 crc = 0;
    for (size_t i = 0; i < size; ++i)
    {
        const std::uint8_t byte = (i >= 22 && i < 26) ? 0 : page[i];
        crc ^= static_cast<juce::uint32> (byte) << 24;
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }
    return crc;
}

// Sets the granule position (the length in frames up to that page) of an Ogg stream's last page
// and mends its CRC.
inline void setLastOggGranule (juce::MemoryBlock& bytes, std::uint64_t granule)
{
    auto* data = static_cast<std::uint8_t*> (bytes.getData());
    const size_t size = bytes.getSize();
    size_t last = 0;
    for (size_t i = 0; i + 27 <= size; ++i)
        if (std::memcmp (data + i, "OggS", 4) == 0)
            last = i;
    for (int b = 0; b < 8; ++b)
        data[last + 6 + static_cast<size_t> (b)] = static_cast<std::uint8_t> (granule >> (8 * b));
    const size_t segments = data[last + 26];
    size_t pageSize = 27 + segments;
    for (size_t s = 0; s < segments; ++s)
        pageSize += data[last + 27 + s];
    const auto crc = oggPageCrc (data + last, pageSize);
    for (int b = 0; b < 4; ++b)
        data[last + 22 + static_cast<size_t> (b)] = static_cast<std::uint8_t> (crc >> (8 * b));
}

// Sets the total frame count of a FLAC file's stream information (36 bits after the rate,
// channels and bits per sample).
inline void setFlacTotalFrames (juce::MemoryBlock& bytes, std::uint64_t frames)
{
    auto* data = static_cast<std::uint8_t*> (bytes.getData());
    constexpr size_t at = 4 + 4 + 13; // "fLaC", the block header, then the 36-bit count's first byte
    data[at] = static_cast<std::uint8_t> ((data[at] & 0xf0) | ((frames >> 32) & 0x0f));
    for (int b = 0; b < 4; ++b)
        data[at + 1 + static_cast<size_t> (b)] = static_cast<std::uint8_t> (frames >> (8 * (3 - b)));
}

// An MP3 stream with an Xing header in front that claims the given number of frames: a copy of
// the stream's first frame with its side information zeroed and the tag where decoders look.
inline juce::MemoryBlock withXingFrames (const juce::MemoryBlock& mp3, juce::uint32 frames)
{
    const auto* data = static_cast<const std::uint8_t*> (mp3.getData());
    // MPEG-1 layer III: 144 x bit rate / sample rate bytes plus padding.
    static constexpr int bitRates[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    static constexpr int rates[4] = {44100, 48000, 32000, 0};
    const int bitRate = bitRates[data[2] >> 4] * 1000;
    const int rate = rates[(data[2] >> 2) & 3];
    const int frameBytes = rate > 0 ? 144 * bitRate / rate + ((data[2] >> 1) & 1) : 0;
    const bool mono = (data[3] >> 6) == 3;
    juce::MemoryBlock out (static_cast<size_t> (frameBytes), true);
    auto* tag = static_cast<std::uint8_t*> (out.getData());
    std::memcpy (tag, data, 4);
    const size_t at = 4 + (mono ? 17 : 32);
    std::memcpy (tag + at, "Xing", 4);
    tag[at + 7] = 1; // the frame count follows
    for (int b = 0; b < 4; ++b)
        tag[at + 8 + static_cast<size_t> (b)] = static_cast<std::uint8_t> (frames >> (8 * (3 - b)));
    out.append (mp3.getData(), mp3.getSize());
    return out;
}

// The file extended to totalBytes with zeros, without writing them: a sparse file whose zeros take
// no disk space (what a partly downloaded file looks like).
inline bool extendWithZeros (const juce::File& file, juce::int64 totalBytes)
{
    return ::truncate (file.getFullPathName().toRawUTF8(), static_cast<off_t> (totalBytes)) == 0;
}

// Byte at of a stretch of Ogg page headers that fail their checksum, one every 60 KiB (the rest
// zeros): the demuxer finds each page, refuses it and looks for the next, which it finds within
// the largest page size. (Fewer pages keep the demuxer's complaints about them few.)
inline char brokenOggPageByte (juce::int64 at) noexcept
{
    static constexpr char header[28] = {'O', 'g', 'g', 'S', 0, 0, 1, 0, 0, 0, 0, 0, 0, 0,
                                        0,   0,   0,   0,   0, 0, 0, 0, 1, 2, 3, 4, 1, 0};
    const auto within = at % (60 * 1024);
    return within < 28 ? header[within] : 0;
}

// The first bytes of a file as a new file of its own.
inline bool writeFirstBytes (const juce::File& from, const juce::File& to, size_t bytes)
{
    auto data = bytesOf (from);
    data.setSize (std::min (bytes, data.getSize()));
    return to.replaceWithData (data.getData(), data.getSize());
}

// An AIFF of the audio (16 bits) with metadata chunks between the format and the sound data:
// count chunks of each name given, each as the framework's reader would parse it with every count
// in it at its largest (a MARK chunk of 10 bytes that claims 65,535 cue points, a COMT chunk that
// claims 65,535 comments, an INST chunk, a basc and a cate chunk).
inline juce::MemoryBlock aiffWithChunks (const juce::AudioBuffer<float>& audio, double rate,
                                         const std::vector<const char*>& names, int count)
{
    const int frames = audio.getNumSamples();
    const int channels = audio.getNumChannels();
    juce::MemoryOutputStream body;
    body.write ("AIFF", 4);
    body.write ("COMM", 4);
    body.writeIntBigEndian (18);
    body.writeShortBigEndian (static_cast<short> (channels));
    body.writeIntBigEndian (frames);
    body.writeShortBigEndian (16);
    // The rate as an 80-bit extended float.
    const auto whole = static_cast<juce::uint32> (rate);
    int exponent = 31;
    juce::uint32 mantissa = whole;
    while ((mantissa & 0x80000000u) == 0 && exponent > 0)
    {
        mantissa <<= 1;
        --exponent;
    }
    body.writeShortBigEndian (static_cast<short> (16383 + exponent));
    body.writeIntBigEndian (static_cast<int> (mantissa));
    body.writeIntBigEndian (0);
    for (int i = 0; i < count; ++i)
        for (const char* name : names)
        {
            body.write (name, 4);
            if (std::strcmp (name, "MARK") == 0 || std::strcmp (name, "COMT") == 0)
            {
                body.writeIntBigEndian (10);
                body.writeShortBigEndian (static_cast<short> (0xffff));
                body.writeRepeatedByte (0, 8);
            }
            else if (std::strcmp (name, "INST") == 0)
            {
                body.writeIntBigEndian (20);
                body.writeRepeatedByte (0x7f, 20);
            }
            else
            {
                body.writeIntBigEndian (12);
                body.writeIntBigEndian (1);
                body.writeRepeatedByte ('x', 8);
            }
        }
    body.write ("SSND", 4);
    body.writeIntBigEndian (8 + frames * channels * 2);
    body.writeIntBigEndian (0);
    body.writeIntBigEndian (0);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            body.writeShortBigEndian (static_cast<short> (std::lround (32767.0f * audio.getSample (c, i))));
    juce::MemoryOutputStream out;
    out.write ("FORM", 4);
    out.writeIntBigEndian (static_cast<int> (body.getDataSize()));
    out.write (body.getData(), body.getDataSize());
    return out.getMemoryBlock();
}

// A 16-bit PCM "fmt " chunk for the given rate and channels.
inline void writePcmFormatChunk (juce::OutputStream& out, juce::uint32 rate, int channels)
{
    out.write ("fmt ", 4);
    out.writeInt (16);
    out.writeShort (1);
    out.writeShort (static_cast<short> (channels));
    out.writeInt (static_cast<int> (rate));
    out.writeInt (static_cast<int> (rate * static_cast<juce::uint32> (channels) * 2));
    out.writeShort (static_cast<short> (channels * 2));
    out.writeShort (16);
}

// Metadata whose parsing costs more than its length in the framework's readers or in FFmpeg, in
// every file type the reference chooser offers: a few MB of cue points, label entries, comments,
// tag frames or pictures around a few seconds of audio.
namespace crafted
{
inline void put32le (std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back (static_cast<std::uint8_t> (v >> (8 * i)));
}

inline void put32be (std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int i = 3; i >= 0; --i)
        out.push_back (static_cast<std::uint8_t> (v >> (8 * i)));
}

inline void putText (std::vector<std::uint8_t>& out, const std::string& text)
{
    for (const char c : text)
        out.push_back (static_cast<std::uint8_t> (c));
}

// A 16-bit WAV of the audio with one chunk of the given name and body between the format and the
// data.
inline juce::MemoryBlock wavWithChunk (const juce::AudioBuffer<float>& audio, double rate, const char* name,
                                       const std::vector<std::uint8_t>& body)
{
    const int frames = audio.getNumSamples();
    const int channels = audio.getNumChannels();
    const auto bodyBytes = static_cast<int> (body.size());
    const int dataBytes = frames * channels * 2;
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt (4 + 24 + 8 + bodyBytes + (bodyBytes & 1) + 8 + dataBytes);
    out.write ("WAVE", 4);
    writePcmFormatChunk (out, static_cast<juce::uint32> (rate), channels);
    out.write (name, 4);
    out.writeInt (bodyBytes);
    out.write (body.data(), body.size());
    if ((bodyBytes & 1) != 0)
        out.writeByte (0);
    out.write ("data", 4);
    out.writeInt (dataBytes);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            out.writeShort (static_cast<short> (std::lround (32767.0f * audio.getSample (c, i))));
    return out.getMemoryBlock();
}

// A WAV of the audio with a chunk of XML nested depth levels deep between the format and the data
// (an iXML or axml chunk as broadcast recorders write them, here hostile).
inline juce::MemoryBlock wavWithXmlChunk (const juce::AudioBuffer<float>& audio, double rate,
                                          const char* chunkName, int depth)
{
    juce::MemoryOutputStream xml;
    for (int i = 0; i < depth; ++i)
        xml << "<a>";
    for (int i = 0; i < depth; ++i)
        xml << "</a>";
    const auto* bytes = static_cast<const std::uint8_t*> (xml.getData());
    return wavWithChunk (audio, rate, chunkName,
                         std::vector<std::uint8_t> (bytes, bytes + xml.getDataSize()));
}

// The body of a cue chunk of count cue points.
inline std::vector<std::uint8_t> cuePoints (int count)
{
    std::vector<std::uint8_t> body;
    put32le (body, static_cast<std::uint32_t> (count));
    for (int i = 0; i < count; ++i)
    {
        put32le (body, static_cast<std::uint32_t> (i + 1)); // identifier
        put32le (body, static_cast<std::uint32_t> (i));     // position
        putText (body, "data");
        put32le (body, 0);
        put32le (body, 0);
        put32le (body, static_cast<std::uint32_t> (i));
    }
    return body;
}

// The body of a LIST chunk of count label entries (adtl list of labl chunks).
inline std::vector<std::uint8_t> labelList (int count)
{
    std::vector<std::uint8_t> body;
    putText (body, "adtl");
    for (int i = 0; i < count; ++i)
    {
        putText (body, "labl");
        put32le (body, 4 + 4);
        put32le (body, static_cast<std::uint32_t> (i + 1));
        putText (body, "lab");
        body.push_back (0);
    }
    return body;
}

// The body of a Vorbis comment list of count distinct entries (as in FLAC and Ogg Vorbis).
inline std::vector<std::uint8_t> vorbisComments (int count)
{
    std::vector<std::uint8_t> body;
    const std::string vendor = "crafted";
    put32le (body, static_cast<std::uint32_t> (vendor.size()));
    putText (body, vendor);
    put32le (body, static_cast<std::uint32_t> (count));
    for (int i = 0; i < count; ++i)
    {
        const auto entry = "K" + std::to_string (i) + "=a comment's text";
        put32le (body, static_cast<std::uint32_t> (entry.size()));
        putText (body, entry);
    }
    return body;
}

// A little-endian TIFF image with one tag the decoder does not know and no image data: a TIFF
// decoder that sees it says so in FFmpeg's log.
inline std::vector<std::uint8_t> tiffWithoutImage()
{
    return {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0xef, 0xbe, 3, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
}

// The body of a FLAC picture block labelled image/tiff.
inline std::vector<std::uint8_t> flacTiffPicture()
{
    std::vector<std::uint8_t> body;
    put32be (body, 3);
    const std::string mime = "image/tiff";
    put32be (body, static_cast<std::uint32_t> (mime.size()));
    putText (body, mime);
    put32be (body, 0); // no description
    for (int i = 0; i < 4; ++i)
        put32be (body, 16);
    const auto data = tiffWithoutImage();
    put32be (body, static_cast<std::uint32_t> (data.size()));
    body.insert (body.end(), data.begin(), data.end());
    return body;
}

// A FLAC file's stream information, then the given metadata blocks (type, body), then its frames.
inline juce::MemoryBlock flacWithBlocks (const juce::MemoryBlock& flac,
                                         const std::vector<std::pair<int, std::vector<std::uint8_t>>>& blocks)
{
    const auto* in = static_cast<const std::uint8_t*> (flac.getData());
    size_t at = 4;
    std::vector<std::uint8_t> info;
    for (bool last = false; !last && at + 4 <= flac.getSize();)
    {
        last = (in[at] & 0x80) != 0;
        const size_t length = (size_t{in[at + 1]} << 16) | (size_t{in[at + 2]} << 8) | in[at + 3];
        if ((in[at] & 0x7f) == 0)
            info.assign (in + at + 4, in + at + 4 + length);
        at += 4 + length;
    }
    std::vector<std::uint8_t> out = {'f', 'L', 'a', 'C', 0, 0, 0, 34};
    out.insert (out.end(), info.begin(), info.end());
    for (size_t b = 0; b < blocks.size(); ++b)
    {
        const auto& [type, body] = blocks[b];
        out.push_back (static_cast<std::uint8_t> (type | (b + 1 == blocks.size() ? 0x80 : 0)));
        for (int i = 2; i >= 0; --i)
            out.push_back (static_cast<std::uint8_t> (body.size() >> (8 * i)));
        out.insert (out.end(), body.begin(), body.end());
    }
    if (blocks.empty())
        out[4] |= 0x80;
    out.insert (out.end(), in + at, in + flac.getSize());
    return juce::MemoryBlock (out.data(), out.size());
}

// An ID3v2.3 frame.
inline void putId3Frame (std::vector<std::uint8_t>& out, const char* id,
                         const std::vector<std::uint8_t>& body)
{
    putText (out, id);
    put32be (out, static_cast<std::uint32_t> (body.size()));
    out.push_back (0);
    out.push_back (0);
    out.insert (out.end(), body.begin(), body.end());
}

// An ID3v2.3 tag of count user text frames with distinct descriptions, and a picture labelled
// image/tiff when asked, in front of an MP3 stream.
inline juce::MemoryBlock mp3WithId3 (const juce::MemoryBlock& mp3, int count, bool tiffPicture)
{
    std::vector<std::uint8_t> frames;
    for (int i = 0; i < count; ++i)
    {
        std::vector<std::uint8_t> body = {0};
        putText (body, "D" + std::to_string (i));
        body.push_back (0);
        putText (body, "a frame's text");
        putId3Frame (frames, "TXXX", body);
    }
    if (tiffPicture)
    {
        std::vector<std::uint8_t> body = {0};
        putText (body, "image/tiff");
        body.push_back (0);
        body.push_back (3);
        body.push_back (0);
        const auto data = tiffWithoutImage();
        body.insert (body.end(), data.begin(), data.end());
        putId3Frame (frames, "APIC", body);
    }
    std::vector<std::uint8_t> out = {'I', 'D', '3', 3, 0, 0};
    const auto size = static_cast<std::uint32_t> (frames.size());
    for (int i = 3; i >= 0; --i)
        out.push_back (static_cast<std::uint8_t> ((size >> (7 * i)) & 0x7f));
    out.insert (out.end(), frames.begin(), frames.end());
    const auto* in = static_cast<const std::uint8_t*> (mp3.getData());
    out.insert (out.end(), in, in + mp3.getSize());
    return juce::MemoryBlock (out.data(), out.size());
}

// Ogg pages of the packets (serial 1), numbered from sequence on, appended to out: the first page
// with the given flags, the last with the granule position.
inline void putOggPages (std::vector<std::uint8_t>& out,
                         const std::vector<std::vector<std::uint8_t>>& packets, std::uint8_t firstFlags,
                         std::uint64_t granule, std::uint32_t& sequence)
{
    std::vector<std::uint8_t> lacing, body;
    for (const auto& p : packets)
    {
        for (size_t left = p.size();; left -= 255)
        {
            lacing.push_back (static_cast<std::uint8_t> (std::min<size_t> (left, 255)));
            if (left < 255)
                break;
        }
        body.insert (body.end(), p.begin(), p.end());
    }
    size_t bodyAt = 0;
    for (size_t first = 0; first < lacing.size(); first += 255)
    {
        const size_t count = std::min<size_t> (255, lacing.size() - first);
        const bool last = first + count == lacing.size();
        size_t bytes = 0;
        for (size_t i = first; i < first + count; ++i)
            bytes += lacing[i];
        const size_t pageAt = out.size();
        putText (out, "OggS");
        out.push_back (0);
        out.push_back (first == 0 ? firstFlags : (lacing[first - 1] == 255 ? 1 : 0));
        const std::uint64_t g = last ? granule : ~std::uint64_t{0};
        for (int i = 0; i < 8; ++i)
            out.push_back (static_cast<std::uint8_t> (g >> (8 * i)));
        put32le (out, 1);
        put32le (out, sequence++);
        put32le (out, 0);
        out.push_back (static_cast<std::uint8_t> (count));
        out.insert (out.end(), lacing.begin() + static_cast<std::ptrdiff_t> (first),
                    lacing.begin() + static_cast<std::ptrdiff_t> (first + count));
        out.insert (out.end(), body.begin() + static_cast<std::ptrdiff_t> (bodyAt),
                    body.begin() + static_cast<std::ptrdiff_t> (bodyAt + bytes));
        bodyAt += bytes;
        const auto crc = oggPageCrc (out.data() + pageAt, out.size() - pageAt);
        for (int i = 0; i < 4; ++i)
            out[pageAt + 22 + static_cast<size_t> (i)] = static_cast<std::uint8_t> (crc >> (8 * i));
    }
}

// An Ogg Vorbis file (one stream) with its comment header replaced by one of count comments: its
// identification and setup headers, then its audio pages, all as serial 1 and numbered again.
inline juce::MemoryBlock oggWithComments (const juce::MemoryBlock& ogg, int count)
{
    const auto* in = static_cast<const std::uint8_t*> (ogg.getData());
    const size_t size = ogg.getSize();
    std::vector<std::vector<std::uint8_t>> headers (1);
    size_t at = 0;
    std::vector<std::pair<size_t, size_t>> audioPages;
    int done = 0; // header packets complete
    while (at + 27 <= size && std::memcmp (in + at, "OggS", 4) == 0)
    {
        const size_t segments = in[at + 26];
        size_t body = 0;
        for (size_t i = 0; i < segments; ++i)
            body += in[at + 27 + i];
        const size_t pageSize = 27 + segments + body;
        if (done < 3)
        {
            const std::uint8_t* data = in + at + 27 + segments;
            for (size_t i = 0; i < segments; ++i)
            {
                headers.back().insert (headers.back().end(), data, data + in[at + 27 + i]);
                data += in[at + 27 + i];
                if (in[at + 27 + i] < 255 && ++done < 3)
                    headers.emplace_back();
            }
        }
        else
        {
            audioPages.emplace_back (at, pageSize);
        }
        at += pageSize;
    }
    headers[1] = {3, 'v', 'o', 'r', 'b', 'i', 's'};
    const auto comments = vorbisComments (count);
    headers[1].insert (headers[1].end(), comments.begin(), comments.end());
    headers[1].push_back (1);
    std::vector<std::uint8_t> out;
    std::uint32_t sequence = 0;
    putOggPages (out, {headers[0]}, 2, 0, sequence);
    putOggPages (out, {headers[1], headers[2]}, 0, 0, sequence);
    for (const auto& [pageAt, pageSize] : audioPages)
    {
        const size_t outAt = out.size();
        out.insert (out.end(), in + pageAt, in + pageAt + pageSize);
        for (int i = 0; i < 4; ++i)
        {
            out[outAt + 14 + static_cast<size_t> (i)] = static_cast<std::uint8_t> (i == 0 ? 1 : 0);
            out[outAt + 18 + static_cast<size_t> (i)] = static_cast<std::uint8_t> (sequence >> (8 * i));
        }
        ++sequence;
        const auto crc = oggPageCrc (out.data() + outAt, pageSize);
        for (int i = 0; i < 4; ++i)
            out[outAt + 22 + static_cast<size_t> (i)] = static_cast<std::uint8_t> (crc >> (8 * i));
    }
    return juce::MemoryBlock (out.data(), out.size());
}

// The pages of an Ogg file, as (offset, size), read one after the other from its start.
inline std::vector<std::pair<size_t, size_t>> oggPagesOf (const juce::MemoryBlock& ogg)
{
    const auto* in = static_cast<const std::uint8_t*> (ogg.getData());
    std::vector<std::pair<size_t, size_t>> pages;
    for (size_t at = 0; at + 27 <= ogg.getSize() && std::memcmp (in + at, "OggS", 4) == 0;)
    {
        const size_t segments = in[at + 26];
        size_t body = 0;
        for (size_t i = 0; i < segments && at + 27 + i < ogg.getSize(); ++i)
            body += in[at + 27 + i];
        pages.emplace_back (at, 27 + segments + body);
        at += 27 + segments + body;
    }
    return pages;
}

// The Ogg file with every page's serial number set to serial, checksums mended.
inline juce::MemoryBlock withOggSerial (const juce::MemoryBlock& ogg, std::uint32_t serial)
{
    juce::MemoryBlock out (ogg);
    auto* bytes = static_cast<std::uint8_t*> (out.getData());
    for (const auto& [at, size] : oggPagesOf (ogg))
    {
        for (int i = 0; i < 4; ++i)
            bytes[at + 14 + static_cast<size_t> (i)] = static_cast<std::uint8_t> (serial >> (8 * i));
        const auto crc = oggPageCrc (bytes + at, size);
        for (int i = 0; i < 4; ++i)
            bytes[at + 22 + static_cast<size_t> (i)] = static_cast<std::uint8_t> (crc >> (8 * i));
    }
    return out;
}

// A stretch of false Ogg pages: a 27-byte page header every 27 bytes, each claiming 255 segments
// whose lengths are the bytes after it (about 28 KiB of body), none with a good checksum.
inline std::vector<std::uint8_t> falseOggPages (size_t bytes)
{
    std::vector<std::uint8_t> out;
    out.reserve (bytes + 27);
    while (out.size() < bytes)
    {
        putText (out, "OggS");
        out.push_back (0); // version
        out.push_back (0); // flags
        for (int i = 0; i < 8; ++i)
            out.push_back (0xff); // granule position: no packet ends here
        put32le (out, 1);         // serial
        put32le (out, 7);         // sequence
        put32le (out, 0x5eed);    // a checksum that does not match
        out.push_back (255);      // segments
    }
    out.resize (bytes);
    return out;
}

// A few seconds of audio in every file type with a list of metadata entries in it whose parsing
// would cost more than its length (each a few MB): cue points and label entries in a WAV,
// comments in a FLAC and an Ogg Vorbis file, user text frames in an MP3's ID3v2 tag. Each file's
// plain twin holds the same audio without the list.
struct MetadataCase
{
    const char* name;
    const char* plain;
    juce::int64 metadataBytes = 0;
    // The list's bytes are read on the way to the audio (an Ogg stream's pages follow each other
    // with no length to skip by), though never parsed.
    bool readOnTheWay = false;
};

// The files (empty when one could not be written).
inline std::vector<MetadataCase> writeMetadataCases (const TempFolder& t, double seconds)
{
    const auto audio = tone (2, 48000.0, seconds, -12.0);
    std::vector<MetadataCase> cases;
    bool written = true;
    const auto write = [&] (const char* name, const char* plain, const juce::MemoryBlock& bytes)
    {
        written = written && t.file (name).replaceWithData (bytes.getData(), bytes.getSize());
        cases.push_back ({name, plain, static_cast<juce::int64> (bytes.getSize()) - t.file (plain).getSize(),
                          juce::String (name).endsWith (".ogg")});
    };
    const auto plainWav = wavWithChunk (audio, 48000.0, "JUNK", {0, 0, 0, 0});
    written = t.file ("plain.wav").replaceWithData (plainWav.getData(), plainWav.getSize());
    for (const auto& [kind, name] : {std::pair{Kind::flac, "plain.flac"}, std::pair{Kind::ogg, "plain.ogg"},
                                     std::pair{Kind::mp3, "plain.mp3"}})
        written = written && writeAudio (kind, t.file (name), audio, 48000.0);
    write ("cues.wav", "plain.wav", wavWithChunk (audio, 48000.0, "cue ", cuePoints (150000)));
    write ("labels.wav", "plain.wav", wavWithChunk (audio, 48000.0, "LIST", labelList (150000)));
    write ("comments.flac", "plain.flac",
           flacWithBlocks (bytesOf (t.file ("plain.flac")), {{4, vorbisComments (50000)}}));
    write ("comments.ogg", "plain.ogg", oggWithComments (bytesOf (t.file ("plain.ogg")), 50000));
    write ("frames.mp3", "plain.mp3", mp3WithId3 (bytesOf (t.file ("plain.mp3")), 50000, false));
    return written ? cases : std::vector<MetadataCase>{};
}

// The shape of a crafted 16-bit WAV around some audio: what lies before its header, the header's
// names, an RF64 file's ds64 chunk, a chunk before the audio and one after it, a second format
// chunk, and data sizes that claim more than the file holds.
struct WavShape
{
    std::string prefix;        // bytes before the header
    const char* riff = "RIFF"; // or "RF64"
    const char* form = "WAVE";
    int ds64Length = 28;            // RF64: the ds64 chunk's length; below 0: no ds64 chunk
    std::uint64_t ds64RiffSize = 0; // RF64: 0 for the true sizes
    std::uint64_t ds64DataSize = 0;
    bool secondFormat = false;        // a second format chunk (one channel at 11,025 Hz) after the first
    const char* beforeName = nullptr; // a chunk between the format and the data
    std::vector<std::uint8_t> before;
    const char* afterName = nullptr; // a chunk after the audio
    std::vector<std::uint8_t> after;
    std::uint32_t extraDataClaim = 0; // bytes the data sizes claim beyond the audio
};

// Headers the chunk walk does not recognise, each put in front of a whole WAV file: stray bytes, a
// RIFF file of another kind, and RF64 without and with a short ds64 chunk.
struct UnrecognisedHeaders
{
    WavShape prefixed, notWave, rf64WithoutDs64, rf64ShortDs64;
};

inline UnrecognisedHeaders unrecognisedHeaders (const WavShape& shape)
{
    UnrecognisedHeaders h{shape, shape, shape, shape};
    h.prefixed.prefix = std::string ("\x01\x02\x03\x04", 4);
    h.notWave.prefix = std::string ("RIFF\x10\x00\x00\x00"
                                    "AVI ",
                                    12);
    h.rf64WithoutDs64.prefix = std::string ("RF64\xff\xff\xff\xffWAVEJUNK", 16);
    h.rf64ShortDs64.prefix = std::string ("RF64\xff\xff\xff\xffWAVEds64\x14\x00\x00\x00", 20);
    return h;
}

inline void putChunk (juce::MemoryOutputStream& out, const char* name, const std::vector<std::uint8_t>& body)
{
    out.write (name, 4);
    out.writeInt (static_cast<int> (body.size()));
    out.write (body.data(), body.size());
    if ((body.size() & 1) != 0)
        out.writeByte (0);
}

inline juce::MemoryBlock craftedWav (const juce::AudioBuffer<float>& audio, double rate,
                                     const WavShape& shape)
{
    const int frames = audio.getNumSamples();
    const int channels = audio.getNumChannels();
    const auto dataBytes = static_cast<std::uint32_t> (frames * channels * 2);
    const bool rf64 = std::strcmp (shape.riff, "RF64") == 0;
    juce::MemoryOutputStream body;
    writePcmFormatChunk (body, static_cast<juce::uint32> (rate), channels);
    if (shape.secondFormat)
        writePcmFormatChunk (body, 11025, 1);
    if (shape.beforeName != nullptr)
        putChunk (body, shape.beforeName, shape.before);
    body.write ("data", 4);
    body.writeInt (rf64 ? -1 : static_cast<int> (dataBytes + shape.extraDataClaim));
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            body.writeShort (static_cast<short> (std::lround (32767.0f * audio.getSample (c, i))));
    if (shape.afterName != nullptr)
        putChunk (body, shape.afterName, shape.after);
    const bool ds64 = rf64 && shape.ds64Length >= 0;
    const auto ds64Bytes = ds64 ? 8 + static_cast<juce::int64> (shape.ds64Length) : 0;
    const auto riffSize =
        static_cast<juce::int64> (4 + ds64Bytes + static_cast<juce::int64> (body.getDataSize()));
    juce::MemoryOutputStream out;
    out.write (shape.prefix.data(), shape.prefix.size());
    out.write (shape.riff, 4);
    out.writeInt (rf64 ? -1 : static_cast<int> (riffSize));
    out.write (shape.form, 4);
    if (ds64)
    {
        // The RIFF's size, the data's size and the frame count, then zeros for a table.
        out.write ("ds64", 4);
        out.writeInt (shape.ds64Length);
        juce::MemoryOutputStream sizes;
        sizes.writeInt64 (static_cast<juce::int64> (
            shape.ds64RiffSize != 0 ? shape.ds64RiffSize : static_cast<std::uint64_t> (riffSize)));
        sizes.writeInt64 (static_cast<juce::int64> (
            shape.ds64DataSize != 0 ? shape.ds64DataSize : dataBytes + shape.extraDataClaim));
        sizes.writeInt64 (frames);
        while (static_cast<int> (sizes.getDataSize()) < shape.ds64Length)
            sizes.writeByte (0);
        out.write (sizes.getData(), static_cast<size_t> (shape.ds64Length));
    }
    out.write (body.getData(), body.getDataSize());
    return out.getMemoryBlock();
}

// A 16-bit AIFF of the audio (aiffWithChunks) with bytes before its header, sizes (of the sound
// data and the frame count) that claim more than the file holds, and a second common chunk (one channel of 8
// bits) after the sound data.
inline juce::MemoryBlock craftedAiff (const juce::AudioBuffer<float>& audio, double rate,
                                      const std::string& prefix, std::uint32_t extraSoundClaim,
                                      bool secondFormat, const std::vector<const char*>& names = {},
                                      int count = 0)
{
    auto aiff = aiffWithChunks (audio, rate, names, count);
    auto* data = static_cast<std::uint8_t*> (aiff.getData());
    std::uint32_t formSize = juce::ByteOrder::bigEndianInt (data + 4);
    if (secondFormat)
    {
        std::vector<std::uint8_t> comm = {'C', 'O', 'M', 'M', 0, 0, 0, 18};
        comm.insert (comm.end(), data + 20, data + 38);
        comm[8 + 1] = 1; // one channel
        comm[8 + 7] = 8; // of 8 bits
        aiff.append (comm.data(), comm.size());
        data = static_cast<std::uint8_t*> (aiff.getData());
        formSize += 26;
    }
    for (int i = 0; i < 4; ++i)
        data[4 + i] = static_cast<std::uint8_t> (formSize >> (8 * (3 - i)));
    // The common chunk's frame count claims as much more as the sound data's size.
    const auto claimedFrames = juce::ByteOrder::bigEndianInt (data + 22) +
                               extraSoundClaim / static_cast<std::uint32_t> (2 * audio.getNumChannels());
    for (int i = 0; i < 4; ++i)
        data[22 + i] = static_cast<std::uint8_t> (claimedFrames >> (8 * (3 - i)));
    for (size_t at = 12; at + 8 <= aiff.getSize();
         at += 8 + ((juce::ByteOrder::bigEndianInt (data + at + 4) + 1) & ~1u))
        if (std::memcmp (data + at, "SSND", 4) == 0)
        {
            const auto claim = juce::ByteOrder::bigEndianInt (data + at + 4) + extraSoundClaim;
            for (int i = 0; i < 4; ++i)
                data[at + 4 + static_cast<size_t> (i)] = static_cast<std::uint8_t> (claim >> (8 * (3 - i)));
            break;
        }
    juce::MemoryBlock out (prefix.data(), prefix.size());
    out.append (aiff.getData(), aiff.getSize());
    return out;
}
} // namespace crafted
using crafted::wavWithXmlChunk;
} // namespace reference_files
