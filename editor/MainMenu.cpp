// The main menu behind the top bar's menu key: preset files, view settings, the less used sound
// switches, the listening modes, MIDI learn, update settings, support and About. It is built afresh
// from the current state on every opening; every row carries its own action.

#include "editor/AboutInfo.h"
#include "editor/ControlTooltips.h"
#include "editor/EditorScale.h"
#include "editor/MenuParts.h"
#include "editor/OpenFolder.h"
#include "editor/SupportSummary.h"
#include "editor/TorvelEditor.h"
#include "kit/MenuRows.h"
#include "processor/PresetFiles.h"
#include "processor/PresetLists.h"
#include "services/SettingsStore.h"
#include "services/SupportLog.h"
#include "services/UpdateChecker.h"
#include "services/UpdateDialogs.h"

#include <cmath>

namespace
{
using namespace skarvel::ui;

// U+2026, the ellipsis of rows that open a dialog.
const juce::String ellipsis = juce::String::charToString (static_cast<juce::juce_wchar> (0x2026));

// Tooltip text: the label and the explanation joined by one character set between spaces.
juce::String tip (const char* label, const char* explanation)
{
    return juce::String (label) + " " + juce::String::charToString (static_cast<juce::juce_wchar> (0xb7)) +
           " " + explanation;
}

// Reads a bool setting, passing on the fallback given by the caller.
bool setting (const char* key, bool fallback)
{
    return vesk::settings::boolValue (key, fallback);
}

// Flips a bool setting and writes it to the settings file; returns the new value.
bool flipSetting (const char* key, bool fallback)
{
    // The read uses the same fallback, so the first flip of an unset key stores the opposite of
    // it. "tooltips", unset with fallback true, becomes false.
    const bool flipped = !setting (key, fallback);
    vesk::settings::setValue (key, flipped);
    return flipped;
}

juce::String percentText (float scale)
{
    // Rounds to a whole percent: 1.25 gives "125 %", and 0.755 gives "76 %".
    return juce::String (juce::roundToInt (scale * 100.0f)) + " %";
}

// A row with a help tooltip; no tooltip when the help text is empty.
juce::PopupMenu::Item helped (juce::PopupMenu::Item item, const juce::String& help)
{
    return help.isEmpty() ? std::move (item) : vesk::withTooltip (std::move (item), help);
}

// The choice list of a parameter as a sub-menu row; nothing when the parameter is no choice.
void addChoiceMenu (juce::PopupMenu& menu, juce::AudioProcessorValueTreeState& apvts, const char* id,
                    const char* text)
{
    // A missing id and a parameter of another type both give null, and so no row.
    auto* choice = dynamic_cast<juce::AudioParameterChoice*> (apvts.getParameter (id));
    if (choice == nullptr)
        return;
    const int current = choice->getIndex();
    // The default is stored normalised; convertFrom0to1 turns it back into an index, rounded. The
    // cast reaches the base class's getDefaultValue.
    const int byDefault = juce::roundToInt (
        choice->convertFrom0to1 (static_cast<juce::AudioProcessorParameter*> (choice)->getDefaultValue()));

    juce::PopupMenu choices;
    // One row per choice, ticked when it is the current one and labelled "default" at the default
    // index. Each action sets that index's normalised value through a gesture.
    for (int j = 0; j < choice->choices.size(); ++j)
        choices.addItem (vesk::menuItem (
            choice->choices[j], j == byDefault ? "default" : "",
            [choice, j]
            { setNormalisedWithGesture (*choice, choice->convertTo0to1 (static_cast<float> (j))); },
            true, j == current));
    // The row shows the current choice's text beside its label.
    menu.addItem (helped (vesk::subMenuItem (text, choices, choice->choices[current]), controlTooltip (id)));
}

// An on/off row for a switch of the sound; it acts on the state shown when the menu was built.
void addSwitch (juce::PopupMenu& menu, juce::AudioProcessorValueTreeState& apvts, const char* id,
                const char* text)
{
    auto* parameter = apvts.getParameter (id);
    if (parameter == nullptr)
        return;
    // A normalised value of 0.5 or more counts as on, and the action writes the opposite end, 0 or
    // 1.
    const bool on = parameter->getValue() >= 0.5f;
    menu.addItem (
        helped (vesk::menuItem (text, boolToOnOffText (on),
                                [parameter, on] { setNormalisedWithGesture (*parameter, on ? 0.0f : 1.0f); }),
                controlTooltip (id)));
}

// A listening mode: switched through its host gesture only when the state really changes.
void addListenSwitch (juce::PopupMenu& menu, TorvelProcessor& processor, const char* id, const char* text)
{
    // A missing raw value shows the row as off, so choosing it asks for on.
    auto* value = processor.apvts.getRawParameterValue (id);
    const bool on = value != nullptr && value->load() >= 0.5f;
    // The id is captured as its own String copy, and the processor by reference; the wrapping at
    // the end keeps the action from running once the editor is gone.
    menu.addItem (helped (vesk::menuItem (text, boolToOnOffText (on),
                                          [&processor, id = juce::String (id), on]
                                          { processor.setSwitchParameter (id, !on); }),
                          controlTooltip (id)));
}
} // namespace

