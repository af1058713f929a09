#include "EditorFixture.h"

#include "editor/PresetFileDialogs.h"
#include "processor/PresetFiles.h"
#include "services/UpdateDialogs.h"

#include "kit/MenuRows.h"
#include "kit/PresetBrowser.h"
#include "kit/PresetMetaPlate.h"
#include "support/AlertWindows.h"
#include "support/FrameworkX11.h"
#include "support/SyntheticMouse.h"
#include "support/X11Errors.h"

#include <dlfcn.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <typeinfo>

using namespace torvel_test;

namespace
{
// The host's side of the X server, through its own connection: a top-level window the editor is
// embedded in, as a host embeds it, and the server's input focus. (Xlib is reached through its
// library: its header's macros collide with other headers.)
class X11Host
{
public:
    X11Host()
    {
        library = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_GLOBAL);
        if (library == nullptr)
            return;
        load (openDisplay, "XOpenDisplay");
        load (closeDisplay, "XCloseDisplay");
        load (defaultRoot, "XDefaultRootWindow");
        load (createWindow, "XCreateSimpleWindow");
        load (mapWindow, "XMapWindow");
        load (destroyWindow, "XDestroyWindow");
        load (setFocus, "XSetInputFocus");
        load (getFocus, "XGetInputFocus");
        load (sync, "XSync");
        load (moveWindow, "XMoveWindow");
        load (queryTree, "XQueryTree");
        load (reparentWindow, "XReparentWindow");
        load (setErrorHandler, "XSetErrorHandler");
        load (internAtom, "XInternAtom");
        load (changeProperty, "XChangeProperty");
        display = openDisplay (nullptr);
        if (display == nullptr)
            return;
        window = createWindow (display, defaultRoot (display), 0, 0, 1100, 760, 0, 0, 0);
        mapWindow (display, window);
        sync (display, 0);
    }

    ~X11Host()
    {
        if (display == nullptr)
            return;
        if (window != 0)
            destroyWindow (display, window);
        if (other != 0)
            destroyWindow (display, other);
        if (frame != 0)
            destroyWindow (display, frame);
        sync (display, 0);
        closeDisplay (display);
    }

    bool ready() const { return display != nullptr && window != 0; }

    // The host's window takes the keyboard, as a window manager gives it on a click.
    void takeFocus()
    {
        setFocus (display, window, 2 /* RevertToParent */, 0 /* CurrentTime */);
        sync (display, 0);
    }

    // The input focus goes to no window of anyone's: the root window itself, PointerRoot (the
    // window under the pointer, whichever it is) or None, as the server leaves it when the focused
    // window of another client closes and no window manager focuses another.
    enum class Nowhere
    {
        root,
        pointerRoot,
        none
    };
    void focusNowhere (Nowhere where)
    {
        const unsigned long target = where == Nowhere::root          ? defaultRoot (display)
                                     : where == Nowhere::pointerRoot ? 1 /* PointerRoot */
                                                                     : 0 /* None */;
        setFocus (display, target, 2 /* RevertToParent */, 0 /* CurrentTime */);
        sync (display, 0);
    }

    // The server has handled every request of the host's so far.
    void syncWithServer() { sync (display, 0); }

    unsigned long root() { return defaultRoot (display); }

    unsigned long focus()
    {
        unsigned long focused = 0;
        int revert = 0;
        getFocus (display, &focused, &revert);
        return focused;
    }

    // The host takes its window down under the editor, and a window manager moves another
    // top-level window, which every client watching the root hears of.
    void destroyWindowAndMoveAnother()
    {
        destroyWindow (display, window);
        window = 0;
        other = createWindow (display, defaultRoot (display), 10, 10, 200, 100, 0, 0, 0);
        mapWindow (display, other);
        moveWindow (display, other, 40, 30);
        sync (display, 0);
    }

    // Another top-level window takes the keyboard, as a window manager gives it on Alt+Tab: a
    // program's window that names its process (pid), or none (0).
    void anotherWindowTakesFocus (long pid)
    {
        if (other != 0)
            destroyWindow (display, other);
        other = createWindow (display, defaultRoot (display), 1200, 0, 300, 200, 0, 0, 0);
        if (pid != 0)
        {
            const auto atom = internAtom (display, "_NET_WM_PID", 0);
            changeProperty (display, other, atom, 6 /* XA_CARDINAL */, 32, 0 /* PropModeReplace */,
                            reinterpret_cast<const unsigned char*> (&pid), 1);
        }
        mapWindow (display, other);
        sync (display, 0);
        setFocus (display, other, 2 /* RevertToParent */, 0 /* CurrentTime */);
        sync (display, 0);
    }

    // A window manager's frame around the host's window, holding the keyboard: where the server
    // puts it when the window inside the frame that held it is closed.
    void frameWindowWithTheKeyboard()
    {
        frame = createWindow (display, defaultRoot (display), 0, 0, 1102, 782, 0, 0, 0);
        reparentWindow (display, window, frame, 1, 20);
        mapWindow (display, frame);
        sync (display, 0);
        setFocus (display, frame, 2 /* RevertToParent */, 0 /* CurrentTime */);
        sync (display, 0);
    }

    // The window manager lets the closed window go: back onto the root, and the frame destroyed.
    void takeTheFrameDown()
    {
        reparentWindow (display, window, defaultRoot (display), 0, 0);
        destroyWindow (display, frame);
        frame = 0;
        sync (display, 0);
    }

    void* connection() const { return display; }

    // A request on the host's own connection that fails.
    void failARequest()
    {
        unsigned long root = 0, parent = 0;
        void* children = nullptr;
        unsigned count = 0;
        queryTree (display, 0x7fffffff, &root, &parent, &children, &count);
        sync (display, 0);
    }

    // A host's X error handler that counts the errors of its own connection and of others.
    struct Errors
    {
        static int record (void* d, void*)
        {
            ++(d == current->display ? current->own : current->others);
            return 0;
        }
        inline static X11Host* current = nullptr;
    };
    using Handler = int (*) (void*, void*);
    Handler installCountingHandler()
    {
        Errors::current = this;
        return setErrorHandler (&Errors::record);
    }
    void restoreHandler (Handler previous) { setErrorHandler (previous); }
    static Handler countingHandler() { return &Errors::record; }

