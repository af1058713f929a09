#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace torvel::containers
{
// What a reader is shown in place of a file: ranges of the file and bytes of our own, one after
// the other. A container's walk builds one from the chunks or frames it keeps; the reader then
// sees a file that holds only those, whatever else the file holds.
class PieceView
{
public:
    struct Piece
    {
        std::int64_t start = 0; // where the piece begins in what is shown
        std::int64_t length = 0;
        std::int64_t fileOffset = 0; // where it comes from in the file, or -1: from bytes
        size_t bytesOffset = 0;
    };

    // A range of the file; an empty or negative one adds nothing. The total shown never passes
    // the largest 64-bit size: a longer range is cut there.
    void addFileRange (std::int64_t offset, std::int64_t length);
    // Bytes of our own, copied.
    void addBytes (const void* data, size_t length);
    std::int64_t getLength() const noexcept { return length; }

    // The same view with its file ranges cut at a file of fileSize bytes: a range past the end is
    // dropped, one that runs past it ends there.
    PieceView cutAt (std::int64_t fileSize) const;

    // The piece that holds shown position p, or nullptr when p is outside what is shown.
    const Piece* pieceAt (std::int64_t p) const noexcept;

    // Up to wanted bytes of what is shown from position p into out: bytes of our own are copied,
    // file ranges read with readFile (fileOffset, destination, count), which returns the bytes it
    // read (fewer, 0 or negative: what is shown ends there). Returns the bytes written to out.
    template <typename ReadFile>
    size_t read (std::int64_t p, void* out, size_t wanted, ReadFile&& readFile) const
    {
        auto* to = static_cast<char*> (out);
        size_t done = 0;
        const Piece* const last = pieces.data() + pieces.size();
        for (const auto* piece = pieceAt (p); piece != nullptr && piece != last && done < wanted; ++piece)
        {
            const std::int64_t at = p + static_cast<std::int64_t> (done);
            const std::int64_t into = at - piece->start;
            const std::int64_t left = static_cast<std::int64_t> (wanted - done);
            const auto count =
                static_cast<size_t> (piece->length - into < left ? piece->length - into : left);
            if (piece->fileOffset < 0)
            {
                std::memcpy (to + done, bytes.data() + piece->bytesOffset + static_cast<size_t> (into),
                             count);
                done += count;
                continue;
            }
            const auto got = readFile (piece->fileOffset + into, to + done, count);
            if (got <= 0)
                break;
            done += static_cast<size_t> (got);
            if (static_cast<size_t> (got) < count)
                break;
        }
        return done;
    }

private:
    std::vector<Piece> pieces;
    std::vector<char> bytes;
    std::int64_t length = 0;
};
} // namespace torvel::containers
