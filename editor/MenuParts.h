#pragma once

#include "processor/TorvelProcessor.h"
#include "services/UpdateChecker.h"

#include <juce_gui_basics/juce_gui_basics.h>

// What the editor's main menu and control menu share: the ON/OFF column text, parameter changes
// made from a menu (each one host gesture) and the MIDI-learn rows.
namespace skarvel::ui
{
// "ON" for true, "OFF" for false.
juce::String boolToOnOffText (bool on);

// Begins a gesture, sets the normalised value and ends the gesture.
void setNormalisedWithGesture (juce::RangedAudioParameter& parameter, float normalised);

// The name MIDI rows show for a parameter: its name (at most 32 characters), or the ID itself when
// no parameter has it.
juce::String midiDisplayName (juce::AudioProcessor& processor, const juce::String& id);

// The top bar's status chip for the checker: "UPDATE " and the newer version, or empty.
juce::String updateChipText (const vesk::online::UpdateChecker& checker);

// While the checker reports an update: the row "Update available: " + version + "\u2026" whose action
// shows the update's information (copied when the row is chosen). Nothing otherwise.
void addUpdateAvailableItem (juce::PopupMenu& menu, vesk::online::UpdateChecker& checker,
                             std::function<void (const vesk::online::UpdateInfo&)> show);

// The "MIDI learn" sub-menu of the main menu: the "Learn" list of every automatable parameter, the
// armed target's cancel row, one "Forget" row per mapping (or "No mappings yet") and "Clear all".
juce::PopupMenu buildMidiLearnMenu (TorvelProcessor& processor);
} // namespace skarvel::ui