    // The process's error handler now.
    Handler currentHandler()
    {
        const auto current = setErrorHandler (&Errors::record);
        setErrorHandler (current);
        return current;
    }

    // Another plug-in's handler: it counts and hands every error on to the handler it found.
    using OtherHandler = OtherPluginsErrorHandler<void, void>;
    void installOtherHandler()
    {
        OtherHandler::seen = 0;
        OtherHandler::previous = setErrorHandler (&OtherHandler::record);
    }
    // It puts back the handler it found.
    void removeOtherHandler() { setErrorHandler (OtherHandler::previous); }

    int own = 0, others = 0;
    unsigned long window = 0, other = 0, frame = 0;

private:
    template <typename Function>
    void load (Function& f, const char* name)
    {
        f = reinterpret_cast<Function> (dlsym (library, name));
    }

    void* library = nullptr;
    void* display = nullptr;
    void* (*openDisplay) (const char*) = nullptr;
    int (*closeDisplay) (void*) = nullptr;
    unsigned long (*defaultRoot) (void*) = nullptr;
    unsigned long (*createWindow) (void*, unsigned long, int, int, unsigned, unsigned, unsigned,
                                   unsigned long, unsigned long) = nullptr;
    int (*mapWindow) (void*, unsigned long) = nullptr;
    int (*destroyWindow) (void*, unsigned long) = nullptr;
    int (*setFocus) (void*, unsigned long, int, unsigned long) = nullptr;
    int (*getFocus) (void*, unsigned long*, int*) = nullptr;
    int (*sync) (void*, int) = nullptr;
    int (*moveWindow) (void*, unsigned long, int, int) = nullptr;
    int (*queryTree) (void*, unsigned long, unsigned long*, unsigned long*, void**, unsigned*) = nullptr;
    int (*reparentWindow) (void*, unsigned long, unsigned long, int, int) = nullptr;
    Handler (*setErrorHandler) (Handler) = nullptr;
    unsigned long (*internAtom) (void*, const char*, int) = nullptr;
    int (*changeProperty) (void*, unsigned long, unsigned long, unsigned long, int, int, const unsigned char*,
                           int) = nullptr;
};

// The editor embedded in a host's top-level window, the host holding the keyboard.
class HostKeyboardTest : public EditorFixture
{
protected:
    HostKeyboardTest() : EditorFixture (false) {}

    // The host's error handler is in place before it opens the plug-in's editor, as in a host.
    void SetUp() override
    {
        EditorFixture::SetUp();
        ASSERT_TRUE (host.ready());
        previousHandler = host.installCountingHandler();
        openInHost();
    }

    void openInHost()
    {
        open();
        ASSERT_NE (editor, nullptr);
        editor->addToDesktop (0,
                              reinterpret_cast<void*> (static_cast<juce::pointer_sized_uint> (host.window)));
        editor->setVisible (true);
        ASSERT_TRUE (runMessageLoopUntil ([this] { return editor->isShowing(); }, 5000));
        settle (200);
        // The user's pointer is on the editor.
        SyntheticMouse{editor.get()}.move ({500, 300});
        giveHostTheKeyboard();
    }

    // Once the editor has gone, the process's handler is the host's, which gets the errors of the
    // host's connection and none of the framework's.
    void TearDown() override
    {
        editor.reset();
        settle (100);
        EXPECT_EQ (host.currentHandler(), X11Host::countingHandler());
        const auto own = host.own;
        host.failARequest();
        EXPECT_EQ (host.own, own + 1);
        failAFrameworkRequest();
        EXPECT_EQ (host.others, 0);
        host.restoreHandler (previousHandler);
        EditorFixture::TearDown();
    }

    // The host's window takes the keyboard and the editor's window sees it go.
    void giveHostTheKeyboard()
    {
        host.takeFocus();
        ASSERT_TRUE (runMessageLoopUntil ([this] { return !editor->hasKeyboardFocus (true); }, 5000));
        settle (100);
    }

