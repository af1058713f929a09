#include "EditorFixture.h"

#include "kit/OwnedAlerts.h"
#include "support/AlertWindows.h"
#include "support/FrameworkX11.h"
#include "support/MenuWindows.h"

using namespace torvel_test;

namespace
{
// The editor embedded in a host's top-level window, which the host hides and shows again without
// deleting the editor (as Ardour does when its plug-in window is closed).
class WindowVisibilityTest : public EditorFixture
{
protected:
    WindowVisibilityTest() : EditorFixture (false) {}

    void SetUp() override
    {
        EditorFixture::SetUp();
        hostWindow = createTopLevelWindow (1000, 640);
        ASSERT_NE (hostWindow, 0u);
        open();
        ASSERT_NE (editor, nullptr);
        editor->addToDesktop (0,
                              reinterpret_cast<void*> (static_cast<juce::pointer_sized_uint> (hostWindow)));
        editor->setVisible (true);
        ASSERT_TRUE (runMessageLoopUntil ([this] { return editor->isShowing(); }, 5000));
        settle (100);
    }

    void TearDown() override
    {
        editor.reset();
        destroyTopLevelWindow (hostWindow);
        settle (50);
        EditorFixture::TearDown();
    }

    bool timersRun()
    {
        return editor->isTimerRunning() && editor->getPanel().isTimerRunning() &&
               editor->getTooltipWindow() != nullptr && editor->getHostKeyboard().listensToClicks();
    }

    unsigned long hostWindow = 0;
};

unsigned long nativeWindowOf (const juce::Component& component)
{
    auto* peer = component.getPeer();
    return peer != nullptr ? static_cast<unsigned long> (
                                 reinterpret_cast<juce::pointer_sized_uint> (peer->getNativeHandle()))
                           : 0;
}

using Windows = std::vector<unsigned long>;
} // namespace

// Hiding the host's window takes the editor's menu and dialog off the screen and stops its timers;
// showing it again starts them.
TEST_F (WindowVisibilityTest, HiddenWindowLeavesNoMenuOrDialogAndStopsTheTimers)
{
    const struct
    {
        const char* shown;
        bool menu, dialog, browserDialog, chooser;
    } cases[] = {{"main menu", true, false, false, false},
                 {"message box", false, true, false, false},
                 {"both", true, true, false, false},
                 {"the preset browser's question", false, false, true, false},
                 {"the reference chooser", false, false, false, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.shown);
        ASSERT_TRUE (runMessageLoopUntil ([this] { return timersRun(); }, 5000));
        if (c.dialog)
            editor->showMessage ("The preset file could not be written.");
        if (c.menu)
            editor->showMainMenu();
        if (c.browserDialog)
        {
            editor->showPresetBrowser (true);
            ASSERT_NE (editor->getPresetBrowser(), nullptr);
            vesk::PresetBrowser::Item row;
            row.isUser = true;
            row.name = "Mine";
            editor->getPresetBrowser()->confirmDelete (row);
        }
        if (c.chooser)
            editor->getPanel().chooseReference (false);
        const bool dialog = c.dialog || c.browserDialog;
        ASSERT_TRUE (runMessageLoopUntil (
            [&]
            {
                return (!c.menu || shownMenuWindow() != nullptr) && (!dialog || openAlert() != nullptr) &&
                       (!c.chooser || openChooserDialog() != nullptr);
            },
            5000));

        setWindowMapped (hostWindow, false);
        EXPECT_TRUE (runMessageLoopUntil ([this] { return !editor->getWindowVisibility().isSeen(); }, 10000));
        EXPECT_EQ (shownMenuWindow(), nullptr);
        EXPECT_EQ (openAlert(), nullptr);
        EXPECT_EQ (openChooserDialog(), nullptr);
        EXPECT_FALSE (editor->getWindowVisibility().isSeen());
        EXPECT_FALSE (editor->isTimerRunning());
        EXPECT_FALSE (editor->getPanel().isTimerRunning());
        EXPECT_EQ (editor->getTooltipWindow(), nullptr);
        EXPECT_FALSE (editor->getHostKeyboard().listensToClicks());
        // They stay stopped while the window is hidden.
        settle (300);
        EXPECT_FALSE (editor->isTimerRunning());
        EXPECT_FALSE (editor->getPanel().isTimerRunning());

        setWindowMapped (hostWindow, true);
        EXPECT_TRUE (runMessageLoopUntil ([this] { return timersRun(); }, 10000));
        EXPECT_TRUE (editor->getWindowVisibility().isSeen());
        editor->closeOverlay();
    }
}

