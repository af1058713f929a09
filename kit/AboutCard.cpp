/*
 * Draws the About card and runs its three keys. The constructor wires each key's click to a
 * callback in AboutInfo and builds the rows once. refreshRows reads the update state again,
 * rebuilds the version and update rows, and enables the check key; it then calls resized and
 * repaint, so the keys follow the number of rows. A check started from the card sets checking. Its
 * reply clears checking and stores the text shown when no status is known. paint and resized both
 * work from rowsTop and the layout constants, so the drawn rows and the placed keys agree.
 */
#include "kit/AboutCard.h"

#include "kit/BrandFonts.h"
#include "kit/GlassButton.h"
#include "kit/KitDrawing.h"
#include "kit/Palette.h"
#include "kit/TextRuns.h"

#include <cmath>

namespace vesk
{
namespace
{
// The two escaped bytes form one UTF-8 character, so the string is built with fromUTF8 and not
// from a plain char literal.
const juce::String middleDot = juce::String::fromUTF8 (" \xc2\xb7 ");

// This is the same face, size and tracking that drawGlassKey uses for 14 px keys, so keyWidth
// measures the label exactly as either paint path draws it.
juce::Font keyFont()
{
    return makeBrandFont (2, 14.0f, 0.08f);
}

int keyWidth (const juce::String& label)
{
    // The label's run width is rounded up and 40 px is added for padding; for example, a run of
    // 61.3 px gives 62 + 40 = 102.
    return static_cast<int> (std::ceil (textRunsWidth (label, keyFont()))) + 40;
}

// The host name of a web address ("vesk-dsp.example" of "https://vesk-dsp.example/x").
juce::String hostOf (const juce::String& link)
{
    return juce::URL (link).getDomain();
}

// Hands the link to the product's opener when the product's check accepts it; without an opener or
// a check nothing opens.
void openWebLink (const AboutInfo& info, const juce::String& link)
{
    if (info.openLink && info.isOpenableLink && info.isOpenableLink (link))
        info.openLink (link);
}

juce::uint8 fadedAlpha (juce::uint8 alpha, float factor)
{
    // Scales an alpha byte, then rounds and clamps it to 0..255; for example, 200 x 0.4 = 80.
    return static_cast<juce::uint8> (juce::jlimit (0, 255, juce::roundToInt (alpha * factor)));
}
} // namespace

//==============================================================================
AboutCard::Key::Key (const juce::String& label) : juce::Button (label)
{
    // A click leaves the keyboard focus where it was (the overlay's Escape keeps working).
    setWantsKeyboardFocus (false);
    setMouseClickGrabsKeyboardFocus (false);
}

void AboutCard::Key::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto bounds = getLocalBounds().toFloat();
    // The key is inset by one pixel on each side and its size never goes below zero, so the 1 px
    // outline drawn at half-pixel offsets stays inside the button.
    const juce::Rectangle<float> area (bounds.getX() + 1.0f, bounds.getY() + 1.0f,
                                       juce::jmax (0.0f, bounds.getWidth() - 2.0f),
                                       juce::jmax (0.0f, bounds.getHeight() - 2.0f));
    // Without an accent the key is painted as a plain glass key that is neither primary nor
    // selected, at the same 14 px.
    if (accent == nullptr)
    {
        drawGlassKey (g, area, getButtonText(), highlighted, down, isEnabled(), false, false, 14.0f);
        return;
    }

    // A disabled key draws at 40%: the fill alpha, the outline and the label are all scaled by o.
    const float o = isEnabled() ? 1.0f : 0.4f;
    // Highlight shrinks each channel's distance to 255 by 1.12 and down divides the channel by
    // 1.15. For example, 100 becomes 255 - 155/1.12 = 116 when highlighted, and then 116/1.15 =
    // 100 when also down.
    int channels[3] = {accent->getRed(), accent->getGreen(), accent->getBlue()};
    for (auto& c : channels)
    {
        if (highlighted)
            c = static_cast<int> (255.0 - (255.0 - c) / 1.12);
        if (down)
            c = static_cast<int> (c / 1.15);
    }
    g.setColour (juce::Colour (static_cast<juce::uint8> (channels[0]), static_cast<juce::uint8> (channels[1]),
                               static_cast<juce::uint8> (channels[2]), fadedAlpha (accent->getAlpha(), o)));
    g.fillRoundedRectangle (area, 6.0f);
    g.setColour (palette::ink.withAlpha (0.18f * o));
    g.drawRoundedRectangle (area.getX() + 0.5f, area.getY() + 0.5f, juce::jmax (0.0f, area.getWidth() - 1.0f),
                            juce::jmax (0.0f, area.getHeight() - 1.0f), 6.0f, 1.0f);

    const auto font = keyFont();
    g.setColour (palette::white.withAlpha (fadedAlpha (palette::white.getAlpha(), o)));
    // A pressed key's label moves down one pixel.
    drawTextRuns (g, getButtonText(), font, area.translated (0.0f, down ? 1.0f : 0.0f),
                  juce::Justification::centred, false);
}

