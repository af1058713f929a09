#include "dsp/FfmpegFileDecoder.h"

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
// The CRC of an Ogg page (polynomial 0x04c11db7, not reflected, starting at 0), computed with its
// own CRC field taken as zeros.
std::uint32_t oggCrc (const std::uint8_t* page, size_t size) noexcept
{
    static const auto table = []
    {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i)
        {
            std::uint32_t r = i << 24;
            for (int b = 0; b < 8; ++b)
                r = (r & 0x80000000u) != 0 ? (r << 1) ^ 0x04c11db7u : r << 1;
            t[i] = r;
        }
        return t;
    }();
    std::uint32_t crc = 0;
    for (size_t i = 0; i < size; ++i)
    {
        const std::uint8_t byte = i >= 22 && i < 26 ? 0 : page[i];
        crc = (crc << 8) ^ table[((crc >> 24) ^ byte) & 0xff];
    }
    return crc;
}

std::uint32_t littleEndian32 (const std::uint8_t* p) noexcept
{
    return static_cast<std::uint32_t> (p[0]) | static_cast<std::uint32_t> (p[1]) << 8 |
           static_cast<std::uint32_t> (p[2]) << 16 | static_cast<std::uint32_t> (p[3]) << 24;
}

void putLittleEndian32 (std::uint8_t* p, std::uint32_t v) noexcept
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t> (v >> (8 * i));
}
} // namespace

// Bytes of the stream for FFmpeg to read, from where the stream is now: asks for a stop first and
// stops after the bound of bytes without audio. Returns the bytes read, 0 at the stream's end and
// -1 when a stop or the bound ended the stream (cut is then set).
struct Puller
{
    virtual ~Puller() = default;
    virtual int pull (void* buffer, int size) = 0;
    virtual juce::InputStream& input() = 0;
};

namespace
{
// What FFmpeg's demuxer reads in place of the file: the container as far as the decoder needs it.
class Source
{
public:
    virtual ~Source() = default;
    // Bytes read; 0 at the end (or when the stream was cut).
    virtual int read (Puller& from, std::uint8_t* buffer, int size) = 0;
    virtual bool seekable() const noexcept = 0;
    // The new position, or -1.
    virtual std::int64_t seek (Puller&, std::int64_t, int) { return -1; }
};

// Ranges of the file and bytes of our own, one after the other: a FLAC stream's information and
// its frames, an MP3 file's frames without its tags.
class ViewSource : public Source
{
public:
    void addBytes (const void* data, size_t count)
    {
        pieces.push_back ({length, static_cast<std::int64_t> (count), -1, bytes.size()});
        bytes.insert (bytes.end(), static_cast<const std::uint8_t*> (data),
                      static_cast<const std::uint8_t*> (data) + count);
        length += static_cast<std::int64_t> (count);
    }

    void addFileRange (std::int64_t offset, std::int64_t count)
    {
        if (count <= 0)
            return;
        pieces.push_back ({length, count, offset, 0});
        length += count;
    }

    bool seekable() const noexcept override { return true; }

    int read (Puller& from, std::uint8_t* buffer, int size) override
    {
        int done = 0;
        while (done < size && position < length)
        {
            auto piece = std::upper_bound (pieces.begin(), pieces.end(), position,
                                           [] (std::int64_t at, const Piece& p) { return at < p.start; });
            --piece;
            const std::int64_t into = position - piece->start;
            const int count = static_cast<int> (std::min<std::int64_t> (piece->length - into, size - done));
            int got = 0;
            if (piece->fileOffset < 0)
            {
                std::memcpy (buffer + done, bytes.data() + piece->bytesOffset + into,
                             static_cast<size_t> (count));
                got = count;
            }
            else
            {
                auto& in = from.input();
                if (in.getPosition() != piece->fileOffset + into)
                    in.setPosition (piece->fileOffset + into);
                got = std::max (0, from.pull (buffer + done, count));
            }
            done += got;
            position += got;
            if (got < count)
                break;
        }
        return done;
    }

    std::int64_t seek (Puller&, std::int64_t offset, int whence) override
    {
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
    struct Piece
    {
        std::int64_t start;
        std::int64_t length;
        std::int64_t fileOffset; // -1: from bytes
        size_t bytesOffset;
    };
    std::vector<Piece> pieces;
    std::vector<std::uint8_t> bytes;
    std::int64_t length = 0;
    std::int64_t position = 0;
};

// The pages of the first Ogg Vorbis stream (and of each that follows it in a chain), as FFmpeg's
// demuxer is handed them: the comment header is replaced by an empty one (no vendor, no comments,
// no pictures) and the pages of every other logical stream are left out, so that no comment list
// of the file reaches a parser. Pages that fail their checksum and bytes between pages are left out
// too. The pages shown are numbered again and carry their checksums; the granule positions and the
// audio packets are the file's own. Read once from start to end: the demuxer cannot seek in it.
class OggVorbisSource : public Source
{
public:
    bool seekable() const noexcept override { return false; }

