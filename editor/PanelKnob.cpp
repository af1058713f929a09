/*
 * Turns pointer and wheel input on the panel's invisible knobs into normalised parameter values.
 * Three laws share getPosition and valueForPosition: stepped knobs (steps of at least 2) move in
 * whole step indices, knobs with two or more breakpoints give each segment between breakpoints an
 * equal share of the travel, and the rest use the normalised value directly. A drag opens its host
 * gesture in mouseDown and closes it in endDrag from mouseUp, while wheel moves and default resets
 * open and close their own. Every write goes through setNormalisedValue, which also asks the panel
 * to repaint the knob.
 */
#include "editor/PanelKnob.h"

#include <algorithm>
#include <cmath>

namespace skarvel::ui
{
namespace
{
constexpr int pixelsPerStep = 36;
constexpr float fullRangePixels = 200.0f;
constexpr float fineRangePixels = 1000.0f;
constexpr float wheelStep = 0.02f;
constexpr float fineWheelStep = 0.004f;
constexpr float changeTolerance = 1.0e-7f;

// Under the default rounding mode, nearbyint rounds halves to even: 2.5 gives 2 and 3.5 gives 4.
int roundHalfEven (float x)
{
    return (int) std::nearbyint (x);
}
} // namespace

TorvelPanel::Control::Control (TorvelPanel& owner, juce::RangedAudioParameter* p, juce::String id,
                               int stepCount)
    : panel (owner), parameter (p), parameterId (std::move (id)), steps (stepCount)
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

TorvelPanel::Control::~Control()
{
    // A knob that goes while it is held closes its gesture, so the host never waits for an end.
    if (dragging && parameter != nullptr)
        parameter->endChangeGesture();
}

int TorvelPanel::Control::getStep() const
{
    if (steps < 2 || parameter == nullptr)
        return 0;
    // With steps 5 and value 0.6: 0.6 * 4 = 2.4, which rounds to step 2.
    return juce::jlimit (0, steps - 1, roundHalfEven (parameter->getValue() * (float) (steps - 1)));
}

float TorvelPanel::Control::getPosition() const
{
    if (parameter == nullptr)
        return 0.0f;
    if (steps >= 2)
        return (float) getStep() / (float) (steps - 1);
    if (breakpoints.size() < 2)
        return parameter->getValue();

    // Breakpoints are in plain units and compared with the plain value. With {0, 10, 100} and p =
    // 55, k stops at 1 (the cap n - 2), within = 45 / 90 = 0.5, and the position is (0.5 + 1) / 2
    // = 0.75.
    const float p = getParameterPlainValue (parameter);
    const size_t n = breakpoints.size();
    size_t k = 0;
    while (k < n - 2 && breakpoints[k + 1] < p)
        ++k;
    const float span = breakpoints[k + 1] - breakpoints[k];
    // Two equal neighbouring breakpoints give a zero span; the value then sits at the segment's
    // start instead of dividing by zero.
    const float within = span != 0.0f ? (p - breakpoints[k]) / span : 0.0f;
    return juce::jlimit (0.0f, 1.0f, (within + (float) k) / (float) (n - 1));
}

float TorvelPanel::Control::valueForPosition (float position) const
{
    const float x = juce::jlimit (0.0f, 1.0f, position);
    if (breakpoints.size() < 2 || parameter == nullptr)
        return x;

    const size_t n = breakpoints.size();
    // The inverse of getPosition: position 0.75 with three breakpoints gives t = 1.5 and k = 1, so
    // plain = 10 + 90 * 0.5 = 55, which is snapped to a legal value before being normalised.
    const float t = x * (float) (n - 1);
    // The cap keeps position 1 (t = 2) inside the last segment, giving k = 1 and plain = 100.
    const size_t k = std::min ((size_t) std::floor (t), n - 2);
    const float plain = breakpoints[k] + (breakpoints[k + 1] - breakpoints[k]) * (t - (float) k);
    const auto& range = parameter->getNormalisableRange();
    return range.convertTo0to1 (range.snapToLegalValue (plain));
}

void TorvelPanel::Control::setNormalisedValue (float value)
{
    // Values within 1e-7 of the current one send no host notification, but the knob is repainted
    // either way.
    if (parameter != nullptr && !approximatelyEqual (value, parameter->getValue(), changeTolerance))
        parameter->setValueNotifyingHost (value);
    panel.repaintKnob (*this);
}

void TorvelPanel::Control::setDefaultValue()
{
    if (parameter == nullptr)
        return;
    parameter->beginChangeGesture();
    setNormalisedValue (parameter->getDefaultValue());
    parameter->endChangeGesture();
}

void TorvelPanel::Control::mouseEnter (const juce::MouseEvent&)
{
    hovering = true;
    panel.repaintKnob (*this);
}

void TorvelPanel::Control::mouseExit (const juce::MouseEvent&)
{
    hovering = false;
    panel.repaintKnob (*this);
}

void TorvelPanel::Control::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown())
    {
        if (panel.onControlMenu && parameter != nullptr)
            panel.onControlMenu (parameter->getParameterID());
        return;
    }
    // A second press during a drag is ignored, so gestures never nest.
    if (parameter == nullptr || dragging)
        return;

    // Ctrl opens the value field only on continuous knobs; on a stepped knob a Ctrl click falls
    // through to the Alt check or a drag.
    if (steps < 2 && e.mods.isCtrlDown())
    {
        panel.showValueEditor (parameterId);
        return;
    }
    if (e.mods.isAltDown())
    {
        setDefaultValue();
        return;
    }
    parameter->beginChangeGesture();
    dragging = true;
    moved = false;
    // The drag is measured from these start values, not summed event by event, so rounding never
    // builds up.
    dragStartPosition = getPosition();
    dragStartStep = getStep();
}

