#pragma once

#include "processor/TorvelProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

// Pieces the editor's main menu and control menu share: the ON/OFF column text, parameter changes
// made from a menu (each one host gesture) and the MIDI-learn rows.
namespace skarvel::ui
{
// "ON" for true, "OFF" for false.
juce::String boolToOnOffText (bool on);

// Begins a gesture, sets the normalised value and ends the gesture.
void setNormalisedWithGesture (juce::RangedAudioParameter& parameter, float normalised);

// Sets a switch parameter to on or off with a gesture, only when its state (value at least 0.5)
// changes; an unknown ID does nothing.
void setSwitchWithGesture (juce::AudioProcessorValueTreeState& apvts, const juce::String& id, bool on);

// The name MIDI rows show for a parameter: its name (at most 32 characters), or the ID itself when
// no parameter has it.
juce::String midiDisplayName (juce::AudioProcessor& processor, const juce::String& id);

// The "MIDI learn" sub-menu of the main menu: the "Learn" list of every automatable parameter, the
// armed target's cancel row, one "Forget" row per mapping (or "No mappings yet") and "Clear all".
juce::PopupMenu buildMidiLearnMenu (TorvelProcessor& processor);
} // namespace skarvel::ui
