#pragma once

#include "kit/AboutCard.h"
#include "services/UpdateChecker.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// What the About card shows of the product: names, logos, version and build, the manual and web
// addresses, and the update state from the update checker.
namespace skarvel::ui
{
// The maker's web page of the manual: the maker's site, "/torvel/manual".
juce::String manualPageUrl();

// The embedded SVG of that file name as a drawable; empty when no embedded file has the name or its
// text is no valid SVG.
std::shared_ptr<juce::Drawable> loadEmbeddedDrawable (const juce::String& fileName);

// The installed manual, "Vesk DSP/TORVEL/TORVEL-User-Manual.pdf" under the first of the folders that
// holds it as a file; the empty file when none does.
juce::File findInstalledManual (const juce::Array<juce::File>& folders);

// Where an installed manual may lie: the user's documents folder, then the system's shared data
// folder (/usr/share on Linux, the applications folder elsewhere).
juce::Array<juce::File> manualFolders();

// Opens the installed manual with the default application, else the manual page in the browser.
void openManual();

// The update state of the checker as the About card shows it: status 2 with the latest version when
// an update is available, else 1 (up to date), 3 (the check failed) or 0 (not checked).
vesk::AboutUpdate aboutUpdateFrom (const vesk::online::UpdateChecker& checker);

// The About card's record for this product; its checkForUpdates is left for the editor to set.
vesk::AboutInfo aboutInfo();
} // namespace skarvel::ui
