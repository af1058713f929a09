#pragma once

#include "editor/TorvelPanel.h"

#include <cmath>
#include <vector>

namespace skarvel::ui
{
// An invisible knob laid over the skin. Its position (0..1) picks the film-strip frame and drives
// the mouse law: a vertical drag of 200 px covers the whole range (1000 px with Shift), stepped
// knobs move one step per 36 px and advance cyclically on a plain click, the wheel moves 2 % (0.4 %
// with Shift) or one step, a double click or an Alt click sets the default, a right click asks the
// editor for the control menu and a Ctrl click opens the value field. Every change reaches the host
// inside one begin/end gesture; the knob with breakpoints spreads them at equal distances over its
// travel.
class TorvelPanel::Control : public juce::Component, public juce::SettableTooltipClient
{
public:
    Control (TorvelPanel& panel, juce::RangedAudioParameter* parameter, juce::String parameterId, int steps);
    ~Control() override;

    // 0..1: the step over (steps - 1), the normalised value, or the place between the breakpoints.
    float getPosition() const;
    // The normalised value for a position, through the breakpoints when there are any.
    float valueForPosition (float position) const;
    // The step index of a stepped knob (the normalised value over the steps, rounded).
    int getStep() const;
    // Sets the parameter (notifying the host) when the value differs from the current one; repaints.
    void setNormalisedValue (float value);

    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    bool hitTest (int x, int y) override;

    TorvelPanel& panel;
    juce::RangedAudioParameter* parameter = nullptr;
    juce::String parameterId;
    int steps = 0;
    std::vector<float> breakpoints;
    bool dragging = false;
    bool moved = false;
    bool hovering = false;
    float dragStartPosition = 0.0f;
    int dragStartStep = 0;

private:
    void setDefaultValue();
    void endDrag();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Control)
};

// Normalised parameter values compared within a tolerance.
inline bool approximatelyEqual (float a, float b, float tolerance = 1.0e-6f)
{
    return std::abs (a - b) <= tolerance;
}
} // namespace skarvel::ui
