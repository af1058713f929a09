#include "EditorFixture.h"

#include "kit/PresetBrowser.h"
#include "support/SyntheticMouse.h"

#include <dlfcn.h>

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
        destroyWindow (display, window);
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

    unsigned long focus()
    {
        unsigned long focused = 0;
        int revert = 0;
        getFocus (display, &focused, &revert);
        return focused;
    }

    unsigned long window = 0;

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
};

// The editor embedded in a host's top-level window, the host holding the keyboard.
class HostKeyboardTest : public EditorFixture
{
protected:
    void SetUp() override
    {
        EditorFixture::SetUp();
        ASSERT_TRUE (host.ready());
        editor->addToDesktop (0,
                              reinterpret_cast<void*> (static_cast<juce::pointer_sized_uint> (host.window)));
        editor->setVisible (true);
        ASSERT_TRUE (runMessageLoopUntil ([this] { return editor->isShowing(); }, 5000));
        settle (200);
        giveHostTheKeyboard();
    }

    void TearDown() override
    {
        editor.reset();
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
        return runMessageLoopUntil ([this] { return host.focus() == host.window; }, 3000);
    }

    X11Host host;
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

// The value field: the host's window manager takes the focus for a moment when the field itself is
// clicked; the field stays open, typed text reaches it, Return commits the value, and the keyboard
// goes back to the host.
TEST_F (HostKeyboardTest, ValueFieldKeepsTheKeyboardThroughTheWindowManagersClick)
{
    auto& panel = editor->getPanel();
    panel.showValueEditor ("gain");
    auto* field = panel.getValueEditor();
    ASSERT_NE (field, nullptr);
    ASSERT_TRUE (
        runMessageLoopUntil ([&] { return editor->getHostKeyboard().editorHoldsInputFocus(); }, 3000));

    giveHostTheKeyboard();
    juce::Component::SafePointer<juce::TextEditor> open (field);
    click (*field, field->getLocalBounds().getCentre());
    settle (400);
    ASSERT_NE (open.getComponent(), nullptr);
    ASSERT_EQ (panel.getValueEditor(), field);
    EXPECT_TRUE (field->hasKeyboardFocus (false));
    EXPECT_TRUE (editor->getHostKeyboard().isEditingText());
    EXPECT_TRUE (editor->getHostKeyboard().editorHoldsInputFocus());

    field->selectAll();
    type ("3");
    EXPECT_EQ (field->getText(), "3");
    editor->getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return plain ("gain") == 3.0f; }, 2000));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return panel.getValueEditor() == nullptr; }, 2000));
    EXPECT_TRUE (hostHasTheKeyboard());
}

// The preset browser's search field: after the window manager's focus bounce, the window's own
// focus-in would hand the focus back to the browser; the field clicked into keeps it and typed
// text filters the list. Escape closes the browser and the keyboard goes back to the host.
TEST_F (HostKeyboardTest, SearchFieldKeepsTheKeyboardThroughTheWindowManagersClick)
{
    editor->showPresetBrowser (true);
    auto* browser = editor->getPresetBrowser();
    ASSERT_NE (browser, nullptr);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return browser->hasKeyboardFocus (true); }, 3000));

    giveHostTheKeyboard();
    auto& search = browser->getSearchField();
    click (search, search.getLocalBounds().getCentre());
    EXPECT_TRUE (runMessageLoopUntil ([&] { return search.hasKeyboardFocus (false); }, 2000));
    settle (300);
    EXPECT_TRUE (search.hasKeyboardFocus (false));
    EXPECT_TRUE (editor->getHostKeyboard().editorHoldsInputFocus());

    type ("pop");
    EXPECT_EQ (search.getText(), "pop");
    editor->getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return editor->getPresetBrowser() == nullptr; }, 2000));
    EXPECT_TRUE (hostHasTheKeyboard());
}
