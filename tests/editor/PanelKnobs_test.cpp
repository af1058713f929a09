#include "PanelTestSupport.h"

#include <gtest/gtest.h>

using torvel_test::HostEvents;
using torvel_test::PanelFixture;

namespace
{
const auto shift = juce::ModifierKeys (juce::ModifierKeys::shiftModifier);
const auto alt = juce::ModifierKeys (juce::ModifierKeys::altModifier);
const auto ctrl = juce::ModifierKeys (juce::ModifierKeys::ctrlModifier);

// Presses at the knob's centre, drags dy pixels up (negative: down) and releases.
void dragUp (PanelFixture& f, const juce::String& id, float dy, juce::ModifierKeys keys = {})
{
    const auto start = f.centreOf (f.control (id));
    f.pause();
    f.press (start, keys);
    f.dragTo (start.translated (0.0f, -dy), keys);
    f.release (start.translated (0.0f, -dy), keys);
}
} // namespace

// Twelve knobs in construction order over their layout circles, each bound to its parameter.
TEST (PanelKnobs, ConstructionFollowsTheLayout)
{
    PanelFixture f;
    const char* const order[] = {"gain",  "input", "drive",   "colour", "density", "release",
                                 "punch", "lift",  "ceiling", "mix",    "target",  "style"};
    const auto& controls = f.panel->getControls();
    ASSERT_EQ (controls.size(), std::size (order));
    for (size_t i = 0; i < controls.size(); ++i)
    {
        EXPECT_EQ (controls[i]->parameterId, order[i]);
        ASSERT_NE (controls[i]->parameter, nullptr);
        EXPECT_EQ (controls[i]->parameter->getParameterID(), order[i]);
        EXPECT_EQ (controls[i]->getTooltip(), juce::String ("tip ") + order[i]);
        EXPECT_EQ (controls[i]->steps, juce::String (order[i]) == "style" ? 5 : 0);
    }
    // Radius 31 x 1.15 around (250, 340); radius 21 x 1.15 around (701, 448).
    EXPECT_EQ (f.control ("gain").getBounds(), juce::Rectangle<int> (214, 304, 72, 72));
    EXPECT_EQ (f.control ("style").getBounds(), juce::Rectangle<int> (676, 423, 50, 50));
    EXPECT_EQ (f.control ("target").breakpoints.size(), 8u);
    EXPECT_EQ (f.panel->getWidth(), 1000);
    EXPECT_EQ (f.panel->getHeight(), 600);
    EXPECT_TRUE (f.panel->isOpaque());
}

// A stepped knob moves one step per whole 36 px of drag, clamped at both ends, in one gesture.
TEST (PanelKnobs, SteppedDragDistances)
{
    struct Case
    {
        int startStep;
        float dy;
        int step;
    };
    const Case cases[] = {{0, 35.0f, 0},  {0, 36.0f, 1},  {0, 71.0f, 1},  {0, 72.0f, 2},  {0, 400.0f, 4},
                          {2, -36.0f, 1}, {2, -71.0f, 1}, {2, -72.0f, 0}, {3, -500.0f, 0}};
    for (const auto& c : cases)
    {
        PanelFixture f;
        f.setPlain ("style", (float) c.startStep);
        HostEvents host (*f.processor);
        dragUp (f, "style", c.dy);
        EXPECT_EQ (f.plain ("style"), (float) c.step) << c.startStep << " by " << c.dy;
        EXPECT_EQ (host.of ("style"), c.step != c.startStep ? "bse" : "be") << c.startStep << " by " << c.dy;
        EXPECT_EQ (host.all(), host.of ("style"));
    }
}

// A click without movement advances a stepped knob by one, wrapping from the top step to the first.
TEST (PanelKnobs, SteppedClickAdvancesCyclically)
{
    PanelFixture f;
    HostEvents host (*f.processor);
    const auto at = f.centreOf (f.control ("style"));
    for (int expected : {1, 2, 3, 4, 0})
    {
        f.pause();
        f.click (at);
        EXPECT_EQ (f.plain ("style"), (float) expected);
    }
    EXPECT_EQ (host.of ("style"), "bsebsebsebsebse");
}