//==============================================================================
AboutCard::AboutCard (AboutInfo infoToShow)
    : info (std::move (infoToShow)), checkKey ("CHECK FOR UPDATES"), manualKey ("MANUAL"),
      websiteKey (hostOf (info.websiteUrl).toUpperCase())
{
    // Only the check key gets the accent fill. The pointer targets the info member, which is
    // declared before the keys and so outlives them; the same order lets websiteKey's label be
    // read from info in the initialiser list.
    checkKey.accent = &info.accent;
    checkKey.setTooltip ("Look for a newer version now");
    manualKey.setTooltip ("Open the user manual");
    websiteKey.setTooltip ("Open " + hostOf (info.websiteUrl) + " in your browser");

    for (auto* key : {&checkKey, &manualKey, &websiteKey})
        addAndMakeVisible (*key);

    checkKey.onClick = [this] { startCheck(); };
    manualKey.onClick = [this]
    {
        // openManual takes precedence over manualUrl; when neither is set, the click does nothing.
        if (info.openManual)
            info.openManual();
        else if (info.manualUrl.isNotEmpty())
            openWebLink (info, info.manualUrl);
    };
    websiteKey.onClick = [this] { openWebLink (info, info.websiteUrl); };

    // Builds the rows and places the keys before the card is first shown, even at zero size.
    refreshRows();
}

AboutCard::~AboutCard() = default;

void AboutCard::startCheck()
{
    // While a check from this card is running, further clicks are ignored; refreshRows also
    // disables the key for that time.
    if (!info.checkForUpdates || checking)
        return;
    checking = true;
    lastCheckMessage.clear();
    refreshRows();

    // The reply may come after the card is deleted; the SafePointer then reads null and the reply
    // is dropped.
    juce::Component::SafePointer<AboutCard> card (this);
    info.checkForUpdates (
        [card] (const juce::String& text)
        {
            if (auto* c = card.getComponent())
            {
                c->checking = false;
                // The reply text only shows while the update status is none of 1 to 3, because
                // refreshRows prefers a known status.
                c->lastCheckMessage = text;
                c->refreshRows();
            }
        });
}

void AboutCard::refreshRows()
{
    // Without an update function the state resets to status 0 on every refresh.
    lastUpdate = info.update ? info.update() : AboutUpdate{};

    rows.clear();
    auto version = info.version;
    // For example, version 1.2.0 with build 57 reads "1.2.0 (build 57)", then the separator and
    // 64-bit.
    if (info.build > 0)
        version << " (build " << info.build << ")";
    rows.push_back ({"Version", version + middleDot + "64-bit", false});

    AboutRow updates{"Updates", {}, false};
    // A running check is shown whatever the stored status. Only status 2 highlights the row. Any
    // status outside 1 to 3 falls back to the last reply text, or to "Not checked" when there is
    // none.
    if (checking)
        updates.value = "Checking...";
    else if (lastUpdate.status == 2)
        updates = {"Updates", "Version " + lastUpdate.latestVersion + " available", true};
    else if (lastUpdate.status == 1)
        updates.value = "Up to date";
    else if (lastUpdate.status == 3)
        updates.value = "Could not check";
    else
        updates.value = lastCheckMessage.isNotEmpty() ? lastCheckMessage : juce::String ("Not checked");
    rows.push_back (updates);

    checkKey.setEnabled (!checking);
    // The row count moves rowsTop and so the key row, which is why the keys are placed again here.
    resized();
    repaint();
}

int AboutCard::rowsTop() const
{
    const int n = static_cast<int> (rows.size());
    // Centres the rows block in the height left after 218 px of other content, never higher than
    // 52. With height 480 and 2 rows: 52 + (480 - 72 - 218)/2 = 147. With height 280 the result is
    // 47, which is clamped to 52.
    return juce::jmax (52, 52 + (getHeight() - rowHeight * n - 218) / 2);
}

void AboutCard::resized()
{
    // The keys sit 28 px below the last row, laid out left to right from the right column with
    // keyGap between them; their widths come from their labels and are not limited to the column.
    const int y = rowsTop() + rowHeight * static_cast<int> (rows.size()) + 28;
    int x = rightColumnX;
    for (auto* key : {&checkKey, &manualKey, &websiteKey})
    {
        const int w = keyWidth (key->getButtonText());
        key->setBounds (x, y, w, keyHeight);
        x += w + keyGap;
    }
}

