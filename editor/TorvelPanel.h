#pragma once

#include "processor/MidiLearn.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class TorvelProcessor;

namespace skarvel::ui
{
// The skinned control surface below the top bar: 1000 x 600 logical pixels drawn from the skin
// pictures and the embedded layout. Twelve invisible knob controls and the keys lie over the
// picture and take the mouse; the panel itself paints everything: background, lit lamps and LEDs,
// knobs with their shadows, the loudness screen with its history and readouts, the MIDI-learn
// highlight, the CC labels and the value bubble.
//
// A 33 ms timer takes the processor's peak levels and width, animates the meters and repaints only
// the areas whose picture changed. Message thread only.
class TorvelPanel : public juce::Component, public juce::Timer
{
public:
    class Control;
    class Key;

    // One LED of a meter: its layout part, the level in dBFS (or the index on the width strip) at
    // which it lights, and its animated brightness; its area on the panel and the opacity that area
    // was last repainted for.
    struct LedState
    {
        juce::String partName;
        float threshold = 0.0f;
        float brightness = 0.0f;
        juce::Rectangle<int> area;
        float lastDrawn = 0.0f;
    };

    // Seconds on a monotonic clock; the default is JUCE's high-resolution counter.
    using MeterClock = std::function<double()>;

    static constexpr int panelWidth = 1000;
    static constexpr int panelHeight = 600;
    static constexpr int meterIntervalMs = 33;

    TorvelPanel (TorvelProcessor& processor,
                 std::function<juce::String (const juce::String&)> tooltipProvider);
    ~TorvelPanel() override;

    // Called with a parameter ID (knobs) or a tooltip key (keys) on a right click; set by the editor.
    std::function<void (const juce::String&)> onControlMenu;
    // Called on a click on the product logo; set by the editor.
    std::function<void()> onLogoClick;

    // The armed MIDI-learn target (empty when none) and the current CC mappings; repaints the panel.
    void setMidiLearnState (juce::String targetId, std::vector<MidiLearn::Mapping> mappings);

    // Opens a field over the control of that ID to type its value.
    void showValueEditor (const juce::String& parameterId);
    // Opens the reference file chooser; with thenMatch the target is matched after a good load.
    void chooseReference (bool thenMatch);
    // Closes the reference chooser's dialog (nothing is chosen); the editor's window was hidden.
    void closeReferenceChooser();
    // The reference chooser last launched (null when none).
    juce::FileChooser* getReferenceChooser() const noexcept { return referenceChooser.get(); }
    // The chooser's completion: starts loading the chosen file (nothing for none); when the load is
    // done, shows the loader's error in an alert, or matches the target when asked.
    void loadReferenceFile (const juce::File& file, bool thenMatch);
    // Whether the reference key is drawn lit: while a reference loads it blinks twice a second,
    // else it is lit when a reference is loaded.
    bool isReferenceKeyLit() const;
    // The open value field, null when none.
    juce::TextEditor* getValueEditor() const noexcept { return valueEditor.get(); }

    // Begins a gesture, sets the parameter to the plain value snapped to its legal values and ends
    // the gesture; sets even when the value does not change.
    static void setParameterPlainValue (juce::RangedAudioParameter* parameter, float plain);
    // The parameter's current plain value, snapped to its legal values.
    static float getParameterPlainValue (const juce::RangedAudioParameter* parameter);

    // One meter step of dt seconds: power lamp, LED meters with their hold, width strip; repaints the
    // areas that changed (LEDs, lamp, history, readouts, knobs and keys moved by the host).
    void advanceMeters (double dt);

    // The areas whose picture changed since they were last taken, marked as drawn: LEDs, the power
    // lamp, keys and knobs that changed (also through the host), the learn pulse, the history when a
    // column arrived and the readouts when a text changed.
    juce::RectangleList<int> takeChangedAreas();
    // What the last meter step repainted.
    const juce::RectangleList<int>& getLastTickAreas() const noexcept { return lastTickAreas; }

    // Replaces the clock the timer reads; the next tick counts as the first.
    void setMeterClock (MeterClock clock);

    // Text of a screen readout: "short", "integrated", "target", "truepeak" or "gained".
    juce::String readoutText (const juce::String& key) const;

    void paint (juce::Graphics& g) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void timerCallback() override;

    TorvelProcessor& getProcessor() const noexcept { return processor; }
    const std::vector<std::unique_ptr<Control>>& getControls() const noexcept { return controls; }
    const std::vector<std::unique_ptr<Key>>& getKeys() const noexcept { return keys; }
    Control* findControl (const juce::String& parameterId) const;
    Key* findKey (const juce::String& partName) const;

