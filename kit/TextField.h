#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vesk
{
// A text field whose text never draws as missing-glyph boxes. JUCE's text editor draws all of its
// text in one font, so the field shows its brand font while that face has every character of the
// text, and the whole text in the symbol face (which has the other scripts, arrows and signs) while
// the text holds a character the brand face lacks. Typed and pasted text switches the font before it
// is inserted; any other change (deleting, setText with a notification) switches it right after.
class TextField : public juce::TextEditor, private juce::TextEditor::Listener
{
public:
    TextField();
    ~TextField() override;

    // The font the field uses while its text allows it (in place of setFont and
    // applyFontToAllText).
    void setBrandFont (const juce::Font& font);
    const juce::Font& getBrandFont() const noexcept { return brandFont; }

    // Gives all of the text the font its current text needs; owners call it after setText without
    // a notification.
    void fitFontToText();

    void insertTextAtCaret (const juce::String& text) override;
    void focusGained (FocusChangeType cause) override;

    // The field that took the keyboard focus last, while it exists and until forgetRecentFocus;
    // null when none. The focus a window's focus-in gives back to the field that held it before
    // does not count. Message thread only.
    static TextField* recentlyFocused() noexcept;
    static void forgetRecentFocus() noexcept;

private:
    void textEditorTextChanged (juce::TextEditor&) override;
    void useFontFor (const juce::String& text);

    juce::Font brandFont;
};
} // namespace vesk
