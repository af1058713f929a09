/*
 * Runs the plugin window. A View child, scaled by an affine transform, holds the top bar and a
 * viewport around the panel, so every control is laid out in logical pixels while the window size
 * follows the scale. The scale is stored in the processor's platform uiSize: applyScale sets it,
 * and resized writes back only sizes it did not cause itself, which applyingScale marks. The
 * editor listens to three processor broadcasters for its whole life, runs a 33 ms timer, and
 * pauses timers, tooltips and dialogs while its window is not seen.
 */
#include "editor/TorvelEditor.h"

#include "editor/ControlTooltips.h"
#include "editor/EditorFileChooser.h"
#include "editor/EditorScale.h"
#include "editor/SkinLayout.h"
#include "kit/GlassButton.h"
#include "kit/MenuRows.h"
#include "kit/OwnedAlerts.h"
#include "kit/Palette.h"
#include "services/SettingsStore.h"

#include <cmath>

namespace
{
using namespace skarvel::ui;

// Listening modes that never stay on without a window.
constexpr const char* listenParameters[] = {"delta", "unity", "keyListen"};
} // namespace

//==============================================================================
void TorvelEditor::View::paint (juce::Graphics& g)
{
    // The view fills itself with the window background colour under its other children.
    g.fillAll (findColour (juce::ResizableWindow::backgroundColourId));
}

//==============================================================================
TorvelEditor::TorvelEditor (TorvelProcessor& owner)
    : juce::AudioProcessorEditor (owner), processor (owner), topBar ("TORVEL"),
      panel (owner, skarvel::ui::controlTooltip),
      windowVisibility (*this, [this] (bool seen) { windowSeenChanged (seen); }),
      hostKeyboard (*this,
                    [this] (const juce::Component& c)
                    {
                        // True for the overlay and anything inside it, a file chooser dialog, or
                        // an alert window and its children.
                        return (overlay != nullptr && (overlay.get() == &c || overlay->isParentOf (&c))) ||
                               skarvel::ui::isInsideFileChooserDialog (c) ||
                               dynamic_cast<const juce::AlertWindow*> (&c) != nullptr ||
                               c.findParentComponentOfClass<juce::AlertWindow>() != nullptr;
                    })
{
    tooltipLook.setColour (juce::TooltipWindow::backgroundColourId, vesk::palette::tooltipBackground);
    tooltipLook.setColour (juce::TooltipWindow::textColourId, vesk::palette::tooltipText);
    tooltipLook.setColour (juce::TooltipWindow::outlineColourId, juce::Colours::transparentBlack);

    vesk::setGlassAccent (vesk::palette::accent);
    vesk::setGlassOpacity (0.93f);

    setLookAndFeel (&menuLook);
    // menuLook also becomes the process-wide default; the destructor clears that only if it is
    // still this editor's look.
    juce::LookAndFeel::setDefaultLookAndFeel (&menuLook);

    // Tooltips are shown when the setting has never been stored.
    setTooltipsShown (vesk::settings::file()->getBoolValue ("tooltips", true));

    topBar.setLogos (embeddedDrawable ("monogram-dark.svg"), embeddedDrawable ("wordmark-dark.svg"));
    topBar.repaint();

    connectTopBar();

    // false: the viewport does not own the panel, which is a member of the editor. Only the
    // vertical scroll bar is shown.
    viewport.setViewedComponent (&panel, false);
    viewport.setScrollBarsShown (true, false);

    // Message boxes and questions come inside the view, at its scale, and read their keys there.
    vesk::holdAlertsIn (view);
    view.addAndMakeVisible (topBar);
    view.addAndMakeVisible (viewport);
    addAndMakeVisible (view);

    // Each listener added here is removed in the destructor.
    processor.platform.changeBroadcaster.addChangeListener (this);
    processor.undoManager.addChangeListener (this);
    processor.platform.midiLearn.addChangeListener (this);

    setWantsKeyboardFocus (true);
    setResizable (true, true);

    layoutChildren();
    applyScale (processor.platform.uiSize.load(), true);

    refreshTopBar();
    refreshMidiLearnView();

    connectUpdateLink();
    link.opened();
    // 33 ms is about 30 ticks a second.
    startTimer (33);

    openStartupOverlays();
}

