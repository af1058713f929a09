#pragma once

#include <juce_core/juce_core.h>

// Opens a web link in the user's default browser. On Linux the link goes to xdg-open as a single
// argument of a started process, never through a shell.
namespace vesk
{
// True when the link passes isOpenableWebLink (services/WebLinks.h) and the browser could be started.
bool openLinkInBrowser (const juce::String& httpsLink);
} // namespace vesk
