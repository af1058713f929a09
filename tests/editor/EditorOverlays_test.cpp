/*
 * Drives the editor's overlays (the quick start card and the preset browser), its alerts and its
 * update callbacks the way a user or host would, and checks what is open afterwards. Each test
 * opens the editor itself through the fixture's open(), so the quick start's first-run rule can be
 * tested with the settings as they were stored. Many effects arrive through posted calls, so the
 * tests either settle or poll with runMessageLoopUntil before they check. Overlays are found
 * through the editor's getters and by counting GlassOverlay children of the view.
 */
#include "EditorFixture.h"

#include "editor/PresetCatalogue.h"
#include "processor/FactoryPresets.h"
#include "processor/PresetLists.h"
#include "support/AlertWindows.h"

#include <gtest/gtest.h>

namespace presets = skarvel::presets;
using skarvel::ui::QuickStartPanel;
using torvel_test::openAlert;

namespace
{
// Lets posted calls arrive.
void settle()
{
    // A fixed pass of the message loop. Tests that wait for a state that must come use
    // runMessageLoopUntil instead.
    torvel_test::settle (100);
}

// The editor opens in each test, as a host opens it.
class EditorOverlaysTest : public torvel_test::EditorFixture
{
protected:
    // false keeps SetUp from opening the editor. open(false) can then leave quickStartShown as the
    // settings folder has it.
    EditorOverlaysTest() : EditorFixture (false) {}

    // Counts only direct children of the view, so a second overlay stacked beside the first would
    // show up as 2.
    int overlaysInView() const
    {
        int count = 0;
        for (auto* child : editor->getView().getChildren())
            count += dynamic_cast<vesk::GlassOverlay*> (child) != nullptr ? 1 : 0;
        return count;
    }
};
} // namespace

TEST_F (EditorOverlaysTest, OneOverlayAtATimeScaledIntoTheView)
{
    auto& e = open();
    settle();
    // With quickStartShown set by open(), no overlay comes up by itself.
    EXPECT_EQ (e.getOverlay(), nullptr);

    e.showQuickStart (true);
    ASSERT_NE (e.getQuickStartPanel(), nullptr);
    // The overlay is laid out larger than the view and scaled down: 1215 x 0.8228571 is about 1000
    // and 778 x 0.8228571 about 640.
    EXPECT_EQ (e.getOverlay()->getBounds(), juce::Rectangle<int> (0, 0, 1215, 778));
    EXPECT_NEAR (e.getOverlay()->getTransform().mat00, 0.8228571f, 1e-6f);
    EXPECT_EQ (e.getOverlay()->getContent(), e.getQuickStartPanel());

    // Opening the browser replaces the quick start rather than stacking it, which overlaysInView
    // checks.
    e.showPresetBrowser (true);
    EXPECT_EQ (e.getQuickStartPanel(), nullptr);
    ASSERT_NE (e.getPresetBrowser(), nullptr);
    EXPECT_EQ (overlaysInView(), 1);
    // The browser's larger card gets a smaller scale: 1598 x 0.6256410 and 1023 x 0.6256410 again
    // come to about 1000 x 640.
    EXPECT_EQ (e.getOverlay()->getBounds(), juce::Rectangle<int> (0, 0, 1598, 1023));
    EXPECT_NEAR (e.getOverlay()->getTransform().mat00, 0.6256410f, 1e-6f);
    EXPECT_EQ (e.getPresetBrowser()->getWidth(), 1560);
    EXPECT_EQ (e.getPresetBrowser()->getHeight(), 560);

    // Asking again keeps the open browser; closing the quick start that is not open does nothing.
    auto* browser = e.getPresetBrowser();
    e.showPresetBrowser (true);
    e.showQuickStart (false);
    EXPECT_EQ (e.getPresetBrowser(), browser);
    e.showPresetBrowser (false);
    EXPECT_EQ (e.getOverlay(), nullptr);
    EXPECT_EQ (overlaysInView(), 0);
}

