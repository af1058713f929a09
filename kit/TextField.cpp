#include "kit/TextField.h"

#include "kit/TextRuns.h"

namespace vesk
{
namespace
{
juce::Component::SafePointer<TextField> recentField;
} // namespace

TextField::TextField()
{
    addListener (this);
}

TextField::~TextField()
{
    removeListener (this);
}

void TextField::setBrandFont (const juce::Font& font)
{
    brandFont = font;
    useFontFor (getText());
}

void TextField::fitFontToText()
{
    useFontFor (getText());
}

void TextField::insertTextAtCaret (const juce::String& text)
{
    // The characters after the insertion are at most the present ones and the new ones.
    useFontFor (getText() + text);
    juce::TextEditor::insertTextAtCaret (text);
}

void TextField::focusGained (FocusChangeType cause)
{
    juce::TextEditor::focusGained (cause);
    // The window's focus-in hands the focus back to the component that held it when the window
    // lost it; that is no new choice of the user's and leaves the record as it is.
    const auto* peer = getPeer();
    if (cause != focusChangedByMouseClick && peer != nullptr && peer->getLastFocusedSubcomponent() == this)
        return;
    recentField = this;
}

TextField* TextField::recentlyFocused() noexcept
{
    return recentField.getComponent();
}

void TextField::forgetRecentFocus() noexcept
{
    recentField = nullptr;
}

void TextField::textEditorTextChanged (juce::TextEditor&)
{
    fitFontToText();
}

void TextField::useFontFor (const juce::String& text)
{
    const auto font = fontShowingText (text, brandFont);
    if (font == getFont())
        return;
    setFont (font);
    applyFontToAllText (font);
}
} // namespace vesk