    // A click as the X event loop delivers it: the framework raises its window and takes the input
    // focus, then the press and release reach the component under the point.
    void click (juce::Component& target, juce::Point<int> at)
    {
        SyntheticMouse mouse{&target};
        mouse.move (at);
        editor->getPeer()->toFront (true);
        mouse.send (at, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier));
        mouse.send (at, {});
    }

    void type (const juce::String& text)
    {
        for (auto c : text)
            editor->getPeer()->handleKeyPress (juce::KeyPress (static_cast<int> (c), {}, c));
    }

    bool hostHasTheKeyboard()
    {
        return runMessageLoopUntil ([this] { return host.focus() == host.window; }, 30000);
    }

    // The pointer leaves the editor's window for the host's window around it.
    void pointerOntoTheHostsWindow()
    {
        SyntheticMouse{editor.get()}.move ({editor->getWidth() + 50, editor->getHeight() + 60});
    }

    // A Ctrl-click on Gain as a user makes it, which opens the value field; the field (or nothing).
    juce::TextEditor* ctrlClickGain()
    {
        auto* knob = editor->getPanel().findControl ("gain");
        if (knob == nullptr)
            return nullptr;
        SyntheticMouse mouse{knob};
        const auto at = knob->getLocalBounds().getCentre();
        const juce::ModifierKeys ctrl (juce::ModifierKeys::ctrlModifier);
        mouse.move (at);
        // The framework reads the keys held down from its own record of the keyboard's state.
        juce::ModifierKeys::currentModifiers = ctrl;
        editor->getPeer()->toFront (true);
        mouse.send (at, ctrl.withFlags (juce::ModifierKeys::leftButtonModifier));
        mouse.send (at, ctrl);
        juce::ModifierKeys::currentModifiers = {};
        return editor->getPanel().getValueEditor();
    }

    // The value field opened by a Ctrl-click on Gain, as it holds the keyboard.
    juce::TextEditor* openValueFieldWithACtrlClick()
    {
        auto* field = ctrlClickGain();
        if (field == nullptr || !runMessageLoopUntil ([&] { return fieldHasTheKeyboard (field); }, 30000))
            return nullptr;
        return field;
    }

    void press (int keyCode) { editor->getPeer()->handleKeyPress (juce::KeyPress (keyCode)); }

    // The window manager focuses the host's window for a press on the editor (the pointer rests on
    // the editor), and the editor's window sees the focus go.
    void windowManagersBounce()
    {
        host.takeFocus();
        editor->getPeer()->handleFocusLoss();
    }

    bool fieldHasTheKeyboard (juce::TextEditor* field)
    {
        return field->hasKeyboardFocus (false) && editor->getHostKeyboard().editorHoldsInputFocus();
    }

    // Where the keyboard is, for the message of a failed check: the component that has the focus,
    // the window that holds the server's input focus, whether a chooser is open and whether the
    // editor counts its window as seen.
    std::string whereTheKeyboardIs()
    {
        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        const auto inputFocus = host.focus();
        std::string where = "focused: ";
        where += focused == nullptr ? std::string ("nothing")
                                    : std::string (typeid (*focused).name()) + " \"" +
                                          focused->getName().toStdString() + "\"";
        where += "; input focus: ";
        where += editor->getHostKeyboard().editorHoldsInputFocus() ? "the editor's window"
                 : inputFocus == host.window                       ? "the host's window"
                 : inputFocus == 0                                 ? "None (no window)"
                 : inputFocus == 1           ? "PointerRoot (the window under the pointer)"
                 : inputFocus == host.root() ? "the root window"
                                             : "window " + std::to_string (inputFocus);
        where += openChooserDialog() != nullptr ? "; a chooser is open" : "; no chooser is open";
        where += editor->getWindowVisibility().isSeen() ? "" : "; the editor counts its window hidden";
        return where;
    }

    // The editor has handled every event it had in hand: the host's requests have reached the
    // server, and two messages posted one after the other behind the editor's own have arrived (the
    // second behind whatever the server's events brought in during the first). A check that
    // something did not happen reads again after this.
    bool editorHasCaughtUp()
    {
        host.syncWithServer();
        for (int round = 0; round < 2; ++round)
        {
            auto arrived = std::make_shared<bool> (false);
            juce::MessageManager::callAsync ([arrived] { *arrived = true; });
            if (!runMessageLoopUntil ([arrived] { return *arrived; }, 30000))
                return false;
        }
        return true;
    }

    // The chooser's file name field (its only text field).
    static juce::TextEditor* fileNameField (juce::Component& dialog)
    {
        for (auto* child : dialog.getChildren())
        {
            if (auto* field = dynamic_cast<juce::TextEditor*> (child))
                return field;
            if (auto* found = fileNameField (*child))
                return found;
        }
        return nullptr;
    }

    X11Host host;
    X11Host::Handler previousHandler = nullptr;
};
} // namespace

// The editor's window finds the host's top-level window above it and holds no input focus while
// the host has it.
TEST_F (HostKeyboardTest, FindsTheHostWindowAndLeavesItTheKeyboard)
{
    auto& keyboard = editor->getHostKeyboard();
    EXPECT_EQ (keyboard.hostWindow(), host.window);
    EXPECT_NE (keyboard.editorWindow(), 0u);
    EXPECT_FALSE (keyboard.editorHoldsInputFocus());
    EXPECT_FALSE (keyboard.isEditingText());
}

// A click on the panel outside any field hands the keyboard straight back to the host, so that the
// host's own shortcuts (Space for its transport) keep working; keys the editor does not use are
// not taken.
TEST_F (HostKeyboardTest, ClickOnThePanelLeavesTheKeyboardWithTheHost)
{
    auto& panel = editor->getPanel();
    click (panel, {20, panel.getHeight() - 12});
    EXPECT_TRUE (hostHasTheKeyboard());
    EXPECT_FALSE (editor->getHostKeyboard().editorHoldsInputFocus());
    EXPECT_FALSE (editor->keyPressed (juce::KeyPress (juce::KeyPress::spaceKey)));
    EXPECT_FALSE (editor->keyPressed (juce::KeyPress ('Z', juce::ModifierKeys(), 'z')));
}

// The value field: a window manager that focuses the host's window on every press takes the focus
// from the plug-in's window for a moment when the field itself is clicked (the window's focus-out,
// then the click, then its focus-in). The field stays open, typed text reaches it, Return commits
// the value, and the keyboard goes back to the host.
TEST_F (HostKeyboardTest, ValueFieldKeepsTheKeyboardThroughTheWindowManagersClick)
{
    auto& panel = editor->getPanel();
    panel.showValueEditor ("gain");
    auto* field = panel.getValueEditor();
    ASSERT_NE (field, nullptr);
    ASSERT_TRUE (
        runMessageLoopUntil ([&] { return editor->getHostKeyboard().editorHoldsInputFocus(); }, 30000));
    settle (100);

    juce::Component::SafePointer<juce::TextEditor> open (field);
    auto* peer = editor->getPeer();
    peer->handleFocusLoss();
    EXPECT_FALSE (field->hasKeyboardFocus (false));
    click (*field, field->getLocalBounds().getCentre());
    peer->handleFocusGain();
    settle (400);
    ASSERT_NE (open.getComponent(), nullptr);
    ASSERT_EQ (panel.getValueEditor(), field);
    EXPECT_TRUE (field->hasKeyboardFocus (false));
    EXPECT_TRUE (editor->getHostKeyboard().isEditingText());
    EXPECT_TRUE (editor->getHostKeyboard().editorHoldsInputFocus());

    field->selectAll();
    type ("3");
    EXPECT_EQ (field->getText(), "3");
    peer->handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return plain ("gain") == 3.0f; }, 2000));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return panel.getValueEditor() == nullptr; }, 30000));
    EXPECT_TRUE (hostHasTheKeyboard());
}

