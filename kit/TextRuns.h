#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

// Text drawn in a brand face, with every character the face lacks (arrows, stars, triangles, the
// menu bars) taken from the embedded symbol face at the same height. A text becomes runs of
// characters that share a font; widths and drawing go through the runs, so no character ever
// renders as a missing-glyph box.
namespace vesk
{
struct TextRun
{
    juce::String text;
    juce::Font font;
};

// True when the typeface has its own outline for the character (white space and control characters
// always count as present).
bool typefaceHasGlyph (juce::Typeface& typeface, juce::juce_wchar character);

// The text split into runs: characters the font's face has stay in the font, the others move to the
// symbol face at the same height and extra kerning. Adjacent characters of one font share a run.
std::vector<TextRun> splitTextRuns (const juce::String& text, const juce::Font& font);

// True when the font's face has every character of the text (white space always counts as present).
bool fontHasEveryCharacter (const juce::Font& font, const juce::String& text);

// The one font a text field that draws all of its text in a single font shows the text in: the
// font itself while its face has every character, else the symbol face at the same height and extra
// kerning.
juce::Font fontShowingText (const juce::String& text, const juce::Font& font);

// Width of the text drawn through its runs.
float textRunsWidth (const juce::String& text, const juce::Font& font);

// How many characters the text-run functions have measured or laid out so far, over all threads: a
// measure of what fitting texts costs.
juce::int64 textRunsMeasuredCharacters() noexcept;

// Draws the text on one line in the area with the justification, as Graphics::drawText does, but
// through its runs; with useEllipsis a text too wide for the area is shortened and ends with "...".
// Shortening measures only about as much of the text as the area can show, however long it is.
void drawTextRuns (juce::Graphics& g, const juce::String& text, const juce::Font& font,
                   juce::Rectangle<float> area, juce::Justification justification, bool useEllipsis);

// One line fitted into the area: a text too wide is first squeezed horizontally down to
// minimumHorizontalScale, then shortened with an ellipsis.
void drawFittedTextRuns (juce::Graphics& g, const juce::String& text, const juce::Font& font,
                         juce::Rectangle<float> area, juce::Justification justification,
                         float minimumHorizontalScale);
} // namespace vesk
