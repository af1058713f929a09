#pragma once

#include <juce_core/juce_core.h>

// The desktop's trash on Linux, through GLib's GIO (what file managers use): a trashed file gets
// the record the desktop needs to restore it, in the trash of $XDG_DATA_HOME (or that of the file's
// own volume), created when missing.
namespace vesk::trash
{
// Moves the file or folder into the trash; false when no trash can take it (the file stays).
bool moveToTrash (const juce::File& file);
} // namespace vesk::trash
