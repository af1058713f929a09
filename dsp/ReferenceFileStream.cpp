#include "dsp/ReferenceFileStream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

struct ReferenceFileStream::Shared
{
    int descriptor = -1;
    juce::int64 size = 0;
    ~Shared()
    {
        if (descriptor >= 0)
            ::close (descriptor);
    }
};

void ReferenceFileStream::Layout::addFileRange (juce::int64 offset, juce::int64 count)
{
    if (offset < 0 || count <= 0)
        return;
    pieces.push_back ({length, count, offset, 0});
    length += count;
}

void ReferenceFileStream::Layout::addBytes (const void* data, size_t count)
{
    if (data == nullptr || count == 0)
        return;
    pieces.push_back ({length, static_cast<juce::int64> (count), -1, bytes.size()});
    bytes.insert (bytes.end(), static_cast<const char*> (data), static_cast<const char*> (data) + count);
    length += static_cast<juce::int64> (count);
}

std::unique_ptr<ReferenceFileStream> ReferenceFileStream::open (const juce::File& file)
{
    const auto path = file.getFullPathName();
    if (path.isEmpty())
        return {};
    // Non-blocking, so that opening a named pipe returns at once; the type is then checked on
    // what was opened, not on the name, so nothing can be swapped in between.
    auto shared = std::make_shared<Shared>();
    shared->descriptor = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (shared->descriptor < 0)
        return {};
    struct stat info
    {
    };
    if (::fstat (shared->descriptor, &info) != 0 || !S_ISREG (info.st_mode) || info.st_size < 0)
        return {};
    shared->size = static_cast<juce::int64> (info.st_size);
    return std::unique_ptr<ReferenceFileStream> (new ReferenceFileStream (std::move (shared)));
}

ReferenceFileStream::ReferenceFileStream (std::shared_ptr<const Shared> shared)
    : file (std::move (shared)), size (file->size)
{
}

ReferenceFileStream::~ReferenceFileStream() = default;

std::unique_ptr<ReferenceFileStream> ReferenceFileStream::duplicate() const
{
    auto copy = std::unique_ptr<ReferenceFileStream> (new ReferenceFileStream (file));
    copy->layout = layout;
    copy->size = size;
    return copy;
}

void ReferenceFileStream::show (Layout shown)
{
    // File ranges are cut at the file's end, so that what is shown never claims bytes it lacks.
    Layout cut;
    for (const auto& piece : shown.pieces)
    {
        if (piece.fileOffset < 0)
            cut.addBytes (shown.bytes.data() + piece.bytesOffset, static_cast<size_t> (piece.length));
        else if (piece.fileOffset < file->size)
            cut.addFileRange (piece.fileOffset, std::min (piece.length, file->size - piece.fileOffset));
    }
    size = cut.length;
    layout = std::make_shared<const Layout> (std::move (cut));
    position = 0;
}

juce::int64 ReferenceFileStream::getFileSize() const noexcept
{
    return file->size;
}

size_t ReferenceFileStream::readFile (char* out, size_t wanted, juce::int64 offset) const
{
    size_t done = 0;
    while (done < wanted)
    {
        const auto got = ::pread (file->descriptor, out + done, wanted - done,
                                  static_cast<off_t> (offset + static_cast<juce::int64> (done)));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += static_cast<size_t> (got);
    }
    return done;
}

int ReferenceFileStream::read (void* destBuffer, int maxBytesToRead)
{
    if (destBuffer == nullptr || maxBytesToRead <= 0 || position >= size)
        return 0;
    const auto wanted = static_cast<size_t> (std::min<juce::int64> (maxBytesToRead, size - position));
    auto* out = static_cast<char*> (destBuffer);
    if (layout == nullptr)
    {
        const auto done = readFile (out, wanted, position);
        position += static_cast<juce::int64> (done);
        return static_cast<int> (done);
    }
    // The piece holding the position, then the ones after it.
    const auto& pieces = layout->pieces;
    auto piece = std::upper_bound (pieces.begin(), pieces.end(), position,
                                   [] (juce::int64 at, const Layout::Piece& p) { return at < p.start; });
    size_t done = 0;
    for (--piece; done < wanted && piece != pieces.end(); ++piece)
    {
        const juce::int64 into = position + static_cast<juce::int64> (done) - piece->start;
        const auto count = static_cast<size_t> (
            std::min<juce::int64> (piece->length - into, static_cast<juce::int64> (wanted - done)));
        if (piece->fileOffset < 0)
        {
            std::memcpy (out + done, layout->bytes.data() + piece->bytesOffset + static_cast<size_t> (into),
                         count);
            done += count;
        }
        else
        {
            const auto got = readFile (out + done, count, piece->fileOffset + into);
            done += got;
            if (got < count)
                break; // the file shrank under us: what is shown ends here
        }
    }
    position += static_cast<juce::int64> (done);
    return static_cast<int> (done);
}

bool ReferenceFileStream::setPosition (juce::int64 newPosition)
{
    position = juce::jlimit<juce::int64> (0, size, newPosition);
    return true;
}
