#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

// The editor's window sizes: a fixed logical space of 1000 x 640 px shown at 0.75x to 2x, and the
// fitting of a stored scale to the display that shows the window.
namespace skarvel::ui
{
inline constexpr int logicalEditorWidth = 1000;
inline constexpr int logicalEditorHeight = 640;
inline constexpr float smallestEditorScale = 0.75f;
inline constexpr float largestEditorScale = 2.0f;

// The sizes offered to the user and the steps fitting chooses from.
inline constexpr std::array<float, 5> editorScaleSet{0.75f, 1.0f, 1.25f, 1.5f, 2.0f};

// A requested scale made usable: clamped to 0.75 .. 2, and 1 when not greater than 0 (nothing
// stored).
float clampEditorScale (float scale);

// The largest scale not above the given one at which the window fits a display's user area of
// width x height px with room for the host's frame (40 px across, 120 px down); never below 1, even
// when 1 does not fit, and a scale of 1 or less is kept as it is. An empty area counts as
// 1920 x 1040.
float fitEditorScale (float scale, int userAreaWidth, int userAreaHeight);

// The window size at a scale: 1000 s x 640 s, each rounded to the nearest pixel.
juce::Point<int> editorSizeAt (float scale);

// Whether the host may resize the editor's window itself. Ardour (VST3) never makes a window it
// may resize smaller than the editor was when the window was first shown (the size it asks the
// window for), so a smaller UI size would not take there: the window is then left to the sizes the
// editor asks for (its UI size and its corner grip), which Ardour follows both ways.
bool hostMayResizeEditor (juce::AudioProcessor::WrapperType wrapper, juce::PluginHostType::HostType host);

// The user area (work area without task bars) of the display holding the component when it is
// showing, else of the main display; empty when there is no display.
juce::Rectangle<int> displayUserArea (const juce::Component& component);

// Where every editor asks for the user area; displayUserArea unless a test has put another
// function in its place. Message thread only.
using UserAreaFunction = juce::Rectangle<int> (*) (const juce::Component&);
UserAreaFunction& userAreaFunction();
} // namespace skarvel::ui
