/*
 * Each timer tick measures the time since the last tick, eases the shown levels toward the
 * processor's newest peaks and repaints only what changed. timerCallback takes the time from the
 * injected clock or the high-resolution clock and passes the step to advanceMeters, which moves
 * the lamp, level meters, holds and width strip. takeChangedAreas then compares each lamp, LED,
 * key, knob, history and readout with what the drawn record saved at the last repaint, updating
 * the record as it goes. The peak meter's maxima are reset as they are read, so each tick sees
 * only the peaks since the one before.
 */
#include "editor/TorvelPanel.h"

#include "editor/PanelKey.h"
#include "editor/PanelKnob.h"
#include "editor/Readouts.h"
#include "processor/TorvelProcessor.h"

#include <cmath>

// The meter timer: power lamp, LED meters with smoothing and a one-second peak hold, the width strip,
// and the repaint of whatever changed since it was last drawn.
namespace skarvel::ui
{
namespace
{
// Time constants in seconds; for the lamp with dt = 1/30, 1 - exp(-0.556) ≈ 0.43 of the remaining
// gap is closed each tick.
constexpr double lampTau = 0.06;
constexpr double riseTau = 0.01;
constexpr double fallTau = 0.12;
constexpr double ledOnTau = 0.012;
constexpr double ledOffTau = 0.08;
constexpr double widthTau = 0.15;
constexpr float holdSeconds = 1.0f;
constexpr float ledMargin = 0.25f;
// Width LED thresholds are on a scale of 20 per unit of width: a width of 0.5 lights the LEDs
// whose threshold is below 10.
constexpr float widthLedsPerUnit = 20.0f;
constexpr float visibleOpacity = 0.002f;
// Opacity changes smaller than half of one 8-bit alpha step cause no repaint.
constexpr float opacityStep = 0.5f / 255.0f;

const char* const levelMeters[] = {"in_l", "in_r", "out_l", "out_r"};

double highResolutionSeconds()
{
    return (double) juce::Time::getHighResolutionTicks() /
           (double) juce::Time::getHighResolutionTicksPerSecond();
}

void advanceLed (TorvelPanel::LedState& led, bool on, double dt)
{
    led.brightness = approachValue (led.brightness, on ? 1.0f : 0.0f, dt, on ? ledOnTau : ledOffTau);
}

// The opacity at which a part is drawn: nothing at or below the visible threshold.
float drawnOpacity (float brightness)
{
    return brightness <= visibleOpacity ? 0.0f : juce::jlimit (0.0f, 1.0f, brightness);
}
} // namespace

void TorvelPanel::setMeterClock (MeterClock clock)
{
    meterClock = std::move (clock);
    // Resetting the last tick makes the next tick use the default step instead of a gap measured
    // across two different clocks.
    lastTickSeconds = 0.0;
}

void TorvelPanel::timerCallback()
{
    const double now = meterClock ? meterClock() : highResolutionSeconds();
    // The first tick assumes 1/30 s. Later steps are clamped to 0..0.1, so a 0.5 s stall advances
    // the smoothing by only 0.1 s, and a clock that runs backward gives 0.
    const double dt = lastTickSeconds <= 0.0 ? 1.0 / 30.0 : juce::jlimit (0.0, 0.1, now - lastTickSeconds);
    lastTickSeconds = now;
    advanceMeters (dt);
}

void TorvelPanel::advanceMeters (double dt)
{
    const float lampTarget = isOn ("bypass") ? 0.0f : 1.0f;
    activeLevel += (lampTarget - activeLevel) * (float) (1.0 - std::exp (-dt / lampTau));

    if (matching && !isSearchRunning())
        matching = false;

    auto& peaks = processor.peakMeter;
    // Exchanging with zero reads and resets each maximum in one atomic step, so a peak the audio
    // side writes in between is kept for the next tick.
    const std::array<float, 4> levels{gainToDecibels (peaks.inputMax[0].exchange (0.0f)),
                                      gainToDecibels (peaks.inputMax[1].exchange (0.0f)),
                                      gainToDecibels (peaks.outputMax[0].exchange (0.0f)),
                                      gainToDecibels (peaks.outputMax[1].exchange (0.0f))};

    for (size_t m = 0; m < 4; ++m)
    {
        const float peak = levels[m];
        auto& level = meterLevel[m];
        // Levels rise with a 10 ms constant and fall with a 120 ms one.
        level = approachValue (level, peak, dt, peak > level ? riseTau : fallTau);

        // The hold takes the tick's peak itself as well as the smoothed level, so a short peak is
        // held at its true height even though the smoothed level never quite reaches it.
        const float top = std::max (level, peak);
        // The hold counts down on every tick; a top at or above it sets a new hold and restarts
        // the second, and once the second has run out the hold drops to the smoothed level.
        holdTime[m] -= (float) dt;
        if (top >= meterHold[m])
        {
            meterHold[m] = top;
            holdTime[m] = holdSeconds;
        }
        else if (holdTime[m] <= 0.0f)
        {
            meterHold[m] = level;
        }

        auto& leds = ledMeters[levelMeters[m]];
        // The peak LED is the one with the highest threshold at or below hold + margin. With
        // thresholds -12, -6, -3, 0, a level of -10 and a hold of -4, the level lights -12 and the
        // peak LED is -6.
        const LedState* peakLed = nullptr;
        for (const auto& led : leds)
            if (led.threshold <= meterHold[m] + ledMargin &&
                (peakLed == nullptr || led.threshold > peakLed->threshold))
                peakLed = &led;
        for (auto& led : leds)
            advanceLed (led, led.threshold <= level + ledMargin || &led == peakLed, dt);
    }

    const float width = peaks.width.load (std::memory_order_relaxed);
    widthLevel += (width - widthLevel) * (float) (1.0 - std::exp (-dt / widthTau));
    for (auto& led : ledMeters["width"])
        advanceLed (led, led.threshold < widthLevel * widthLedsPerUnit && widthLevel > 0.005f, dt);

    ++tickCount;
    // The areas are also kept in lastTickAreas, in addition to being repainted.
    lastTickAreas = takeChangedAreas();
    for (const auto& area : lastTickAreas)
        repaint (area);
}

int TorvelPanel::knobFrame (size_t index) const
{
    const auto& skin = knobSkins[index];
    const float position = controls[index]->getPosition();
    // With 64 frames and position 0.5, 63 * 0.5 = 31.5 rounds to frame 32.
    return juce::jlimit (0, skin.frames - 1, (int) std::nearbyint ((float) (skin.frames - 1) * position));
}

juce::Rectangle<int> TorvelPanel::knobArea (size_t index) const
{
    const auto& control = *controls[index];
    const auto bounds = control.getBounds();
    // The frame, the learn ring and CC label below the knob, and the value bubble above it.
    return knobSkins[index]
        .frame.getSmallestIntegerContainer()
        .getUnion (bounds.expanded (6).withBottom (bounds.getBottom() + 14))
        .getUnion ({bounds.getCentreX() - 80, bounds.getY() - 19, 160, 19});
}

void TorvelPanel::repaintKnob (const Control& control)
{
    // A linear search by address; a control that is not in the list repaints nothing.
    for (size_t i = 0; i < controls.size(); ++i)
        if (controls[i].get() == &control)
            repaint (knobArea (i));
}

juce::RectangleList<int> TorvelPanel::takeChangedAreas()
{
    juce::RectangleList<int> areas;
    const float lamp = drawnOpacity (activeLevel);
    // Crossing to or from zero always counts as a change, so the last step of a fade to fully off
    // is drawn even when it is smaller than opacityStep.
    const bool lampChanged =
        std::abs (lamp - drawn.activeLevel) >= opacityStep || (lamp == 0.0f) != (drawn.activeLevel == 0.0f);
    if (lampChanged)
        drawn.activeLevel = lamp;

    for (auto& [name, leds] : ledMeters)
        for (auto& led : leds)
        {
            // LED opacity is scaled by the lamp level, so the meters fade along with the power
            // lamp when bypass is on.
            const float opacity = drawnOpacity (led.brightness * activeLevel);
            if (std::abs (opacity - led.lastDrawn) >= opacityStep ||
                (opacity == 0.0f) != (led.lastDrawn == 0.0f))
            {
                led.lastDrawn = opacity;
                areas.add (led.area);
            }
        }

    // Keys: the power lamp follows its level, the others their lit state.
    drawn.keysLit.resize (keys.size(), false);
    for (size_t i = 0; i < keys.size(); ++i)
    {
        const auto& key = *keys[i];
        const bool isLamp = key.partName == "active";
        const bool lit = !isLamp && key.isLit();
        // A key whose tooltip key equals the learn target is repainted on every tick, which lets
        // its learn pulse move.
        if ((isLamp && lampChanged) || lit != drawn.keysLit[i] ||
            (learnTarget.isNotEmpty() && learnTarget == key.tooltipKey))
            areas.add (partBox (key.partName).getSmallestIntegerContainer().expanded (3));
        drawn.keysLit[i] = lit;
    }

    // Knobs that the host or a preset moved, bubbles whose value changed, and the learn pulse.
    drawn.knobFrames.resize (controls.size(), -1);
    drawn.knobBubbles.resize (controls.size());
    for (size_t i = 0; i < controls.size(); ++i)
    {
        const auto& control = *controls[i];
        const int frame = knobFrame (i);
        // The bubble text exists only while the knob is hovered or being dragged, so its appearing
        // and disappearing both count as changes.
        const auto bubble = (control.hovering || control.moved) && control.parameter != nullptr
                                ? control.parameter->getCurrentValueAsText()
                                : juce::String();
        if (frame != drawn.knobFrames[i] || bubble != drawn.knobBubbles[i] ||
            (learnTarget.isNotEmpty() && learnTarget == control.parameterId))
            areas.add (knobArea (i));
        drawn.knobFrames[i] = frame;
        drawn.knobBubbles[i] = bubble;
    }

    // The history scrolls with every new column; its scale follows input, gain and ceiling.
    const auto columns = (long long) processor.peakMeter.columnCount.load();
    const float inGain = plainValue ("input") + plainValue ("gain");
    const float ceiling = plainValue ("ceiling");
    // The history is repainted on a new column, a lamp change, or a change of input plus gain or
    // of the ceiling.
    if (columns != drawn.columnCount || lampChanged || inGain != drawn.inGain ||
        ceiling != drawn.ceilingScale)
    {
        drawn.columnCount = columns;
        drawn.inGain = inGain;
        drawn.ceilingScale = ceiling;
        areas.add (historyArea());
    }

    juce::StringArray texts;
    for (const auto* key : {"short", "integrated", "target", "truepeak", "gained"})
        texts.add (readoutText (key));
    // Readouts are compared as text, so value changes too small to alter the shown text cause no
    // repaint.
    if (texts != drawn.readouts)
    {
        drawn.readouts = std::move (texts);
        areas.add (readoutArea());
    }
    return areas;
}
} // namespace skarvel::ui
