#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

// A reference file as the readers see it: only a regular file, opened without blocking (a named
// pipe or a device never stalls the loader), read with positioned reads. Chunk names can be
// masked so that a reader skips chunks it must not parse.
class ReferenceFileStream : public juce::InputStream
{
public:
    // The file opened for reading, or empty when it is missing, unreadable or not a regular file.
    static std::unique_ptr<ReferenceFileStream> open (const juce::File& file);
    ~ReferenceFileStream() override;

    // A second stream on the same open file, at position 0, with the same masks.
    std::unique_ptr<ReferenceFileStream> duplicate() const;

    // The four bytes at offset read as "JUNK": a chunk name that no WAV or AIFF reader parses,
    // so that it skips the chunk unread. Reads cost the same however many chunks are masked.
    void maskChunkName (juce::int64 offset);

    juce::int64 getTotalLength() override { return size; }
    bool isExhausted() override { return position >= size; }
    int read (void* destBuffer, int maxBytesToRead) override;
    juce::int64 getPosition() override { return position; }
    bool setPosition (juce::int64 newPosition) override;

private:
    struct Shared;
    explicit ReferenceFileStream (std::shared_ptr<const Shared> shared);

    std::shared_ptr<const Shared> file;
    std::vector<juce::int64> masks; // in increasing order
    juce::int64 size = 0;
    juce::int64 position = 0;

    JUCE_DECLARE_NON_COPYABLE (ReferenceFileStream)
};
