#pragma once

#include "containers/ChunkWalk.h"
#include "containers/PieceView.h"

// What a WAV or AIFF reader is shown of a file whose chunks a walk found (ChunkWalk.h): a header
// of our own, the file's format chunk as it stands, and a sound data chunk of our own in front of
// the file's audio bytes. Every size in the headers is the size of what is shown, so the reader's
// length is the audio the file really holds; nothing else of the file is shown.
namespace torvel::containers
{
// RIFF (or RF64 with a ds64 chunk of our own), the format chunk, then the data chunk. An
// extensible format's channel mask is shown with only the speaker bits the format defines (the
// reader turns the mask into a speaker layout, and an undefined bit, the top one above all, is
// not one it can take).
PieceView wavView (const WavChunks& chunks);

// FORM, the version chunk (when there is one), the common chunk, then the sound data chunk with
// no offset: in that order, whatever the file's, as the reader needs the format before the
// sound data to bound the length by the data.
PieceView aiffView (const AiffChunks& chunks);
} // namespace torvel::containers
