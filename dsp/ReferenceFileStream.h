#pragma once

#include "containers/PieceView.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

// A reference file as the readers see it: only a regular file, opened without blocking (a named
// pipe or a device never stalls the loader), read with positioned reads. The stream can be made to
// show only parts of the file, in their order, with bytes of its own between them: a reader then
// sees a file that holds only what it is handed.
class ReferenceFileStream : public juce::InputStream
{
public:
    // The file opened for reading, or empty when it is missing, unreadable or not a regular file.
    static std::unique_ptr<ReferenceFileStream> open (const juce::File& file);
    ~ReferenceFileStream() override;

    // A second stream on the same open file, at position 0, showing the same.
    std::unique_ptr<ReferenceFileStream> duplicate() const;

    // From now on the stream shows only the view (file ranges past the file's end are cut there),
    // from position 0.
    void show (const torvel::containers::PieceView& view);

    // The size of the file itself, whatever is shown.
    juce::int64 getFileSize() const noexcept;

    juce::int64 getTotalLength() override { return size; }
    bool isExhausted() override { return position >= size; }
    int read (void* destBuffer, int maxBytesToRead) override;
    juce::int64 getPosition() override { return position; }
    bool setPosition (juce::int64 newPosition) override;

private:
    struct Shared;
    explicit ReferenceFileStream (std::shared_ptr<const Shared> shared);
    size_t readFile (char* out, size_t wanted, juce::int64 offset) const;

    std::shared_ptr<const Shared> file;
    std::shared_ptr<const torvel::containers::PieceView> view; // empty: the whole file
    juce::int64 size = 0;
    juce::int64 position = 0;

    JUCE_DECLARE_NON_COPYABLE (ReferenceFileStream)
};
