#pragma once

#include "services/UpdateChecker.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

// Two small dialogs of the editor, made and not yet shown: the editor shows them as its own (they
// close with it and none of their keys acts after it has gone) and the answer arrives in a callback
// on the message thread.
namespace vesk
{
// Opens a link in the browser; the update dialog's "DOWNLOAD" uses openLinkInBrowser unless a test
// gives its own.
using LinkOpener = std::function<void (const juce::String&)>;

// A dialog's window, made with a component that gives it its scale, and what its result does.
struct Alert
{
    std::unique_ptr<juce::AlertWindow> window;
    std::function<void (int)> onResult;
};

// "Update available" with the update's message; "DOWNLOAD" (Return) only when the download link is
// valid, which then opens it, and "LATER" (Escape). look may be null (the default look).
Alert makeUpdateAlert (juce::Component* parent, juce::LookAndFeel* look, const vesk::online::UpdateInfo& info,
                       LinkOpener openLink = {});

// A question with a yes key (Return, calls onYes once) and a no key (Escape, does nothing).
Alert makeYesNoQuestion (juce::Component* parent, juce::LookAndFeel* look, const juce::String& title,
                         const juce::String& message, const juce::String& yesText, const juce::String& noText,
                         std::function<void()> onYes);
} // namespace vesk
