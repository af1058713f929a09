/*
 * Builds the frosted card layer and the image steps behind it. The constructor captures the parent
 * once at full size, shrinks the capture to a quarter with downscaleImage and blurs it three times
 * with blurSnapshot. paint stretches that small image back over the whole layer but fills only the
 * rounded card with it, under a tint, a gradient and an outline. resized centres the card at its
 * fixed size and places the content and the close key on it. A click outside the card, a plain
 * Escape and the close key each call a copy of onClose, since the owner may delete the layer
 * during the call.
 */
#include "kit/GlassOverlay.h"

#include "kit/Palette.h"

#include <array>
#include <vector>

namespace vesk
{
namespace
{
// Used for the dimming wash and the card shadow, with the alpha set at each use.
const juce::Colour opaqueBlack (0xff000000);

// One line of n pixels (4 bytes each, stride bytes apart) blurred with a running sum of 9 pixels,
// the ends held at the edge pixels.
void boxBlurLine (juce::uint8* first, int n, int stride, std::vector<std::array<int, 4>>& work)
{
    // The stride lets the same loop walk a row (pixel stride) or a column (line stride); index
    // counts pixels along that line.
    auto at = [first, stride] (int index, int channel) { return (int) first[index * stride + channel]; };
    for (int channel = 0; channel < 4; ++channel)
    {
        // The first window is centred on pixel 0 and spans -4..4. Indexes are clamped, so for n =
        // 3 the taps are 0,0,0,0,0,1,2,2,2.
        int sum = 0;
        for (int j = -4; j <= 4; ++j)
            sum += at (juce::jlimit (0, n - 1, j), channel);
        for (int k = 0; k < n; ++k)
        {
            // Results go to work, not back into the line, because later windows still need the
            // unblurred pixels. Integer division truncates: a sum of 17 gives 1.
            work[(size_t) k][(size_t) channel] = sum / 9;
            // Slides the window by one: it adds the clamped pixel entering at k+5 and drops the
            // one leaving at k-4.
            sum += at (juce::jmin (k + 5, n - 1), channel) - at (juce::jmax (k - 4, 0), channel);
        }
    }
    // Written back only after every channel is done. work must hold at least n entries.
    for (int k = 0; k < n; ++k)
        for (int channel = 0; channel < 4; ++channel)
            first[k * stride + channel] = (juce::uint8) work[(size_t) k][(size_t) channel];
}

void boxBlurRows (juce::Image::BitmapData& data, std::vector<std::array<int, 4>>& work)
{
    for (int y = 0; y < data.height; ++y)
        boxBlurLine (data.getLinePointer (y), data.width, data.pixelStride, work);
}

void boxBlurColumns (juce::Image::BitmapData& data, std::vector<std::array<int, 4>>& work)
{
    for (int x = 0; x < data.width; ++x)
        boxBlurLine (data.getPixelPointer (x, 0), data.height, data.lineStride, work);
}
} // namespace

// The targets are floored at 1.
juce::Image downscaleImage (const juce::Image& source, int targetWidth, int targetHeight)
{
    targetWidth = juce::jmax (1, targetWidth);
    targetHeight = juce::jmax (1, targetHeight);
    // Converted to ARGB so that every pixel pointer below addresses 4 bytes.
    auto current = source.convertedToFormat (juce::Image::ARGB).createCopy();

    // For example, an 800 x 600 image with a 200 x 150 target halves to 400 x 300 and then to 200
    // x 150. It then matches the target exactly and is returned without resampling. Odd sizes lose
    // their last column or row, since the halves are floored.
    while (current.getWidth() >= 2 * targetWidth && current.getHeight() >= 2 * targetHeight)
    {
        juce::Image half (juce::Image::ARGB, current.getWidth() / 2, current.getHeight() / 2, false);
        const juce::Image::BitmapData from (current, juce::Image::BitmapData::readOnly);
        juce::Image::BitmapData to (half, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < to.height; ++y)
            for (int x = 0; x < to.width; ++x)
            {
                const auto* a = from.getPixelPointer (2 * x, 2 * y);
                const auto* b = from.getPixelPointer (2 * x + 1, 2 * y);
                const auto* c = from.getPixelPointer (2 * x, 2 * y + 1);
                const auto* d = from.getPixelPointer (2 * x + 1, 2 * y + 1);
                auto* out = to.getPixelPointer (x, y);
                for (int channel = 0; channel < 4; ++channel)
                    out[channel] =
                        (juce::uint8) ((a[channel] + b[channel] + c[channel] + d[channel] + 2) >> 2);
            }
        current = half;
    }

    if (current.getWidth() == targetWidth && current.getHeight() == targetHeight)
        return current;

    // The remaining ratio, below 2 in at least one direction, is resampled into a cleared image.
    juce::Image result (juce::Image::ARGB, targetWidth, targetHeight, true);
    juce::Graphics g (result);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.drawImage (current, 0, 0, targetWidth, targetHeight, 0, 0, current.getWidth(), current.getHeight());
    return result;
}

void blurSnapshot (juce::Image& image)
{
    // An invalid image is left as it is.
    if (!image.isValid())
        return;
    if (image.getFormat() != juce::Image::ARGB)
        image = image.convertedToFormat (juce::Image::ARGB);

    juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);
    // One buffer serves both passes, so it is sized to the longer side.
    std::vector<std::array<int, 4>> work ((size_t) juce::jmax (data.width, data.height));
    boxBlurRows (data, work);
    boxBlurColumns (data, work);
}