juce::PopupMenu TorvelEditor::buildMainMenu()
{
    auto& apvts = processor.apvts;
    auto& platform = processor.platform;
    juce::PopupMenu menu;
    // A safe pointer lets the actions below that reach the editor do nothing if it has gone before
    // they run.
    const juce::Component::SafePointer<TorvelEditor> safe (this);

    // The callback shows the update alert only while the editor still exists.
    addUpdateAvailableItem (
        menu, vesk::online::UpdateChecker::instance(),
        [safe] (const vesk::online::UpdateInfo& info)
        {
            if (auto* editor = safe.getComponent())
                editor->showAlert (vesk::makeUpdateAlert (editor->alertParent(), &editor->menuLook, info));
        });
    // Loads factory preset 0, with the given flag false.
    menu.addItem (
        helped (vesk::menuItem ("Init preset", {}, [&platform] { platform.loadFactoryPreset (0, false); }),
                tip ("INIT", "every musical control back to its default (the session settings stay)")));
    menu.addItem (
        helped (vesk::menuItem ("Load preset file" + ellipsis, {},
                                act (*this, [] (TorvelEditor& editor) { editor.loadPresetFile(); })),
                tip ("LOAD FILE", "opens a .torvel preset file from anywhere")));
    menu.addItem (
        helped (vesk::menuItem ("Save preset file" + ellipsis, {},
                                act (*this, [] (TorvelEditor& editor) { editor.savePresetFile(); })),
                tip ("SAVE FILE", "saves the current settings as a .torvel file to share")));
    menu.addItem (helped (vesk::menuItem ("Open presets folder", {},
                                          [] { openFolder (skarvel::presets::getUserPresetsFolder()); }),
                          tip ("PRESETS FOLDER", "opens the folder with your user presets")));
    // The hidden-presets choice is a global preference; the browser is refreshed only when both
    // the editor and its browser still exist.
    menu.addItem (helped (
        vesk::menuItem (
            "Show hidden presets", boolToOnOffText (skarvel::presets::getShowHiddenPresets()),
            [safe]
            {
                skarvel::presets::setShowHiddenPresets (!skarvel::presets::getShowHiddenPresets());
                if (auto* editor = safe.getComponent(); editor != nullptr && editor->presetBrowser != nullptr)
                    editor->presetBrowser->refresh();
            }),
        tip ("HIDDEN PRESETS", "show the factory presets you hid (right-click a preset > Hide)")));
    // The row shows the setting as stored, falling back to off when absent; choosing it flips the
    // stored value.
    menu.addItem (
        helped (vesk::menuItem ("Keep preset list open", boolToOnOffText (setting ("presetKeepOpen", false)),
                                [] { flipSetting ("presetKeepOpen", false); }),
                tip ("KEEP OPEN", "on: a click in the preset list loads the preset and the list stays "
                                  "open (audition); off: a click loads it and closes the list")));
    menu.addSeparator();

    juce::PopupMenu sizes;
    // One row per entry of editorScaleSet. The entry within 0.001 of uiScale is ticked, so a float
    // that is not exact still matches.
    for (const float entry : editorScaleSet)
        sizes.addItem (vesk::menuItem (percentText (entry), {},
                                       act (*this,
                                            [entry] (TorvelEditor& editor)
                                            {
                                                // The platform stores editor.uiScale as read after
                                                // applyScale, that is, the value applyScale left
                                                // there.
                                                editor.applyScale (entry, false);
                                                editor.processor.platform.setUiSize (editor.uiScale);
                                            }),
                                       true, std::abs (entry - uiScale) < 0.001f));
    menu.addItem (helped (vesk::subMenuItem ("UI size", sizes, percentText (uiScale)),
                          tip ("UI SIZE", "window size from 75 to 200 % (100 % by default); the corner grip "
                                          "resizes freely")));
    // flipSetting returns the new value, which is passed straight on to setTooltipsShown.
    menu.addItem (
        helped (vesk::menuItem ("Tooltips", boolToOnOffText (setting ("tooltips", true)),
                                act (*this, [] (TorvelEditor& editor)
                                     { editor.setTooltipsShown (flipSetting ("tooltips", true)); })),
                tip ("TOOLTIPS", "show or hide these help balloons")));
    menu.addSeparator();

    menu.addSectionHeader ("SOUND");
    // A parameter that is missing, or is not a choice, leaves out its row without leaving a gap.
    addChoiceMenu (menu, apvts, "stmode", "Stereo");
    addChoiceMenu (menu, apvts, "style", "Style");
    addChoiceMenu (menu, apvts, "quality", "Latency");
    addChoiceMenu (menu, apvts, "dither", "Dither");
    // Switches whose parameter is missing are left out as well.
    addSwitch (menu, apvts, "bassLock", "Bass lock");
    addSwitch (menu, apvts, "widthGuard", "Width guard");
    addSwitch (menu, apvts, "truePeak", "True peak");
    addSwitch (menu, apvts, "extKey", "External sidechain");
    menu.addSeparator();

    menu.addSectionHeader ("LISTEN");
    // Listening modes go through the processor's setSwitchParameter rather than a parameter
    // gesture.
    addListenSwitch (menu, processor, "delta", "Delta");
    addListenSwitch (menu, processor, "unity", "Unity");
    addListenSwitch (menu, processor, "keyListen", "Sidechain listen");
    menu.addSeparator();

    // The number of learned mappings labels the row, for example "3 CC"; with none the label stays
    // empty.
    const auto mappings = platform.midiLearn.getMappings().size();
    menu.addItem (helped (vesk::subMenuItem ("MIDI learn", buildMidiLearnMenu (processor),
                                             mappings > 0 ? juce::String (mappings) + " CC" : juce::String()),
                          tip ("MIDI", "learn a controller for a control, forget one, or clear them all "
                                       "(right-click a control too)")));
    menu.addSeparator();

    // The row flips the stored update-check setting, which counts as on when it has never been
    // written.
    menu.addItem (
        helped (vesk::menuItem ("Check for updates", boolToOnOffText (setting ("checkForUpdates", true)),
                                [] { flipSetting ("checkForUpdates", true); }),
                tip ("UPDATES", "once a day at most, when the plug-in opens; a plain request, no "
                                "personal data")));
    menu.addItem (helped (
        vesk::menuItem ("Check now", {}, act (*this, [] (TorvelEditor& editor) { editor.link.checkNow(); })),
        tip ("CHECK NOW", "look for a newer version right away")));
    menu.addSeparator();

    menu.addItem (helped (vesk::menuItem ("User manual", {}, [] { openManual(); }),
                          tip ("MANUAL", "opens the PDF user manual")));
    menu.addItem (
        helped (vesk::menuItem (
                    "Copy system info", {},
                    act (*this, [] (TorvelEditor& editor) { copySupportSummary (editor.getProcessor()); })),
                tip ("SYSTEM INFO", "copies version, format, host, OS, sample rate, buffer and latency "
                                    "for support (no personal data)")));
    menu.addItem (
        helped (vesk::menuItem ("Open log folder", {}, [] { openFolder (vesk::support::logFolder()); }),
                tip ("LOG FOLDER", "torvel.log: what the plug-in did (load, sample rate, errors); "
                                   "attach it to a support e-mail")));
    // The row shows "v" followed by the installed version.
    menu.addItem (helped (vesk::menuItem ("About TORVEL", juce::String ("v") + vesk::online::installedVersion,
                                          act (*this, [] (TorvelEditor& editor) { editor.showAbout(); })),
                          tip ("ABOUT", "the version and build, the credits and the user manual")));
    // A row acts only while the editor exists: none touches a processor or parameter of a closed
    // editor.
    return vesk::actingWhileOwnerExists (std::move (menu), *this);
}

void TorvelEditor::showMainMenu()
{
    // The menu is built anew for each opening, so every row reflects the state at this moment; the
    // look is set before it is shown.
    auto menu = buildMainMenu();
    menu.setLookAndFeel (&menuLook);
    // The menu closes with the editor.
    vesk::showMenuOf (
        *this, std::move (menu),
        juce::PopupMenu::Options().withTargetComponent (&topBar.getMenuKey()).withMinimumWidth (236));
}