TorvelEditor::~TorvelEditor()
{
    // Menus and dialogs go first, while the look they draw with and the keys they hang from still
    // exist.
    vesk::dismissMenusOf (*this);
    vesk::dismissAlertsOf (*this);
    stopTimer();

    // Each listening mode that is still on (value at least 0.5) is switched off inside a begin/end
    // gesture, so the host receives it as one edit.
    for (const auto* id : listenParameters)
        if (auto* parameter = processor.apvts.getParameter (id))
            if (parameter->getValue() >= 0.5f)
            {
                parameter->beginChangeGesture();
                parameter->setValueNotifyingHost (0.0f);
                parameter->endChangeGesture();
            }

    processor.referenceListen.store (false);

    processor.platform.changeBroadcaster.removeChangeListener (this);
    processor.undoManager.removeChangeListener (this);
    processor.platform.midiLearn.removeChangeListener (this);

    closeOverlay();
    fileChooser.reset();

    if (tooltipWindow != nullptr)
    {
        tooltipWindow->setLookAndFeel (nullptr);
        tooltipWindow.reset();
    }

    // Another editor may have made its own look the default since; only this editor's look is
    // cleared.
    if (&juce::LookAndFeel::getDefaultLookAndFeel() == &menuLook)
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    setLookAndFeel (nullptr);
}

//==============================================================================
void TorvelEditor::paint (juce::Graphics& g)
{
    const auto id = juce::ResizableWindow::backgroundColourId;
    // Black when the look and feel has no background colour set.
    g.fillAll (menuLook.isColourSpecified (id) ? menuLook.findColour (id) : juce::Colours::black);
}

void TorvelEditor::layoutChildren()
{
    view.setBounds (0, 0, logicalEditorWidth, logicalEditorHeight);
    topBar.setBounds (0, 0, logicalEditorWidth, 40);
    viewport.setBounds (0, 40, logicalEditorWidth, logicalEditorHeight - 40);
    panel.setSize (skarvel::ui::TorvelPanel::panelWidth, skarvel::ui::TorvelPanel::panelHeight);

    // setResizeLimits may resize the window; with applyingScale set, resized does not store that
    // size as the user's scale.
    const juce::ScopedValueSetter<bool> applying (applyingScale, true);
    const auto smallest = editorSizeAt (smallestEditorScale);
    const auto largest = editorSizeAt (largestEditorScale);
    setResizeLimits (smallest.x, smallest.y, largest.x, largest.y);
    if (auto* constrainer = getConstrainer())
        constrainer->setFixedAspectRatio (static_cast<double> (logicalEditorWidth) / logicalEditorHeight);
    // The limits make the window resizable by the host; a host that would keep it from getting
    // smaller is left out, and the corner grip stays.
    if (!hostMayResizeEditor (processor.wrapperType, juce::PluginHostType().type))
        setResizable (false, true);
}

void TorvelEditor::applyScale (float scale, bool fitToScreen)
{
    scale = clampEditorScale (scale);
    // Only scales above 1 are fitted to the screen, so a stored scale of 1 or less is never
    // reduced by the fit.
    if (fitToScreen && scale > 1.0f)
    {
        const auto area = userAreaFunction() (*this);
        scale = fitEditorScale (scale, area.getWidth(), area.getHeight());
    }

    uiScale = scale;
    view.setTransform (juce::AffineTransform::scale (scale));

    const juce::ScopedValueSetter<bool> applying (applyingScale, true);
    const auto size = editorSizeAt (scale);
    // Keeps the window's position and sets the size for the scale; the resulting resized call
    // stores nothing because applyingScale is set.
    setBounds (getX(), getY(), size.x, size.y);
    view.repaint();
}

void TorvelEditor::resized()
{
    const int width = getWidth();
    if (width <= 0)
        return;

    // The scale is the width over the logical width: a window 1.5 times as wide as the logical
    // width gives 1.5.
    const float scale = static_cast<float> (width) / logicalEditorWidth;
    view.setTransform (juce::AffineTransform::scale (scale));

    // Changes of 0.0001 or less, and the editor's own resizes, are not written back to the
    // processor.
    if (applyingScale || std::abs (scale - uiScale) <= 0.0001f)
        return;

    uiScale = scale;
    processor.platform.setUiSize (scale);
}

