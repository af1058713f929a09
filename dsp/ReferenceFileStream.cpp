/*
 * Serves a regular file as a JUCE input stream, either whole or through a PieceView that maps
 * stream positions onto file ranges and bytes of its own. The descriptor and file size sit in a
 * Shared record held by shared_ptr, so duplicated streams use one descriptor, closed when the last
 * stream goes. show() replaces the view, cut to the file size, and restarts at 0. read() clamps to
 * the shown size and fetches file bytes with pread, which leaves the file offset alone, so streams
 * never disturb each other.
 */
#include "dsp/ReferenceFileStream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

struct ReferenceFileStream::Shared
{
    // Stays -1 until the open succeeds; the destructor closes only a valid descriptor.
    int descriptor = -1;
    juce::int64 size = 0;
    ~Shared()
    {
        if (descriptor >= 0)
            ::close (descriptor);
    }
};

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
    // A directory, device or pipe fails S_ISREG and returns empty; Shared's destructor then closes
    // the descriptor.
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
    // The const view is shared, not copied; show() on either stream replaces only its own pointer.
    copy->view = view;
    copy->size = size;
    return copy;
}

void ReferenceFileStream::show (const torvel::containers::PieceView& shown)
{
    // File ranges are cut at the file's end, so that what is shown never claims bytes it lacks.
    auto cut = std::make_shared<const torvel::containers::PieceView> (shown.cutAt (file->size));
    size = cut->getLength();
    view = std::move (cut);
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
        // A signal-interrupted read is retried; end of file or another error stops with the bytes
        // read so far.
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
    // E.g. size 1000, position 900, maxBytesToRead 4096 gives wanted 100.
    const auto wanted = static_cast<size_t> (std::min<juce::int64> (maxBytesToRead, size - position));
    auto* out = static_cast<char*> (destBuffer);
    if (view == nullptr)
    {
        const auto done = readFile (out, wanted, position);
        position += static_cast<juce::int64> (done);
        return static_cast<int> (done);
    }
    const auto done = view->read (position, out, wanted,
                                  [this] (juce::int64 offset, char* to, size_t count)
                                  { return static_cast<juce::int64> (readFile (to, count, offset)); });
    position += static_cast<juce::int64> (done);
    return static_cast<int> (done);
}

bool ReferenceFileStream::setPosition (juce::int64 newPosition)
{
    // Out-of-range positions are clamped, never refused: -5 gives 0, size + 10 gives size.
    position = juce::jlimit<juce::int64> (0, size, newPosition);
    return true;
}
