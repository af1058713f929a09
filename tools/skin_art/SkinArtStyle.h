#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>

// Colours, faces and small drawing helpers shared by the skin painters.
namespace skinart
{
namespace colours
{
// Brand colours (the same values as the kit's palette).
const juce::Colour navy{0xff172036};
const juce::Colour accent{0xff00a3a1};
const juce::Colour accentDeep{0xff00707e};
const juce::Colour keyText{0xff3b4661};
const juce::Colour outline{0xffc6cdd6};
const juce::Colour fill{0xff97a0ae};
const juce::Colour textMuted{0xff677187};
const juce::Colour textStrong{0xff28334e};
const juce::Colour card{0xfffbfbfc};
const juce::Colour field{0xffeef0f3};
const juce::Colour beadMid{0xffe1e6eb};
const juce::Colour amber{0xffe4a43c};

// Screen colours of the panel.
const juce::Colour panelFill{0xff005461};
const juce::Colour screenRed{0xffff4a36};
const juce::Colour screenTeal{0xff00d4d1};
const juce::Colour screenGlow{0xff5ff0ea};
const juce::Colour screenDim{0xff7fa3a8};
const juce::Colour screenGreen{0xff7ce07a};

// Logo colours for dark backgrounds.
const juce::Colour tealLight{0xff00d4d1};
const juce::Colour cream{0xfff4f4f4};

// LED colours of the level meters.
const juce::Colour ledGreen{0xff3fdc7e};
const juce::Colour ledAmber{0xffffb23a};
const juce::Colour ledRed{0xffff4631};
} // namespace colours

// The seven brand faces, loaded from the font folder, in the kit's index order.
class Faces
{
public:
    bool load (const juce::File& fontFolder);
    juce::Font font (int index, float height, float tracking = 0.0f) const;

private:
    juce::Typeface::Ptr faces[7];
};

// Paints at the given scale into a new image of the logical size w x h times that scale.
juce::Image paintScaled (int w, int h, float scale, bool opaque,
                         const std::function<void (juce::Graphics&)>& painter);

// Gaussian-like blur (three box passes) of an image's alpha; colour becomes the given colour.
juce::Image blurredShadow (const juce::Image& mask, float radiusPixels, juce::Colour colour, float strength);

// Text with a font, drawn into a float rectangle.
void drawText (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
               const juce::Font& font, juce::Colour colour,
               juce::Justification justification = juce::Justification::centred);

// SVG path data ("M x y L ... Z") of a path.
juce::String svgPathData (const juce::Path& path);
} // namespace skinart