    int read (Puller& from, std::uint8_t* buffer, int size) override
    {
        while (outPosition >= out.size())
        {
            out.clear();
            outPosition = 0;
            if (!nextPage (from))
                return 0;
        }
        const auto count = std::min (static_cast<size_t> (size), out.size() - outPosition);
        std::memcpy (buffer, out.data() + outPosition, count);
        outPosition += count;
        return static_cast<int> (count);
    }

private:
    // Header packets larger than this are not Vorbis headers a decoder takes (the setup header of
    // common encoders is a few KiB).
    static constexpr size_t kMostHeaderPacketBytes = size_t{4} << 20;

    enum class Phase
    {
        lookingForStream, // before the first Vorbis stream begins, or after one ended
        headers,          // reading the three header packets of the stream
        audio
    };

    std::vector<std::uint8_t> in; // read from the file, from inPosition on not yet looked at
    size_t inPosition = 0;
    bool inEnded = false;
    std::vector<std::uint8_t> out; // ready for the demuxer, from outPosition on
    size_t outPosition = 0;

    Phase phase = Phase::lookingForStream;
    std::uint32_t serial = 0;
    std::uint32_t nextSequence = 0;
    int packetsDone = 0;                         // header packets complete so far
    std::vector<std::uint8_t> packet;            // the header packet being read (not the comments)
    std::vector<std::vector<std::uint8_t>> kept; // identification, setup and any packet after it
    bool failed = false;

    // At least n bytes from inPosition in `in`; false at the file's end or when it was cut.
    bool need (Puller& from, size_t n)
    {
        while (in.size() - inPosition < n)
        {
            if (inEnded)
                return false;
            if (inPosition > 0)
            {
                in.erase (in.begin(), in.begin() + static_cast<std::ptrdiff_t> (inPosition));
                inPosition = 0;
            }
            const size_t old = in.size();
            in.resize (old + kIoBufferBytes);
            const int got = from.pull (in.data() + old, kIoBufferBytes);
            in.resize (old + static_cast<size_t> (std::max (0, got)));
            if (got <= 0)
                inEnded = true;
        }
        return true;
    }

    // The next whole page with a good checksum, at `in` from inPosition on (its size in size);
    // false at the end.
    bool findPage (Puller& from, size_t& size)
    {
        for (;;)
        {
            if (!need (from, 27))
                return false;
            const auto* at = in.data() + inPosition;
            if (std::memcmp (at, "OggS", 4) != 0)
            {
                // Looks for the next capture pattern in what is held; keeps three bytes that may
                // begin one.
                const auto* end = in.data() + in.size();
                const auto* found = std::search (at + 1, end, "OggS", "OggS" + 4);
                inPosition = found != end ? static_cast<size_t> (found - in.data())
                                          : std::max (inPosition + 1, in.size() - 3);
                continue;
            }
            if (at[4] != 0) // not a version this format has
            {
                ++inPosition;
                continue;
            }
            const size_t segments = at[26];
            if (!need (from, 27 + segments))
                return false;
            at = in.data() + inPosition;
            size_t body = 0;
            for (size_t i = 0; i < segments; ++i)
                body += at[27 + i];
            if (!need (from, 27 + segments + body))
                return false;
            at = in.data() + inPosition;
            size = 27 + segments + body;
            if (oggCrc (at, size) != littleEndian32 (at + 22))
            {
                ++inPosition;
                continue;
            }
            return true;
        }
    }

    static bool beginsVorbisStream (const std::uint8_t* page) noexcept
    {
        const size_t segments = page[26];
        return (page[5] & 0x02) != 0 && segments > 0 && page[27] >= 7 &&
               std::memcmp (page + 27 + segments, "\x01vorbis", 7) == 0;
    }

