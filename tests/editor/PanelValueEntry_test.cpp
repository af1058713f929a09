#include "PanelTestSupport.h"
#include "tests/support/ReferenceLoads.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

using namespace torvel_test;

namespace
{
// Keys as the X11 event loop delivers them: to the panel's window, which hands them to the
// component holding the keyboard focus.
void typeKey (PanelFixture& f, const juce::KeyPress& key)
{
    f.panel->getPeer()->handleKeyPress (key);
}

void typeText (PanelFixture& f, const juce::String& text)
{
    for (auto c : text)
        typeKey (f, juce::KeyPress (static_cast<int> (c), {}, c));
}

bool fieldCloses (PanelFixture& f)
{
    return runMessageLoopUntil ([&] { return f.panel->getValueEditor() == nullptr; }, 1000);
}

juce::File writeTone (const juce::String& name, double seconds)
{
    auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (name);
    juce::AudioBuffer<float> audio (2, static_cast<int> (48000 * seconds));
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            audio.setSample (c, i, 0.1f * std::sin (0.05f * static_cast<float> (i)));
    juce::WavAudioFormat wav;
    file.deleteFile();
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::FileOutputStream (file), 48000.0, 2, 24, {}, 0));
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    return file;
}
} // namespace

// Ctrl-click on gain opens an 80 x 22 field centred on the knob with the current value text, all
// selected and focused; typing 3 and Return sets +3 dB through one gesture and the field goes one
// message-loop turn later.
TEST (PanelValueEntry, CtrlClickTypeAndReturnSetsTheValue)
{
    PanelFixture f;
    HostEvents host (*f.processor);
    auto& knob = f.control ("gain");
    f.click (f.centreOf (knob), juce::ModifierKeys::ctrlModifier);
    f.pause();

    auto* field = f.panel->getValueEditor();
    ASSERT_NE (field, nullptr);
    EXPECT_EQ (field->getWidth(), 80);
    EXPECT_EQ (field->getHeight(), 22);
    EXPECT_EQ (field->getX(), knob.getX() + knob.getWidth() / 2 - 40);
    EXPECT_EQ (field->getY(), knob.getY() + knob.getHeight() / 2 - 11);
    EXPECT_EQ (field->getText(), f.parameter ("gain").getCurrentValueAsText());
    EXPECT_EQ (field->getHighlightedText(), field->getText());
    EXPECT_TRUE (field->isShowing());
    EXPECT_TRUE (field->hasKeyboardFocus (false));
    EXPECT_EQ (host.all(), "");

    typeText (f, "3");
    EXPECT_EQ (field->getText(), "3");
    typeKey (f, juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return f.plain ("gain") == 3.0f; }, 1000));
    EXPECT_TRUE (fieldCloses (f));
    EXPECT_FLOAT_EQ (f.plain ("gain"), 3.0f);
    EXPECT_EQ (host.of ("gain"), "bse");
    EXPECT_EQ (host.all(), "bse");
}