juce::Component& overlayScaleReference (juce::Component& content)
{
    // Takes the nearest GlassOverlay above the content and returns that overlay's parent. It falls
    // back to the content when there is no overlay or the overlay has no parent.
    if (auto* overlay = content.findParentComponentOfClass<GlassOverlay>())
        if (auto* covered = overlay->getParentComponent())
            return *covered;
    return content;
}

GlassOverlay::CloseButton::CloseButton() : juce::Button ("close")
{
    // A click leaves the keyboard focus with the card's content.
    setWantsKeyboardFocus (false);
    setMouseClickGrabsKeyboardFocus (false);
    setTooltip ("Close");
}

void GlassOverlay::CloseButton::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted,
                                             bool shouldDrawButtonAsDown)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    // Inset by half a pixel so that the 1-pixel stroke stays inside the bounds.
    const juce::Rectangle<float> ring (0.5f, 0.5f, juce::jmax (0.0f, w - 1.0f), juce::jmax (0.0f, h - 1.0f));
    g.setColour (inkWithAlpha (shouldDrawButtonAsHighlighted ? 0.16f : 0.10f));
    g.fillEllipse (ring);
    g.setColour (palette::ink.withAlpha ((juce::uint8) 0x33));
    g.drawEllipse (ring, 1.0f);

    // The cross spans 10 to (w-1)-9. On a 28-pixel key, s = 27-19 = 8, so the cross runs from 10
    // to 18.
    const float s = juce::jmax (0.0f, juce::jmax (0.0f, w - 1.0f) - 19.0f);
    const float t = juce::jmax (0.0f, juce::jmax (0.0f, h - 1.0f) - 19.0f);
    // While pressed, the cross moves down by half a pixel.
    const float d = shouldDrawButtonAsDown ? 0.5f : 0.0f;
    g.setColour (palette::cardText);
    g.drawLine (10.0f, 10.0f + d, 10.0f + s, 10.0f + d + t, 1.6f);
    g.drawLine (10.0f + s, 10.0f + d, 10.0f, 10.0f + d + t, 1.6f);
}

