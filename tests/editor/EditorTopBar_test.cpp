#include "kit/PresetMetaPlate.h"
#include "kit/TopBar.h"
#include "processor/PresetFiles.h"

#include "EditorFixture.h"
#include "MenuTestSupport.h"

using namespace torvel_test;
using vesk::TopBar;

namespace
{
// The editor on the desktop, clicked and typed at through its window peer as the X11 event loop
// would deliver events.
class EditorTopBarTest : public EditorFixture
{
protected:
    void SetUp() override
    {
        EditorFixture::SetUp();
        editor->addToDesktop (0);
        editor->setVisible (true);
        ASSERT_NE (editor->getPeer(), nullptr);
        // Keys reach the window that has the focus.
        editor->grabKeyboardFocus();
    }

    void mouse (juce::Point<float> at, juce::ModifierKeys mods)
    {
        juce::ModifierKeys::currentModifiers = mods;
        time += 20;
        editor->getPeer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, mods,
                                             juce::MouseInputSource::defaultPressure,
                                             juce::MouseInputSource::defaultOrientation, time);
    }

    // A left click in the middle of a top bar key (the editor shows at 1x, so bar and window
    // coordinates agree).
    void click (TopBar::Key key)
    {
        const auto at = bar().getKey (key).getBounds().getCentre().toFloat();
        mouse (at, {});
        mouse (at, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier));
        mouse (at, {});
        time += 1000;
        juce::ModifierKeys::currentModifiers = {};
    }

    bool type (int keyCode, int modifiers)
    {
        return editor->getPeer()->handleKeyPress (
            juce::KeyPress (keyCode, juce::ModifierKeys (modifiers), 0));
    }

    TopBar& bar() { return editor->getTopBar(); }
    juce::String copyKeyText() { return bar().getKey (TopBar::copyKey).getButtonText(); }
    juce::String arrow (const char* from, const char* to)
    {
        return juce::String (from) + utf8 (" \xe2\x86\x92 ") + to;
    }
    // The bar catches up with the Platform's change messages.
    bool barShows (const juce::String& name)
    {
        return runMessageLoopUntil ([&] { return bar().getPresetName() == name; });
    }

    juce::int64 time = juce::Time::currentTimeMillis();
};

constexpr int ctrl = juce::ModifierKeys::ctrlModifier;
constexpr int shift = juce::ModifierKeys::shiftModifier;
constexpr int alt = juce::ModifierKeys::altModifier;
} // namespace

TEST_F (EditorTopBarTest, ShortcutsDoTheirCommandOnceAndPassEveryOtherKeyOn)
{
    for (float value : {1.0f, 2.0f, 3.0f})
        drag ("drive", value);

    const struct
    {
        int key;
        int modifiers;
        bool used;
        float drive;
    } presses[] = {
        {'z', ctrl, true, 2.0f},          // undo
        {'Z', ctrl, true, 1.0f},          // the key code is compared in upper case
        {'y', ctrl, true, 2.0f},          // redo
        {'z', ctrl | shift, true, 3.0f},  // redo
        {'z', ctrl | alt, true, 2.0f},    // Alt is not looked at
        {'y', ctrl | shift, false, 2.0f}, // not a shortcut
        {'z', 0, false, 2.0f},            // no Ctrl: goes to the host
        {'Z', shift, false, 2.0f},        //
        {'c', ctrl, false, 2.0f},         // copying text belongs to the host
        {'s', ctrl, false, 2.0f},         //
        {juce::KeyPress::spaceKey, 0, false, 2.0f},
    };
    for (const auto& p : presses)
    {
        SCOPED_TRACE (juce::KeyPress (p.key, juce::ModifierKeys (p.modifiers), 0).getTextDescription());
        EXPECT_EQ (type (p.key, p.modifiers), p.used);
        EXPECT_FLOAT_EQ (plain ("drive"), p.drive);
    }
    EXPECT_EQ (copyKeyText(), arrow ("A", "B"));
}

TEST_F (EditorTopBarTest, CtrlShiftCCopiesTheCurrentSlotIntoItsPartner)
{
    processor.platform.selectSlot (1);
    drag ("lift", 4.0f);
    editor->refreshTopBar();
    EXPECT_EQ (copyKeyText(), arrow ("B", "A"));

    const int transactions = processor.undoManager.getUndoDescriptions().size();
    EXPECT_TRUE (type ('c', ctrl | shift));
    EXPECT_EQ (copyKeyText(), "COPIED");
    EXPECT_EQ (processor.undoManager.getUndoDescriptions().size(), transactions);

    // A now holds B's settings.
    drag ("lift", 1.0f);
    processor.platform.selectSlot (0);
    EXPECT_FLOAT_EQ (plain ("lift"), 4.0f);
}

