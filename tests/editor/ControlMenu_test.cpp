#include "MenuTestSupport.h"
#include "PanelTestSupport.h"

#include "EditorFixture.h"
#include "editor/ControlTooltips.h"
#include "support/MenuWindows.h"

using namespace torvel_test;

namespace
{
class ControlMenuTest : public EditorFixture
{
protected:
    juce::PopupMenu menu (const char* id) { return editor->buildControlMenu (id); }
};
} // namespace

TEST_F (ControlMenuTest, RowsForEachKindOfParameterAndMidiState)
{
    const struct
    {
        const char* id;
        std::vector<std::pair<int, const char*>> mappings;
        const char* armed;
        juce::StringArray rows;
    } cases[] = {
        // Keys whose ID names no parameter open nothing.
        {"reference", {}, nullptr, {}},
        {"snapshot", {}, nullptr, {}},
        {"truePeak", {}, nullptr, {"#True Peak", "Off", "On", "-", "MIDI learn"}},
        {"style", {}, nullptr, {"#Style", "CLEAN", "TIGHT", "DENSE", "SAFE", "BUS", "-", "MIDI learn"}},
        {"ceiling",
         {{21, "ceiling"}},
         nullptr,
         {"#Ceiling", "Default (-1.0 dBTP)", utf8 ("Type a value\xe2\x80\xa6"), "-", "MIDI learn (now CC 21)",
          "Clear MIDI (CC 21)"}},
        {"ceiling",
         {{21, "ceiling"}},
         "ceiling",
         {"#Ceiling", "Default (-1.0 dBTP)", utf8 ("Type a value\xe2\x80\xa6"), "-", "Cancel MIDI learn",
          "Clear MIDI (CC 21)"}},
        // Learning armed for another parameter leaves this one's rows alone.
        {"gain",
         {},
         "ceiling",
         {"#Gain", "Default (0.0 dB)", utf8 ("Type a value\xe2\x80\xa6"), "-", "MIDI learn"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + (c.armed != nullptr ? " armed" : ""));
        mapControllers (c.mappings);
        processor.platform.midiLearn.cancelLearn();
        if (c.armed != nullptr)
            processor.platform.midiLearn.startLearn (c.armed);

        // A menu ends with the control's help text, a row without action.
        const auto help = skarvel::ui::controlTooltip (c.id);
        auto expected = c.rows;
        if (!expected.isEmpty())
            expected.addArray ({"-", help});
        const auto m = menu (c.id);
        EXPECT_EQ (menuTexts (m), expected);
        for (const auto& row : menuRows (m))
            if (!row.separator && !row.header && row.text != help)
            {
                EXPECT_TRUE (row.enabled) << row.text;
                EXPECT_NE (row.action, nullptr) << row.text;
            }
    }

    // Ticks follow the current value; the default row names its double click.
    EXPECT_TRUE (menuRow (menu ("truePeak"), "On").ticked);
    EXPECT_FALSE (menuRow (menu ("truePeak"), "Off").ticked);
    EXPECT_TRUE (menuRow (menu ("style"), "CLEAN").ticked);
    EXPECT_FALSE (menuRow (menu ("style"), "BUS").ticked);
    EXPECT_EQ (menuRow (menu ("ceiling"), "Default (-1.0 dBTP)").right, "Dbl-click");
}

TEST_F (ControlMenuTest, ActionsSetValuesThroughHostGesturesAndChangeWhatTheMenuSays)
{
    torvel_test::HostEvents host (processor);

    choose (menu ("truePeak"), "Off");
    EXPECT_EQ (host.all(), "bse");
    EXPECT_FLOAT_EQ (plain ("truePeak"), 0.0f);
    EXPECT_TRUE (menuRow (menu ("truePeak"), "Off").ticked);
    EXPECT_FALSE (menuRow (menu ("truePeak"), "On").ticked);

    host.clear();
    choose (menu ("style"), "SAFE");
    EXPECT_EQ (host.of ("style"), "bse");
    EXPECT_FLOAT_EQ (plain ("style"), 3.0f);
    EXPECT_TRUE (menuRow (menu ("style"), "SAFE").ticked);

    drag ("ceiling", -2.5f);
    host.clear();
    choose (menu ("ceiling"), "Default (-1.0 dBTP)");
    EXPECT_EQ (host.of ("ceiling"), "bse");
    EXPECT_FLOAT_EQ (plain ("ceiling"), -1.0f);

    // MIDI learn: arm, cancel, and clear a mapping.
    choose (menu ("ceiling"), "MIDI learn");
    EXPECT_EQ (processor.platform.midiLearn.getLearnTargetId(), "ceiling");
    choose (menu ("ceiling"), "Cancel MIDI learn");
    EXPECT_EQ (processor.platform.midiLearn.getLearnTargetId(), "");
    mapControllers ({{21, "ceiling"}});
    choose (menu ("ceiling"), "Clear MIDI (CC 21)");
    EXPECT_EQ (processor.platform.midiLearn.getControllerFor ("ceiling"), -1);
    EXPECT_EQ (menuTexts (menu ("ceiling"))[4], "MIDI learn");

    // Typing a value goes to the panel and touches no parameter by itself.
    host.clear();
    choose (menu ("ceiling"), utf8 ("Type a value\xe2\x80\xa6"));
    EXPECT_EQ (host.all(), "");
}

TEST_F (ControlMenuTest, RowsOfABuiltMenuDoNothingOnceTheEditorIsGone)
{
    // Neither the value rows nor the "Type a value" row, nor a listening row of the main menu, act
    // on the processor of a closed editor.
    const auto m = menu ("drive");
    const auto typeRow = menuRow (m, utf8 ("Type a value\xe2\x80\xa6"));
    const auto delta = menuRow (editor->buildMainMenu(), "Delta");
    drag ("drive", 8.0f);
    editor.reset();
    typeRow.action();
    choose (m, "Default (5.0)");
    delta.action();
    EXPECT_FLOAT_EQ (plain ("drive"), 8.0f);
    EXPECT_FLOAT_EQ (plain ("delta"), 0.0f);
}

TEST_F (ControlMenuTest, ShownMenusCloseWithTheEditorAndNoRowActsAfterIt)
{
    const auto putOnScreen = [this]
    {
        editor->addToDesktop (0);
        editor->setVisible (true);
        editor->grabKeyboardFocus();
    };
    putOnScreen();

    // A menu open when the host closes the editor goes with it; were it still up, choosing "On" in
    // the delta menu would switch delta on with no window.
    const struct
    {
        std::function<void (TorvelEditor&)> show;
        int downPressesToOn; // -1: the menu has no such row
    } menus[] = {{[] (TorvelEditor& e) { e.showControlMenu ("delta"); }, 2},
                 {[] (TorvelEditor& e) { e.showMainMenu(); }, -1}};
    for (const auto& [show, downPressesToOn] : menus)
    {
        if (editor == nullptr)
        {
            open();
            putOnScreen();
        }
        show (*editor);
        juce::Component::SafePointer<juce::Component> shown (torvel_test::shownMenuWindow());
        ASSERT_NE (shown, nullptr);
        ASSERT_TRUE (shown->isVisible());

        editor.reset();
        if (shown != nullptr && shown->isVisible())
        {
            ADD_FAILURE() << "the menu stayed up after its editor closed";
            if (downPressesToOn >= 0)
                torvel_test::chooseByKeys (*shown, downPressesToOn);
        }
        // The window is deleted once its modal state has ended.
        EXPECT_TRUE (torvel_test::runMessageLoopUntil ([&] { return shown == nullptr; }, 30000));
        EXPECT_FLOAT_EQ (plain ("delta"), 0.0f);
    }

    // A row chosen just before the editor closes (its action still posted) does nothing.
    open();
    putOnScreen();
    editor->showControlMenu ("delta");
    auto* shown = torvel_test::shownMenuWindow();
    ASSERT_NE (shown, nullptr);
    torvel_test::chooseByKeys (*shown, 2);
    editor.reset();
    settle();
    EXPECT_FLOAT_EQ (plain ("delta"), 0.0f);
}