GlassOverlay::GlassOverlay (juce::Component& parent, std::unique_ptr<juce::Component> ownedContent,
                            juce::Point<int> size, std::function<void()> closeFunction)
    : onClose (std::move (closeFunction)), content (std::move (ownedContent)), contentSize (size)
{
    // The parent is captured only here, so later changes to it never appear on the card.
    const auto captured = parent.createComponentSnapshot (parent.getLocalBounds(), true, 1.0f);
    if (captured.isValid())
    {
        // Shrinks to a quarter of each side, at least 1 pixel. A 1200 x 800 capture becomes 300 x
        // 200 through two halvings. The three blurs at that size look four times as wide once the
        // image is stretched back.
        snapshot = downscaleImage (captured, juce::jmax (1, captured.getWidth() / 4),
                                   juce::jmax (1, captured.getHeight() / 4));
        for (int pass = 0; pass < 3; ++pass)
            blurSnapshot (snapshot);
    }

    if (content != nullptr)
        addAndMakeVisible (*content);
    addAndMakeVisible (closeButton);
    closeButton.onClick = [this]
    {
        // A copy: the owner usually deletes the overlay from inside it.
        if (auto close = onClose)
            close();
    };
    // Without focus, keyPressed would never see Escape.
    setWantsKeyboardFocus (true);
}

GlassOverlay::~GlassOverlay() = default;

void GlassOverlay::resized()
{
    const int w = getWidth(), h = getHeight();
    // Centred with integer halves. In a 1000 x 700 layer, a 400 x 300 card sits at (300, 200).
    contentBounds = {w / 2 - contentSize.x / 2, h / 2 - contentSize.y / 2, contentSize.x, contentSize.y};
    if (content != nullptr)
        content->setBounds (contentBounds);
    // A 28-pixel key, 14 pixels in from the card's right edge and 14 down from its top.
    closeButton.setBounds (contentBounds.getRight() - 42, contentBounds.getY() + 14, 28, 28);
}

void GlassOverlay::mouseDown (const juce::MouseEvent& e)
{
    // Clicks that reach the layer itself inside the card, past the content, do nothing.
    if (contentBounds.contains (e.getPosition()))
        return;
    if (auto close = onClose)
        close();
}

bool GlassOverlay::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    // Only Escape without Shift, Ctrl or Alt closes; returning false lets every other key travel
    // on.
    if (key.getKeyCode() != juce::KeyPress::escapeKey || mods.isShiftDown() || mods.isCtrlDown() ||
        mods.isAltDown())
        return false;
    auto close = onClose;
    // With no onClose set, the key is reported as not handled.
    if (!close)
        return false;
    close();
    return true;
}

void GlassOverlay::paint (juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    const auto card = contentBounds.toFloat();
    g.fillAll (opaqueBlack.withAlpha ((juce::uint8) 0x59));

    juce::Path cardPath;
    cardPath.addRoundedRectangle (card, 16.0f);
    // A soft shadow 8 pixels below the card with radius 30, kept in the cache so it is blurred
    // only once.
    shadows.drawPathShadow (g, cardPath, opaqueBlack.withAlpha ((juce::uint8) 0x73), 0.0f, 8.0f, 30.0f);

    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    if (snapshot.isValid())
    {
        // Scaled by the layer size over the snapshot size, so the card shows the blurred part of
        // the parent that lies behind it.
        g.setFillType (
            juce::FillType (snapshot, juce::AffineTransform::scale (w / (float) snapshot.getWidth(),
                                                                    h / (float) snapshot.getHeight())));
        g.fillPath (cardPath);
    }

    // The tint lies over the snapshot; without a snapshot, the tint alone fills the card.
    g.setColour (palette::glassBase.withAlpha (alphaByte (glassOpacity())));
    g.fillPath (cardPath);
    // A vertical wash from the card's top edge, fading to transparent at its bottom.
    g.setGradientFill (juce::ColourGradient (palette::ink.withAlpha ((juce::uint8) 0x0f), 0.0f, card.getY(),
                                             palette::ink.withAlpha ((juce::uint8) 0x00), 0.0f,
                                             card.getBottom(), false));
    g.fillPath (cardPath);
    g.setColour (palette::ink.withAlpha ((juce::uint8) 0x24));
    g.drawRoundedRectangle (card.getX() + 0.5f, card.getY() + 0.5f, juce::jmax (0.0f, card.getWidth() - 1.0f),
                            juce::jmax (0.0f, card.getHeight() - 1.0f), 16.0f, 1.0f);
}
} // namespace vesk