// The preset browser's search field: after the same focus bounce the window's focus-in hands the
// focus back to the component that held it when the window lost it (the browser); the field
// clicked into keeps it and typed text filters the list. Escape closes the browser and the
// keyboard goes back to the host.
TEST_F (HostKeyboardTest, SearchFieldKeepsTheKeyboardThroughTheWindowManagersClick)
{
    editor->showPresetBrowser (true);
    auto* browser = editor->getPresetBrowser();
    ASSERT_NE (browser, nullptr);
    browser->grabKeyboardFocus();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return browser->hasKeyboardFocus (false); }, 30000));
    ASSERT_TRUE (
        runMessageLoopUntil ([&] { return editor->getHostKeyboard().editorHoldsInputFocus(); }, 30000));
    settle (100);

    auto* peer = editor->getPeer();
    auto& search = browser->getSearchField();
    peer->handleFocusLoss();
    click (search, search.getLocalBounds().getCentre());
    EXPECT_TRUE (search.hasKeyboardFocus (false));
    peer->handleFocusGain();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return search.hasKeyboardFocus (false); }, 2000));
    settle (200);
    EXPECT_TRUE (search.hasKeyboardFocus (false));
    EXPECT_TRUE (editor->getHostKeyboard().editorHoldsInputFocus());

    type ("pop");
    EXPECT_EQ (search.getText(), "pop");
    peer->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return editor->getPresetBrowser() == nullptr; }, 2000));
    EXPECT_TRUE (hostHasTheKeyboard());
}

// Closing the editor's window in a host takes the host's windows above the plug-in's down while the
// plug-in's window still stands; the framework then still looks up that window's ancestors when a
// top-level window moves. None of the errors of its own connection reaches the host's handler
// (a GTK host exits on any), while the host's own errors still do; nor do those of taking the
// plug-in's window down afterwards.
TEST_F (HostKeyboardTest, HostWindowTakenDownUnderTheEditorRaisesNoErrorInTheHost)
{
    host.destroyWindowAndMoveAnother();
    editor->repaint();
    settle (500);
    EXPECT_EQ (host.others, 0);

    host.failARequest();
    EXPECT_EQ (host.own, 1);

    editor.reset();
    settle (200);
    EXPECT_EQ (host.others, 0);
}

// Closing the editor's window in a host whose window manager frames it: the server hands the
// keyboard to the frame, the host tells the plug-in's window that the keyboard has left it
// (XEMBED), and the framework asks about the ancestors of the window holding the keyboard, the frame,
// just as the window manager takes the frame down. That error of the framework's connection does
// not reach the host's handler (a GTK host exits on any).
TEST_F (HostKeyboardTest, FrameTakenDownWhileTheFrameworkLooksForTheKeyboardRaisesNoErrorInTheHost)
{
    host.frameWindowWithTheKeyboard();
    settle (200);
    const auto frame = host.frame;
    bool takenDown = false;
    onFrameworkTreeQuery (
        [&] (unsigned long window)
        {
            if (window == frame && !takenDown)
            {
                takenDown = true;
                host.takeTheFrameDown();
            }
        });
    sendEmbedFocusOut (host.connection(),
                       static_cast<unsigned long> (reinterpret_cast<juce::pointer_sized_uint> (
                           editor->getPeer()->getNativeHandle())));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return takenDown; }, 5000));
    settle (200);
    onFrameworkTreeQuery ({});
    EXPECT_EQ (host.others, 0);
}

// A menu opened by a click (the main menu, then a knob's menu) stays on screen with the keyboard
// while it is open, and opens again after Escape, every time: the framework closes a menu when no
// window of the process holds the input focus, so the editor's window must not hand it back to the
// host while the menu is open.
TEST_F (HostKeyboardTest, MenusStayOpenWithTheKeyboardAndOpenAgainAfterEscape)
{
    auto& keyboard = editor->getHostKeyboard();
    auto& menuKey = editor->getTopBar().getMenuKey();
    auto& panel = editor->getPanel();
    auto* knob = panel.findControl ("gain");
    ASSERT_NE (knob, nullptr);
    const auto rightClick = [&]
    {
        SyntheticMouse mouse{knob};
        const auto at = knob->getLocalBounds().getCentre();
        mouse.move (at);
        editor->getPeer()->toFront (true);
        mouse.send (at, juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier));
        mouse.send (at, {});
    };
    const std::vector<std::pair<const char*, std::function<void()>>> openers{
        {"main menu", [&] { click (menuKey, menuKey.getLocalBounds().getCentre()); }},
        {"knob menu", rightClick},
    };
    for (const auto& [name, open] : openers)
        for (int round = 0; round < 3; ++round)
        {
            SCOPED_TRACE (std::string (name) + " round " + std::to_string (round));
            open();
            ASSERT_TRUE (runMessageLoopUntil ([&] { return vesk::isMenuOpenWithin (*editor); }, 30000));
            // Longer than the framework's menu timer takes to close a menu of a process in the back.
            settle (400);
            EXPECT_TRUE (vesk::isMenuOpenWithin (*editor));
            editor->getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey));
            ASSERT_TRUE (runMessageLoopUntil ([&] { return !vesk::isMenuOpenWithin (*editor); }, 30000));
            settle (100);
            EXPECT_FALSE (keyboard.isEditingText());
        }
}

// The Save Preset plate focuses its name field while the window's focus-in is still to come; that
// focus-in hands the focus back to the component that held it when the window lost it (here the
// editor itself, as after a plate has been closed). The name field keeps the focus and gets the
// typed text.
TEST_F (HostKeyboardTest, FieldOpenedByTheEditorKeepsTheKeyboardThroughTheWindowsFocusIn)
{
    auto* peer = editor->getPeer();
    editor->grabKeyboardFocus();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return editor->hasKeyboardFocus (false); }, 30000));
    peer->handleFocusLoss();
    editor->getPeer()->toFront (true);
    editor->showSaveAs();
    vesk::PresetMetaPlate* plate = nullptr;
    for (auto* child : editor->getView().getChildren())
        if (auto* found = dynamic_cast<vesk::PresetMetaPlate*> (child))
            plate = found;
    ASSERT_NE (plate, nullptr);
    auto& name = plate->getNameBox();
    EXPECT_TRUE (name.hasKeyboardFocus (false));
    peer->handleFocusGain();
    settle (300);
    EXPECT_TRUE (name.hasKeyboardFocus (false));
    EXPECT_TRUE (editor->getHostKeyboard().editorHoldsInputFocus());
    name.selectAll();
    type ("Turns");
    EXPECT_EQ (name.getText(), "Turns");
    plate->close();
    settle (50);
}

