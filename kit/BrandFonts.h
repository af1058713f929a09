#pragma once

#include <juce_graphics/juce_graphics.h>

// The seven embedded Barlow faces and the font factory every kit text goes through.
//   0 Barlow Condensed Regular   1 Barlow Condensed SemiBold   2 Barlow Condensed Bold
//   3 Barlow Condensed Black     4 Barlow Regular              5 Barlow SemiBold
//   6 Barlow Bold
namespace vesk
{
inline constexpr int brandFaceCount = 7;

// A font on brand face faceIndex (0 to 6) with the given pixel height. Tracking is extra letter
// spacing as a fraction of the height: each character advances by height x tracking more pixels.
juce::Font makeBrandFont (int faceIndex, float height, float tracking);

// The cached typeface of a face index; all seven are created on the first call.
juce::Typeface::Ptr getEmbeddedTypeface (int faceIndex);

// A typeface made from the FontData file of that name, or null when no file has it.
juce::Typeface::Ptr loadEmbeddedTypeface (const juce::String& fileName);

// The embedded symbol face (DejaVu Sans) for the glyphs Barlow lacks: stars, arrows, the menu bars.
juce::Typeface::Ptr getSymbolTypeface();

// A font on the symbol face with the given pixel height.
juce::Font makeSymbolFont (float height);
} // namespace vesk