TEST_F (EditorTopBarTest, KeysStepLoadUndoAndSwitchSlots)
{
    click (TopBar::nextKey);
    EXPECT_TRUE (barShows ("Streaming Clean"));
    EXPECT_EQ (bar().getBankLabel(), "FACTORY");
    click (TopBar::previousKey);
    EXPECT_TRUE (barShows ("Default"));
    click (TopBar::previousKey);
    EXPECT_TRUE (barShows (skarvel::presets::getFactoryPresets().back().name));

    click (TopBar::loadDefaultKey);
    EXPECT_TRUE (barShows ("Default"));
    EXPECT_TRUE (bar().getKey (TopBar::undoKey).isEnabled());
    EXPECT_FALSE (bar().getKey (TopBar::redoKey).isEnabled());

    click (TopBar::undoKey);
    EXPECT_TRUE (barShows (skarvel::presets::getFactoryPresets().back().name));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return bar().getKey (TopBar::redoKey).isEnabled(); }));
    click (TopBar::redoKey);
    EXPECT_TRUE (barShows ("Default"));

    click (TopBar::slotBKey);
    EXPECT_EQ (processor.platform.getCurrentSlot(), 1);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return bar().getSlot() == 1; }));
    EXPECT_EQ (copyKeyText(), arrow ("B", "A"));

    click (TopBar::copyKey);
    EXPECT_EQ (copyKeyText(), "COPIED");
    click (TopBar::slotAKey);
    EXPECT_EQ (processor.platform.getCurrentSlot(), 0);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return bar().getSlot() == 0; }));
}

TEST_F (EditorTopBarTest, SaveWritesOverTheCurrentUserPresetOnly)
{
    // A factory preset is not written over: SAVE asks for a name on the Save As plate instead.
    click (TopBar::saveKey);
    EXPECT_FALSE (skarvel::presets::userPresetFileFor ("Default").exists());
    const auto openPlate = [this]() -> vesk::PresetMetaPlate*
    {
        for (auto* child : editor->getView().getChildren())
            if (auto* plate = dynamic_cast<vesk::PresetMetaPlate*> (child))
                return plate;
        return nullptr;
    };
    auto* plate = openPlate();
    ASSERT_NE (plate, nullptr);
    plate->close();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return openPlate() == nullptr; }));

    skarvel::presets::PresetMeta meta;
    meta.category = "Mastering";
    meta.description = "kept";
    ASSERT_EQ (processor.platform.saveUserPreset ("Mine", meta, false), skarvel::presets::saved);
    EXPECT_TRUE (barShows ("Mine"));
    EXPECT_EQ (bar().getBankLabel(), "USER");

    drag ("drive", 8.0f);
    click (TopBar::saveKey);
    const auto saved = skarvel::presets::readPresetFile (skarvel::presets::userPresetFileFor ("Mine"));
    ASSERT_TRUE (saved.has_value());
    EXPECT_DOUBLE_EQ (static_cast<double> (saved->values["drive"]), 8.0);
    EXPECT_EQ (saved->meta.category, "Mastering");
    EXPECT_EQ (saved->meta.description, "kept");

    // A user preset whose file went away behind the plug-in's back is not made again.
    ASSERT_TRUE (skarvel::presets::userPresetFileFor ("Mine").deleteFile());
    click (TopBar::saveKey);
    EXPECT_FALSE (skarvel::presets::userPresetFileFor ("Mine").exists());

    // A preset file from elsewhere shows as FILE and is not written over either.
    const auto outside = settings.scratch().getChildFile ("Outside.torvel");
    ASSERT_TRUE (outside.replaceWithText ("<TORVELPRESET gain=\"2\" presetName=\"\"/>"));
    ASSERT_TRUE (processor.platform.loadPresetFile (outside));
    EXPECT_TRUE (barShows ("Outside"));
    EXPECT_EQ (bar().getBankLabel(), "FILE");
    const auto before = outside.loadFileAsString();
    click (TopBar::saveKey);
    EXPECT_EQ (outside.loadFileAsString(), before);
}

TEST_F (EditorTopBarTest, PresetNameTogglesTheBrowserAndTheLogoOpensTheQuickStart)
{
    // A click on the name box opens the browser; the name box then closes it again.
    mouse (bar().nameBoxBounds().getCentre(), {});
    mouse (bar().nameBoxBounds().getCentre(), juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier));
    mouse (bar().nameBoxBounds().getCentre(), {});
    EXPECT_NE (editor->getPresetBrowser(), nullptr);
    bar().onPresetName();
    EXPECT_EQ (editor->getPresetBrowser(), nullptr);
    EXPECT_EQ (editor->getOverlay(), nullptr);
    bar().onPresetName();
    EXPECT_NE (editor->getPresetBrowser(), nullptr);

    editor->getPanel().onLogoClick();
    EXPECT_NE (editor->getQuickStartPanel(), nullptr);
    EXPECT_EQ (editor->getPresetBrowser(), nullptr);

    // Without an update the chip is empty and a click on it opens nothing.
    editor->refreshTopBar();
    EXPECT_EQ (bar().getStatusChipText(), "");
    bar().onStatusChip();
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
}
