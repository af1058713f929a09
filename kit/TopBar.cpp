/*
 * Builds and paints the top bar: a row of tool keys made from the keySpecs table, a logo, the
 * product name, and a name box that shows the preset name, an optional bank label and an optional
 * status chip. Each click calls a std::function field through call, so the owner may assign or
 * replace the functions at any time. paint and visibilityChanged enable only the keys whose
 * functions are set. The background is a gradient with a computed sheen, rendered at the physical
 * pixel scale and cached until the scale or size changes.
 */
#include "kit/TopBar.h"

#include "kit/BrandFonts.h"
#include "kit/Palette.h"
#include "kit/TextRuns.h"

#include <cmath>

namespace vesk
{
namespace
{
// Put between a tooltip's label and its text by tooltipText. The text part is read as UTF-8.
const juce::String tipSeparator (juce::CharPointer_UTF8 (" \xc2\xb7 "));

juce::String tooltipText (const char* label, const char* text)
{
    return juce::String (label) + tipSeparator + juce::String (juce::CharPointer_UTF8 (text));
}

// Shared by both preset arrows and the name box, so all three show the same help.
const char* presetsTip = "Click the name for the list; the arrows step through.";

// One row per key: the label (the button's name, and its shown text when there is no glyph),
// whether it toggles, an optional UTF-8 glyph with its height, and the two halves of its tooltip.
struct KeySpec
{
    const char* label;
    bool toggle;
    const char* glyph;
    float glyphSize;
    const char* tipLabel;
    const char* tipText;
};

// Row i builds keys[i] in the constructor, so the rows follow the key indices.
const KeySpec keySpecs[TopBar::keyCount] = {
    {"prev", false, "\xe2\x80\xb9", 17.0f, "PRESETS", presetsTip},
    {"next", false, "\xe2\x80\xba", 17.0f, "PRESETS", presetsTip},
    {"default", false, "\xe2\x9f\xb2", 14.0f, "LOAD DEFAULT", "Back to the default preset."},
    {"SAVE", false, nullptr, 15.0f, "SAVE", "Save over your user preset, or as a new one."},
    {"SAVE AS", false, nullptr, 15.0f, "SAVE AS", "Save the current settings as a new user preset."},
    {"undo", false, "\xe2\x86\xb6", 15.0f, "UNDO", "Undo the last change (Ctrl/Cmd+Z)."},
    {"redo", false, "\xe2\x86\xb7", 15.0f, "REDO", "Redo the last undone change (Ctrl/Cmd+Y)."},
    {"A", true, nullptr, 15.0f, "A", "Settings slot A. Click to switch."},
    {"B", true, nullptr, 15.0f, "B", "Settings slot B. Click to switch."},
    {"A > B", false, nullptr, 15.0f, "COPY", "Copy the current settings to the other slot."},
    {"menu", false, "\xe2\x98\xb0", 15.0f, "MENU",
     "Window size, preset files, sound options, listening modes, MIDI learn, tooltips, updates and more."},
};

// Three text styles of the name box, built anew at each call, so the bounds functions measure with
// the same fonts that paint draws with.
juce::Font chipFont()
{
    return makeBrandFont (2, 10.0f, 0.12f);
}
juce::Font bankFont()
{
    return makeBrandFont (1, 10.0f, 0.12f);
}
juce::Font presetFont()
{
    return makeBrandFont (1, 12.5f, 0.06f);
}

// The mark drawn when no monogram is set: two closed shapes in a 256 x 256 box.
juce::Path fallbackMark()
{
    juce::Path mark;
    mark.startNewSubPath (16.0f, 24.0f);
    mark.lineTo (240.0f, 24.0f);
    mark.lineTo (240.0f, 84.0f);
    mark.lineTo (158.0f, 84.0f);
    mark.lineTo (158.0f, 240.0f);
    mark.lineTo (98.0f, 240.0f);
    mark.lineTo (98.0f, 84.0f);
    mark.lineTo (16.0f, 84.0f);
    mark.closeSubPath();
    // The second shape is a four-sided piece left of the first shape's stem, below its top bar,
    // with a slanted lower edge.
    mark.startNewSubPath (16.0f, 112.0f);
    mark.lineTo (78.0f, 112.0f);
    mark.lineTo (78.0f, 240.0f);
    mark.lineTo (16.0f, 176.0f);
    mark.closeSubPath();
    return mark;
}

// Shown on the copy key by showCopied. While the key shows it, setSlot leaves the key's text
// alone, and the delayed restore puts back whatever copyText holds by then.
const juce::String copiedText ("COPIED");
} // namespace

TopBar::TopBar (const juce::String& name) : productName (name)
{
    // Each key takes its label, toggle flag, glyph and tooltip from its keySpecs row and is owned
    // by keys.
    for (int i = 0; i < keyCount; ++i)
    {
        const auto& spec = keySpecs[i];
        auto key = std::make_unique<parts::ToolKey> (spec.label, spec.toggle);
        key->glyph = spec.glyph;
        key->glyphSize = spec.glyphSize;
        key->setTooltip (tooltipText (spec.tipLabel, spec.tipText));
        addAndMakeVisible (*key);
        keys[(size_t) i] = std::move (key);
    }

    // The functions are looked up at the click, so functions assigned later are honoured.
    getKey (previousKey).onClick = [this] { call (onPrevious); };
    getKey (nextKey).onClick = [this] { call (onNext); };
    getKey (loadDefaultKey).onClick = [this] { call (onLoadDefault); };
    getKey (saveKey).onClick = [this] { call (onSave); };
    getKey (saveAsKey).onClick = [this] { call (onSaveAs); };
    getKey (undoKey).onClick = [this] { call (onUndo); };
    getKey (redoKey).onClick = [this] { call (onRedo); };
    // The two slot keys share one function and pass 0 or 1. The function is copied before the
    // call, as in call, so it may replace itself while it runs.
    getKey (slotAKey).onClick = [this]
    {
        if (auto f = onSelectSlot)
            f (0);
    };
    getKey (slotBKey).onClick = [this]
    {
        if (auto f = onSelectSlot)
            f (1);
    };
    getKey (copyKey).onClick = [this] { call (onCopySlot); };
    getKey (menuKey).onClick = [this] { call (onMenu); };

    // Starts on slot A with the default copy text; setSize gives a first size that the owner's
    // layout may replace.
    setSlot (0, juce::String (juce::CharPointer_UTF8 ("A \xe2\x86\x92 B")));
    setSize (1000, 40);
}

TopBar::~TopBar() = default;

void TopBar::call (const std::function<void()>& f) const
{
    // A copy, so that the function may replace itself or delete the bar while it runs.
    if (auto copy = f)
        copy();
}

void TopBar::setSlot (int newSlot, const juce::String& newCopyText)
{
    slot = newSlot;
    // Toggle states are set without notification, so showing the slot never fires the keys'
    // onClick.
    getKey (slotAKey).setToggleState (slot == 0, juce::dontSendNotification);
    getKey (slotBKey).setToggleState (slot == 1, juce::dontSendNotification);
    copyText = newCopyText;
    // While the key reads COPIED, the new text goes only into copyText, and the pending restore
    // shows it later.
    if (getKey (copyKey).getButtonText() != copiedText)
        getKey (copyKey).setButtonText (copyText);
}

namespace
{
// JUCE's timers may fire a little early (they count from the timer thread's last wake), so the
// restore checks the clock and waits out what is left of the 900 ms.
void restoreCopyTextAt (juce::Component::SafePointer<TopBar> bar, juce::uint32 due,
                        std::function<void (TopBar&)> restore)
{
    const auto now = juce::Time::getMillisecondCounter();
    // Example: with due 1900, a timer that fires at 1893 gives left 7, and the wait is scheduled
    // again; at 1900 or later the text is restored. Subtracting as unsigned and then casting to
    // int keeps this right when the counter wraps around.
    const int left = (int) (due - now);
    if (left > 0)
    {
        juce::Timer::callAfterDelay (left, [bar, due, restore] { restoreCopyTextAt (bar, due, restore); });
        return;
    }
    // The SafePointer is null if the bar was deleted in the meantime, and then nothing is
    // restored.
    if (bar != nullptr)
        restore (*bar);
}
} // namespace

void TopBar::showCopied()
{
    getKey (copyKey).setButtonText (copiedText);
    // Each call schedules its own restore 900 ms later. The restore reads copyText when it runs,
    // not when it was scheduled.
    restoreCopyTextAt (this, juce::Time::getMillisecondCounter() + 900,
                       [] (TopBar& bar) { bar.getKey (copyKey).setButtonText (bar.copyText); });
}

void TopBar::setPreset (const juce::String& name, const juce::String& label)
{
    // Unchanged values skip the repaint; a change repaints only the name box area.
    if (name == presetName && label == bankLabel)
        return;
    presetName = name;
    bankLabel = label;
    repaintNameBox();
}

void TopBar::setStatusChip (const juce::String& text)
{
    if (text == chipText)
        return;
    chipText = text;
    repaintNameBox();
}

void TopBar::setUndoRedoEnabled (bool undoEnabled, bool redoEnabled)
{
    // Undo and redo stay disabled while their flag is false, even when their function is set.
    undoAllowed = undoEnabled;
    redoAllowed = redoEnabled;
    updateKeyEnablement();
}

void TopBar::updateKeyEnablement()
{
    // setEnabled does nothing when the state is unchanged, so this is cheap on every paint.
    auto enable = [this] (Key key, bool on) { getKey (key).setEnabled (on); };
    // Each key is enabled only while its function is set; undo and redo also need their flags.
    enable (previousKey, onPrevious != nullptr);
    enable (nextKey, onNext != nullptr);
    enable (loadDefaultKey, onLoadDefault != nullptr);
    enable (saveKey, onSave != nullptr);
    enable (saveAsKey, onSaveAs != nullptr);
    enable (undoKey, undoAllowed && onUndo != nullptr);
    enable (redoKey, redoAllowed && onRedo != nullptr);
    enable (slotAKey, onSelectSlot != nullptr);
    enable (slotBKey, onSelectSlot != nullptr);
    enable (copyKey, onCopySlot != nullptr);
    enable (menuKey, onMenu != nullptr);
}

void TopBar::visibilityChanged()
{
    // Refreshes enablement whenever visibility changes, besides the refresh at each paint.
    updateKeyEnablement();
}

void TopBar::setLogos (std::unique_ptr<juce::Drawable> newMonogram,
                       std::unique_ptr<juce::Drawable> newWordmark)
{
    // Either logo may be null; paint then falls back to the drawn mark or to the product name.
    monogram = std::move (newMonogram);
    wordmark = std::move (newWordmark);
    repaint();
}

juce::Rectangle<float> TopBar::chipBounds() const
{
    // With no chip text there is no chip: an empty rectangle, which bankLabelBounds, getTooltip,
    // mouseUp and paint all test for.
    if (chipText.isEmpty())
        return {};
    // The chip is its text width plus 8 on each side, with its right edge fixed at 412.9. For
    // example, text 40 wide gives width 56 at x 356.9.
    const float width = textRunsWidth (chipText, chipFont()) + 16.0f;
    return {412.9f - width, 11.5f, width, 16.0f};
}

juce::Rectangle<float> TopBar::bankLabelBounds() const
{
    const auto chip = chipBounds();
    // The label ends 8 to the left of the chip, or at 407.9 when there is no chip. Its width is
    // its text plus 8, and zero when the label is empty.
    const float right = chip.isEmpty() ? 407.9f : chip.getX() - 8.0f;
    const float width = bankLabel.isEmpty() ? 0.0f : textRunsWidth (bankLabel, bankFont()) + 8.0f;
    return {right - width, 6.5f, width, 26.0f};
}

juce::Rectangle<float> TopBar::presetNameBounds() const
{
    const auto bank = bankLabelBounds();
    // The preset name runs from 154.9 to 4 short of the bank label and is never negative. With no
    // chip and no label, the bank rectangle is empty at 407.9, so the width is 249.
    return {154.9f, 6.5f, juce::jmax (0.0f, bank.getX() - 158.9f), 26.0f};
}

juce::String TopBar::getTooltip()
{
    const auto position = getMouseXYRelative().toFloat();
    const auto chip = chipBounds();
    // The chip is tested first, so where it overlaps the name box its own tooltip wins.
    if (!chip.isEmpty() && chip.contains (position))
        return tooltipText ("UPDATE", "A newer version is available: what is new, and the download link.");
    if (nameBoxBounds().contains (position))
        return tooltipText ("PRESETS", presetsTip);
    return {};
}

void TopBar::setNameBoxHover (juce::Point<float> position)
{
    const bool inside = nameBoxBounds().contains (position);
    // The cursor follows every move, but the repaint happens only when the hover state flips.
    setMouseCursor (inside ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    if (inside != nameBoxHover)
    {
        nameBoxHover = inside;
        repaintNameBox();
    }
}

void TopBar::repaintNameBox()
{
    repaint (nameBoxBounds().getSmallestIntegerContainer());
}

void TopBar::mouseMove (const juce::MouseEvent& e)
{
    setNameBoxHover (e.position);
}

void TopBar::mouseExit (const juce::MouseEvent&)
{
    // Leaving counts as a move to (-1, -1), outside the component, so the hover clears.
    setNameBoxHover ({-1.0f, -1.0f});
}

void TopBar::mouseUp (const juce::MouseEvent& e)
{
    // Right clicks and drags do nothing. Otherwise the chip is tested before the name box, as in
    // getTooltip.
    if (e.mods.isRightButtonDown() || e.mouseWasDraggedSinceMouseDown())
        return;
    const auto chip = chipBounds();
    if (!chip.isEmpty() && chip.contains (e.position))
        call (onStatusChip);
    else if (nameBoxBounds().contains (e.position))
        call (onPresetName);
}

void TopBar::resized()
{
    const float w = (float) getWidth();
    // The preset, save and undo keys keep fixed x positions. The slot, copy and menu keys keep
    // their distance from the right edge relative to a 900-wide layout. At width 1000, slot A sits
    // at round (1000 - 900 + 739.4) = 839.
    auto right = [w] (float x) { return juce::roundToInt (w - 900.0f + x); };
    getKey (previousKey).setBounds (114, 8, 22, 23);
    getKey (nextKey).setBounds (424, 8, 22, 23);
    getKey (loadDefaultKey).setBounds (452, 8, 24, 23);
    getKey (saveKey).setBounds (482, 8, 40, 23);
    getKey (saveAsKey).setBounds (528, 8, 54, 23);
    getKey (undoKey).setBounds (588, 8, 28, 24);
    getKey (redoKey).setBounds (622, 8, 28, 24);
    getKey (slotAKey).setBounds (right (739.4f), 8, 24, 23);
    getKey (slotBKey).setBounds (right (769.3f), 8, 24, 23);
    getKey (copyKey).setBounds (right (799.2f), 8, 52, 23);
    getKey (menuKey).setBounds (right (859.2f), 7, 29, 25);
}

void TopBar::applySheen (juce::Image& image, int rows)
{
    const int n = image.getWidth();
    // A negative rows means the whole height, and rows is capped at the image height. An empty
    // image or zero rows does nothing.
    const int r = rows < 0 ? image.getHeight() : juce::jmin (rows, image.getHeight());
    if (n <= 0 || r <= 0)
        return;

    // A steep step: 0.5 at t = 0 and about 0.997 at t = 0.07, so each product of two steps is a
    // band with soft edges.
    auto logistic = [] (double t) { return 1.0 / (1.0 + std::exp (-t / 0.012)); };
    std::vector<double> a ((size_t) n), b ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        const double u = (i + 0.5) / n;
        // a holds two bright bands across the width, 0.66 to 0.8 at up to 0.2 and 0.835 to 0.985
        // at up to 0.26. b ramps from -0.06 at the left edge to 0.08 at the right.
        a[(size_t) i] = 0.2 * logistic (u - 0.66) * logistic (0.8 - u) +
                        0.26 * logistic (0.985 - u) * logistic (u - 0.835);
        const double c = juce::jlimit (0.0, 1.0, (u - 0.3) / 0.7);
        b[(size_t) i] = 0.08 * std::pow (c, 1.5) - 0.06 * (1.0 - u);
    }

    juce::Image::BitmapData data (image, 0, 0, n, r, juce::Image::BitmapData::readWrite);
    for (int j = 0; j < r; ++j)
    {
        // v fades from about 1 on the top row to 0.75 on the last sheen row.
        const double v = 0.75 + 0.25 * (1.0 - (j + 0.5) / r);
        for (int i = 0; i < n; ++i)
        {
            // Example: at u = 0.73 on the top row, a ≈ 0.199 and b ≈ 0.022, so f ≈ 0.093, and a
            // red of 0.5 becomes 1 - 0.5 × 0.907 ≈ 0.546.
            const double f = (v * a[(size_t) i] + b[(size_t) i]) * 0.42;
            // Pixels with a negligible change, or with no alpha, are left as they are.
            if (std::abs (f) < 0.0001)
                continue;
            const auto pixel = data.getPixelColour (i, j);
            if (pixel.getAlpha() == 0)
                continue;
            const double red = pixel.getFloatRed(), green = pixel.getFloatGreen(),
                         blue = pixel.getFloatBlue();
            double r2, g2, b2;
            // A positive f screens toward white, slightly less in green and even less in blue. A
            // negative f scales all three channels down by the same factor.
            if (f > 0.0)
            {
                r2 = 1.0 - (1.0 - red) * (1.0 - f);
                g2 = 1.0 - (1.0 - green) * (1.0 - 0.98 * f);
                b2 = 1.0 - (1.0 - blue) * (1.0 - 0.94 * f);
            }
            else
            {
                r2 = red * (1.0 + f);
                g2 = green * (1.0 + f);
                b2 = blue * (1.0 + f);
            }
            // The pixel's own alpha is kept, so only its colour changes.
            data.setPixelColour (i, j,
                                 juce::Colour::fromFloatRGBA ((float) r2, (float) g2, (float) b2, 1.0f)
                                     .withAlpha (pixel.getAlpha()));
        }
    }
}

void TopBar::rebuildBackground (float scale)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    // The image is sized in physical pixels, at least 1 x 1, and its scale is remembered so that
    // paint can tell when it is stale.
    backgroundScale = scale;
    background = juce::Image (juce::Image::ARGB, juce::jmax (1, juce::roundToInt (w * scale)),
                              juce::jmax (1, juce::roundToInt (h * scale)), true, juce::SoftwareImageType());
    {
        juce::Graphics g (background);
        g.addTransform (juce::AffineTransform::scale (scale));
        // The gradient runs over the first 39 logical rows. Anything below is filled with
        // barBottom at 62.5% of each channel, with its alpha unchanged.
        g.setGradientFill (
            juce::ColourGradient (palette::barTop, 0.0f, 0.0f, palette::barBottom, 0.0f, 39.0f, false));
        g.fillRect (0.0f, 0.0f, w, h);
        const auto base = palette::barBottom;
        g.setColour (juce::Colour ((juce::uint8) (base.getRed() * 0.625f),
                                   (juce::uint8) (base.getGreen() * 0.625f),
                                   (juce::uint8) (base.getBlue() * 0.625f), base.getAlpha()));
        g.fillRect (0.0f, 39.0f, w, h - 39.0f);
    }
    // The sheen covers only those 39 rows, counted in physical pixels: 78 at scale 2.
    applySheen (background, juce::roundToInt (39.0f * scale));
}

