/*
 * Pieces are only appended, each starting where the last ended, so their starts rise strictly from
 * 0; pieceAt's binary search and cutAt's rebuild both rely on that order.
 */
#include "containers/PieceView.h"

#include <algorithm>
#include <limits>

namespace torvel::containers
{
void PieceView::addFileRange (std::int64_t offset, std::int64_t count)
{
    // Caps the range so length cannot overflow: with length at max minus 10, a count of 50 becomes
    // 10.
    count = std::min (count, std::numeric_limits<std::int64_t>::max() - length);
    if (offset < 0 || count <= 0)
        return;
    pieces.push_back ({length, count, offset, 0});
    length += count;
}

void PieceView::addBytes (const void* data, size_t count)
{
    // Unlike file ranges, bytes that would overflow are dropped whole rather than cut.
    if (data == nullptr || count == 0 ||
        count > static_cast<std::uint64_t> (std::numeric_limits<std::int64_t>::max() - length))
        return;
    pieces.push_back ({length, static_cast<std::int64_t> (count), -1, bytes.size()});
    bytes.insert (bytes.end(), static_cast<const char*> (data), static_cast<const char*> (data) + count);
    length += static_cast<std::int64_t> (count);
}

PieceView PieceView::cutAt (std::int64_t fileSize) const
{
    PieceView cut;
    for (const auto& piece : pieces)
    {
        if (piece.fileOffset < 0)
            cut.addBytes (bytes.data() + piece.bytesOffset, static_cast<size_t> (piece.length));
        else if (piece.fileOffset < fileSize)
            cut.addFileRange (piece.fileOffset, std::min (piece.length, fileSize - piece.fileOffset));
    }
    return cut;
}

const PieceView::Piece* PieceView::pieceAt (std::int64_t p) const noexcept
{
    if (p < 0 || p >= length)
        return nullptr;
    // The first piece starting after p is found; the one before it holds p, and exists because p <
    // length.
    auto piece =
        std::upper_bound (pieces.begin(), pieces.end(), p,
                          [] (std::int64_t at, const Piece& candidate) { return at < candidate.start; });
    return &*(piece - 1);
}
} // namespace torvel::containers
