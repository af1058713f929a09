#pragma once

#include <juce_core/juce_core.h>

namespace skarvel::ui
{
// Creates the folder when it is missing and shows it in the desktop's file manager. On Linux the
// opener is xdg-open, found on PATH and started directly with the folder as its one argument (never
// through a shell, so no character of the path is interpreted); it runs detached and is never waited
// for. Without xdg-open, or with an empty or uncreatable folder, nothing happens. True when the opener
// was started.
bool openFolder (const juce::File& folder);

// Opens an existing file with the desktop's default application, through the same opener and in the
// same way as openFolder. True when the opener was started.
bool openDocument (const juce::File& file);

// The opener program on PATH ("xdg-open"), or the empty file when PATH holds none.
juce::File findFolderOpener();
} // namespace skarvel::ui