// A host that re-parents its window unmaps it, re-parents it and maps it again: one reading of "not
// viewable" in between. The user's menu or dialog stays through one such reading; two readings in
// a row take it off the screen.
TEST_F (WindowVisibilityTest, OneReadingOfAHiddenWindowKeepsTheMenuOrDialogAndTwoInARowCloseIt)
{
    const struct
    {
        const char* shown;
        bool menu, dialog, chooser;
    } cases[] = {{"main menu", true, false, false},
                 {"message box", false, true, false},
                 {"the reference chooser", false, false, true}};
    auto& visibility = editor->getWindowVisibility();
    for (const auto& c : cases)
        for (const int hiddenReadings : {1, 2})
        {
            SCOPED_TRACE (juce::String (c.shown) + ", " + juce::String (hiddenReadings) + " reading(s)");
            ASSERT_TRUE (runMessageLoopUntil ([this] { return timersRun(); }, 5000));
            if (c.dialog)
                editor->showMessage ("The preset file could not be written.");
            if (c.menu)
                editor->showMainMenu();
            if (c.chooser)
                editor->getPanel().chooseReference (false);
            const auto shown = [&]
            {
                return (!c.menu || shownMenuWindow() != nullptr) && (!c.dialog || openAlert() != nullptr) &&
                       (!c.chooser || openChooserDialog() != nullptr);
            };
            ASSERT_TRUE (runMessageLoopUntil (shown, 5000));

            // No message runs between these readings, so the watch's own timer takes none of them.
            setWindowMapped (hostWindow, false);
            for (int reading = 0; reading < hiddenReadings; ++reading)
                visibility.check();
            const bool seenWhileUnmapped = visibility.isSeen();
            setWindowMapped (hostWindow, true);
            visibility.check();
            EXPECT_TRUE (visibility.isSeen()) << "seen again at the first reading that finds it viewable";

            if (hiddenReadings == 1)
            {
                EXPECT_TRUE (seenWhileUnmapped);
                // The watch's next readings find the window viewable; it takes nothing away. (A
                // popup menu of the framework also closes itself once no window of the process holds
                // the keyboard focus, which the unmapping may cause: the menu's own rule, not the
                // watch's, so only the dialogs are checked here.)
                settle (3 * skarvel::ui::WindowVisibility::seenIntervalMs);
                if (!c.menu)
                    EXPECT_TRUE (shown());
                EXPECT_TRUE (visibility.isSeen());
                EXPECT_TRUE (timersRun());
            }
            else
            {
                EXPECT_FALSE (seenWhileUnmapped);
                EXPECT_TRUE (runMessageLoopUntil (
                    [] {
                        return shownMenuWindow() == nullptr && openAlert() == nullptr &&
                               openChooserDialog() == nullptr;
                    },
                    5000));
                EXPECT_TRUE (runMessageLoopUntil ([this] { return timersRun(); }, 5000));
            }
            vesk::dismissMenusOf (*editor);
            vesk::dismissAlertsOf (*editor);
            editor->getPanel().closeReferenceChooser();
            ASSERT_TRUE (runMessageLoopUntil (
                [] {
                    return shownMenuWindow() == nullptr && openAlert() == nullptr &&
                           openChooserDialog() == nullptr;
                },
                5000));
        }
}

