/*
 * Checks the editor's main menu by building it through the editor fixture, reading rows by their
 * text, and choosing items to see what the processor, host and settings file then report. Each
 * check builds a fresh menu after every action, because a built menu holds the texts, ticks and
 * right-hand labels of the moment it was made; the stale-menu case in the listen test depends on
 * that. Processor state such as MIDI mappings and the armed learn target carries across the steps
 * of a test, so the table-driven loops reset what they rely on before each case.
 */
#include "EditorFixture.h"
#include "MenuTestSupport.h"
#include "PanelTestSupport.h"

#include "processor/PresetFiles.h"
#include "processor/PresetLists.h"

using namespace torvel_test;

namespace
{
// Adds helpers over the editor fixture so each test can read rows of a freshly built main menu by
// their text.
class MainMenuTest : public EditorFixture
{
protected:
    juce::PopupMenu menu() { return editor->buildMainMenu(); }
    // Returns the sub-menu under the row with that text, or an empty menu when the row has none,
    // so callers can chain lookups without checking for null.
    juce::PopupMenu subMenu (const juce::PopupMenu& m, const char* text)
    {
        const auto row = menuRow (m, text);
        return row.subMenu != nullptr ? *row.subMenu : juce::PopupMenu();
    }
    // Builds a new menu on each call, so the label reflects every action taken before it.
    juce::String right (const char* text) { return menuRow (menu(), text).right; }
};
} // namespace

TEST_F (MainMenuTest, RowsTextsAndStatesAtTheDefaults)
{
    const auto m = menu();
    // Separators are listed as "-" and section headers carry a leading "#"; the comparison fixes
    // the order as well as the texts.
    const juce::StringArray expected{"Init preset",
                                     utf8 ("Load preset file\xe2\x80\xa6"),
                                     utf8 ("Save preset file\xe2\x80\xa6"),
                                     "Open presets folder",
                                     "Show hidden presets",
                                     "Keep preset list open",
                                     "-",
                                     "UI size",
                                     "Tooltips",
                                     "-",
                                     "#SOUND",
                                     "Stereo",
                                     "Style",
                                     "Latency",
                                     "Dither",
                                     "Bass lock",
                                     "Width guard",
                                     "True peak",
                                     "External sidechain",
                                     "-",
                                     "#LISTEN",
                                     "Delta",
                                     "Unity",
                                     "Sidechain listen",
                                     "-",
                                     "MIDI learn",
                                     "-",
                                     "Check for updates",
                                     "Check now",
                                     "-",
                                     "User manual",
                                     "Copy system info",
                                     "Open log folder",
                                     "About TORVEL"};
    EXPECT_EQ (menuTexts (m), expected);

    // Right-hand labels at the defaults; with no controller mapped, "MIDI learn" shows an empty
    // label.
    const std::pair<const char*, const char*> rightTexts[] = {{"Show hidden presets", "OFF"},
                                                              {"Keep preset list open", "OFF"},
                                                              {"UI size", "100 %"},
                                                              {"Tooltips", "ON"},
                                                              {"Stereo", "L/R"},
                                                              {"Style", "CLEAN"},
                                                              {"Latency", "HQ"},
                                                              {"Dither", "OFF"},
                                                              {"Bass lock", "ON"},
                                                              {"Width guard", "ON"},
                                                              {"True peak", "ON"},
                                                              {"External sidechain", "OFF"},
                                                              {"Delta", "OFF"},
                                                              {"Unity", "OFF"},
                                                              {"Sidechain listen", "OFF"},
                                                              {"MIDI learn", ""},
                                                              {"Check for updates", "OFF"},
                                                              {"About TORVEL", "v1.0.1"}};
    for (const auto& [text, expectedRight] : rightTexts)
        EXPECT_EQ (menuRow (m, text).right, expectedRight) << text;

    // Nothing at the top level is ticked; on/off state shows only through the right-hand label.
    for (const auto& row : menuRows (m))
        EXPECT_FALSE (row.ticked) << row.text;

    const std::pair<const char*, const char*> tooltips[] = {
        {"Init preset",
         "INIT \xc2\xb7 every musical control back to its default (the session settings stay)"},
        {"Open presets folder", "PRESETS FOLDER \xc2\xb7 opens the folder with your user presets"},
        {"Tooltips", "TOOLTIPS \xc2\xb7 show or hide these help balloons"},
        {"Check for updates",
         "UPDATES \xc2\xb7 once a day at most, when the plug-in opens; a plain request, no personal data"}};
    for (const auto& [text, tooltip] : tooltips)
        EXPECT_EQ (menuRow (m, text).tooltip, utf8 (tooltip)) << text;
    EXPECT_TRUE (menuRow (m, "About TORVEL").tooltip.startsWith (utf8 ("ABOUT \xc2\xb7 ")));

    // Choice sub-menus mark the default and tick the current choice.
    const auto styles = menuRows (subMenu (m, "Style"));
    // The first style, CLEAN, is both the default and the current choice, so it carries the label
    // and the tick; the last, BUS, has neither.
    ASSERT_EQ (styles.size(), 5u);
    EXPECT_EQ (styles[0].text, "CLEAN");
    EXPECT_EQ (styles[0].right, "default");
    EXPECT_TRUE (styles[0].ticked);
    EXPECT_EQ (styles[4].text, "BUS");
    EXPECT_EQ (styles[4].right, "");
    EXPECT_FALSE (styles[4].ticked);
}

