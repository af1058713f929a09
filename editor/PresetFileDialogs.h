#pragma once

#include "kit/PresetMetaPlate.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace skarvel::ui
{
// The scale of the preset metadata plate over the editor's view (the float nearest 10/9).
inline constexpr float presetPlateScale = 1.1111112f;

// The category choices (User, then the factory categories), the tag parser of preset files and every
// factory tag once, sorted ignoring case.
vesk::PresetMetaPlate::Options plateOptions();

// The folder the preset file choosers start in: the user presets folder when it exists, otherwise
// the Documents folder, otherwise the home folder.
juce::File presetChooserStartFolder();

// What a preset file chooser was made with.
struct PresetChooserRequest
{
    juce::String title;
    juce::File start;
    juce::String pattern;
    int flags = 0;
};

// Shows the chooser made from the request and hands the chosen file (empty when cancelled) to
// onChosen. The default launches it asynchronously; tests replace it so that no dialog opens.
using PresetChooserLauncher =
    std::function<void (juce::FileChooser& chooser, const PresetChooserRequest& request,
                        std::function<void (const juce::File&)> onChosen)>;
PresetChooserLauncher& presetChooserLauncher();
} // namespace skarvel::ui
