#pragma once

#include "containers/ContainerLimits.h"

#include <juce_core/juce_core.h>

// The container walks and filters read a file chosen as a reference, which may be damaged or
// crafted: every length in it is checked against the file, every count is capped, and every read
// of the audio stretch goes through a reader that can stop.
namespace torvel::containers
{
// The file as a filter reads it, from where it stands: every read asks for a stop first and counts
// toward a bound of bytes, after which the file ends for good.
class BoundedReader
{
public:
    virtual ~BoundedReader() = default;
    // Bytes read into buffer from the file's position: 0 at the end of the file, -1 when a stop or
    // the bound ended the reading.
    virtual int pull (void* buffer, int size) = 0;
    // The file itself, for its length and to move in it.
    virtual juce::InputStream& input() = 0;
};
} // namespace torvel::containers
