#include "EditorFixture.h"
#include "MenuTestSupport.h"

#include "editor/ControlTooltips.h"
#include "services/UpdateChecker.h"
#include "support/AlertWindows.h"

#include <gtest/gtest.h>

using torvel_test::openAlert;

namespace
{
// An editor with its quick start seen, update checks off and the feed pointed at a closed loopback
// port, so that a check the user asks for fails at once without leaving the machine.
class AboutOverlayTest : public torvel_test::EditorFixture
{
protected:
    void SetUp() override
    {
        vesk::settings::setValue ("updateUrl", "http://127.0.0.1:9/feed.json");
        EditorFixture::SetUp();
    }
};
} // namespace

TEST_F (AboutOverlayTest, AboutReplacesTheBrowserAtItsSize)
{
    auto& e = *editor;
    e.showPresetBrowser (true);
    ASSERT_NE (e.getPresetBrowser(), nullptr);

    e.showAbout();
    EXPECT_EQ (e.getPresetBrowser(), nullptr);
    auto* card = e.getAboutCard();
    ASSERT_NE (card, nullptr);
    EXPECT_EQ (e.getOverlay()->getContent(), card);
    EXPECT_EQ (card->getBounds().getWidth(), 960);
    EXPECT_EQ (card->getBounds().getHeight(), 420);
    EXPECT_EQ (e.getOverlay()->getBounds(), juce::Rectangle<int> (0, 0, 1215, 778));
    EXPECT_EQ (card->getRows()[0].value, juce::String::fromUTF8 ("1.0.1 (build 19) \xc2\xb7 64-bit"));
    EXPECT_EQ (card->getRows()[1].value, "Not checked");

    e.showAbout();
    EXPECT_EQ (e.getAboutCard(), card);
    e.closeOverlay();
    EXPECT_EQ (e.getAboutCard(), nullptr);
}

// The card's check goes through the editor's update link; its answer comes back to the card and
// opens no message box; the checker's new state shows in the rows.
TEST_F (AboutOverlayTest, CheckFromTheCardAnswersOnTheCard)
{
    auto& e = *editor;
    e.showAbout();
    auto* card = e.getAboutCard();
    ASSERT_NE (card, nullptr);

    card->getCheckKey().triggerClick();
    ASSERT_TRUE (torvel_test::runMessageLoopUntil ([card] { return card->isChecking(); }));
    EXPECT_EQ (card->getRows()[1].value, "Checking...");
    ASSERT_TRUE (torvel_test::runMessageLoopUntil ([card] { return !card->isChecking(); }, 15000));
    EXPECT_EQ (card->getRows()[1].value, "Could not check");
    EXPECT_EQ (vesk::online::UpdateChecker::instance().state(), vesk::online::UpdateChecker::checkFailed);
    EXPECT_EQ (openAlert(), nullptr);
    EXPECT_TRUE (card->getCheckKey().isEnabled());
}

// Closed before the answer arrives, the card drops its receiver: the answer opens a message box.
TEST_F (AboutOverlayTest, AnswerAfterTheCardClosedIsAMessage)
{
    auto& e = *editor;
    e.showAbout();
    e.getAboutCard()->getCheckKey().triggerClick();
    ASSERT_TRUE (torvel_test::runMessageLoopUntil ([&e] { return e.getAboutCard()->isChecking(); }));
    e.closeOverlay();
    ASSERT_TRUE (torvel_test::runMessageLoopUntil ([] { return openAlert() != nullptr; }, 15000));
    EXPECT_EQ (openAlert()->getName(), "TORVEL");
    openAlert()->exitModalState (0);
    EXPECT_TRUE (torvel_test::runMessageLoopUntil ([] { return openAlert() == nullptr; }));
}

// Knobs and keys carry their help texts; the control menu ends with the help of its control.
TEST_F (AboutOverlayTest, ControlsCarryTheirHelp)
{
    auto& panel = editor->getPanel();
    ASSERT_FALSE (panel.getControls().empty());
    for (const auto& control : panel.getControls())
        EXPECT_EQ (control->getTooltip(), skarvel::ui::controlTooltip (control->parameterId))
            << control->parameterId;
    for (const auto& key : panel.getKeys())
        if (key->tooltipKey.isNotEmpty())
            EXPECT_EQ (key->getTooltip(), skarvel::ui::controlTooltip (key->tooltipKey)) << key->partName;
    EXPECT_EQ (panel.findControl ("gain")->getTooltip(), skarvel::ui::controlTooltip ("gain"));

    const auto rows = torvel_test::menuRows (editor->buildControlMenu ("ceiling"));
    ASSERT_GE (rows.size(), 2u);
    EXPECT_TRUE (rows[rows.size() - 2].separator);
    EXPECT_EQ (rows.back().text, skarvel::ui::controlTooltip ("ceiling"));
    EXPECT_FALSE (rows.back().enabled);
}

// The main menu's sound rows carry the control help; its support rows act.
TEST_F (AboutOverlayTest, MainMenuSupportRows)
{
    const auto menu = editor->buildMainMenu();
    for (const auto& [text, id] : {std::pair{"Stereo", "stmode"},
                                   {"Latency", "quality"},
                                   {"True peak", "truePeak"},
                                   {"Delta", "delta"},
                                   {"Sidechain listen", "keyListen"}})
        EXPECT_EQ (torvel_test::menuRow (menu, text).tooltip, skarvel::ui::controlTooltip (id)) << text;

    EXPECT_TRUE (torvel_test::menuRow (menu, "User manual").enabled);
    juce::SystemClipboard::copyTextToClipboard ("before");
    torvel_test::choose (menu, "Copy system info");
    const auto copied = juce::SystemClipboard::getTextFromClipboard();
    EXPECT_EQ (juce::StringArray::fromLines (copied).size(), 9);
    EXPECT_TRUE (copied.startsWith ("TORVEL 1.0.1 (build 19, "));

    torvel_test::choose (menu, "About TORVEL");
    EXPECT_NE (editor->getAboutCard(), nullptr);
}