// A Ctrl-click on a knob while the host's window holds the keyboard (a window manager that focuses a
// window on a plain press only leaves the focus where it was) opens the value field, and the host's
// window takes the input focus back at once: the field that has just opened takes the keyboard back
// and stays open, typed text reaches it, Return sets the value and the keyboard goes back to the host.
TEST_F (HostKeyboardTest, ValueFieldOpenedByACtrlClickTakesTheKeyboardBackFromTheHost)
{
    auto& keyboard = editor->getHostKeyboard();
    auto& panel = editor->getPanel();
    auto* field = ctrlClickGain();
    ASSERT_NE (field, nullptr);
    juce::Component::SafePointer<juce::TextEditor> open (field);
    const auto fieldHasTheKeyboard = [&]
    { return open != nullptr && open->hasKeyboardFocus (false) && keyboard.editorHoldsInputFocus(); };
    ASSERT_TRUE (runMessageLoopUntil (fieldHasTheKeyboard, 30000));
    settle (50);

    // The host's window takes the input focus, and the editor's window sees it go.
    host.takeFocus();
    editor->getPeer()->handleFocusLoss();
    EXPECT_TRUE (runMessageLoopUntil (fieldHasTheKeyboard, 30000));
    // Longer than the field waits for the focus to come back before it closes.
    settle (400);
    ASSERT_NE (open.getComponent(), nullptr);
    ASSERT_EQ (panel.getValueEditor(), field);
    EXPECT_TRUE (fieldHasTheKeyboard());

    field->selectAll();
    type ("3");
    EXPECT_EQ (field->getText(), "3");
    editor->getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return plain ("gain") == 3.0f; }, 2000));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return panel.getValueEditor() == nullptr; }, 30000));
    EXPECT_TRUE (hostHasTheKeyboard());
}

// Another plug-in sets its error handler before or after the editor opens and puts back the one it
// found before or after the editor goes: in every order the framework's errors reach neither
// handler, the host's handler is the process's again at the end (checked in the tear-down), and
// the next editor drops the framework's errors as the first did.
TEST_F (HostKeyboardTest, AnotherHandlerSetAndRemovedInAnyOrderLeavesTheHostsHandlerInPlace)
{
    const struct
    {
        const char* order;
        bool setBeforeOpening, removedBeforeClosing;
    } orders[] = {{"set before opening, removed after closing", true, false},
                  {"set before opening, removed before closing", true, true},
                  {"set after opening, removed before closing", false, true},
                  {"set after opening, removed after closing", false, false}};
    for (const auto& o : orders)
    {
        SCOPED_TRACE (o.order);
        editor.reset();
        settle (100);
        if (o.setBeforeOpening)
            host.installOtherHandler();
        openInHost();
        if (!o.setBeforeOpening)
            host.installOtherHandler();
        failAFrameworkRequest();
        if (o.removedBeforeClosing)
            host.removeOtherHandler();
        editor.reset();
        settle (100);
        if (!o.removedBeforeClosing)
            host.removeOtherHandler();
        EXPECT_EQ (X11Host::OtherHandler::seen, 0);
        EXPECT_EQ (host.currentHandler(), X11Host::countingHandler());

        openInHost();
        failAFrameworkRequest();
        EXPECT_EQ (host.others, 0);
        host.failARequest();
        EXPECT_EQ (host.currentHandler(), X11Host::countingHandler());
    }
    EXPECT_EQ (host.own, 4);
}

// The field keeps the keyboard until the next press elsewhere, however long the editor's thread is
// busy between the press and the focus change it brings: the host's window takes the focus back
// after a Ctrl-click that opened the value field, or the window manager's click bounce hands the
// focus of the window back to a chooser's dialog after its file name field was clicked. The field
// keeps the keyboard and the typed text reaches it.
TEST_F (HostKeyboardTest, FieldKeepsTheKeyboardWhenTheThreadIsBusyBeforeTheFocusChange)
{
    const struct
    {
        const char* field;
        bool chooser;
    } cases[] = {{"value field after a Ctrl-click, the host taking the focus back", false},
                 {"chooser's file name field after the window manager's click", true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.field);
        auto* peer = editor->getPeer();
        juce::TextEditor* field = nullptr;
        if (c.chooser)
        {
            editor->getPanel().chooseReference (false);
            ASSERT_TRUE (runMessageLoopUntil ([] { return openChooserDialog() != nullptr; }, 60000));
            field = fileNameField (*openChooserDialog());
            ASSERT_NE (field, nullptr);
            peer->handleFocusLoss();
            click (*field, field->getLocalBounds().getCentre());
        }
        else
        {
            field = openValueFieldWithACtrlClick();
            ASSERT_NE (field, nullptr);
            host.takeFocus();
        }
        juce::Component::SafePointer<juce::TextEditor> open (field);

        // The editor's thread is busy for a second before the focus change reaches it.
        juce::Thread::sleep (1000);
        if (c.chooser)
            peer->handleFocusGain();
        else
            peer->handleFocusLoss();
        EXPECT_TRUE (
            runMessageLoopUntil ([&] { return open != nullptr && fieldHasTheKeyboard (open); }, 30000));
        settle (300);
        ASSERT_NE (open.getComponent(), nullptr);
        EXPECT_TRUE (fieldHasTheKeyboard (field)) << whereTheKeyboardIs();

        field->selectAll();
        type ("3");
        EXPECT_EQ (field->getText(), "3");
        peer->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey));
        EXPECT_TRUE (runMessageLoopUntil ([&] { return open == nullptr || !open->isShowing(); }, 30000));
        EXPECT_TRUE (hostHasTheKeyboard());
    }
}

// A click on the host's window just after the value field opened: the pointer leaves the editor's
// window and the host's window takes the focus. The host keeps the keyboard (its shortcuts work) and
// the field closes without setting anything.
TEST_F (HostKeyboardTest, ClickOnTheHostsWindowGivesTheHostTheKeyboard)
{
    auto* field = openValueFieldWithACtrlClick();
    ASSERT_NE (field, nullptr);
    juce::Component::SafePointer<juce::TextEditor> open (field);
    const auto gain = plain ("gain");

    pointerOntoTheHostsWindow();
    host.takeFocus();
    editor->getPeer()->handleFocusLoss();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return open == nullptr; }, 30000));
    settle (300);
    EXPECT_EQ (host.focus(), host.window);
    EXPECT_FALSE (editor->getHostKeyboard().editorHoldsInputFocus());
    EXPECT_EQ (editor->getPanel().getValueEditor(), nullptr);
    EXPECT_EQ (plain ("gain"), gain);
}

