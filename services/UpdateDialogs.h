#pragma once

#include "services/UpdateChecker.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// Two small asynchronous dialogs of the editor: both return at once, the window deletes itself when
// it is dismissed, and the answer arrives in a callback on the message thread.
namespace vesk
{
// Opens a link in the browser; the update dialog's "DOWNLOAD" uses openLinkInBrowser unless a test
// gives its own.
using LinkOpener = std::function<void (const juce::String&)>;

// "Update available" with the update's message; "DOWNLOAD" (Return) only when the download link is
// valid, which then opens it, and "LATER" (Escape). look may be null (the default look).
void showUpdateAlert (juce::Component* parent, juce::LookAndFeel* look, const vesk::online::UpdateInfo& info,
                      LinkOpener openLink = {});

// A question with a yes key (Return, calls onYes once) and a no key (Escape, does nothing).
void askYesNo (juce::Component* parent, juce::LookAndFeel* look, const juce::String& title,
               const juce::String& message, const juce::String& yesText, const juce::String& noText,
               std::function<void()> onYes);
} // namespace vesk