// 200 px cover the whole range, 1000 px with Shift; under 2 px nothing moves, and once moving the
// offset follows the mouse back to 1 px.
TEST (PanelKnobs, ContinuousDragLaw)
{
    struct Case
    {
        float dy;
        bool fine;
        float gain; // dB on 0..24
    };
    const Case cases[] = {{200.0f, false, 24.0f}, {100.0f, false, 12.0f}, {50.0f, false, 6.0f},
                          {300.0f, false, 24.0f}, {100.0f, true, 2.4f},   {1000.0f, true, 24.0f},
                          {1.0f, false, 0.0f},    {-40.0f, false, 0.0f}};
    for (const auto& c : cases)
    {
        PanelFixture f;
        HostEvents host (*f.processor);
        dragUp (f, "gain", c.dy, c.fine ? shift : juce::ModifierKeys());
        EXPECT_NEAR (f.plain ("gain"), c.gain, 0.051f) << c.dy << (c.fine ? " fine" : "");
        EXPECT_EQ (host.of ("gain"), c.gain != 0.0f ? "bse" : "be") << c.dy;
    }

    // Back from 2 px to 1 px applies the 1 px offset; each step is one set inside the one gesture.
    PanelFixture f;
    f.setPlain ("mix", 50.0f);
    HostEvents host (*f.processor);
    const auto start = f.centreOf (f.control ("mix"));
    f.press (start);
    f.dragTo (start.translated (0.0f, -1.0f));
    EXPECT_EQ (f.plain ("mix"), 50.0f);
    f.dragTo (start.translated (0.0f, -2.0f));
    EXPECT_EQ (f.plain ("mix"), 51.0f);
    f.dragTo (start.translated (0.0f, -1.0f));
    EXPECT_NEAR (f.plain ("mix"), 50.5f, 0.51f);
    f.dragTo (start.translated (0.0f, 20.0f));
    EXPECT_EQ (f.plain ("mix"), 40.0f);
    f.release (start.translated (0.0f, 20.0f));
    // One gesture around the three sets: the 1 px step, the 2 px step and the way back down.
    EXPECT_EQ (host.of ("mix"), "bssse");
}

// The wheel moves 2 % (0.4 % with Shift) or one step, never wrapping, each notch its own gesture.
TEST (PanelKnobs, WheelSteps)
{
    PanelFixture f;
    HostEvents host (*f.processor);
    const auto gain = f.centreOf (f.control ("gain"));
    f.wheel (gain, 0.1f);
    EXPECT_NEAR (f.plain ("gain"), 0.48f, 0.051f);
    f.wheel (gain, 0.1f, shift);
    EXPECT_NEAR (f.plain ("gain"), 0.576f, 0.051f);
    f.wheel (gain, 0.1f, {}, true);
    EXPECT_NEAR (f.plain ("gain"), 0.1f, 0.051f);
    EXPECT_EQ (host.of ("gain"), "bsebsebse");

    f.setPlain ("style", 4.0f);
    host.clear();
    const auto style = f.centreOf (f.control ("style"));
    f.wheel (style, 0.1f);
    EXPECT_EQ (f.plain ("style"), 4.0f);
    f.wheel (style, -0.1f);
    EXPECT_EQ (f.plain ("style"), 3.0f);
    EXPECT_EQ (host.of ("style"), "bebse");

    host.clear();
    f.wheel (gain, 0.0f);
    EXPECT_EQ (host.all(), "");
}

// A double click or an Alt click sets the default of a continuous knob; a stepped knob only steps.
TEST (PanelKnobs, DefaultOnDoubleClickAndAltClick)
{
    PanelFixture f;
    f.setPlain ("gain", 12.0f);
    f.setPlain ("ceiling", -2.5f);
    HostEvents host (*f.processor);

    const auto gain = f.centreOf (f.control ("gain"));
    f.pause();
    f.click (gain);
    f.click (gain);
    EXPECT_EQ (f.plain ("gain"), 0.0f);
    // Two plain clicks send empty gestures; the default comes in one gesture of its own.
    EXPECT_EQ (host.of ("gain"), "bebebse");

    f.pause();
    f.click (f.centreOf (f.control ("ceiling")), alt);
    EXPECT_NEAR (f.plain ("ceiling"), -1.0f, 1.0e-4f);
    EXPECT_EQ (host.of ("ceiling"), "bse");

    f.setPlain ("style", 1.0f);
    host.clear();
    const auto style = f.centreOf (f.control ("style"));
    f.pause();
    f.click (style);
    f.click (style);
    EXPECT_EQ (f.plain ("style"), 3.0f);
    EXPECT_EQ (host.of ("style"), "bsebse");

    // A right double click asks for the menu twice and changes nothing.
    int menus = 0;
    f.panel->onControlMenu = [&] (const juce::String& id)
    {
        EXPECT_EQ (id, "gain");
        ++menus;
    };
    f.setPlain ("gain", 5.0f);
    host.clear();
    f.pause();
    f.click (gain, {}, juce::ModifierKeys::rightButtonModifier);
    f.click (gain, {}, juce::ModifierKeys::rightButtonModifier);
    EXPECT_EQ (menus, 2);
    EXPECT_EQ (f.plain ("gain"), 5.0f);
    EXPECT_EQ (host.all(), "");
}

