#include "EditorFixture.h"

#include "kit/OwnedAlerts.h"
#include "support/AlertWindows.h"
#include "support/FrameworkX11.h"
#include "support/MenuWindows.h"
#include "support/XResources.h"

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
        ASSERT_TRUE (openInHostWindow ([this] { return editor->isShowing(); }));
        settle (100);
    }

    // Moves the editor into a wrapper component that a host embedded in its window, as a host's
    // wrapper around a plug-in's editor does.
    std::unique_ptr<juce::Component> wrapInHostWindow()
    {
        editor->removeFromDesktop();
        auto wrapper = std::make_unique<juce::Component>();
        wrapper->setSize (editor->getWidth(), editor->getHeight());
        wrapper->addAndMakeVisible (*editor);
        wrapper->addToDesktop (0,
                               reinterpret_cast<void*> (static_cast<juce::pointer_sized_uint> (hostWindow)));
        wrapper->setVisible (true);
        return wrapper;
    }

    // Opens a new editor embedded in the host's window; true once shown is true.
    bool openInHostWindow (std::function<bool()> shown)
    {
        open();
        if (editor == nullptr)
            return false;
        editor->addToDesktop (0,
                              reinterpret_cast<void*> (static_cast<juce::pointer_sized_uint> (hostWindow)));
        editor->setVisible (true);
        return runMessageLoopUntil (std::move (shown), 5000);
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
            wrapper = wrapInHostWindow();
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

        ASSERT_TRUE (openInHostWindow ([this] { return editor->isShowing() && timersRun(); }));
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

// The editor's size changes while the host hides it (the user's UI size from a preset or the host's
// own resize, the editor on the desktop or inside a host wrapper's component, which the host
// resizes): the native window made when the host shows it again has the new size, and the kept
// window in the host's place takes that size at once.
TEST_F (WindowVisibilityTest, AnEditorResizedOrRescaledWhileHiddenComesBackAtItsNewSize)
{
    enum class Change
    {
        uiSize,
        hostResize,
        wrapperResize
    };
    const struct
    {
        const char* name;
        Change change;
        float scale;
    } cases[] = {{"UI size 150 %", Change::uiSize, 1.5f},
                 {"UI size 75 %", Change::uiSize, 0.75f},
                 {"the host resizes the editor", Change::hostResize, 1.25f},
                 {"the host resizes its wrapper around the editor", Change::wrapperResize, 1.25f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case has an editor of its own.
        auto& visibility = editor->getWindowVisibility();
        std::unique_ptr<juce::Component> wrapper;
        if (c.change == Change::wrapperResize)
        {
            wrapper = wrapInHostWindow();
            ASSERT_TRUE (runMessageLoopUntil ([this] { return editor->isShowing() && timersRun(); }, 5000));
        }
        juce::Component& top = *editor->getTopLevelComponent();
        const auto embedded = nativeWindowOf (top);
        ASSERT_NE (embedded, 0u);

        // Hidden twice: the first release keeps the embedded window, the later ones take down a
        // native window made inside it.
        for (int round = 1; round <= 2; ++round)
        {
            SCOPED_TRACE ("round " + std::to_string (round));
            setWindowMapped (hostWindow, false);
            visibility.check();
            visibility.check();
            ASSERT_TRUE (visibility.getRelease().isReleased());
            ASSERT_EQ (top.getPeer(), nullptr);

            const auto keptWhileHidden = windowFacts (embedded);
            const auto size =
                round == 1 ? skarvel::ui::editorSizeAt (c.scale) : skarvel::ui::editorSizeAt (1.0f);
            switch (c.change)
            {
            case Change::uiSize:
                editor->applyScale (round == 1 ? c.scale : 1.0f, false);
                break;
            case Change::hostResize:
                editor->setSize (size.x, size.y);
                break;
            case Change::wrapperResize:
                wrapper->setSize (size.x, size.y);
                editor->setSize (size.x, size.y);
                break;
            }
            ASSERT_EQ (top.getWidth(), size.x);
            ASSERT_EQ (top.getHeight(), size.y);
            EXPECT_EQ (windowFacts (embedded).width, keptWhileHidden.width)
                << "nothing changes in the server while hidden";

            // Shown again: one reading makes the new native window at once.
            setWindowMapped (hostWindow, true);
            visibility.check();
            ASSERT_NE (top.getPeer(), nullptr);
            const auto scale = top.getPeer()->getPlatformScaleFactor();
            const auto native = windowFacts (nativeWindowOf (top));
            const auto kept = windowFacts (embedded);
            EXPECT_EQ (native.parent, embedded);
            EXPECT_EQ (native.width, juce::roundToInt (size.x * scale));
            EXPECT_EQ (native.height, juce::roundToInt (size.y * scale));
            EXPECT_EQ (kept.width, native.width) << "the kept window takes the new size as it is shown";
            EXPECT_EQ (kept.height, native.height);
            ASSERT_TRUE (runMessageLoopUntil ([this] { return timersRun(); }, 10000));
            EXPECT_EQ (windowFacts (embedded).width, windowFacts (nativeWindowOf (top)).width);
            EXPECT_EQ (windowFacts (embedded).height, windowFacts (nativeWindowOf (top)).height);
        }

        editor.reset();
        wrapper.reset();
        settle (50);
        EXPECT_TRUE (windowFacts (hostWindow).children.empty());
        ASSERT_TRUE (openInHostWindow ([this] { return editor->isShowing() && timersRun(); }));
    }
}

// A host that hides and shows the editor all session long: every cycle gives up a native window
// and makes a new one, and the X server holds no more for the editor's connection after 200 cycles
// than after the first few (the framework makes a colormap for each native window, which is
// freed with it).
TEST_F (WindowVisibilityTest, HidingAndShowingTheEditorAgainLeavesNothingInTheXServer)
{
    auto& visibility = editor->getWindowVisibility();
    juce::Component& top = *editor->getTopLevelComponent();
    const auto cycle = [&]
    {
        setWindowMapped (hostWindow, false);
        visibility.check();
        visibility.check();
        if (!visibility.getRelease().isReleased())
            return false;
        setWindowMapped (hostWindow, true);
        visibility.check();
        return top.getPeer() != nullptr && runMessageLoopUntil ([this] { return timersRun(); }, 10000);
    };
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE (cycle());
    settle (100);
    const auto before = torvel_test::xResourcesOfClient (hostWindow);
    ASSERT_GE (before.count ("COLORMAP"), 1u)
        << "the X-Resource extension counts this connection's colormaps";
    ASSERT_GE (before.count ("WINDOW"), 1u);

    constexpr int cycles = 200;
    for (int i = 0; i < cycles; ++i)
        ASSERT_TRUE (cycle()) << "cycle " << i;
    settle (100);
    const auto after = torvel_test::xResourcesOfClient (hostWindow);
    for (const auto& [type, count] : after)
    {
        const auto earlier = before.count (type) != 0 ? before.at (type) : 0;
        // A resource left behind by each cycle would add 200.
        EXPECT_LE (count, earlier + 5) << type << " after " << cycles << " cycles (" << earlier << " before)";
    }
    EXPECT_EQ (after.at ("COLORMAP"), before.at ("COLORMAP"));

    // The kept window goes with the editor, and its colormap with it.
    editor.reset();
    settle (100);
    const auto closed = torvel_test::xResourcesOfClient (hostWindow);
    ASSERT_EQ (closed.count ("COLORMAP"), 1u);
    EXPECT_LE (closed.at ("COLORMAP"), after.at ("COLORMAP") - 1);
}

// The release keeps the window the host embedded by leaving out the framework's request to
// destroy it. That holds only while the framework takes a native window down in this order: the
// component leaves the desktop, its peer is deleted at once and destroys its X window once, through
// the framework's table of Xlib functions, after forgetting the window. Another version of the
// framework that changes the order fails here.
TEST_F (WindowVisibilityTest, TheFrameworkTearsDownANativeWindowInTheOrderTheReleaseRelies)
{
    juce::Component component;
    component.setSize (300, 200);
    const auto peersBefore = juce::ComponentPeer::getNumPeers();
    component.addToDesktop (0, reinterpret_cast<void*> (static_cast<juce::pointer_sized_uint> (hostWindow)));
    component.setVisible (true);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return component.isShowing(); }, 5000));
    const auto window = nativeWindowOf (component);
    ASSERT_NE (window, 0u);
    ASSERT_EQ (windowFacts (window).parent, hostWindow);

    EXPECT_TRUE (skarvel::ui::HiddenWindowRelease::removeFromDesktopKeepingWindow (component))
        << "the framework asks once to destroy the window, from the teardown of its native window";
    EXPECT_EQ (component.getPeer(), nullptr);
    EXPECT_EQ (juce::ComponentPeer::getNumPeers(), peersBefore);
    auto kept = windowFacts (window);
    EXPECT_TRUE (kept.exists) << "the request to destroy it was left out";
    EXPECT_TRUE (kept.mapped) << "the framework leaves the window as it was";
    EXPECT_EQ (kept.parent, hostWindow);

    // The framework has forgotten the window: it stays as it is while events come and go, and a
    // new native window of the component is made inside it.
    setWindowMapped (hostWindow, false);
    setWindowMapped (hostWindow, true);
    settle (100);
    kept = windowFacts (window);
    EXPECT_TRUE (kept.exists && kept.mapped);
    EXPECT_EQ (kept.parent, hostWindow);
    EXPECT_TRUE (kept.children.empty());
    component.addToDesktop (0, reinterpret_cast<void*> (static_cast<juce::pointer_sized_uint> (window)));
    const auto inside = nativeWindowOf (component);
    EXPECT_NE (inside, window);
    EXPECT_EQ (windowFacts (window).children, Windows{inside});

    component.removeFromDesktop();
    EXPECT_FALSE (windowFacts (inside).exists);
    destroyTopLevelWindow (window);
}
