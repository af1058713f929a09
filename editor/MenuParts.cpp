/*
 * Helpers shared by the editor's menus: on/off text, menu-driven parameter writes wrapped in a
 * host gesture, ID-to-name lookup for display, the update row and chip text, and the MIDI-learn
 * sub-menu. buildMidiLearnMenu reads the learn target and the mapping list once, when it is built,
 * so its ticks, labels and enabled states show that moment. Each row's action captures a pointer
 * to the processor's learn object and a parameter ID, and acts on the live state when it is
 * chosen.
 */
#include "editor/MenuParts.h"

#include "kit/MenuRows.h"
#include "services/UpdateTexts.h"

namespace skarvel::ui
{
juce::String boolToOnOffText (bool on)
{
    return on ? "ON" : "OFF";
}

// The three calls bracket one change, so the host records a single automation step; the value is
// on the normalised 0..1 scale.
void setNormalisedWithGesture (juce::RangedAudioParameter& parameter, float normalised)
{
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost (normalised);
    parameter.endChangeGesture();
}

juce::String midiDisplayName (juce::AudioProcessor& processor, const juce::String& id)
{
    // A linear scan in which only parameters that carry an ID are compared, and the first match
    // wins.
    for (auto* p : processor.getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (p))
            if (withId->paramID == id)
                return withId->getName (32);
    // An unknown ID comes back unchanged, so a mapping whose parameter is not found still shows a
    // label.
    return id;
}

juce::String updateChipText (const vesk::online::UpdateChecker& checker)
{
    return vesk::online::statusChipText (checker.isUpdateAvailable(), checker.info().latest);
}

void addUpdateAvailableItem (juce::PopupMenu& menu, vesk::online::UpdateChecker& checker,
                             std::function<void (const vesk::online::UpdateInfo&)> show)
{
    if (!checker.isUpdateAvailable())
        return;
    // The action keeps the checker's address rather than a copy of its info, so the info shown is
    // read when the row is chosen; the checker must still exist then.
    auto* source = &checker;
    menu.addItem (vesk::withTooltip (
        vesk::menuItem ("Update available: " + checker.info().latest +
                            juce::String::charToString (static_cast<juce::juce_wchar> (0x2026)),
                        {}, [source, show = std::move (show)] { show (source->info()); }),
        juce::String::fromUTF8 ("UPDATE \xc2\xb7 what is new, and the download link")));
}

juce::PopupMenu buildMidiLearnMenu (TorvelProcessor& processor)
{
    auto& midiLearn = processor.platform.midiLearn;
    // Snapshots: later learn or mapping changes do not alter a menu that is already built.
    const auto target = midiLearn.getLearnTargetId();
    const auto mappings = midiLearn.getMappings();
    auto* learn = &midiLearn;

    juce::PopupMenu learnMenu;
    for (auto* p : processor.getParameters())
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p);
        // Parameters that are not ranged or not automatable never get a Learn row.
        if (parameter == nullptr || !parameter->isAutomatable())
            continue;
        const auto id = parameter->paramID;
        // A negative result means no controller, which leaves the row's right text empty; for
        // example, cc 7 shows "CC 7".
        const int cc = midiLearn.getControllerFor (id);
        // The last argument ticks the row of the armed target; an empty target ticks none.
        learnMenu.addItem (vesk::menuItem (
            parameter->getName (32), cc >= 0 ? "CC " + juce::String (cc) : juce::String(),
            [learn, id] { learn->startLearn (id); }, true, target.isNotEmpty() && target == id));
    }

    juce::PopupMenu menu;
    menu.addItem (vesk::withTooltip (
        vesk::subMenuItem ("Learn", learnMenu),
        juce::String::fromUTF8 ("LEARN \xc2\xb7 pick a control, then move a knob or fader on your MIDI "
                                "controller")));
    // The cancel row exists only while a target is armed.
    if (target.isNotEmpty())
        menu.addItem (vesk::menuItem ("Cancel learn", midiDisplayName (processor, target),
                                      [learn] { learn->cancelLearn(); }));
    menu.addSeparator();

    if (mappings.empty())
    {
        menu.addItem (vesk::menuItem ("No mappings yet", "Right-click a control", nullptr, false));
    }
    else
    {
        for (const auto& mapping : mappings)
        {
            const auto id = mapping.paramID;
            menu.addItem (vesk::withTooltip (
                vesk::menuItem ("Forget CC " + juce::String (mapping.cc) + "  " +
                                    midiDisplayName (processor, id),
                                {}, [learn, id] { learn->clearMappingFor (id); }),
                juce::String::fromUTF8 ("FORGET \xc2\xb7 removes this controller from the control")));
        }
    }
    menu.addSeparator();
    // Clear all is disabled when the snapshot held no mappings.
    menu.addItem (vesk::menuItem (
        "Clear all", {}, [learn] { learn->clearAll(); }, !mappings.empty()));
    return menu;
}
} // namespace skarvel::ui