    // Animation state, for inspection.
    const std::map<juce::String, std::vector<LedState>>& getLedMeters() const noexcept { return ledMeters; }
    float getMeterLevel (int meter) const noexcept { return meterLevel[(size_t) meter]; }
    float getMeterHold (int meter) const noexcept { return meterHold[(size_t) meter]; }
    float getWidthLevel() const noexcept { return widthLevel; }
    float getActiveLevel() const noexcept { return activeLevel; }
    bool isMatching() const noexcept { return matching; }
    int getTickCount() const noexcept { return tickCount; }
    const juce::String& getLearnTarget() const noexcept { return learnTarget; }

    // The areas the screen repaints: the history graph and the readout column.
    static juce::Rectangle<int> historyArea();
    static juce::Rectangle<int> readoutArea();

private:
    void referenceLoaded (const juce::String& error, bool thenMatch);

    friend class Control;
    friend class Key;

    void addKnob (const juce::String& name, int steps);
    Key* addKey (const juce::String& partName, const juce::String& tooltipKey, std::function<bool()> isActive,
                 std::function<void()> onClick, bool momentary);
    void addChoiceKeys (const juce::String& prefix, const juce::String& parameterId, int count);
    void addSwitchKeys (const juce::String& prefix, const juce::String& parameterId, int onIndex);
    void addKeys();
    void buildLedTable();

    juce::RangedAudioParameter* parameter (const juce::String& id) const;
    float plainValue (const juce::String& id) const;
    bool isOn (const juce::String& id) const;
    int choiceIndex (const juce::String& id) const;
    void toggle (const juce::String& id);
    void setListenSwitch (const juce::String& id, bool on);

    // Applies the value field's text to the parameter of that ID and closes the field.
    void applyValueEditorText (const juce::String& parameterId);
    // Closes that value field one message-loop turn later, unless another has replaced it.
    void closeValueEditorLater (juce::TextEditor* field);

    // The automatic gain search, reference matching, snapshot slots and undo, as the keys reach them.
    bool isSearchRunning() const;
    void learnClicked();
    void matchClicked();
    int currentSlot() const;
    void selectSlot (int slot);
    void undoStep (bool redo);

    // Where a knob's pictures go: its film strip type and frame count, shadow and frame rectangles.
    struct KnobSkin
    {
        juce::String type;
        int frames = 1;
        juce::Rectangle<float> shadow;
        juce::Rectangle<float> frame;
    };
    KnobSkin knobSkinFor (const juce::String& name) const;
    int knobFrame (size_t index) const;
    juce::Rectangle<float> partBox (const juce::String& partName) const;

    // Painting (the skin, knobs, learn highlight, bubbles) and the screen.
    void paintScreen (juce::Graphics& g);
    void drawLitPart (juce::Graphics& g, const juce::String& partName, float brightness, bool twoX) const;
    void drawKnob (juce::Graphics& g, size_t index, bool twoX) const;
    void drawLearnAndLabels (juce::Graphics& g);
    void drawValueBubbles (juce::Graphics& g);

    juce::Rectangle<int> knobArea (size_t index) const;
    // Repaints what a knob shows: its frame, learn ring, CC label and value bubble. Anything else its
    // parameter changes (the target readout) follows on the next meter step.
    void repaintKnob (const Control& control);

    TorvelProcessor& processor;
    std::function<juce::String (const juce::String&)> tooltipProvider;
    std::vector<std::unique_ptr<Control>> controls;
    std::vector<std::unique_ptr<Key>> keys;
    std::unique_ptr<juce::TextEditor> valueEditor;
    std::unique_ptr<juce::FileChooser> referenceChooser;
    juce::String learnTarget;
    std::vector<MidiLearn::Mapping> learnMappings;
    std::map<juce::String, std::vector<LedState>> ledMeters;
    std::array<float, 4> meterLevel{-120.0f, -120.0f, -120.0f, -120.0f};
    std::array<float, 4> meterHold{-120.0f, -120.0f, -120.0f, -120.0f};
    std::array<float, 4> holdTime{};
    float widthLevel = 0.0f;
    float activeLevel = 1.0f;
    bool matching = false;
    double lastTickSeconds = 0.0;
    int tickCount = 0;

    MeterClock meterClock;
    std::vector<KnobSkin> knobSkins;
    std::map<juce::String, juce::Rectangle<float>> partBoxes;

    // What the changing areas showed when they were last repainted.
    struct Drawn
    {
        float activeLevel = -1.0f;
        long long columnCount = -1;
        float inGain = 0.0f;
        float ceilingScale = 0.0f;
        juce::StringArray readouts;
        std::vector<int> knobFrames;
        std::vector<juce::String> knobBubbles;
        std::vector<bool> keysLit;
    };
    Drawn drawn;
    juce::RectangleList<int> lastTickAreas;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TorvelPanel)
};
} // namespace skarvel::ui
