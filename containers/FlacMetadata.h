#pragma once

#include "containers/BoundedReader.h"

#include <array>
#include <cstdint>
#include <functional>

namespace torvel::containers
{
// A FLAC stream as its metadata walk finds it: the stream information block and where the frames
// begin. Comments, pictures, cue sheets, seek tables, application data and padding are stepped
// over by their lengths, unread.
struct FlacStream
{
    std::array<std::uint8_t, 34> streamInformation{};
    std::int64_t framesStart = 0;
};

// Walks the metadata blocks of the FLAC stream that begins at start. False when it is not one
// (no "fLaC", no stream information or one of another size, two of them), when a block runs past
// the file or past mostMetadataBytes from start, when there are more than kMostMetadataItems
// blocks, or when stopped.
bool walkFlacMetadata (juce::InputStream& in, std::int64_t start, std::int64_t mostMetadataBytes,
                       const std::function<bool()>& stopRequested, FlacStream& found);

// What the demuxer is handed in front of the frames: "fLaC" and the stream information as the
// last (and only) metadata block.
std::array<std::uint8_t, 4 + 4 + 34> flacHeaderOf (const FlacStream& stream);
} // namespace torvel::containers