// The file choosers: after the window manager's click bounce on the file name field the field keeps
// the keyboard, a typed name replaces the text the field held (Ctrl+A), and Escape in the field
// closes the chooser unchosen and hands the keyboard back to the host. "Save preset file" opens
// from the main menu, whose key held the focus when the window lost it: the window's focus-in hands
// the focus back to that key, which the chooser blocks, and the chooser takes it.
TEST_F (HostKeyboardTest, ChoosersTakeTypedNamesAndCloseOnEscape)
{
    const struct
    {
        const char* title;
        std::function<void (TorvelEditor&)> open;
        bool clickIntoTheField;
    } choosers[] = {
        {"Load a reference track", [] (TorvelEditor& e) { e.getPanel().chooseReference (false); }, true},
        {"Save preset file", [] (TorvelEditor& e) { e.savePresetFile(); }, true},
        {"Load preset file", [] (TorvelEditor& e) { e.loadPresetFile(); }, true},
        {"Save preset file", [] (TorvelEditor& e) { e.savePresetFile(); }, false},
    };
    auto& keyboard = editor->getHostKeyboard();
    for (const auto& chooser : choosers)
    {
        SCOPED_TRACE (std::string (chooser.title) +
                      (chooser.clickIntoTheField ? ", typed" : ", after the menu key"));
        auto* peer = editor->getPeer();
        auto& menuKey = editor->getTopBar().getMenuKey();
        if (!chooser.clickIntoTheField)
        {
            menuKey.grabKeyboardFocus();
            ASSERT_TRUE (runMessageLoopUntil ([&] { return menuKey.hasKeyboardFocus (false); }, 30000));
            peer->handleFocusLoss();
        }
        chooser.open (*editor);
        ASSERT_TRUE (runMessageLoopUntil ([] { return openChooserDialog() != nullptr; }, 60000));
        juce::Component::SafePointer<juce::Component> dialog (openChooserDialog());
        auto* field = fileNameField (*dialog);
        ASSERT_NE (field, nullptr);
        juce::Component::SafePointer<juce::TextEditor> open (field);

        if (chooser.clickIntoTheField)
        {
            peer->handleFocusLoss();
            click (*field, field->getLocalBounds().getCentre());
            peer->handleFocusGain();
            EXPECT_TRUE (runMessageLoopUntil ([&] { return fieldHasTheKeyboard (field); }, 30000))
                << whereTheKeyboardIs();
            settle (200);
            ASSERT_NE (open.getComponent(), nullptr) << whereTheKeyboardIs();
            EXPECT_TRUE (fieldHasTheKeyboard (field)) << whereTheKeyboardIs();
            field->setText ("held", false);
            peer->handleKeyPress (juce::KeyPress ('a', juce::ModifierKeys::ctrlModifier, 'a'));
            type ("Typed");
            EXPECT_EQ (field->getText(), "Typed");
        }
        else
        {
            peer->handleFocusGain();
            EXPECT_TRUE (runMessageLoopUntil (
                [&] {
                    return dialog != nullptr && dialog->hasKeyboardFocus (true) &&
                           keyboard.editorHoldsInputFocus();
                },
                30000));
            settle (200);
            EXPECT_TRUE (dialog->hasKeyboardFocus (true));
            EXPECT_FALSE (menuKey.hasKeyboardFocus (false));
        }

        peer->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey));
        EXPECT_TRUE (runMessageLoopUntil ([] { return openChooserDialog() == nullptr; }, 30000));
        EXPECT_TRUE (hostHasTheKeyboard());
        EXPECT_FALSE (keyboard.isEditingText());
    }
}

namespace
{
// The preset browser's delete question, for a user preset of that name.
void askToDelete (TorvelEditor& editor, const juce::String& name)
{
    editor.showPresetBrowser (true);
    // As the row menu that asks leaves it: nothing of the editor's holds the focus.
    juce::Component::unfocusAllComponents();
    vesk::PresetBrowser::Item item;
    item.name = name;
    item.isUser = true;
    editor.getPresetBrowser()->confirmDelete (item);
}
} // namespace