// Ctrl on a continuous knob asks for the value field instead of dragging; a stepped knob ignores it.
TEST (PanelKnobs, CtrlClickTakesNoGesture)
{
    PanelFixture f;
    HostEvents host (*f.processor);
    f.pause();
    f.click (f.centreOf (f.control ("gain")), ctrl);
    EXPECT_EQ (host.of ("gain"), "");
    f.pause();
    f.click (f.centreOf (f.control ("style")), ctrl);
    EXPECT_EQ (host.of ("style"), "bse");
}

// The target knob spreads its eight breakpoints evenly; values outside them sit at the ends.
TEST (PanelKnobs, TargetBreakpoints)
{
    PanelFixture f;
    auto& target = f.control ("target");
    struct Case
    {
        float plain;
        float position;
    };
    const Case cases[] = {{-16.0f, 0.0f},       {-14.0f, 1.0f / 7.0f}, {-15.0f, 0.5f / 7.0f},
                          {-9.0f, 4.0f / 7.0f}, {-6.0f, 1.0f},         {-18.0f, 0.0f},
                          {-5.0f, 1.0f},        {-8.5f, 4.5f / 7.0f},  {-11.0f, 2.5f / 7.0f}};
    for (const auto& c : cases)
    {
        f.setPlain ("target", c.plain);
        EXPECT_NEAR (target.getPosition(), c.position, 1.0e-5f) << c.plain;
        f.setPlain ("target", -12.0f);
        EXPECT_NEAR (target.parameter->convertFrom0to1 (target.valueForPosition (c.position)),
                     juce::jlimit (-16.0f, -6.0f, c.plain), 1.0e-4f)
            << c.plain;
    }
    // Between breakpoints the value snaps to the parameter's 0.5 dB steps.
    EXPECT_NEAR (target.parameter->convertFrom0to1 (target.valueForPosition (2.1f / 7.0f)), -12.0f, 1.0e-4f);
    EXPECT_NEAR (target.parameter->convertFrom0to1 (target.valueForPosition (2.3f / 7.0f)), -11.5f, 1.0e-4f);

    // From -18 a drag or a wheel step jumps into the breakpoint range.
    f.setPlain ("target", -18.0f);
    HostEvents host (*f.processor);
    dragUp (f, "target", 2.0f);
    EXPECT_EQ (f.plain ("target"), -16.0f);
    f.setPlain ("target", -18.0f);
    f.wheel (f.centreOf (target), 0.1f);
    EXPECT_EQ (f.plain ("target"), -15.5f);
    // 100 px is half the travel: half way between -10 and -9 (positions 3/7 and 4/7).
    f.setPlain ("target", -16.0f);
    dragUp (f, "target", 100.0f);
    EXPECT_EQ (f.plain ("target"), -9.5f);
}

// Only the knob's circle takes the mouse: a press in the corner of its bounds reaches the panel.
TEST (PanelKnobs, HitTestIsTheCircle)
{
    PanelFixture f;
    auto& gain = f.control ("gain");
    EXPECT_TRUE (gain.hitTest (36, 36));
    EXPECT_TRUE (gain.hitTest (36, 2));
    EXPECT_FALSE (gain.hitTest (3, 3));
    EXPECT_FALSE (gain.hitTest (70, 70));

    HostEvents host (*f.processor);
    f.pause();
    f.press (gain.getBounds().getTopLeft().toFloat() + juce::Point<float> (2.0f, 2.0f));
    f.dragTo (gain.getBounds().getTopLeft().toFloat() + juce::Point<float> (2.0f, -60.0f));
    f.release (gain.getBounds().getTopLeft().toFloat() + juce::Point<float> (2.0f, -60.0f));
    EXPECT_EQ (host.all(), "");
}

// A knob that goes away while held ends its gesture, so the host is never left inside one.
TEST (PanelKnobs, ClosingWhileDraggingEndsTheGesture)
{
    PanelFixture f;
    HostEvents host (*f.processor);
    const auto start = f.centreOf (f.control ("drive"));
    f.press (start);
    f.dragTo (start.translated (0.0f, -40.0f));
    f.panel.reset();
    EXPECT_EQ (host.of ("drive"), "bse");
}

// Hovering shows the value bubble and the knob follows the value the host sets.
TEST (PanelKnobs, HoverAndHostChanges)
{
    PanelFixture f;
    auto& drive = f.control ("drive");
    f.mouse (f.centreOf (drive), {});
    EXPECT_TRUE (drive.hovering);
    f.mouse ({10.0f, 10.0f}, {});
    EXPECT_FALSE (drive.hovering);

    f.panel->takeChangedAreas();
    f.setPlain ("drive", 9.0f);
    const auto areas = f.panel->takeChangedAreas();
    EXPECT_TRUE (areas.containsRectangle (drive.getBounds()));
    EXPECT_FALSE (areas.intersects (f.control ("gain").getBounds()));
}