    // Pages of packets into out, numbered from nextSequence: the first page with the given flags,
    // the last with the granule position.
    void writePages (const std::vector<const std::vector<std::uint8_t>*>& packets, std::uint8_t firstFlags,
                     std::uint64_t granule)
    {
        std::vector<std::uint8_t> lacing, body;
        for (const auto* p : packets)
        {
            for (size_t left = p->size();; left -= 255)
            {
                lacing.push_back (static_cast<std::uint8_t> (std::min<size_t> (left, 255)));
                if (left < 255)
                    break;
            }
            body.insert (body.end(), p->begin(), p->end());
        }
        size_t bodyAt = 0;
        for (size_t first = 0; first < lacing.size(); first += 255)
        {
            const size_t count = std::min<size_t> (255, lacing.size() - first);
            const bool last = first + count == lacing.size();
            bool packetEnds = false;
            size_t bytes = 0;
            for (size_t i = first; i < first + count; ++i)
            {
                bytes += lacing[i];
                packetEnds = packetEnds || lacing[i] < 255;
            }
            std::uint8_t header[27] = {'O', 'g', 'g', 'S', 0};
            header[5] = first == 0 ? firstFlags : (lacing[first - 1] == 255 ? 0x01 : 0x00);
            const std::uint64_t g = last ? granule : (packetEnds ? 0 : ~std::uint64_t{0});
            for (int i = 0; i < 8; ++i)
                header[6 + i] = static_cast<std::uint8_t> (g >> (8 * i));
            putLittleEndian32 (header + 14, serial);
            putLittleEndian32 (header + 18, nextSequence++);
            header[26] = static_cast<std::uint8_t> (count);
            const size_t pageAt = out.size();
            out.insert (out.end(), header, header + 27);
            out.insert (out.end(), lacing.begin() + static_cast<std::ptrdiff_t> (first),
                        lacing.begin() + static_cast<std::ptrdiff_t> (first + count));
            out.insert (out.end(), body.begin() + static_cast<std::ptrdiff_t> (bodyAt),
                        body.begin() + static_cast<std::ptrdiff_t> (bodyAt + bytes));
            bodyAt += bytes;
            putLittleEndian32 (out.data() + pageAt + 22, oggCrc (out.data() + pageAt, out.size() - pageAt));
        }
    }

    // Takes the header packets from a page of the stream; once the third is complete, writes the
    // headers as the demuxer gets them.
    void readHeaders (const std::uint8_t* page)
    {
        const size_t segments = page[26];
        const std::uint8_t* body = page + 27 + segments;
        for (size_t i = 0; i < segments; ++i)
        {
            const size_t length = page[27 + i];
            if (packetsDone != 1) // the comments are passed over unread
                packet.insert (packet.end(), body, body + length);
            body += length;
            if (packet.size() > kMostHeaderPacketBytes)
            {
                failed = true;
                return;
            }
            if (length < 255)
            {
                if (packetsDone != 1)
                    kept.push_back (std::move (packet));
                packet.clear();
                ++packetsDone;
            }
        }
        if (packetsDone < 3)
            return;
        static const std::vector<std::uint8_t> noComments = {3, 'v', 'o', 'r', 'b', 'i', 's', 0,
                                                             0, 0,   0,   0,   0,   0,   0,   1};
        nextSequence = 0;
        writePages ({&kept[0]}, 0x02, 0);
        std::vector<const std::vector<std::uint8_t>*> rest{&noComments};
        for (size_t k = 1; k < kept.size(); ++k)
            rest.push_back (&kept[k]);
        std::uint64_t granule = 0;
        for (int i = 0; i < 8; ++i)
            granule |= static_cast<std::uint64_t> (page[6 + i]) << (8 * i);
        writePages (rest, 0x00, kept.size() > 2 ? granule : 0);
        kept.clear();
        packet.clear(); // a packet that runs on past the headers' last page is not one to decode
        phase = Phase::audio;
    }

    // Looks at the file's next page and puts what the demuxer gets of it into out (perhaps
    // nothing); false at the end.
    bool nextPage (Puller& from)
    {
        size_t size = 0;
        if (failed || !findPage (from, size))
            return false;
        const std::uint8_t* page = in.data() + inPosition;
        const std::uint32_t pageSerial = littleEndian32 (page + 14);
        if (beginsVorbisStream (page) && (phase != Phase::headers || pageSerial == serial))
        {
            // A stream begins: the first, or the next link of a chain.
            phase = Phase::headers;
            serial = pageSerial;
            packetsDone = 0;
            packet.clear();
            kept.clear();
        }
        if (phase == Phase::headers && pageSerial == serial)
        {
            readHeaders (page);
        }
        else if (phase == Phase::audio && pageSerial == serial)
        {
            const size_t pageAt = out.size();
            out.insert (out.end(), page, page + size);
            putLittleEndian32 (out.data() + pageAt + 18, nextSequence++);
            putLittleEndian32 (out.data() + pageAt + 22, oggCrc (out.data() + pageAt, size));
            if ((page[5] & 0x04) != 0)
                phase = Phase::lookingForStream;
        }
        inPosition += size;
        return true;
    }
};

// The size of the ID3v2 tag at the stream's position (its header, body and footer), or 0 when
// none begins there.
std::int64_t id3v2TagSize (juce::InputStream& in)
{
    std::uint8_t h[10] = {};
    if (in.read (h, 10) != 10 || std::memcmp (h, "ID3", 3) != 0 || h[3] == 0xff || h[4] == 0xff ||
        ((h[6] | h[7] | h[8] | h[9]) & 0x80) != 0)
        return 0;
    const std::int64_t body = (std::int64_t{h[6]} << 21) | (std::int64_t{h[7]} << 14) |
                              (std::int64_t{h[8]} << 7) | std::int64_t{h[9]};
    return 10 + body + ((h[5] & 0x10) != 0 ? 10 : 0);
}

// The most tags, metadata blocks or such a walk steps over before it gives up on the file.
constexpr int kMostMetadataItems = 10000;
} // namespace

struct FileDecoder::State : Puller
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