TEST_F (EditorOverlaysTest, EscapeClosesShiftEscapeDoesNot)
{
    auto& e = open();
    settle();
    e.showQuickStart (true);
    // A shifted Escape is not consumed, so it returns false and the card stays.
    EXPECT_FALSE (e.getOverlay()->keyPressed (
        juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0)));
    settle();
    ASSERT_NE (e.getQuickStartPanel(), nullptr);
    EXPECT_TRUE (e.getOverlay()->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    // Plain Escape is consumed, but the overlay closes through a posted call, so the test polls
    // for it.
    ASSERT_TRUE (torvel_test::runMessageLoopUntil ([&] { return e.getOverlay() == nullptr; }));

    // In the browser: Escape in the list and Escape in its search field.
    e.showPresetBrowser (true);
    EXPECT_FALSE (e.getPresetBrowser()->keyPressed (
        juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_TRUE (e.getPresetBrowser()->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    ASSERT_TRUE (torvel_test::runMessageLoopUntil ([&] { return e.getOverlay() == nullptr; }));
    e.showPresetBrowser (true);
    // The search field handles Escape itself and must close the whole overlay too.
    e.getPresetBrowser()->getSearchField().keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    ASSERT_TRUE (torvel_test::runMessageLoopUntil ([&] { return e.getOverlay() == nullptr; }));
}

TEST_F (EditorOverlaysTest, QuickStartOpensOnTheFirstOpeningOnly)
{
    open (false);
    // The first opening shows the quick start through a posted call and stores quickStartShown.
    ASSERT_TRUE (torvel_test::runMessageLoopUntil ([&] { return editor->getQuickStartPanel() != nullptr; }));
    EXPECT_TRUE (vesk::settings::file()->getBoolValue ("quickStartShown", false));
    editor.reset();

    // Re-reads the stored settings, so the second opening sees the flag written by the first.
    torvel_test::SettingsTestFolder::reload();
    open (false);
    settle();
    EXPECT_EQ (editor->getOverlay(), nullptr);
    editor.reset();

    // With "Show at start-up" on it opens every time, unless another overlay came first.
    vesk::settings::setValue ("quickStartAtStartup", true);
    // open() marks the quick start as seen, yet quickStartAtStartup still brings it up.
    open();
    ASSERT_TRUE (torvel_test::runMessageLoopUntil ([&] { return editor->getQuickStartPanel() != nullptr; }));
    EXPECT_TRUE (editor->getQuickStartPanel()->getShowAtStartupToggle().getToggleState());
    editor.reset();
    open();
    // The browser is opened before the quick start's posted call arrives. After settling, the
    // quick start must not have replaced it.
    editor->showPresetBrowser (true);
    settle();
    EXPECT_NE (editor->getPresetBrowser(), nullptr);
    EXPECT_EQ (editor->getQuickStartPanel(), nullptr);
}

TEST_F (EditorOverlaysTest, QuickStartTilesLoadAndBrowse)
{
    auto& e = open();
    settle();
    const auto& featured = presets::getFeaturedPresets();
    ASSERT_GE (featured.size(), 2u);

    // The current preset is preselected when it is featured, else the first tile.
    e.showQuickStart (true);
    // Index 0 in either case of the preselection rule.
    EXPECT_EQ (e.getQuickStartPanel()->getSelected(), 0);
    e.closeOverlay();
    // Makes featured[1] the current preset, so the card preselects tile 1.
    ASSERT_TRUE (processor.platform.loadFactoryPresetByName (featured[1].name));
    e.showQuickStart (true);
    auto* panel = e.getQuickStartPanel();
    EXPECT_EQ (panel->getSelected(), 1);

    // Right, Return: the next featured preset loads, goes into the recent list, and the card closes.
    panel->keyPressed (juce::KeyPress (juce::KeyPress::rightKey));
    panel->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_EQ (processor.platform.getPresetName(), featured[2].name);
    // Recent entries are keyed by bank: "F:" plus the name for a factory preset.
    EXPECT_EQ (presets::getRecentPresets()[0], "F:" + featured[2].name);
    ASSERT_TRUE (torvel_test::runMessageLoopUntil ([&] { return e.getOverlay() == nullptr; }));

    // "Show at start-up" is stored; BROWSE ALL swaps the card for the browser.
    e.showQuickStart (true);
    // The toggle stores its state in the settings file. The test polls, because the write need not
    // be immediate.
    e.getQuickStartPanel()->getShowAtStartupToggle().triggerClick();
    ASSERT_TRUE (torvel_test::runMessageLoopUntil (
        [] { return vesk::settings::file()->getBoolValue ("quickStartAtStartup", false); }));
    e.getQuickStartPanel()->getBrowseButton().triggerClick();
    ASSERT_TRUE (torvel_test::runMessageLoopUntil ([&] { return e.getPresetBrowser() != nullptr; }));
    EXPECT_EQ (e.getQuickStartPanel(), nullptr);
}

TEST_F (EditorOverlaysTest, BrowserLoadsKeepsOpenAndCloses)
{
    // Saved before the editor opens, so the browser's User category lists "Mine".
    presets::Preset mine;
    mine.name = "Mine";
    mine.values.set ("gain", 4.0);
    juce::String finalName;
    ASSERT_EQ (presets::saveUserPreset (mine, false, finalName), presets::saved);

    auto& e = open();
    settle();
    e.showPresetBrowser (true);
    auto* browser = e.getPresetBrowser();
    // Keys use the bank prefix, as in the recent list.
    EXPECT_EQ (browser->getSelectedKey(), "F:Default");
    EXPECT_TRUE (browser->getKeepOpenKey().isVisible());

    // KEEP OPEN is stored; with it the arrows load as they go and the browser stays.
    browser->getKeepOpenKey().triggerClick();
    ASSERT_TRUE (torvel_test::runMessageLoopUntil (
        [] { return vesk::settings::file()->getBoolValue ("presetKeepOpen", false); }));
    // With KEEP OPEN on, Down both moves the selection and loads the row. Here that loads factory
    // preset 1.
    browser->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
    EXPECT_EQ (processor.platform.getPresetName(), presets::getFactoryPresets()[1].name);
    EXPECT_EQ (presets::getRecentPresets()[0], "F:" + presets::getFactoryPresets()[1].name);

    // A user row loads its file.
    browser->setCategory ("User");
    // In the User category the first Down reaches "Mine". It loads from its file and sets the user
    // bank.
    browser->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
    EXPECT_EQ (processor.platform.getPresetName(), "Mine");
    EXPECT_EQ (processor.platform.getPresetBank(), skarvel::Platform::user);
    settle();
    // Loading by arrow keys with KEEP OPEN leaves the same browser instance open.
    EXPECT_EQ (e.getPresetBrowser(), browser);

    // Return loads and closes the overlay.
    browser->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    ASSERT_TRUE (torvel_test::runMessageLoopUntil ([&] { return e.getOverlay() == nullptr; }));
    EXPECT_EQ (e.getPresetBrowser(), nullptr);
}

TEST_F (EditorOverlaysTest, BrowserDialogsComeAtTheEditorsScale)
{
    // Not at the browser's card scale (about 63 % of the editor's, 47 % at a 75 % editor).
    auto& e = open();
    vesk::PresetBrowser::Item row;
    row.isUser = true;
    row.name = "Mine";
    // 0.75 gives the case where the card's scale (about 47 %) differs most from the editor's.
    for (const float scale : {0.75f, 1.0f, 1.5f})
    {
        // false is passed as applyScale's second argument. Each round then reopens the browser at
        // the new scale.
        e.applyScale (scale, false);
        e.showPresetBrowser (true);
        ASSERT_NE (e.getPresetBrowser(), nullptr);
        e.getPresetBrowser()->confirmDelete (row);
        ASSERT_NE (openAlert(), nullptr);
        // The alert's desktop scale must match the editor's scale, not the smaller one of the
        // overlay it came from.
        EXPECT_NEAR (static_cast<juce::Component*> (openAlert())->getDesktopScaleFactor(), scale, 1e-3f)
            << scale;
        // Closes the alert before the next one opens, so openAlert finds the new one.
        torvel_test::answer ("Cancel");
        e.getPresetBrowser()->promptRename (row);
        ASSERT_NE (openAlert(), nullptr);
        EXPECT_NEAR (static_cast<juce::Component*> (openAlert())->getDesktopScaleFactor(), scale, 1e-3f)
            << scale;
        torvel_test::answer ("Cancel");
        e.closeOverlay();
    }
}

TEST_F (EditorOverlaysTest, MessageBoxIsTitledWithTheProduct)
{
    auto& e = open();
    settle();
    e.showMessage ("Something happened.");
    auto* alert = openAlert();
    ASSERT_NE (alert, nullptr);
    EXPECT_EQ (alert->getName(), "TORVEL");
    // A plain message has only an OK-style key.
    EXPECT_EQ (alert->getNumButtons(), 1);
    // Closing the alert directly instead of pressing a key; the polled check below waits for it to
    // leave.
    alert->exitModalState (0);
    EXPECT_TRUE (torvel_test::runMessageLoopUntil ([] { return openAlert() == nullptr; }));
}

TEST_F (EditorOverlaysTest, UpdateReportsShowAsMessagesAndTheUpdateDialog)
{
    auto& e = open();
    settle();
    auto& link = e.getUpdateLink();
    // The editor must have wired all three callbacks. Calling an empty std::function would throw.
    ASSERT_TRUE (link.onUpdateStateChanged && link.onUpdateAvailable && link.onCheckMessage);
    link.onUpdateStateChanged();

    // A user-asked check's text, with no card waiting for it, opens the product's message box.
    link.onCheckMessage ("TORVEL is up to date.");
    auto* alert = openAlert();
    ASSERT_NE (alert, nullptr);
    EXPECT_EQ (alert->getName(), "TORVEL");
    alert->exitModalState (0);
    ASSERT_TRUE (torvel_test::runMessageLoopUntil ([] { return openAlert() == nullptr; }));

    vesk::online::UpdateInfo info;
    info.latest = "1.2.0";
    info.download = "https://example.invalid/torvel";
    // An available update opens its own dialog, titled "Update available" instead of the product
    // name.
    link.onUpdateAvailable (info);
    alert = openAlert();
    ASSERT_NE (alert, nullptr);
    EXPECT_EQ (alert->getName(), "Update available");
    alert->exitModalState (0);
    EXPECT_TRUE (torvel_test::runMessageLoopUntil ([] { return openAlert() == nullptr; }));
}
