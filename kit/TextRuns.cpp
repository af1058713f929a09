#include "kit/TextRuns.h"

#include "kit/BrandFonts.h"

#include <map>

namespace vesk
{
namespace
{
// Per typeface: the outline of its missing-glyph shape and what is known of each character.
struct GlyphCoverage
{
    juce::Typeface::Ptr typeface; // keeps the face alive while it is a key
    juce::Path missingShape;
    std::map<juce::juce_wchar, bool> known;
};

GlyphCoverage& coverageFor (juce::Typeface& typeface)
{
    static std::map<juce::Typeface*, GlyphCoverage> cache;
    auto [it, inserted] = cache.try_emplace (&typeface);
    if (inserted)
    {
        it->second.typeface = &typeface;
        // U+FFFF is a noncharacter: no face maps it, so its outline is the face's missing-glyph shape.
        typeface.getOutlineForGlyph (0xffff, it->second.missingShape);
    }
    return it->second;
}

juce::Font symbolFontLike (const juce::Font& font)
{
    auto symbols = makeSymbolFont (font.getHeight());
    symbols.setExtraKerningFactor (font.getExtraKerningFactor());
    return symbols;
}

void addRuns (juce::GlyphArrangement& glyphs, const std::vector<TextRun>& runs, float x)
{
    for (const auto& run : runs)
    {
        glyphs.addLineOfText (run.font, run.text, x, 0.0f);
        x += run.font.getStringWidthFloat (run.text);
    }
}

float runsWidth (const std::vector<TextRun>& runs)
{
    float width = 0.0f;
    for (const auto& run : runs)
        width += run.font.getStringWidthFloat (run.text);
    return width;
}

// The runs of the text, shortened with "..." so that they fit maxWidth.
std::vector<TextRun> curtailedRuns (const juce::String& text, const juce::Font& font, float maxWidth)
{
    auto runs = splitTextRuns (text, font);
    if (runsWidth (runs) <= maxWidth)
        return runs;

    const juce::String dots ("...");
    for (int length = text.length() - 1; length > 0; --length)
    {
        auto shortened = splitTextRuns (text.substring (0, length).trimEnd() + dots, font);
        if (runsWidth (shortened) <= maxWidth)
            return shortened;
    }
    return splitTextRuns (dots, font);
}
} // namespace

bool typefaceHasGlyph (juce::Typeface& typeface, juce::juce_wchar character)
{
    if (character < 0x20 || juce::CharacterFunctions::isWhitespace (character))
        return true;

    auto& coverage = coverageFor (typeface);
    if (auto known = coverage.known.find (character); known != coverage.known.end())
        return known->second;

    juce::Path shape;
    typeface.getOutlineForGlyph ((int) character, shape);
    const bool has = !shape.isEmpty() && !(shape == coverage.missingShape);
    coverage.known[character] = has;
    return has;
}

std::vector<TextRun> splitTextRuns (const juce::String& text, const juce::Font& font)
{
    std::vector<TextRun> runs;
    auto typeface = font.getTypefacePtr();
    juce::Font symbols;
    bool haveSymbols = false;

    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        const bool blank = c < 0x20 || juce::CharacterFunctions::isWhitespace (c);
        bool useSymbols = false;
        if (blank)
            useSymbols = !runs.empty() && !(runs.back().font == font);
        else
            useSymbols = typeface != nullptr && !typefaceHasGlyph (*typeface, c);

        if (useSymbols && !haveSymbols)
        {
            symbols = symbolFontLike (font);
            haveSymbols = true;
        }
        const auto& runFont = useSymbols ? symbols : font;
        if (runs.empty() || !(runs.back().font == runFont))
            runs.push_back ({{}, runFont});
        runs.back().text += juce::String::charToString (c);
    }
    return runs;
}

bool fontHasEveryCharacter (const juce::Font& font, const juce::String& text)
{
    auto typeface = font.getTypefacePtr();
    if (typeface == nullptr)
        return true;
    for (auto p = text.getCharPointer(); !p.isEmpty();)
        if (!typefaceHasGlyph (*typeface, p.getAndAdvance()))
            return false;
    return true;
}

juce::Font fontShowingText (const juce::String& text, const juce::Font& font)
{
    return fontHasEveryCharacter (font, text) ? font : symbolFontLike (font);
}

float textRunsWidth (const juce::String& text, const juce::Font& font)
{
    return runsWidth (splitTextRuns (text, font));
}

void drawTextRuns (juce::Graphics& g, const juce::String& text, const juce::Font& font,
                   juce::Rectangle<float> area, juce::Justification justification, bool useEllipsis)
{
    if (text.isEmpty() || !g.clipRegionIntersects (area.getSmallestIntegerContainer()))
        return;

    const auto runs = useEllipsis ? curtailedRuns (text, font, area.getWidth()) : splitTextRuns (text, font);
    juce::GlyphArrangement glyphs;
    addRuns (glyphs, runs, 0.0f);
    glyphs.justifyGlyphs (0, glyphs.getNumGlyphs(), area.getX(), area.getY(), area.getWidth(),
                          area.getHeight(), justification);
    glyphs.draw (g);
}

void drawFittedTextRuns (juce::Graphics& g, const juce::String& text, const juce::Font& font,
                         juce::Rectangle<float> area, juce::Justification justification,
                         float minimumHorizontalScale)
{
    const float width = textRunsWidth (text, font);
    if (width <= area.getWidth() || width <= 0.0f)
    {
        drawTextRuns (g, text, font, area, justification, false);
        return;
    }

    const float squeeze =
        juce::jlimit (juce::jmin (1.0f, minimumHorizontalScale), 1.0f, area.getWidth() / width);
    juce::Graphics::ScopedSaveState state (g);
    g.addTransform (juce::AffineTransform::scale (squeeze, 1.0f, area.getX(), area.getY()));
    drawTextRuns (g, text, font, area.withWidth (area.getWidth() / squeeze), justification, true);
}
} // namespace vesk
