/*
 * Drives the editor through the fixture: how it is created, sized and scaled, laid out in fixed
 * logical coordinates, kept in step with the processor's preset and MIDI learn state, and what it
 * does on closing. The window is 1000 by 640 logical units times the scale. Opening fits the
 * stored size to the display, a host resize stores the new scale in the saved state, and menu
 * scaling stores nothing. editor.reset() destroys the open editor, so the next open() starts from
 * the stored size again.
 */
#include "EditorFixture.h"
#include "HostEvents.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace skarvel::ui;
using torvel_test::HostEvents;

namespace
{
// Editors opened in each test as a host opens them on a fresh install: the quick start opens on the
// first opening.
class TorvelEditorTest : public torvel_test::EditorFixture
{
protected:
    TorvelEditorTest() : EditorFixture (false) {}

    TorvelEditor& open() { return EditorFixture::open (false); }

    // The editor size in the plug-in state the host saves; -1 when the state has none.
    double storedUiSize()
    {
        // Reads the state back as a host would: serialise it, then parse the XML from the binary
        // block. A failed parse and an absent attribute both give -1.
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
        return xml != nullptr ? xml->getDoubleAttribute ("uiSize", -1.0) : -1.0;
    }
};
} // namespace

TEST_F (TorvelEditorTest, ProcessorMakesTheEditor)
{
    EXPECT_TRUE (processor.hasEditor());
    auto& e = open();
    EXPECT_EQ (processor.getActiveEditor(), &e);
    EXPECT_TRUE (e.isResizable());
}

TEST_F (TorvelEditorTest, OpensAtTheStoredSizeFittedToTheDisplay)
{
    const struct
    {
        float stored;
        int width, height;
    } cases[] = {{0.0f, 1000, 640},  {0.75f, 750, 480}, {1.0f, 1000, 640},
                 {1.25f, 1250, 800}, {1.5f, 1250, 800}, {2.0f, 1250, 800}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stored);
        processor.platform.setUiSize (c.stored);
        auto& e = open();
        EXPECT_EQ (e.getWidth(), c.width);
        EXPECT_EQ (e.getHeight(), c.height);
        // mat00 is the view's horizontal scale; for example, 1250 / 1000 = 1.25.
        EXPECT_FLOAT_EQ (e.getView().getTransform().mat00, c.width / 1000.0f);
        // Opening does not change what is stored.
        EXPECT_EQ (processor.platform.uiSize.load(), c.stored);
        // Closes this editor so the next case opens a new one at its own stored size.
        editor.reset();
    }
}

TEST_F (TorvelEditorTest, MenuSizesSetTheWindowWithoutStoringIt)
{
    auto& e = open();
    const struct
    {
        float scale;
        int width, height;
    } cases[] = {
        {0.75f, 750, 480}, {1.0f, 1000, 640}, {1.25f, 1250, 800}, {1.5f, 1500, 960}, {2.0f, 2000, 1280}};
    for (const auto& c : cases)
    {
        e.applyScale (c.scale, false);
        EXPECT_EQ (e.getWidth(), c.width) << c.scale;
        EXPECT_EQ (e.getHeight(), c.height) << c.scale;
        EXPECT_FLOAT_EQ (e.getUiScale(), c.scale);
        EXPECT_FLOAT_EQ (e.getView().getTransform().mat00, c.scale);
        EXPECT_FLOAT_EQ (e.getView().getTransform().mat11, c.scale);
    }
    // applyScale never feeds back into the stored size.
    EXPECT_EQ (processor.platform.uiSize.load(), 0.0f);
}

TEST_F (TorvelEditorTest, HostResizeIsConstrainedAndStored)
{
    auto& e = open();
    const struct
    {
        int requestedWidth, requestedHeight;
        int width, height;
        double stored;
    } cases[] = {{600, 384, 750, 480, 0.75},
                 {1500, 960, 1500, 960, 1.5},
                 {2600, 1664, 2000, 1280, 2.0},
                 {1370, 877, 1370, 877, 1.37}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.requestedWidth);
        e.setBoundsConstrained ({0, 0, c.requestedWidth, c.requestedHeight});
        EXPECT_EQ (e.getWidth(), c.width);
        EXPECT_EQ (e.getHeight(), c.height);
        EXPECT_FLOAT_EQ (e.getUiScale(), c.width / 1000.0f);
        EXPECT_FLOAT_EQ (e.getView().getTransform().mat00, c.width / 1000.0f);
        // Compared with a tolerance, because the stored size is a double read back from the XML.
        EXPECT_NEAR (storedUiSize(), c.stored, 1e-6);
    }
}