// Escape, a click elsewhere and loss of focus close the field without touching the value; blank
// text changes nothing; text is read by the parameter's own parser.
TEST (PanelValueEntry, EscapeClickElsewhereAndBlankLeaveTheValue)
{
    PanelFixture f;
    HostEvents host (*f.processor);
    const auto knob = f.centreOf (f.control ("gain"));

    f.click (knob, juce::ModifierKeys::ctrlModifier);
    f.pause();
    typeText (f, "7");
    typeKey (f, juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_TRUE (fieldCloses (f));

    f.click (knob, juce::ModifierKeys::ctrlModifier);
    f.pause();
    runMessageLoopUntil ([] { return false; }, 50);
    typeText (f, "9");
    f.click (juce::Point<float> (500.0f, 590.0f)); // an empty place on the panel
    EXPECT_TRUE (fieldCloses (f));

    f.click (knob, juce::ModifierKeys::ctrlModifier);
    f.pause();
    typeText (f, "   ");
    typeKey (f, juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_TRUE (fieldCloses (f));
    EXPECT_EQ (f.plain ("gain"), 0.0f);
    EXPECT_EQ (host.all(), "");

    f.click (knob, juce::ModifierKeys::ctrlModifier);
    f.pause();
    typeText (f, "4.5 dB louder");
    typeKey (f, juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_TRUE (fieldCloses (f));
    EXPECT_FLOAT_EQ (f.plain ("gain"), 4.5f);
    EXPECT_EQ (host.of ("gain"), "bse");
}

// A second field replaces the first without applying it, and the first one's pending close does
// not remove the second.
TEST (PanelValueEntry, ASecondFieldReplacesTheFirstAndSurvivesItsClose)
{
    PanelFixture f;
    HostEvents host (*f.processor);
    f.panel->showValueEditor ("gain");
    auto* first = f.panel->getValueEditor();
    ASSERT_NE (first, nullptr);
    juce::Component::SafePointer<juce::TextEditor> firstField (first);
    first->setText ("5");
    first->onEscapeKey(); // posts the close of the first field
    f.panel->showValueEditor ("target");
    auto* second = f.panel->getValueEditor();
    ASSERT_NE (second, nullptr);
    EXPECT_EQ (firstField, nullptr);
    runMessageLoopUntil ([] { return false; }, 100);
    EXPECT_EQ (f.panel->getValueEditor(), second);
    EXPECT_EQ (second->getText(), f.parameter ("target").getCurrentValueAsText());
    EXPECT_EQ (host.all(), "");

    f.panel->showValueEditor ("no such control");
    EXPECT_EQ (f.panel->getValueEditor(), second);
}

// The logo answers a plain left click inside it; a press released outside, a drag or a right
// click does nothing.
TEST (PanelValueEntry, LogoClick)
{
    PanelFixture f;
    int clicks = 0;
    f.panel->onLogoClick = [&] { ++clicks; };
    const juce::Point<float> inside (130.0f, 288.0f);
    f.click (inside);
    f.pause();
    EXPECT_EQ (clicks, 1);
    f.press (inside);
    f.release ({230.0f, 288.0f});
    f.pause();
    f.press (inside);
    f.dragTo ({140.0f, 290.0f});
    f.release ({140.0f, 290.0f});
    f.pause();
    f.click (inside, {}, juce::ModifierKeys::rightButtonModifier);
    f.pause();
    f.click ({60.0f, 288.0f});
    EXPECT_EQ (clicks, 1);
}

// The chooser's completion: a cancelled choice does nothing; a good file is loaded in the
// background, the reference key blinking meanwhile, then becomes the reference and, when asked,
// the target is matched; a file that cannot be used shows an alert titled TORVEL with one button
// and leaves the earlier reference in use.
TEST (PanelValueEntry, ChosenReferenceLoadsAndMatches)
{
    PanelFixture f;
    f.panel->loadReferenceFile (juce::File(), true);
    EXPECT_EQ (f.processor->getReference(), nullptr);
    EXPECT_FALSE (f.panel->isMatching());
    EXPECT_FALSE (f.processor->isLoadingReference());

    const auto good = writeTone ("torvel-panel-reference.wav", 4.0);
    f.panel->loadReferenceFile (good, true);
    // Until the message loop takes the finished track the load counts as running: the key blinks.
    EXPECT_TRUE (f.processor->isLoadingReference());
    std::vector<bool> lit;
    for (const double t : {10.1, 10.35, 10.6, 10.85})
    {
        f.clockSeconds = t;
        f.panel->timerCallback();
        lit.push_back (f.key ("ref0").isLit());
    }
    EXPECT_EQ (lit, (std::vector<bool>{true, false, true, false}));
    EXPECT_EQ (f.processor->getReference(), nullptr);
    EXPECT_FALSE (f.panel->isMatching());

    ASSERT_TRUE (runMessageLoopUntil ([&] { return f.processor->getReference() != nullptr; }, 60000));
    EXPECT_FALSE (f.processor->isLoadingReference());
    EXPECT_TRUE (f.key ("ref0").isLit());
    EXPECT_TRUE (f.panel->isMatching());
    EXPECT_TRUE (f.processor->autoGainRunning);
    const auto* loaded = f.processor->getReference();

    const auto shortFile = writeTone ("torvel-panel-short.wav", 2.0);
    f.processor->stopAutoGain();
    f.panel->loadReferenceFile (shortFile, false);
    ASSERT_TRUE (runMessageLoopUntil (
        [] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0; }, 60000));
    EXPECT_EQ (f.processor->getReference(), loaded);
    auto* alert =
        dynamic_cast<juce::AlertWindow*> (juce::ModalComponentManager::getInstance()->getModalComponent (0));
    ASSERT_NE (alert, nullptr);
    EXPECT_EQ (alert->getName(), "TORVEL");
    EXPECT_EQ (alert->getNumButtons(), 1);
    alert->exitModalState (0);
    EXPECT_TRUE (runMessageLoopUntil (
        [] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; }));
    good.deleteFile();
    shortFile.deleteFile();
}

// Closing the panel while a chosen file loads is safe: the load still becomes the reference, and
// nothing is shown or matched for the panel that is gone.
TEST (PanelValueEntry, ClosingThePanelDuringALoadIsSafe)
{
    PanelFixture f;
    const auto good = writeTone ("torvel-panel-closing.wav", 4.0);
    f.panel->loadReferenceFile (good, true);
    f.panel.reset();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return !f.processor->isLoadingReference(); }, 60000));
    ASSERT_NE (f.processor->getReference(), nullptr);
    EXPECT_FALSE (f.processor->autoGainRunning);
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
    good.deleteFile();
}

// The learn key starts and stops the automatic gain search; the match key matches the target to
// a loaded reference (or stops a running search).
TEST (PanelValueEntry, LearnAndMatchKeysDriveTheSearch)
{
    PanelFixture f;
    const auto learn = f.centreOf (f.key ("learn"));
    const auto match = f.centreOf (f.key ("match"));
    f.click (learn);
    f.pause();
    EXPECT_TRUE (f.processor->autoGainRunning);
    f.click (learn);
    f.pause();
    EXPECT_FALSE (f.processor->autoGainRunning);

    const auto good = writeTone ("torvel-panel-match.wav", 4.0);
    ASSERT_EQ (torvel_test::loadReferenceAndWait (*f.processor, good), juce::String());
    f.click (match);
    f.pause();
    EXPECT_TRUE (f.panel->isMatching());
    EXPECT_TRUE (f.processor->autoGainRunning);
    f.click (match);
    f.pause();
    EXPECT_FALSE (f.panel->isMatching());
    EXPECT_FALSE (f.processor->autoGainRunning);
    good.deleteFile();
}