// A host that hides its own window and keeps the editor: the editor's native window is given up
// while hidden (none of the framework's timers runs for it), the X window the host embedded stays
// where it was (the host's container still holds it), a new native window is made inside it as
// soon as the host shows its window again, the kept window follows the editor's size, and it goes
// with the editor. The editor on the desktop itself (as the plug-in's own wrapper puts it) and
// inside a host wrapper's component (as the framework's wrapper does).
TEST_F (WindowVisibilityTest, HiddenEditorGivesUpItsNativeWindowAndKeepsTheHostsPlace)
{
    for (const bool wrapped : {false, true})
    {
        SCOPED_TRACE (wrapped ? "inside a wrapper component" : "the editor on the desktop");
        std::unique_ptr<juce::Component> wrapper;
        if (wrapped)
        {
            editor->removeFromDesktop();
            wrapper = std::make_unique<juce::Component>();
            wrapper->setSize (editor->getWidth(), editor->getHeight());
            wrapper->addAndMakeVisible (*editor);
            wrapper->addToDesktop (
                0, reinterpret_cast<void*> (static_cast<juce::pointer_sized_uint> (hostWindow)));
            wrapper->setVisible (true);
            ASSERT_TRUE (runMessageLoopUntil ([this] { return editor->isShowing() && timersRun(); }, 5000));
        }
        juce::Component& top = *editor->getTopLevelComponent();
        const auto embedded = nativeWindowOf (top);
        ASSERT_NE (embedded, 0u);
        ASSERT_EQ (windowFacts (hostWindow).children, Windows{embedded});

        for (int round = 1; round <= 3; ++round)
        {
            SCOPED_TRACE ("round " + std::to_string (round));
            setWindowMapped (hostWindow, false);
            ASSERT_TRUE (runMessageLoopUntil ([&] { return top.getPeer() == nullptr; }, 10000));
            EXPECT_FALSE (editor->getWindowVisibility().isSeen());
            EXPECT_FALSE (editor->isTimerRunning());
            const auto kept = windowFacts (embedded);
            EXPECT_TRUE (kept.exists && kept.mapped);
            EXPECT_EQ (kept.parent, hostWindow);
            EXPECT_TRUE (kept.children.empty()) << "no native window inside while hidden";
            EXPECT_EQ (windowFacts (hostWindow).children, Windows{embedded});

            setWindowMapped (hostWindow, true);
            ASSERT_TRUE (
                runMessageLoopUntil ([&] { return top.getPeer() != nullptr && timersRun(); }, 10000));
            EXPECT_TRUE (editor->isShowing());
            const auto native = nativeWindowOf (top);
            EXPECT_NE (native, embedded);
            EXPECT_EQ (windowFacts (embedded).children, Windows{native});
            EXPECT_EQ (windowFacts (hostWindow).children, Windows{embedded});
            EXPECT_EQ (windowFacts (native).width, windowFacts (embedded).width);
            EXPECT_EQ (windowFacts (native).height, windowFacts (embedded).height);
        }

        top.setSize (top.getWidth() + 40, top.getHeight() + 20);
        EXPECT_TRUE (runMessageLoopUntil (
            [&]
            {
                const auto* peer = top.getPeer();
                const auto native = windowFacts (nativeWindowOf (top));
                const auto kept = windowFacts (embedded);
                return peer != nullptr &&
                       native.width == juce::roundToInt (top.getWidth() * peer->getPlatformScaleFactor()) &&
                       native.width == kept.width && native.height == kept.height;
            },
            5000));

        const auto inside = nativeWindowOf (top);
        editor.reset();
        settle (50);
        EXPECT_FALSE (windowFacts (embedded).exists) << "the kept window goes with the editor";
        wrapper.reset();
        settle (50);
        EXPECT_FALSE (windowFacts (inside).exists);
        EXPECT_TRUE (windowFacts (hostWindow).children.empty());

        open();
        ASSERT_NE (editor, nullptr);
        editor->addToDesktop (0,
                              reinterpret_cast<void*> (static_cast<juce::pointer_sized_uint> (hostWindow)));
        editor->setVisible (true);
        ASSERT_TRUE (runMessageLoopUntil ([this] { return editor->isShowing() && timersRun(); }, 5000));
    }
}

// An editor whose own window is unmapped (a host that hides it through the plug-in, or a window
// not embedded in a host's) keeps its native window: nothing would tell it to come back otherwise.
TEST_F (WindowVisibilityTest, AnEditorHiddenThroughItsOwnWindowKeepsItsNativeWindow)
{
    const auto native = nativeWindowOf (*editor);
    editor->setVisible (false);
    ASSERT_TRUE (runMessageLoopUntil ([this] { return !editor->getWindowVisibility().isSeen(); }, 10000));
    settle (3 * skarvel::ui::WindowVisibility::seenIntervalMs);
    EXPECT_EQ (nativeWindowOf (*editor), native);
    EXPECT_FALSE (editor->getWindowVisibility().getRelease().isReleased());
    editor->setVisible (true);
    EXPECT_TRUE (runMessageLoopUntil ([this] { return timersRun(); }, 10000));
    EXPECT_EQ (nativeWindowOf (*editor), native);
}