void TorvelEditor::parentHierarchyChanged()
{
    // The first time the editor has a native window, the stored scale is fitted again to the
    // display that really holds it. (The host window's own platform scale is left to the
    // framework's wrappers on this platform.)
    if (!peerSeen && getPeer() != nullptr)
    {
        // Set before posting, so later hierarchy changes do not queue another fit.
        peerSeen = true;
        postToEditor (*this,
                      [] (TorvelEditor& editor)
                      {
                          // The fit runs on a later message, and only if the editor still exists
                          // and is showing by then.
                          if (editor.isShowing())
                              editor.applyScale (editor.uiScale, true);
                      });
    }
}

void TorvelEditor::windowSeenChanged (bool seen)
{
    // While hidden, menus, alerts and both choosers are closed and both timers stop, so nothing
    // repaints a window that is not seen.
    hostKeyboard.setWindowSeen (seen);
    if (!seen)
    {
        vesk::dismissMenusOf (*this);
        vesk::dismissAlertsOf (*this);
        fileChooser.reset();
        panel.closeReferenceChooser();
        stopTimer();
        panel.stopTimer();
        // The tooltip window looks at the mouse several times a second.
        tooltipsBeforeHiding = tooltipWindow != nullptr;
        setTooltipsShown (false);
        return;
    }
    // Showing again restarts both timers, and brings tooltips back only if they were on before
    // hiding.
    startTimer (33);
    panel.startTimer (skarvel::ui::TorvelPanel::meterIntervalMs);
    if (tooltipsBeforeHiding)
        setTooltipsShown (true);
}

void TorvelEditor::timerCallback()
{
    ++timerTicks;

    // While a MIDI-learn target is armed, the panel pulses on every tick.
    if (processor.platform.midiLearn.getLearnTargetId().isNotEmpty())
        panel.repaint();

    // Every eighth tick, about every 264 ms at 33 ms a tick, the top bar is refreshed.
    if (timerTicks % 8 == 0)
        refreshTopBar();
}

void TorvelEditor::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    // MIDI-learn changes update only the learn view. Every other source refreshes the top bar, and
    // platform changes also repaint an open preset browser.
    if (source == &processor.platform.midiLearn)
    {
        refreshMidiLearnView();
        return;
    }
    refreshTopBar();
    if (source == &processor.platform.changeBroadcaster && presetBrowser != nullptr)
        presetBrowser->repaint();
}

void TorvelEditor::refreshMidiLearnView()
{
    auto& learn = processor.platform.midiLearn;
    panel.setMidiLearnState (learn.getLearnTargetId(), learn.getMappings());
}

void TorvelEditor::setTooltipsShown (bool shown)
{
    if (shown && tooltipWindow == nullptr)
    {
        // Owned here and made for this editor, with 700 ms before a tip appears.
        tooltipWindow = std::make_unique<juce::TooltipWindow> (this, 700);
        tooltipWindow->setLookAndFeel (&tooltipLook);
        tooltipWindow->setAlwaysOnTop (true);
    }
    else if (!shown && tooltipWindow != nullptr)
    {
        // The look is detached before the window is destroyed, as in the destructor.
        tooltipWindow->setLookAndFeel (nullptr);
        tooltipWindow.reset();
    }
}

//==============================================================================
void postToEditor (TorvelEditor& editor, std::function<void (TorvelEditor&)> function)
{
    // Runs the function on a later pass of the message loop; the SafePointer skips it if the
    // editor has been deleted by then.
    juce::MessageManager::callAsync (
        [safe = juce::Component::SafePointer<TorvelEditor> (&editor), function = std::move (function)]
        {
            if (auto* e = safe.getComponent())
                function (*e);
        });
}

std::function<void()> act (TorvelEditor& editor, std::function<void (TorvelEditor&)> function)
{
    // Unlike postToEditor, the function runs at once each time the returned callback is called,
    // with the same check that the editor still exists.
    return [safe = juce::Component::SafePointer<TorvelEditor> (&editor), function = std::move (function)]
    {
        if (auto* e = safe.getComponent())
            function (*e);
    };
}