void TopBar::paint (juce::Graphics& g)
{
    updateKeyEnablement();
    const float w = (float) getWidth(), h = (float) getHeight();
    // The background is rebuilt when the display scale changes or its size no longer matches, then
    // scaled back to logical size when drawn.
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    if (!background.isValid() || !juce::approximatelyEqual (scale, backgroundScale) ||
        background.getWidth() != juce::roundToInt (w * scale) ||
        background.getHeight() != juce::jmax (1, juce::roundToInt (h * scale)))
        rebuildBackground (scale);
    g.drawImageTransformed (background, juce::AffineTransform::scale (w / (float) background.getWidth(),
                                                                      h / (float) background.getHeight()));

    // The fallback mark's 256-unit box is scaled by 0.078125 to 20 x 20 at (14, 9.5), centred on
    // the same point as the monogram's 24 x 24 area.
    if (monogram != nullptr)
        monogram->drawWithin (g, {12.0f, 7.5f, 24.0f, 24.0f}, juce::RectanglePlacement::centred, 1.0f);
    else
    {
        g.setColour (palette::barText);
        g.fillPath (fallbackMark(), juce::AffineTransform::scale (0.078125f).translated (14.0f, 9.5f));
    }

    // The wordmark, or the product name, fills the space from x 44 to 6 short of the
    // previous-preset key.
    const float previousX = (float) getKey (previousKey).getX();
    if (wordmark != nullptr)
        wordmark->drawWithin (g, {44.0f, 11.0f, juce::jmax (0.0f, previousX - 50.0f), 17.0f},
                              juce::RectanglePlacement::xLeft | juce::RectanglePlacement::yMid, 1.0f);
    else
    {
        const auto font = makeBrandFont (2, 16.0f, 0.08f);
        g.setColour (palette::barText);
        g.setFont (font);
        // The product name is squeezed horizontally down to 70% before it is shortened with dots.
        drawFittedTextRuns (g, productName, font,
                            juce::Rectangle<int> (44, 8, juce::roundToInt (previousX - 50.0f), 23).toFloat(),
                            juce::Justification::centredLeft, 0.7f);
    }

    // The name box draws its fill, then an inner shadow, then an outline at fixed coordinates. The
    // outline takes the fill colour while the pointer is over the box.
    const auto box = nameBoxBounds();
    juce::Path boxPath;
    boxPath.addRoundedRectangle (box, 3.0f);
    g.setColour (palette::barField);
    g.fillPath (boxPath);
    shadows.drawInnerShadow (g, boxPath, juce::Colour (0xff000000).withAlpha ((juce::uint8) 0x1f), 0.0f, 1.0f,
                             3.0f);
    g.setColour (nameBoxHover ? palette::fill : palette::outline);
    g.drawRoundedRectangle (142.4f, 7.0f, 275.0f, 25.0f, 3.0f, 1.0f);

    const auto bank = bankLabelBounds();
    if (bankLabel.isNotEmpty())
    {
        g.setColour (palette::barLabel);
        g.setFont (bankFont());
        drawTextRuns (g, bankLabel, bankFont(), bank, juce::Justification::centredRight, false);
    }

    g.setColour (palette::barText);
    g.setFont (presetFont());
    // Only the preset name is shortened with dots; the bank label and the chip take their width
    // from their own text.
    drawTextRuns (g, presetName, presetFont(), presetNameBounds(), juce::Justification::centredLeft, true);

    const auto chip = chipBounds();
    if (!chip.isEmpty())
    {
        g.setColour (palette::accent.withAlpha ((juce::uint8) 0x29));
        g.fillRoundedRectangle (chip, 4.0f);
        g.setColour (palette::accent.withAlpha ((juce::uint8) 0x99));
        g.drawRoundedRectangle (chip.getX() + 0.5f, chip.getY() + 0.5f,
                                juce::jmax (0.0f, chip.getWidth() - 1.0f),
                                juce::jmax (0.0f, chip.getHeight() - 1.0f), 4.0f, 1.0f);
        // The chip text gets a rectangle as wide as the text plus 4, starting half the text width
        // left of the chip's centre, so the left-justified text sits centred.
        const float textWidth = textRunsWidth (chipText, chipFont());
        g.setColour (palette::accentDeep);
        g.setFont (chipFont());
        drawTextRuns (g, chipText, chipFont(),
                      {chip.getCentreX() - textWidth / 2.0f, chip.getY(), textWidth + 4.0f, chip.getHeight()},
                      juce::Justification::centredLeft, false);
    }
}
} // namespace vesk
