#include "editor/MenuParts.h"

#include "kit/MenuRows.h"

namespace skarvel::ui
{
juce::String boolToOnOffText (bool on)
{
    return on ? "ON" : "OFF";
}

void setNormalisedWithGesture (juce::RangedAudioParameter& parameter, float normalised)
{
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost (normalised);
    parameter.endChangeGesture();
}

void setSwitchWithGesture (juce::AudioProcessorValueTreeState& apvts, const juce::String& id, bool on)
{
    auto* parameter = apvts.getParameter (id);
    if (parameter == nullptr || (parameter->getValue() >= 0.5f) == on)
        return;
    setNormalisedWithGesture (*parameter, on ? 1.0f : 0.0f);
}

juce::String midiDisplayName (juce::AudioProcessor& processor, const juce::String& id)
{
    for (auto* p : processor.getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (p))
            if (withId->paramID == id)
                return withId->getName (32);
    return id;
}

juce::PopupMenu buildMidiLearnMenu (TorvelProcessor& processor)
{
    auto& midiLearn = processor.platform.midiLearn;
    const auto target = midiLearn.getLearnTargetId();
    const auto mappings = midiLearn.getMappings();
    auto* learn = &midiLearn;

    juce::PopupMenu learnMenu;
    for (auto* p : processor.getParameters())
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (parameter == nullptr || !parameter->isAutomatable())
            continue;
        const auto id = parameter->paramID;
        const int cc = midiLearn.getControllerFor (id);
        learnMenu.addItem (vesk::menuItem (
            parameter->getName (32), cc >= 0 ? "CC " + juce::String (cc) : juce::String(),
            [learn, id] { learn->startLearn (id); }, true, target.isNotEmpty() && target == id));
    }

    juce::PopupMenu menu;
    menu.addItem (vesk::withTooltip (vesk::subMenuItem ("Learn", learnMenu),
                                     "LEARN \xc2\xb7 pick a control, then move a knob or fader on your MIDI "
                                     "controller"));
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
            menu.addItem (
                vesk::withTooltip (vesk::menuItem ("Forget CC " + juce::String (mapping.cc) + "  " +
                                                       midiDisplayName (processor, id),
                                                   {}, [learn, id] { learn->clearMappingFor (id); }),
                                   "FORGET \xc2\xb7 removes this controller from the control"));
        }
    }
    menu.addSeparator();
    menu.addItem (vesk::menuItem (
        "Clear all", {}, [learn] { learn->clearAll(); }, !mappings.empty()));
    return menu;
}
} // namespace skarvel::ui