// Every message box and question of the editor comes inside the editor's window and holds the
// keyboard there, also through a window manager's bounce: Tab moves between its keys, Return presses
// the key that has the focus (at first its default key), Escape its cancel key (or its only key), and
// none of these keys reaches the host. The keyboard goes back to the host when it closes, or to the
// preset browser when the browser asked and is still open.
TEST_F (HostKeyboardTest, AlertsHoldTheKeyboardAndAnswerReturnEscapeAndTab)
{
    int acted = 0;
    const struct
    {
        const char* name;
        std::function<void (TorvelEditor&)> open;
        int keys;
    } alerts[] = {
        {"message box", [] (TorvelEditor& e) { e.showMessage ("The preset file could not be written."); }, 1},
        {"yes/no question",
         [&acted] (TorvelEditor& e)
         {
             e.showAlert (vesk::makeYesNoQuestion (e.alertParent(), &e.getMenuLook(), "Save preset",
                                                   "Replace it?", "REPLACE", "CANCEL",
                                                   [&acted] { ++acted; }));
         },
         2},
        {"reference error box",
         [this] (TorvelEditor& e)
         {
             const auto file = settings.scratch().getChildFile ("not-audio.wav");
             file.replaceWithText ("not audio");
             e.getPanel().loadReferenceFile (file, false);
         },
         1},
        {"browser's delete question", [] (TorvelEditor& e) { askToDelete (e, "Gone"); }, 2},
    };
    auto& keyboard = editor->getHostKeyboard();
    for (const auto& alert : alerts)
        for (const int key : {juce::KeyPress::escapeKey, juce::KeyPress::returnKey})
        {
            SCOPED_TRACE (std::string (alert.name) +
                          (key == juce::KeyPress::escapeKey ? ", Escape" : ", Return"));
            acted = 0;
            alert.open (*editor);
            ASSERT_TRUE (runMessageLoopUntil ([] { return openAlert() != nullptr; }, 60000));
            juce::Component::SafePointer<juce::AlertWindow> window (openAlert());
            EXPECT_EQ (window->getParentComponent(), &editor->getView());
            EXPECT_FALSE (window->isOnDesktop());
            const auto holds = [&] {
                return window != nullptr && window->hasKeyboardFocus (true) &&
                       keyboard.editorHoldsInputFocus();
            };
            ASSERT_TRUE (runMessageLoopUntil (holds, 30000));
            windowManagersBounce();
            EXPECT_TRUE (runMessageLoopUntil (holds, 30000));
            settle (100);
            EXPECT_TRUE (holds());

            auto* first = juce::Component::getCurrentlyFocusedComponent();
            EXPECT_EQ (dynamic_cast<juce::Button*> (first), alertButtons (*window).front());
            if (alert.keys == 2)
            {
                press (juce::KeyPress::tabKey);
                auto* second = juce::Component::getCurrentlyFocusedComponent();
                EXPECT_NE (second, first);
                EXPECT_TRUE (window->isParentOf (second));
                press (juce::KeyPress::tabKey);
                EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), first);
            }
            press (key);
            EXPECT_TRUE (runMessageLoopUntil ([] { return openAlert() == nullptr; }, 30000));
            if (alert.keys == 2 && std::string (alert.name) == "yes/no question")
                EXPECT_TRUE (runMessageLoopUntil (
                    [&] { return acted == (key == juce::KeyPress::returnKey ? 1 : 0); }, 2000));
            if (std::string (alert.name) == "browser's delete question")
            {
                // The browser, still open, has the keyboard back: Escape closes it.
                EXPECT_TRUE (runMessageLoopUntil (
                    [&]
                    {
                        auto* browser = editor->getPresetBrowser();
                        return browser != nullptr && browser->hasKeyboardFocus (true) &&
                               keyboard.editorHoldsInputFocus();
                    },
                    30000));
                press (juce::KeyPress::escapeKey);
                EXPECT_TRUE (
                    runMessageLoopUntil ([&] { return editor->getPresetBrowser() == nullptr; }, 30000));
            }
            editor->showPresetBrowser (false);
            EXPECT_TRUE (hostHasTheKeyboard());
        }
}

// The chooser's "File already exists" question comes inside the editor and holds the keyboard too:
// Escape goes back to the chooser, Return overwrites the file.
TEST_F (HostKeyboardTest, FileExistsQuestionHoldsTheKeyboard)
{
    const auto existing = skarvel::ui::presetChooserStartFolder().getChildFile (
        juce::File::createLegalFileName (editor->getProcessor().platform.getPresetName()) +
        skarvel::presets::presetFileExtension);
    auto& keyboard = editor->getHostKeyboard();
    for (const int key : {juce::KeyPress::escapeKey, juce::KeyPress::returnKey})
    {
        SCOPED_TRACE (key == juce::KeyPress::escapeKey ? "Escape" : "Return");
        ASSERT_TRUE (existing.replaceWithText ("<not a preset/>"));
        editor->savePresetFile();
        ASSERT_TRUE (runMessageLoopUntil ([] { return openChooserDialog() != nullptr; }, 60000));
        std::function<juce::Button*(juce::Component&)> findSave = [&] (juce::Component& c) -> juce::Button*
        {
            for (auto* child : c.getChildren())
            {
                if (auto* button = dynamic_cast<juce::TextButton*> (child);
                    button != nullptr && button->getButtonText() == "Save")
                    return button;
                if (auto* found = findSave (*child))
                    return found;
            }
            return nullptr;
        };
        auto* save = findSave (*openChooserDialog());
        ASSERT_NE (save, nullptr);
        save->triggerClick();
        ASSERT_TRUE (runMessageLoopUntil (
            [] { return openAlert() != nullptr && openAlert()->getName() == "File already exists"; }, 60000));
        juce::Component::SafePointer<juce::AlertWindow> window (openAlert());
        EXPECT_FALSE (window->isOnDesktop());
        const auto holds = [&]
        { return window != nullptr && window->hasKeyboardFocus (true) && keyboard.editorHoldsInputFocus(); };
        ASSERT_TRUE (runMessageLoopUntil (holds, 30000));
        windowManagersBounce();
        EXPECT_TRUE (runMessageLoopUntil (holds, 30000));
        auto* first = juce::Component::getCurrentlyFocusedComponent();
        press (juce::KeyPress::tabKey);
        EXPECT_NE (juce::Component::getCurrentlyFocusedComponent(), first);
        EXPECT_TRUE (window->isParentOf (juce::Component::getCurrentlyFocusedComponent()));
        press (juce::KeyPress::tabKey);
        press (key);
        EXPECT_TRUE (runMessageLoopUntil ([] { return openAlert() == nullptr; }, 30000));
        if (key == juce::KeyPress::escapeKey)
        {
            EXPECT_NE (openChooserDialog(), nullptr) << "back to the chooser";
            press (juce::KeyPress::escapeKey);
        }
        EXPECT_TRUE (runMessageLoopUntil ([] { return openChooserDialog() == nullptr; }, 30000));
        if (key == juce::KeyPress::returnKey)
            EXPECT_TRUE (runMessageLoopUntil (
                [&] { return existing.loadFileAsString() != "<not a preset/>"; }, 30000));
    }
}

