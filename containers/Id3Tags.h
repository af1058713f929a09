#pragma once

#include "containers/BoundedReader.h"

#include <cstdint>
#include <functional>

namespace torvel::containers
{
// The size of the ID3v2 tag at the stream's position (its header, body and footer), or 0 when
// none begins there.
std::int64_t id3v2TagSize (juce::InputStream& in);

// Where the file's content begins after the ID3v2 tags at its start (FFmpeg would parse them
// into a dictionary whose cost grows with the square of their frames), stepped over by their
// sizes; -1 when stopped, when they do not end within the file or when there are more than
// kMostMetadataItems of them.
std::int64_t afterLeadingId3v2Tags (juce::InputStream& in, const std::function<bool()>& stopRequested);

// Where an MP3 file's frames end, before every ID3v1 and APE tag at its end (a tagger may leave
// one tag before another); -1 when an APE tag's footer gives a size that does not fit between
// start and the end (the tag cannot be told from the frames) or when more than kMostTrailingTags
// tags follow the frames.
std::int64_t endOfMp3Frames (juce::InputStream& in, std::int64_t start);
} // namespace torvel::containers
