/*
 * Builds the brand and symbol typefaces from the embedded font resources and makes fonts on them.
 * Each typeface is created once, in a function-local static, on first use. makeBrandFont converts
 * its tracking argument into the font's extra kerning factor.
 */
#include "kit/BrandFonts.h"

#include "FontData.h"
#include "SymbolFontData.h"

#include <array>

namespace vesk
{
juce::Typeface::Ptr loadEmbeddedTypeface (const juce::String& fileName)
{
    // Matches on each resource's original file name. A match without data returns null at once
    // rather than trying later entries.
    for (int i = 0; i < FontData::namedResourceListSize; ++i)
    {
        const char* resourceName = FontData::namedResourceList[i];
        const char* original = FontData::getNamedResourceOriginalFilename (resourceName);
        if (original == nullptr || fileName != original)
            continue;
        int size = 0;
        const char* data = FontData::getNamedResource (resourceName, size);
        if (data == nullptr || size <= 0)
            return nullptr;
        return juce::Typeface::createSystemTypefaceFor (data, (size_t) size);
    }
    return nullptr;
}

juce::Typeface::Ptr getEmbeddedTypeface (int faceIndex)
{
    // The first call loads all seven in the header's index order; a file that is not found leaves
    // that entry null.
    static const std::array<juce::Typeface::Ptr, brandFaceCount> faces{
        loadEmbeddedTypeface ("BarlowCondensed-Regular.ttf"),
        loadEmbeddedTypeface ("BarlowCondensed-SemiBold.ttf"),
        loadEmbeddedTypeface ("BarlowCondensed-Bold.ttf"),
        loadEmbeddedTypeface ("BarlowCondensed-Black.ttf"),
        loadEmbeddedTypeface ("Barlow-Regular.ttf"),
        loadEmbeddedTypeface ("Barlow-SemiBold.ttf"),
        loadEmbeddedTypeface ("Barlow-Bold.ttf"),
    };
    // Callers pass 0 to 6; anything else falls back to the first face rather than reading outside.
    return faces[(size_t) (faceIndex >= 0 && faceIndex < brandFaceCount ? faceIndex : 0)];
}

juce::Font makeBrandFont (int faceIndex, float height, float tracking)
{
    juce::Font font (getEmbeddedTypeface (faceIndex));
    font.setHeight (height);
    if (tracking == 0.0f)
        return font;

    // Extra kerning is a fraction of the resolved height, so the advance grows by height x tracking.
    const float resolved = font.getHeight();
    if (resolved > 0.0f)
        font.setExtraKerningFactor (height * tracking / resolved);
    return font;
}

juce::Typeface::Ptr getSymbolTypeface()
{
    // Created once; with no resource data it stays null.
    static const juce::Typeface::Ptr face = []
    {
        int size = 0;
        const char* data = SymbolFontData::getNamedResource ("DejaVuSans_ttf", size);
        return data != nullptr && size > 0 ? juce::Typeface::createSystemTypefaceFor (data, (size_t) size)
                                           : juce::Typeface::Ptr();
    }();
    return face;
}

juce::Font makeSymbolFont (float height)
{
    juce::Font font (getSymbolTypeface());
    font.setHeight (height);
    return font;
}
} // namespace vesk
