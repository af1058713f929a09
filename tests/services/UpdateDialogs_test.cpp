/*
 * Tests the update dialog and the yes/no question by showing each one as an alert owned by a
 * desktop component, as the editor does. Keys are sent through the dialog's own window, and the
 * message loop runs until the dialog is destroyed. openAlert finds the dialog as the current modal
 * component, and buttonTexts lists its text buttons in child order. Each test closes every dialog
 * it opens, so the next openAlert() sees a fresh one.
 */
#include "kit/OwnedAlerts.h"
#include "services/BrowserLaunch.h"
#include "services/UpdateDialogs.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

using torvel_test::runMessageLoopUntil;

namespace
{
// Returns null when nothing is modal or when the modal component is not an AlertWindow.
juce::AlertWindow* openAlert()
{
    return dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
}

juce::StringArray buttonTexts (juce::AlertWindow& alert)
{
    juce::StringArray texts;
    for (auto* child : alert.getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child))
            texts.add (button->getButtonText());
    return texts;
}

// Presses a key on the open dialog and runs the message loop until the dialog has gone.
bool press (int keyCode)
{
    auto* alert = openAlert();
    if (alert == nullptr)
        return false;
    // SafePointer turns null when the window is deleted, so the wait below ends only when the
    // dialog is destroyed, not merely hidden.
    juce::Component::SafePointer<juce::AlertWindow> window (alert);
    // The key goes in through the dialog's window, as one typed by the user would.
    auto* peer = alert->getPeer();
    if (peer == nullptr)
        return false;
    peer->handleKeyPress (juce::KeyPress (keyCode));
    // Returns false if the dialog is still alive after 3 s. Callers assert on this result, so a
    // key that does not close the dialog fails the test.
    return runMessageLoopUntil ([&] { return window == nullptr; }, 3000);
}

// A non-critical update to 1.2.0 with one note, where only the download link changes from case to
// case.
vesk::online::UpdateInfo update (const juce::String& link)
{
    return {"1.2.0", "March 2026", link, {"Faster true-peak stages"}, false};
}

// The dialogs are shown as a component's own, as the editor shows them.
void show (juce::Component& owner, vesk::Alert alert)
{
    vesk::showAlertOf (owner, std::move (alert.window), std::move (alert.onResult));
}

struct Parent
{
    // The owner is placed on the desktop and made visible, so the dialog shown as its own has a
    // peer to receive keys.
    Parent()
    {
        component.setBounds (100, 100, 400, 300);
        component.addToDesktop (0);
        component.setVisible (true);
    }
    juce::Component component;
};
} // namespace

// The DOWNLOAD key appears only when the link passes the same rule as UpdateInfo::hasDownloadUrl.
// Return takes it and hands the exact link to the opener once; otherwise only LATER is shown and
// nothing opens.
TEST (UpdateDialogs, DownloadKeyOnlyWithAValidLink)
{
    Parent parent;
    const struct
    {
        const char* link;
        bool download;
    } cases[] = {
        {"https://downloads.vesk-dsp.example/torvel-1.2.0-setup.exe", true},
        {"", false},
        {"http://downloads.vesk-dsp.example/torvel-1.2.0-setup.exe", false},
        {"https://downloads.vesk-dsp.example/a b.exe", false},
        {"https://downloads.vesk-dsp.example/\"$(id)\".exe", false},
    };
    for (const auto& c : cases)
    {
        juce::StringArray opened;
        show (parent.component,
              vesk::makeUpdateAlert (&parent.component, nullptr, update (c.link),
                                     [&] (const juce::String& link) { opened.add (link); }));
        auto* alert = openAlert();
        ASSERT_NE (alert, nullptr) << c.link;
        EXPECT_EQ (alert->getName(), "Update available");
        EXPECT_EQ (buttonTexts (*alert),
                   c.download ? juce::StringArray ("DOWNLOAD", "LATER") : juce::StringArray ("LATER"))
            << c.link;

        // Return takes the download key when there is one; without it nothing opens.
        ASSERT_TRUE (press (juce::KeyPress::returnKey)) << c.link;
        EXPECT_EQ (opened, c.download ? juce::StringArray (c.link) : juce::StringArray()) << c.link;
    }
}