TEST_F (MainMenuTest, MidiLearnRowsFollowTheMappingsAndTheArmedTarget)
{
    // Each case gives the mappings to set, an optional armed target, and the expected parent label
    // and sub-menu rows.
    const struct
    {
        const char* name;
        std::vector<std::pair<int, const char*>> mappings;
        const char* armed;
        const char* parentRight;
        juce::StringArray rows;
    } cases[] = {
        {"none", {}, nullptr, "", {"Learn", "-", "No mappings yet", "-", "Clear all"}},
        {"three",
         {{21, "drive"}, {7, "gain"}, {64, "ceiling"}},
         nullptr,
         "3 CC",
         {"Learn", "-", "Forget CC 7  Gain", "Forget CC 21  Clip Drive", "Forget CC 64  Ceiling", "-",
          "Clear all"}},
        {"armed",
         {{7, "gain"}},
         "drive",
         "1 CC",
         {"Learn", "Cancel learn", "-", "Forget CC 7  Gain", "-", "Clear all"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        mapControllers (c.mappings);
        // The processor outlives each iteration, so a target armed by an earlier case is cancelled
        // before this case arms its own.
        processor.platform.midiLearn.cancelLearn();
        if (c.armed != nullptr)
            processor.platform.midiLearn.startLearn (c.armed);

        const auto m = menu();
        EXPECT_EQ (menuRow (m, "MIDI learn").right, c.parentRight);
        const auto midi = subMenu (m, "MIDI learn");
        // The "three" case maps 21, 7, 64 in that order but expects Forget rows for 7, 21, 64, so
        // the rows follow the controller number and use the display name ("drive" reads "Clip
        // Drive").
        EXPECT_EQ (menuTexts (midi), c.rows);
        // Clear all is enabled exactly when at least one mapping exists.
        EXPECT_EQ (menuRow (midi, "Clear all").enabled, !c.mappings.empty());
        if (c.mappings.empty())
        {
            const auto none = menuRow (midi, "No mappings yet");
            EXPECT_FALSE (none.enabled);
            EXPECT_EQ (none.right, "Right-click a control");
        }
        if (c.armed != nullptr)
            EXPECT_EQ (menuRow (midi, "Cancel learn").right, "Clip Drive");
        EXPECT_EQ (menuRow (midi, "Learn").tooltip,
                   utf8 ("LEARN \xc2\xb7 pick a control, then move a knob or fader on your MIDI controller"));
        if (!c.mappings.empty())
            EXPECT_EQ (menuRow (midi, "Forget CC 7  Gain").tooltip,
                       utf8 ("FORGET \xc2\xb7 removes this controller from the control"));

        // The learn list: every automatable parameter, its controller and the armed one ticked.
        const auto learn = subMenu (midi, "Learn");
        EXPECT_EQ (menuRows (learn).size(), 30u); // preview and codec are not automatable
        EXPECT_EQ (menuRow (learn, "Gain").right, c.mappings.empty() ? "" : "CC 7");
        // Only the armed parameter is ticked in the learn list.
        EXPECT_EQ (menuRow (learn, "Clip Drive").ticked, c.armed != nullptr);
        EXPECT_EQ (menuRow (learn, "Ceiling").right, c.mappings.size() == 3 ? "CC 64" : "");
    }
}

TEST_F (MainMenuTest, MidiActionsChangeWhatTheMenuSays)
{
    // Each step chooses from a newly built menu, then checks both the menu label and the learn
    // state directly.
    mapControllers ({{7, "gain"}, {21, "drive"}, {64, "ceiling"}});
    choose (subMenu (menu(), "MIDI learn"), "Forget CC 7  Gain");
    EXPECT_EQ (right ("MIDI learn"), "2 CC");
    // A forgotten parameter reports -1 as its controller, and the parent label drops from 3 CC to
    // 2 CC.
    EXPECT_EQ (processor.platform.midiLearn.getControllerFor ("gain"), -1);

    // Choosing a parameter in the Learn list arms it, and its display name then appears beside
    // Cancel learn.
    choose (subMenu (subMenu (menu(), "MIDI learn"), "Learn"), "Mix");
    EXPECT_EQ (processor.platform.midiLearn.getLearnTargetId(), "mix");
    EXPECT_EQ (menuRow (subMenu (menu(), "MIDI learn"), "Cancel learn").right, "Mix");

    choose (subMenu (menu(), "MIDI learn"), "Cancel learn");
    EXPECT_EQ (processor.platform.midiLearn.getLearnTargetId(), "");

    // Clear all empties the mappings and leaves the parent label blank.
    choose (subMenu (menu(), "MIDI learn"), "Clear all");
    EXPECT_EQ (right ("MIDI learn"), "");
    EXPECT_TRUE (processor.platform.midiLearn.getMappings().empty());
}

TEST_F (MainMenuTest, UiSizeTicksOnlyAnExactSizeAndItsItemsResizeTheWindow)
{
    // 1.25 equals the 125 % item, so that item alone is ticked and the parent label reads 125 %.
    editor->applyScale (1.25f, false);
    auto sizes = menuRows (subMenu (menu(), "UI size"));
    ASSERT_EQ (sizes.size(), 5u);
    const char* texts[] = {"75 %", "100 %", "125 %", "150 %", "200 %"};
    for (size_t i = 0; i < sizes.size(); ++i)
    {
        EXPECT_EQ (sizes[i].text, texts[i]);
        EXPECT_EQ (sizes[i].ticked, i == 2) << texts[i];
    }
    EXPECT_EQ (right ("UI size"), "125 %");

    // A free resize with the corner grip.
    editor->setSize (1370, 877);
    // A 1370-wide window reads 137 %, matching 1000 px per 100 % as the 1500-wide result at 150 %
    // below shows; since no item equals 137 %, none is ticked.
    EXPECT_EQ (right ("UI size"), "137 %");
    for (const auto& row : menuRows (subMenu (menu(), "UI size")))
        EXPECT_FALSE (row.ticked) << row.text;

    // Choosing a size sets the window width, the editor's scale and the platform's stored uiSize
    // together.
    choose (subMenu (menu(), "UI size"), "150 %");
    EXPECT_EQ (editor->getWidth(), 1500);
    EXPECT_FLOAT_EQ (editor->getUiScale(), 1.5f);
    EXPECT_FLOAT_EQ (processor.platform.uiSize.load(), 1.5f);
    EXPECT_TRUE (menuRow (subMenu (menu(), "UI size"), "150 %").ticked);
}

TEST_F (MainMenuTest, SoundAndListenItemsActThroughHostGestures)
{
    // Records, per parameter id, the gesture events the host receives, so each choice can be
    // checked to reach only its own parameter.
    torvel_test::HostEvents host (processor);
    const struct
    {
        const char* row;
        const char* id;
        const char* before;
        const char* after;
    } toggles[] = {{"Delta", "delta", "OFF", "ON"},
                   {"Delta", "delta", "ON", "OFF"},
                   {"Bass lock", "bassLock", "ON", "OFF"},
                   {"External sidechain", "extKey", "OFF", "ON"},
                   {"Sidechain listen", "keyListen", "OFF", "ON"}};
    // Delta appears twice so the second entry checks that choosing it again turns it back off;
    // host.all matching host.of shows no other parameter was touched.
    for (const auto& t : toggles)
    {
        SCOPED_TRACE (juce::String (t.row) + " " + t.before);
        host.clear();
        const auto m = menu();
        EXPECT_EQ (menuRow (m, t.row).right, t.before);
        choose (m, t.row);
        EXPECT_EQ (host.of (t.id), "bse");
        EXPECT_EQ (host.all(), "bse");
        EXPECT_EQ (right (t.row), t.after);
    }

    host.clear();
    // A choice item goes through the same host gesture; afterwards DENSE is ticked while the
    // "default" label stays on CLEAN.
    choose (subMenu (menu(), "Style"), "DENSE");
    EXPECT_EQ (host.all(), "bse");
    EXPECT_EQ (host.of ("style"), "bse");
    EXPECT_EQ (right ("Style"), "DENSE");
    EXPECT_TRUE (menuRow (subMenu (menu(), "Style"), "DENSE").ticked);
    EXPECT_EQ (menuRow (subMenu (menu(), "Style"), "CLEAN").right, "default");

    choose (subMenu (menu(), "Latency"), "LIVE");
    EXPECT_EQ (right ("Latency"), "LIVE");

    // A listening item chosen from a menu built while the mode was off, after the mode went on
    // elsewhere, sends nothing.
    const auto stale = menu();
    // Turns unity on outside the menu after the stale menu was built; choosing Unity from that
    // menu then sends no events and leaves the mode on instead of toggling it off.
    drag ("unity", 1.0f);
    host.clear();
    choose (stale, "Unity");
    EXPECT_EQ (host.all(), "");
    EXPECT_EQ (right ("Unity"), "ON");
}

TEST_F (MainMenuTest, SettingItemsFlipAndSaveTheirSettings)
{
    // Rows and settings keys pair by index.
    const char* rows[] = {"Show hidden presets", "Keep preset list open", "Check for updates", "Tooltips"};
    const char* keys[] = {"showHiddenPresets", "presetKeepOpen", "checkForUpdates", "tooltips"};
    for (size_t i = 0; i < std::size (rows); ++i)
    {
        SCOPED_TRACE (rows[i]);
        const auto before = right (rows[i]);
        choose (menu(), rows[i]);
        const auto after = right (rows[i]);
        EXPECT_NE (before, after);
        SettingsTestFolder::reload(); // as another instance reads the file
        // The stored value matches the new label, so each choice both flips the setting and writes
        // it to the file.
        EXPECT_EQ (vesk::settings::file()->getBoolValue (keys[i], false), after == "ON");
    }
    // The loop flipped Tooltips from its ON default, so no tooltip window exists until it is
    // chosen once more.
    EXPECT_EQ (editor->getTooltipWindow(), nullptr);
    choose (menu(), "Tooltips");
    EXPECT_NE (editor->getTooltipWindow(), nullptr);
}

TEST_F (MainMenuTest, PresetItemsLoadTheDefaultAndCreateThePresetsFolder)
{
    // Moves drive away from its default of 5 so Init preset has something to reset.
    drag ("drive", 9.0f);
    choose (menu(), "Init preset");
    EXPECT_FLOAT_EQ (plain ("drive"), 5.0f);
    EXPECT_EQ (processor.platform.getPresetName(), "Default");
    // Loading the default preset leaves the recent presets list empty.
    EXPECT_TRUE (skarvel::presets::getRecentPresets().isEmpty());

    // Without a folder opener on PATH the folder is still made, and nothing else happens.
    const auto folder = skarvel::presets::getUserPresetsFolder();
    // Deleting the folder first shows that the menu item creates it.
    folder.deleteRecursively();
    choose (menu(), "Open presets folder");
    EXPECT_TRUE (folder.isDirectory());
}
