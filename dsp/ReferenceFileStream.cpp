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
    copy->masks = masks;
    return copy;
}

void ReferenceFileStream::maskChunkName (juce::int64 offset)
{
    if (offset >= 0 && offset + 4 <= size)
        masks.insert (std::upper_bound (masks.begin(), masks.end(), offset), offset);
}

int ReferenceFileStream::read (void* destBuffer, int maxBytesToRead)
{
    if (destBuffer == nullptr || maxBytesToRead <= 0 || position >= size)
        return 0;
    const auto wanted = static_cast<size_t> (std::min<juce::int64> (maxBytesToRead, size - position));
    auto* out = static_cast<char*> (destBuffer);
    size_t done = 0;
    while (done < wanted)
    {
        const auto got = ::pread (file->descriptor, out + done, wanted - done,
                                  static_cast<off_t> (position + static_cast<juce::int64> (done)));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += static_cast<size_t> (got);
    }
    static constexpr char junk[4] = {'J', 'U', 'N', 'K'};
    const auto end = position + static_cast<juce::int64> (done);
    for (auto m = std::lower_bound (masks.begin(), masks.end(), position - 3); m != masks.end() && *m < end;
         ++m)
        for (int i = 0; i < 4; ++i)
        {
            const auto at = *m + i - position;
            if (at >= 0 && at < static_cast<juce::int64> (done))
                out[at] = junk[i];
        }
    position += static_cast<juce::int64> (done);
    return static_cast<int> (done);
}

bool ReferenceFileStream::setPosition (juce::int64 newPosition)
{
    position = juce::jlimit<juce::int64> (0, size, newPosition);
    return true;
}