TEST (UpdateDialogs, EscapeClosesTheUpdateDialogWithoutAction)
{
    Parent parent;
    int opened = 0;
    show (parent.component, vesk::makeUpdateAlert (&parent.component, nullptr,
                                                   update ("https://downloads.vesk-dsp.example/t.exe"),
                                                   [&] (const juce::String&) { ++opened; }));
    ASSERT_TRUE (press (juce::KeyPress::escapeKey));
    // The predicate is never true, so the loop runs the full 50 ms. Any callback posted by the
    // closing dialog has then run before the count is read.
    runMessageLoopUntil ([] { return false; }, 50);
    EXPECT_EQ (opened, 0);
    EXPECT_EQ (openAlert(), nullptr);
}

// Escape must give zero calls and Return exactly one. The test reads the count only after the
// extra 50 ms of message loop.
TEST (UpdateDialogs, YesNoCallsYesOnlyOnReturnAndOnlyOnce)
{
    Parent parent;
    const struct
    {
        int key;
        int yesCalls;
    } cases[] = {{juce::KeyPress::escapeKey, 0}, {juce::KeyPress::returnKey, 1}};
    for (const auto& c : cases)
    {
        int yes = 0;
        show (parent.component,
              vesk::makeYesNoQuestion (&parent.component, nullptr, "Replace preset",
                                       "A preset of that name exists.", "REPLACE", "CANCEL", [&] { ++yes; }));
        auto* alert = openAlert();
        ASSERT_NE (alert, nullptr);
        EXPECT_EQ (alert->getName(), "Replace preset");
        EXPECT_EQ (buttonTexts (*alert), juce::StringArray ("REPLACE", "CANCEL"));
        ASSERT_TRUE (press (c.key));
        runMessageLoopUntil ([] { return false; }, 50);
        EXPECT_EQ (yes, c.yesCalls) << c.key;
    }

    // An empty yes function is allowed.
    show (parent.component,
          vesk::makeYesNoQuestion (&parent.component, nullptr, "Question", "Text", "YES", "NO", {}));
    EXPECT_TRUE (press (juce::KeyPress::returnKey));
}

// A given look and feel is the one the dialog uses. With null, the dialog keeps the framework's
// default.
TEST (UpdateDialogs, GivenLookIsTakenANullLookKeepsTheDefault)
{
    Parent parent;
    juce::LookAndFeel_V2 look;
    show (parent.component,
          vesk::makeYesNoQuestion (&parent.component, &look, "Question", "Text", "YES", "NO", {}));
    ASSERT_NE (openAlert(), nullptr);
    EXPECT_EQ (&openAlert()->getLookAndFeel(), &look);
    ASSERT_TRUE (press (juce::KeyPress::escapeKey));

    show (parent.component,
          vesk::makeYesNoQuestion (&parent.component, nullptr, "Question", "Text", "YES", "NO", {}));
    ASSERT_NE (openAlert(), nullptr);
    EXPECT_EQ (&openAlert()->getLookAndFeel(), &juce::LookAndFeel::getDefaultLookAndFeel());
    ASSERT_TRUE (press (juce::KeyPress::escapeKey));
}

// openLinkInBrowser returns false for each of these links, which are the same kinds refused by the
// link-table test.
TEST (UpdateDialogs, BrowserIsNeverStartedForAnUnsafeLink)
{
    for (auto* link :
         {"", "http://a.example/x", "https://a.example/x y", "https://a.example/\"; id; \"",
          "https://a.example/$(id)'", "https://a.example/x\ny", "file:///etc/passwd", "https://"})
        EXPECT_FALSE (vesk::openLinkInBrowser (link)) << link;
}