    // Steps over the ID3v2 tags at the start of the file (FFmpeg would parse them into a
    // dictionary whose cost grows with the square of their frames); the offset after them, or -1
    // when stopped or when they do not end within the file.
    std::int64_t afterLeadingTags()
    {
        const juce::int64 size = stream->getTotalLength();
        std::int64_t offset = 0;
        for (int tags = 0;; ++tags)
        {
            if (tags > kMostMetadataItems || shouldStop() || !stream->setPosition (offset))
                return -1;
            const auto tag = id3v2TagSize (*stream);
            if (tag == 0)
                return offset;
            offset += tag;
            if (offset > size)
                return -1;
        }
    }

    // A FLAC stream as the demuxer is handed it: its stream information as the only metadata
    // block, then its frames. Comments, pictures, cue sheets, seek tables, application data and
    // padding are passed over unread. False when the stream is not one or when stopped.
    bool showFlacFrames (std::int64_t start)
    {
        const juce::int64 size = stream->getTotalLength();
        std::uint8_t marker[4] = {};
        if (!stream->setPosition (start) || stream->read (marker, 4) != 4 ||
            std::memcmp (marker, "fLaC", 4) != 0)
            return false;
        std::uint8_t info[4 + 34] = {0x80, 0, 0, 34}; // the last (and only) block: stream information
        bool haveInfo = false;
        std::int64_t at = start + 4;
        for (int blocks = 0;; ++blocks)
        {
            std::uint8_t h[4] = {};
            if (blocks > kMostMetadataItems || shouldStop() || !stream->setPosition (at) ||
                stream->read (h, 4) != 4)
                return false;
            const std::int64_t length = (std::int64_t{h[1]} << 16) | (std::int64_t{h[2]} << 8) | h[3];
            if ((h[0] & 0x7f) == 0) // stream information: one, of its fixed size, as the demuxer wants
            {
                if (haveInfo || length != 34 || stream->read (info + 4, 34) != 34)
                    return false;
                haveInfo = true;
            }
            at += 4 + length;
            if (at > size || at - start > kMostBytesWithoutAudio)
                return false;
            if ((h[0] & 0x80) != 0)
                break;
        }
        if (!haveInfo)
            return false;
        auto view = std::make_unique<ViewSource>();
        view->addBytes ("fLaC", 4);
        view->addBytes (info, sizeof (info));
        view->addFileRange (at, size - at);
        source = std::move (view);
        return true;
    }

    // An MP3 stream as the demuxer is handed it: its frames, without the ID3v1 and APE tags at
    // its end.
    void showMp3Frames (std::int64_t start)
    {
        std::int64_t end = stream->getTotalLength();
        std::uint8_t tail[32] = {};
        if (end - start >= 128 && stream->setPosition (end - 128) && stream->read (tail, 3) == 3 &&
            std::memcmp (tail, "TAG", 3) == 0)
            end -= 128;
        if (end - start >= 32 && stream->setPosition (end - 32) && stream->read (tail, 32) == 32 &&
            std::memcmp (tail, "APETAGEX", 8) == 0)
        {
            // The tag's size counts its items and its footer; a header before them is flagged.
            const std::int64_t tag =
                littleEndian32 (tail + 12) + ((littleEndian32 (tail + 20) & 0x80000000u) != 0 ? 32 : 0);
            if (tag >= 32 && tag <= end - start)
                end -= tag;
        }
        auto view = std::make_unique<ViewSource>();
        view->addFileRange (start, end - start);
        source = std::move (view);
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

    // What the demuxer is handed: the container's stream header and its audio, never a tag,
    // comment or picture list (see the sources above).
    const auto start = s->afterLeadingTags();
    if (start < 0)
        return {};
    switch (container)
    {
    case Container::flac:
        if (!s->showFlacFrames (start))
            return {};
        break;
    case Container::mp3:
        s->showMp3Frames (start);
        break;
    case Container::ogg:
        if (!s->stream->setPosition (start))
            return {};
        s->source = std::make_unique<OggVorbisSource>();
        break;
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
