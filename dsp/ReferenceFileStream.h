#pragma once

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
    // What the stream shows: ranges of the file and bytes of its own, one after the other.
    class Layout
    {
    public:
        void addFileRange (juce::int64 offset, juce::int64 length);
        void addBytes (const void* data, size_t length);
        juce::int64 getLength() const noexcept { return length; }

    private:
        friend class ReferenceFileStream;
        struct Piece
        {
            juce::int64 start = 0; // where the piece begins in what is shown
            juce::int64 length = 0;
            juce::int64 fileOffset = 0; // where it comes from in the file, or -1: from bytes
            size_t bytesOffset = 0;
        };
        std::vector<Piece> pieces;
        std::vector<char> bytes;
        juce::int64 length = 0;
    };

    // The file opened for reading, or empty when it is missing, unreadable or not a regular file.
    static std::unique_ptr<ReferenceFileStream> open (const juce::File& file);
    ~ReferenceFileStream() override;

    // A second stream on the same open file, at position 0, showing the same.
    std::unique_ptr<ReferenceFileStream> duplicate() const;

    // From now on the stream shows only the layout (file ranges past the file's end are cut
    // there), from position 0.
    void show (Layout layout);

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
    std::shared_ptr<const Layout> layout; // empty: the whole file
    juce::int64 size = 0;
    juce::int64 position = 0;

    JUCE_DECLARE_NON_COPYABLE (ReferenceFileStream)
};