void AboutCard::paint (juce::Graphics& g)
{
    const int W = getWidth(), H = getHeight();
    const float w = static_cast<float> (W), h = static_cast<float> (H);
    const float column = static_cast<float> (leftColumnWidth);

    // Left column, clipped to the card's rounded shape.
    {
        juce::Graphics::ScopedSaveState saved (g);
        juce::Path shape;
        shape.addRoundedRectangle (0.0f, 0.0f, w, h, 16.0f);
        // The clip keeps the square fills of the column inside the card's 16 px rounded corners.
        g.reduceClipRegion (shape);
        g.setGradientFill (juce::ColourGradient (
            palette::card.withAlpha (static_cast<juce::uint8> (0xeb)), 0.0f, 0.0f,
            palette::field.withAlpha (static_cast<juce::uint8> (0x8c)), column, h, false));
        g.fillRect (0.0f, 0.0f, column, h);
        // A second pass lays ink over the top of the column and fades it to nothing at half
        // height.
        g.setGradientFill (juce::ColourGradient (
            palette::ink.withAlpha (static_cast<juce::uint8> (0x0f)), 0.0f, 0.0f,
            palette::ink.withAlpha (static_cast<juce::uint8> (0)), 0.0f, static_cast<float> (H / 2), false));
        g.fillRect (0.0f, 0.0f, column, h);
        g.setColour (palette::ink.withAlpha (static_cast<juce::uint8> (0x1a)));
        g.fillRect (column - 1.0f, 0.0f, 1.0f, h);
    }

    // Logos, or the product name in place of the wordmark.
    float y = static_cast<float> (H / 2);
    // Placement works from mid-height. The monogram box ends 13 px below the middle and pushes the
    // wordmark to mid + 39. Without a monogram the wordmark rises to mid - 38. The subtitle always
    // sits 56 px below the wordmark's top.
    if (info.monogram != nullptr)
    {
        info.monogram->drawWithin (g, {36.0f, y - 115.0f, 268.0f, 128.0f}, juce::RectanglePlacement::centred,
                                   1.0f);
        y += 39.0f;
    }
    else
    {
        y -= 38.0f;
    }
    if (info.wordmark != nullptr)
    {
        info.wordmark->drawWithin (g, {36.0f, y, 268.0f, 40.0f}, juce::RectanglePlacement::centred, 1.0f);
    }
    else
    {
        g.setColour (palette::cardText);
        drawTextRuns (g, info.productName, makeBrandFont (3, 40.0f, 0.06f), {36.0f, y, 268.0f, 40.0f},
                      juce::Justification::centred, false);
    }

    g.setColour (palette::cardTextSoft);
    drawTextRuns (g, info.subtitle, makeBrandFont (1, 15.0f, 0.16f), {12.0f, y + 56.0f, 316.0f, 20.0f},
                  juce::Justification::centred, false);

    // Rows.
    const float x = static_cast<float> (rightColumnX);
    const float u = static_cast<float> (rightColumnWidth());
    // Labels take 34% of the right column and values take the rest. At width 800 the column is
    // 384, the label width is 130.56, and the value box starts at 511 with a width of 253.
    const float a = juce::jmax (0.0f, 0.34f * u);
    float rowY = static_cast<float> (rowsTop());
    for (const auto& row : rows)
    {
        g.setColour (palette::cardTextMuted);
        drawTextRuns (g, row.label, makeBrandFont (1, 15.0f, 0.04f), {x, rowY, a, 36.0f},
                      juce::Justification::centredLeft, false);
        g.setColour (row.highlight ? palette::accentDeep : palette::cardText);
        const juce::Rectangle<int> valueArea (juce::roundToInt (x + a), juce::roundToInt (rowY),
                                              juce::roundToInt (juce::jmax (0.0f, u - a)), 36);
        drawFittedTextRuns (g, row.value, makeBrandFont (1, 16.0f, 0.03f), valueArea.toFloat(),
                            juce::Justification::centredLeft, 0.9f);
        // Rows step by 36, matching rowHeight in rowsTop. Each divider is drawn one pixel above
        // the next row's top.
        rowY += 36.0f;
        g.setColour (palette::ink.withAlpha (static_cast<juce::uint8> (0x17)));
        g.fillRect (x, rowY - 1.0f, u, 1.0f);
    }

    // Credits with the maker's logo at the right.
    const float c = static_cast<float> (creditsTop());
    g.setColour (palette::ink.withAlpha (static_cast<juce::uint8> (0x1a)));
    // The rule sits 12 px above creditsTop, which is always 84 px above the card's bottom.
    g.fillRect (x, c - 12.0f, u, 1.0f);
    float e = 0.0f;
    if (info.makerLogo != nullptr)
    {
        const auto logo = info.makerLogo->getDrawableBounds();
        // The logo is scaled to 22 px high with its aspect kept; for example, 120 x 40 bounds give
        // a width of 66. A drawable with zero height gets no width and no room.
        e = logo.getHeight() > 0.0f ? logo.getWidth() * 22.0f / logo.getHeight() : 0.0f;
        info.makerLogo->drawWithin (g, {x + u - e, c + 16.0f, e, 22.0f}, juce::RectanglePlacement::centred,
                                    0.85f);
    }
    const juce::String credits[] = {"Designed and made by Vesk DSP", info.trademark,
                                    "All other trademarks are the property of their owners."};
    // Three credit lines sit 18 px apart, with the first in the softer colour; their width stops
    // 20 px short of the logo. An empty trademark still takes its line.
    for (int i = 0; i < 3; ++i)
    {
        g.setColour (i == 0 ? palette::cardTextSoft : palette::cardTextMuted);
        drawTextRuns (g, credits[i], makeBrandFont (1, 13.0f, 0.03f),
                      {x, c + 18.0f * static_cast<float> (i), juce::jmax (0.0f, u - e - 20.0f), 18.0f},
                      juce::Justification::centredLeft, true);
    }
}
} // namespace vesk