TEST_F (TorvelEditorTest, LogicalLayoutIsFixed)
{
    auto& e = open();
    e.applyScale (1.5f, false);
    // At scale 1.5 the view keeps its 1000 by 640 logical bounds; only its transform scales it.
    EXPECT_EQ (e.getView().getBounds(), juce::Rectangle<int> (0, 0, 1000, 640));
    EXPECT_EQ (e.getTopBar().getBounds(), juce::Rectangle<int> (0, 0, 1000, 40));
    // The 40-high top bar plus the 600-high viewport fill the 640 logical height.
    EXPECT_EQ (e.getViewport().getBounds(), juce::Rectangle<int> (0, 40, 1000, 600));
    EXPECT_EQ (e.getViewport().getViewedComponent(), &e.getPanel());
    EXPECT_EQ (e.getPanel().getBounds(), juce::Rectangle<int> (0, 0, 1000, 600));
    // A vertical scroll bar only when needed, never a horizontal one: with the panel as large as
    // the viewport, none.
    EXPECT_TRUE (e.getViewport().isVerticalScrollBarShown());
    EXPECT_FALSE (e.getViewport().isHorizontalScrollBarShown());
    EXPECT_FALSE (e.getViewport().getVerticalScrollBar().isVisible());
    EXPECT_FALSE (e.getViewport().getHorizontalScrollBar().isVisible());
    EXPECT_EQ (e.getTopBar().getParentComponent(), &e.getView());
    EXPECT_EQ (e.getView().getParentComponent(), &e);
    EXPECT_EQ (e.getViewport().getParentComponent(), &e.getView());
    // The view covers the whole window.
    EXPECT_EQ (e.getLocalArea (&e.getView(), e.getView().getLocalBounds()), e.getLocalBounds());
}

TEST_F (TorvelEditorTest, PanelAndTopBarFollowThePlugin)
{
    auto& e = open();
    EXPECT_EQ (e.getTopBar().getPresetName(), "Default");
    EXPECT_EQ (e.getTopBar().getBankLabel(), "FACTORY");
    // The preset change reaches the top bar asynchronously, so the test runs the message loop
    // until the name appears.
    ASSERT_TRUE (processor.platform.loadFactoryPresetByName ("Club Master"));
    EXPECT_TRUE (
        torvel_test::runMessageLoopUntil ([&e] { return e.getTopBar().getPresetName() == "Club Master"; }));

    processor.platform.midiLearn.startLearn ("mix");
    EXPECT_TRUE (torvel_test::runMessageLoopUntil ([&e] { return e.getPanel().getLearnTarget() == "mix"; }));
    processor.platform.midiLearn.cancelLearn();
    EXPECT_TRUE (torvel_test::runMessageLoopUntil ([&e] { return e.getPanel().getLearnTarget().isEmpty(); }));
}

TEST_F (TorvelEditorTest, ClosingTurnsListeningModesOffWithOneGestureEach)
{
    const struct
    {
        std::vector<const char*> on;
    } cases[] = {{{}}, {{"delta"}}, {{"delta", "unity", "keyListen"}}};
    for (const auto& c : cases)
    {
        for (const auto* id : {"delta", "unity", "keyListen"})
            processor.apvts.getParameter (id)->setValueNotifyingHost (0.0f);
        for (const auto* id : c.on)
            processor.apvts.getParameter (id)->setValueNotifyingHost (1.0f);
        // Set in every case, because closing must always clear it.
        processor.referenceListen = true;
        open();

        // Created after opening, so only the events caused by closing are counted.
        HostEvents host (processor);
        editor.reset();

        // One gesture turning each mode that was on off, and nothing else.
        EXPECT_EQ (host.count(), 3 * c.on.size());
        for (const auto* id : c.on)
        {
            EXPECT_EQ (host.of (id), "bse") << id;
            EXPECT_EQ (processor.apvts.getParameter (id)->getValue(), 0.0f) << id;
        }
        EXPECT_FALSE (processor.referenceListen.load());
    }
}

TEST_F (TorvelEditorTest, PostedCallsRunOnlyWhileTheEditorExists)
{
    auto& e = open();
    int ran = 0;
    // postToEditor queues the call for the message loop, while act returns a callable that runs at
    // once, so ran is still 0 until the loop has run.
    postToEditor (e, [&ran] (TorvelEditor&) { ++ran; });
    const auto action = act (e, [&ran] (TorvelEditor&) { ran += 10; });
    EXPECT_EQ (ran, 0);
    EXPECT_TRUE (torvel_test::runMessageLoopUntil ([&ran] { return ran == 1; }));
    action();
    EXPECT_EQ (ran, 11);

    postToEditor (e, [&ran] (TorvelEditor&) { ran += 100; });
    editor.reset();
    action();
    // Gives any queued call 100 ms to run. The predicate is never true, so only the timeout ends
    // the loop.
    torvel_test::runMessageLoopUntil ([] { return false; }, 100);
    EXPECT_EQ (ran, 11);
}

TEST_F (TorvelEditorTest, OnScreenTheStoredScaleIsFittedAgain)
{
    // The stored 2.0 and the explicit applyScale make a 2000-wide editor. Putting it on the
    // desktop refits it to 1250, and the stored value stays 2.0.
    processor.platform.setUiSize (2.0f);
    auto& e = open();
    e.applyScale (2.0f, false);
    ASSERT_EQ (e.getWidth(), 2000);
    e.addToDesktop (0);
    e.setVisible (true);
    // The first native window fits the scale to its display once more.
    EXPECT_TRUE (torvel_test::runMessageLoopUntil ([&e] { return e.getWidth() == 1250; }));
    EXPECT_EQ (e.getHeight(), 800);
    EXPECT_EQ (processor.platform.uiSize.load(), 2.0f);
    e.removeFromDesktop();
}
