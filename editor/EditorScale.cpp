/*
 * Turns a stored UI scale into one the editor can use and into a window size. clampEditorScale
 * bounds the stored value, fitEditorScale steps it down until the window fits the display, and
 * editorSizeAt gives the pixel size. userAreaFunction holds the function that reads a display's
 * user area, so it can be replaced.
 */
#include "editor/EditorScale.h"

#include <cmath>

namespace skarvel::ui
{
float clampEditorScale (float scale)
{
    // The negated comparison also catches NaN, which fails every comparison and so becomes 1.
    if (!(scale > 0.0f))
        return 1.0f;
    return juce::jlimit (smallestEditorScale, largestEditorScale, scale);
}

float fitEditorScale (float scale, int userAreaWidth, int userAreaHeight)
{
    // Scales of 1 or less, and NaN, are returned unchanged.
    if (!(scale > 1.0f))
        return scale;

    if (userAreaWidth <= 0 || userAreaHeight <= 0)
    {
        userAreaWidth = 1920;
        userAreaHeight = 1040;
    }
    // Example: for a 1366 x 768 area at scale 2, w = 1326 and h = 648. 1.5 and 1.25 are too tall
    // (960 and 800 px), while 1.0 gives 640 px, which fits, so the result is 1. For 1920 x 1080,
    // 1.5 gives exactly 1500 x 960 and fits.
    const double w = userAreaWidth - 40;
    const double h = userAreaHeight - 120;
    const auto fits = [w, h] (double s)
    { return w >= logicalEditorWidth * s && h >= logicalEditorHeight * s; };

    if (fits (scale))
        return scale;

    float best = 1.0f;
    // The 0.0001 margin allows for float rounding. Because best starts at 1, steps below 1 can
    // never be chosen.
    for (const float candidate : editorScaleSet)
        if (candidate <= scale + 0.0001f && fits (candidate) && candidate > best)
            best = candidate;
    return best;
}

juce::Point<int> editorSizeAt (float scale)
{
    return {juce::roundToInt (logicalEditorWidth * static_cast<double> (scale)),
            juce::roundToInt (logicalEditorHeight * static_cast<double> (scale))};
}

bool hostMayResizeEditor (juce::AudioProcessor::WrapperType wrapper, juce::PluginHostType::HostType host)
{
    // Only the VST3 wrapper in Ardour is excluded; every other host and format gets true.
    return !(wrapper == juce::AudioProcessor::wrapperType_VST3 && host == juce::PluginHostType::Ardour);
}

juce::Rectangle<int> displayUserArea (const juce::Component& component)
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    const juce::Displays::Display* display = nullptr;
    if (component.isShowing())
        display = displays.getDisplayForRect (component.getScreenBounds());
    if (display == nullptr)
        display = displays.getPrimaryDisplay();
    return display != nullptr ? display->userArea : juce::Rectangle<int>();
}

UserAreaFunction& userAreaFunction()
{
    // A function-local static, so a replacement stays in effect for every editor until it is set
    // back.
    static UserAreaFunction function = &displayUserArea;
    return function;
}
} // namespace skarvel::ui
