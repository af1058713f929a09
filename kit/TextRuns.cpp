#include "kit/TextRuns.h"

#include "kit/BrandFonts.h"

#include <atomic>
#include <limits>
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

// Characters the functions below measured or laid out, over all threads.
std::atomic<juce::int64> measuredCharacters{0};

void noteMeasured (const juce::String& text)
{
    measuredCharacters.fetch_add (text.length(), std::memory_order_relaxed);
}

void addRuns (juce::GlyphArrangement& glyphs, const std::vector<TextRun>& runs, float x)
{
    for (const auto& run : runs)
    {
        noteMeasured (run.text);
        glyphs.addLineOfText (run.font, run.text, x, 0.0f);
        x += run.font.getStringWidthFloat (run.text);
    }
}

float runsWidth (const std::vector<TextRun>& runs)
{
    float width = 0.0f;
    for (const auto& run : runs)
    {
        noteMeasured (run.text);
        width += run.font.getStringWidthFloat (run.text);
    }
    return width;
}

// The first count characters of the text; whole is set when that is all of it. Walks no further
// than count characters, however long the text is.
juce::String prefixOf (const juce::String& text, int count, bool& whole)
{
    auto end = text.getCharPointer();
    for (int i = 0; i < count && !end.isEmpty(); ++i)
        ++end;
    whole = end.isEmpty();
    return whole ? text : juce::String (text.getCharPointer(), end);
}

// The runs of the text, shortened with "..." so that they fit maxWidth. Only what can show is
// measured: a prefix that doubles in length until it is wider than maxWidth (or is the whole text),
// then a binary search for the longest cut of that prefix that fits with the dots. The work grows
// with the width of the area and the logarithm of the text's length, not with the text.
std::vector<TextRun> curtailedRuns (const juce::String& text, const juce::Font& font, float maxWidth)
{
    juce::String prefix;
    bool whole = false;
    for (int count = 64;; count *= 2)
    {
        prefix = prefixOf (text, count, whole);
        auto runs = splitTextRuns (prefix, font);
        const float width = runsWidth (runs);
        if (whole && width <= maxWidth)
            return runs;
        if (whole || width > maxWidth || count > std::numeric_limits<int>::max() / 2)
            break;
    }

    // The longest cut of the prefix, without its final white space, that fits with the dots; the
    // prefix itself never fits, so the cut is shorter than it.
    const juce::String dots ("...");
    auto shortened = [&] (int length) { return prefix.substring (0, length).trimEnd() + dots; };
    int fitting = 0, tooLong = prefix.length();
    std::vector<TextRun> best = splitTextRuns (dots, font);
    while (tooLong - fitting > 1)
    {
        const int middle = fitting + (tooLong - fitting) / 2;
        auto runs = splitTextRuns (shortened (middle), font);
        if (runsWidth (runs) <= maxWidth)
        {
            fitting = middle;
            best = std::move (runs);
        }
        else
        {
            tooLong = middle;
        }
    }
    return best;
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
    // Each run is cut from the text once it ends, so splitting is linear in the text's length.
    std::vector<TextRun> runs;
    auto typeface = font.getTypefacePtr();
    juce::Font symbols;
    bool haveSymbols = false;
    const juce::Font* runFont = nullptr;
    auto runStart = text.getCharPointer();

    auto p = text.getCharPointer();
    while (!p.isEmpty())
    {
        const auto here = p;
        const auto c = p.getAndAdvance();
        const bool blank = c < 0x20 || juce::CharacterFunctions::isWhitespace (c);
        bool useSymbols = false;
        if (blank)
            useSymbols = runFont != nullptr && !(*runFont == font);
        else
            useSymbols = typeface != nullptr && !typefaceHasGlyph (*typeface, c);

        if (useSymbols && !haveSymbols)
        {
            symbols = symbolFontLike (font);
            haveSymbols = true;
        }
        const auto& characterFont = useSymbols ? symbols : font;
        if (runFont == nullptr || !(*runFont == characterFont))
        {
            if (runFont != nullptr)
                runs.push_back ({juce::String (runStart, here), *runFont});
            runFont = &characterFont;
            runStart = here;
        }
    }
    if (runFont != nullptr)
        runs.push_back ({juce::String (runStart, p), *runFont});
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

juce::int64 textRunsMeasuredCharacters() noexcept
{
    return measuredCharacters.load (std::memory_order_relaxed);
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