// A value field keeps the keyboard through the bounce of its own press only. When a window that
// does not hold the editor takes the keyboard afterwards, with the pointer resting on the editor
// (Alt+Tab), that window keeps it and the field closes without applying: another program's window
// (naming its process or none), and as much a top-level window of the host's own process (its main
// window). A focus on the root, on PointerRoot or on None belongs to no window: the keys go to the
// window under the pointer (the editor) or nowhere, and the field stays open with the keyboard.
TEST_F (HostKeyboardTest, FieldClosesWhenAWindowThatDoesNotHoldTheEditorTakesTheKeyboard)
{
    enum class Goes
    {
        toWindow,
        nowhere
    };
    const struct
    {
        const char* focus;
        Goes goes;
        long pid;
        X11Host::Nowhere nowhere;
        bool fieldKeeps;
    } cases[] = {
        {"a program naming no process", Goes::toWindow, 0, {}, false},
        {"another process", Goes::toWindow, 1, {}, false},
        {"a top-level window of the host's own process",
         Goes::toWindow,
         static_cast<long> (getpid()),
         {},
         false},
        {"the root window", Goes::nowhere, 0, X11Host::Nowhere::root, true},
        {"PointerRoot", Goes::nowhere, 0, X11Host::Nowhere::pointerRoot, true},
        {"None", Goes::nowhere, 0, X11Host::Nowhere::none, true},
    };
    auto& panel = editor->getPanel();
    int digit = 2;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.focus);
        const auto typed = juce::String (++digit);
        const auto before = plain ("gain");
        auto* field = openValueFieldWithACtrlClick();
        ASSERT_NE (field, nullptr);
        juce::Component::SafePointer<juce::TextEditor> open (field);
        // The bounce of the press that opened it: the field keeps the keyboard through it.
        windowManagersBounce();
        ASSERT_TRUE (
            runMessageLoopUntil ([&] { return open != nullptr && fieldHasTheKeyboard (field); }, 30000))
            << whereTheKeyboardIs();
        field->selectAll();
        type (typed);

        if (c.goes == Goes::toWindow)
            host.anotherWindowTakesFocus (c.pid);
        else
            host.focusNowhere (c.nowhere);
        editor->getPeer()->handleFocusLoss();
        if (c.fieldKeeps)
        {
            EXPECT_TRUE (
                runMessageLoopUntil ([&] { return open != nullptr && fieldHasTheKeyboard (field); }, 30000))
                << whereTheKeyboardIs();
            ASSERT_TRUE (editorHasCaughtUp());
            ASSERT_NE (open.getComponent(), nullptr) << whereTheKeyboardIs();
            EXPECT_TRUE (fieldHasTheKeyboard (field)) << whereTheKeyboardIs();
            EXPECT_EQ (field->getText(), typed);
            press (juce::KeyPress::returnKey);
            EXPECT_TRUE (runMessageLoopUntil ([&] { return panel.getValueEditor() == nullptr; }, 30000));
            EXPECT_EQ (plain ("gain"), typed.getFloatValue()) << "the typed value applied";
        }
        else
        {
            EXPECT_TRUE (runMessageLoopUntil ([&] { return panel.getValueEditor() == nullptr; }, 30000))
                << whereTheKeyboardIs();
            // The user's next keys, and everything the editor had in hand, change nothing: the
            // window switched to still has the keyboard, and Gain is as it was.
            type ("7");
            press (juce::KeyPress::returnKey);
            ASSERT_TRUE (editorHasCaughtUp());
            EXPECT_EQ (host.focus(), host.other)
                << "the window switched to keeps the keyboard; " << whereTheKeyboardIs();
            EXPECT_FALSE (editor->getHostKeyboard().editorHoldsInputFocus());
            EXPECT_EQ (panel.getValueEditor(), nullptr);
            EXPECT_EQ (plain ("gain"), before) << "nothing applied";
        }
        host.takeFocus();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return !editor->hasKeyboardFocus (true); }, 30000));
    }
}

// Return always closes the value field: blank text leaves the parameter as it was, any other text is
// applied through the parameter's own parser, clamped; also when the framework still believes Alt
// held (a window manager took Alt+Tab and the release of Alt never reached the editor).
TEST_F (HostKeyboardTest, ReturnInTheValueFieldAlwaysCloses)
{
    const char* const texts[] = {"", "   ", "59 ", "abc", "3"};
    auto& panel = editor->getPanel();
    for (const bool altHeld : {false, true})
        for (const auto* text : texts)
        {
            SCOPED_TRACE (std::string ("\"") + text + "\"" + (altHeld ? ", Alt believed held" : ""));
            auto* field = openValueFieldWithACtrlClick();
            ASSERT_NE (field, nullptr);
            auto* gain = editor->getProcessor().apvts.getParameter ("gain");
            const auto before = gain->getValue();
            field->setText (text, true);
            const auto expected = juce::String (text).trim().isEmpty()
                                      ? before
                                      : juce::jlimit (0.0f, 1.0f, gain->getValueForText (text));
            if (altHeld)
                juce::ModifierKeys::currentModifiers = juce::ModifierKeys (juce::ModifierKeys::altModifier);
            editor->getPeer()->handleKeyPress (juce::KeyPress::returnKey, 0);
            juce::ModifierKeys::currentModifiers = {};
            EXPECT_TRUE (runMessageLoopUntil ([&] { return panel.getValueEditor() == nullptr; }, 30000));
            EXPECT_FLOAT_EQ (gain->getValue(), expected);
            EXPECT_TRUE (hostHasTheKeyboard());
        }
}

// The preset browser takes the keyboard as it opens from a click on the preset box, and keeps it
// through the window manager's bounce: Escape closes it at once, and typed letters filter at once.
TEST_F (HostKeyboardTest, PresetBrowserTakesTheKeyboardAsItOpens)
{
    for (const bool typeFirst : {false, true})
    {
        SCOPED_TRACE (typeFirst ? "typing" : "Escape");
        click (*editor, {280, 20});
        ASSERT_TRUE (runMessageLoopUntil ([&] { return editor->getPresetBrowser() != nullptr; }, 30000));
        windowManagersBounce();
        auto* browser = editor->getPresetBrowser();
        EXPECT_TRUE (runMessageLoopUntil (
            [&]
            { return browser->hasKeyboardFocus (true) && editor->getHostKeyboard().editorHoldsInputFocus(); },
            30000));
        settle (200);
        if (typeFirst)
        {
            type ("po");
            EXPECT_EQ (browser->getSearchField().getText(), "po");
        }
        press (juce::KeyPress::escapeKey);
        EXPECT_TRUE (runMessageLoopUntil ([&] { return editor->getPresetBrowser() == nullptr; }, 2000));
        EXPECT_TRUE (hostHasTheKeyboard());
    }
}