void TorvelPanel::Control::mouseDrag (const juce::MouseEvent& e)
{
    if (!dragging)
        return;

    // Screen y grows downward, so the sign is flipped to make an upward drag positive.
    const int dy = -roundHalfEven (e.position.y - e.mouseDownPosition.y);
    if (!moved)
    {
        // Moves under 2 px are ignored, so a click stays a click and mouseUp can treat it as one.
        if (std::abs (dy) < 2)
            return;
        moved = true;
    }

    if (steps >= 2)
    {
        // The integer division truncates toward zero: 35 px up changes nothing and 36 px moves one
        // step, in either direction.
        const int step = juce::jlimit (0, steps - 1, dragStartStep + dy / pixelsPerStep);
        setNormalisedValue ((float) step / (float) (steps - 1));
    }
    else
    {
        const float range = e.mods.isShiftDown() ? fineRangePixels : fullRangePixels;
        // Starting at 0.5, a 50 px drag upward without Shift asks for 0.5 + 50 / 200 = 0.75;
        // valueForPosition clamps the result to 0..1.
        setNormalisedValue (valueForPosition (dragStartPosition + (float) dy / range));
    }
}

void TorvelPanel::Control::mouseUp (const juce::MouseEvent&)
{
    if (!dragging)
        return;
    if (steps >= 2 && !moved)
        setNormalisedValue ((float) ((getStep() + 1) % steps) / (float) (steps - 1));
    endDrag();
}

void TorvelPanel::Control::endDrag()
{
    if (parameter != nullptr)
        parameter->endChangeGesture();
    dragging = false;
    moved = false;
    panel.repaintKnob (*this);
}

void TorvelPanel::Control::mouseDoubleClick (const juce::MouseEvent& e)
{
    // Stepped knobs ignore double clicks, because their clicks already cycle the value.
    if (steps >= 2 || e.mods.isRightButtonDown() || dragging)
        return;
    setDefaultValue();
}

void TorvelPanel::Control::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // The horizontal delta is used only when there is no vertical one, and only the sign is kept,
    // so each wheel event moves one fixed amount.
    float delta = wheel.deltaY != 0.0f ? wheel.deltaY : wheel.deltaX;
    if (wheel.isReversed)
        delta = -delta;
    if (delta == 0.0f || parameter == nullptr || dragging)
        return;
    const int direction = delta > 0.0f ? 1 : -1;

    parameter->beginChangeGesture();
    if (steps >= 2)
    {
        const int step = juce::jlimit (0, steps - 1, getStep() + direction);
        setNormalisedValue ((float) step / (float) (steps - 1));
    }
    else
    {
        const float amount = e.mods.isShiftDown() ? fineWheelStep : wheelStep;
        setNormalisedValue (valueForPosition (getPosition() + (float) direction * amount));
    }
    parameter->endChangeGesture();
}

bool TorvelPanel::Control::hitTest (int x, int y)
{
    // The hit area is the circle inscribed in the component's width, centred on it; presses
    // outside it reach whatever lies beneath.
    const float radius = (float) getWidth() * 0.5f;
    const float dx = (float) x - (float) getWidth() * 0.5f;
    const float dy = (float) y - (float) getHeight() * 0.5f;
    return dx * dx + dy * dy < radius * radius;
}
} // namespace skarvel::ui
