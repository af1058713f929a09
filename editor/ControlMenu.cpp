// The control menu of a right click on a knob or key: the parameter's values or its default, typing
// a value, MIDI learn for it and its help text.

#include "editor/ControlTooltips.h"
#include "editor/MenuParts.h"
#include "editor/TorvelEditor.h"
#include "kit/MenuRows.h"

namespace
{
using namespace skarvel::ui;

// Adds the value rows by parameter kind: one ticked row per choice, Off and On for a bool, or else
// a Default row and a row that opens the panel's value editor. The choice and bool branches return
// early, so they get no Default row.
void addValueItems (juce::PopupMenu& menu, TorvelEditor& editor, juce::RangedAudioParameter& parameter,
                    const juce::String& id)
{
    auto* p = &parameter;
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (p))
    {
        const int current = choice->getIndex();
        for (int j = 0; j < choice->choices.size(); ++j)
            menu.addItem (vesk::menuItem (
                choice->choices[j], {},
                [choice, j]
                { setNormalisedWithGesture (*choice, choice->convertTo0to1 (static_cast<float> (j))); },
                true, j == current));
        return;
    }

    if (dynamic_cast<juce::AudioParameterBool*> (p) != nullptr)
    {
        // A bool counts as on above the normalised midpoint 0.5. The ticked row follows that
        // reading.
        const bool on = p->getValue() > 0.5f;
        menu.addItem (vesk::menuItem (
            "Off", {}, [p] { setNormalisedWithGesture (*p, 0.0f); }, true, !on));
        menu.addItem (vesk::menuItem (
            "On", {}, [p] { setNormalisedWithGesture (*p, 1.0f); }, true, on));
        return;
    }

    // getDefaultValue is already normalised, so it is passed unchanged. Its text is cut to 24
    // characters, both by getText's length argument and by the substring.
    const float byDefault = p->getDefaultValue();
    menu.addItem (vesk::menuItem ("Default (" + p->getText (byDefault, 24).substring (0, 24) + ")",
                                  "Dbl-click", [p, byDefault] { setNormalisedWithGesture (*p, byDefault); }));
    menu.addItem (
        vesk::menuItem ("Type a value" + juce::String::charToString (static_cast<juce::juce_wchar> (0x2026)),
                        {}, act (editor, [id] (TorvelEditor& e) { e.getPanel().showValueEditor (id); })));
}

void addMidiItems (juce::PopupMenu& menu, skarvel::MidiLearn& midiLearn, const juce::String& id)
{
    auto* learn = &midiLearn;
    // cc is negative when no controller is mapped to this id. While this id is the learn target,
    // the row cancels learning instead of starting it.
    const int cc = midiLearn.getControllerFor (id);
    if (midiLearn.getLearnTargetId() == id)
        menu.addItem (vesk::menuItem ("Cancel MIDI learn", {}, [learn] { learn->cancelLearn(); }));
    else
        menu.addItem (vesk::menuItem (cc < 0 ? juce::String ("MIDI learn")
                                             : "MIDI learn (now CC " + juce::String (cc) + ")",
                                      {}, [learn, id] { learn->startLearn (id); }));
    // The clear row appears only when a controller is mapped, and it names that controller.
    if (cc >= 0)
        menu.addItem (vesk::menuItem ("Clear MIDI (CC " + juce::String (cc) + ")", {},
                                      [learn, id] { learn->clearMappingFor (id); }));
}
} // namespace

juce::PopupMenu TorvelEditor::buildControlMenu (const juce::String& parameterId)
{
    juce::PopupMenu menu;
    // An unknown id leaves the menu empty, and showControlMenu then shows nothing.
    auto* parameter = processor.apvts.getParameter (parameterId);
    if (parameter == nullptr)
        return menu;

    // The header holds the parameter's name, cut to 40 characters.
    menu.addSectionHeader (parameter->getName (40));
    addValueItems (menu, *this, *parameter, parameterId);
    menu.addSeparator();
    addMidiItems (menu, processor.platform.midiLearn, parameterId);

    // The help text goes in as a disabled row with no action, so it reads as a note rather than a
    // command.
    const auto help = controlTooltip (parameterId);
    if (help.isNotEmpty())
    {
        menu.addSeparator();
        menu.addItem (vesk::menuItem (help, {}, nullptr, false));
    }
    // A row acts only while the editor exists: none touches a processor or parameter of a closed
    // editor.
    return vesk::actingWhileOwnerExists (std::move (menu), *this);
}

void TorvelEditor::showControlMenu (const juce::String& parameterId)
{
    auto menu = buildControlMenu (parameterId);
    // Only rows that are not separators count, so a menu holding nothing but separators, or the
    // empty menu of an unknown id, is not shown.
    bool hasItem = false;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        hasItem = hasItem || !it.getItem().isSeparator;
    if (!hasItem)
        return;

    menu.setLookAndFeel (&menuLook);
    // A zero-size area at the pointer makes the menu open where the click was, while the panel
    // stays its target component.
    const auto mouse = juce::Desktop::getMousePosition();
    // The menu closes with the editor.
    vesk::showMenuOf (*this, std::move (menu),
                      juce::PopupMenu::Options().withTargetComponent (&panel).withTargetScreenArea (
                          juce::Rectangle<int> (mouse.x, mouse.y, 0, 0)));
}
