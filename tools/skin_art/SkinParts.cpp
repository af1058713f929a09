/*
 * Paints the panel's keys, lamps, LEDs and knobs, and decides how each named key looks. keyLookFor
 * turns a layout part name into a KeyLook, and paintKey passes that look to a face, lamp-key or
 * power-lamp painter, each of which has a lit and an unlit branch. Knobs are built in two steps:
 * makeCapTexture renders the cap once per radius and pixel scale, then paintKnob draws the skirt,
 * ridges, that texture and the pointer around the origin for one position. paintKnobShadowMask
 * draws a separate shadow mask. Angles are measured from straight up, clockwise, with the light
 * coming from the upper right.
 */
#include "SkinParts.h"

#include <cmath>

namespace skinart
{
namespace
{
constexpr float pi = juce::MathConstants<float>::pi;

// Angle 0 points straight up and angles grow clockwise because screen y grows downward. For
// example, angle pi/2 gives centre + (radius, 0).
juce::Point<float> polar (juce::Point<float> centre, float angle, float radius)
{
    return {centre.x + std::sin (angle) * radius, centre.y - std::cos (angle) * radius};
}

// Light falls from the upper right: 1 facing the light, 0 facing away.
float lightFacing (float angle)
{
    // Peaks at angle pi/4 (upper right) and reaches 0 at 5pi/4 (lower left); straight up gives
    // about 0.85.
    return 0.5f + 0.5f * std::cos (angle - pi * 0.25f);
}

bool isListenMode (const juce::String& name)
{
    // keyLookFor gives these names the amber lit colour.
    return name == "preview1" || name == "preview2" || name == "ref1" || name == "key2";
}
} // namespace

// The whole table is searched. A name missing from it keeps the defaults: a light key with no text
// or label, lit in the accent colour.
KeyLook keyLookFor (const juce::String& name)
{
    struct Entry
    {
        const char* part;
        KeyKind kind;
        const char* text;
        const char* label;
    };
    static const Entry entries[] = {
        {"mode0", KeyKind::lightKey, "LIVE", ""},    {"mode1", KeyKind::lightKey, "HQ", ""},
        {"render0", KeyKind::lightKey, "SAME", ""},  {"render1", KeyKind::lightKey, "MAX", ""},
        {"dither0", KeyKind::lightKey, "OFF", ""},   {"dither1", KeyKind::lightKey, "16", ""},
        {"dither2", KeyKind::lightKey, "24", ""},    {"active", KeyKind::power, "", "IN"},
        {"stereo0", KeyKind::lightKey, "L/R", ""},   {"stereo1", KeyKind::lightKey, "M/S", ""},
        {"key0", KeyKind::lightKey, "INT", ""},      {"key1", KeyKind::lightKey, "EXT", ""},
        {"key2", KeyKind::lightKey, "HEAR", ""},     {"unity", KeyKind::lamp, "", "UNITY"},
        {"learn", KeyKind::lamp, "", "LEARN"},       {"match", KeyKind::lamp, "", "MATCH"},
        {"link0", KeyKind::lightKey, "0", ""},       {"link1", KeyKind::lightKey, "50", ""},
        {"link2", KeyKind::lightKey, "100", ""},     {"link3", KeyKind::lightKey, "SPLIT", ""},
        {"knee0", KeyKind::lightKey, "HARD", ""},    {"knee1", KeyKind::lightKey, "SOFT", ""},
        {"ctype0", KeyKind::lightKey, "OFF", ""},    {"ctype1", KeyKind::lightKey, "TAPE", ""},
        {"ctype2", KeyKind::lightKey, "TUBE", ""},   {"basslock", KeyKind::lamp, "", "BASS LOCK"},
        {"autorel", KeyKind::lamp, "", "AUTO REL"},  {"width", KeyKind::lamp, "", "WIDTH"},
        {"infra0", KeyKind::lightKey, "OFF", ""},    {"infra1", KeyKind::lightKey, "ON", ""},
        {"delta", KeyKind::lamp, "", "DELTA"},       {"bypass", KeyKind::lamp, "", "BYPASS"},
        {"tp0", KeyKind::lightKey, "ON", ""},        {"tp1", KeyKind::lightKey, "OFF", ""},
        {"preview0", KeyKind::darkKey, "OFF", ""},   {"preview1", KeyKind::darkKey, "STREAM", ""},
        {"preview2", KeyKind::darkKey, "CODEC", ""}, {"codec0", KeyKind::darkKey, "OPUS", ""},
        {"codec1", KeyKind::darkKey, "AAC", ""},     {"codec2", KeyKind::darkKey, "MP3", ""},
        {"ref0", KeyKind::darkKey, "LOAD", ""},      {"ref1", KeyKind::darkKey, "A/B", ""},
        {"snap0", KeyKind::darkKey, "A", ""},        {"snap1", KeyKind::darkKey, "B", ""},
        {"snap2", KeyKind::darkKey, "C", ""},        {"snap3", KeyKind::darkKey, "D", ""},
        {"undo0", KeyKind::darkKey, "UNDO", ""},     {"undo1", KeyKind::darkKey, "REDO", ""},
    };

    KeyLook look;
    look.litColour = colours::accent;
    // The loop does not break, so a later match would win; every part name in the table is
    // distinct, so each name matches at most once.
    for (const auto& e : entries)
        if (name == e.part)
        {
            look.kind = e.kind;
            look.text = e.text;
            look.label = e.label;
        }

    // Switches that change what is heard glow amber, bypass glows red; everything else is teal.
    if (isListenMode (name) || name == "delta" || name == "unity")
        look.litColour = colours::ledAmber;
    // Each colour override tests a different name, so their order does not matter. "active", the
    // power entry, glows screen teal.
    if (name == "bypass")
        look.litColour = colours::ledRed;
    if (name == "active")
        look.litColour = colours::screenTeal;
    return look;
}

namespace
{
void paintKeyFace (juce::Graphics& g, const Faces& faces, juce::Rectangle<float> face, const KeyLook& look,
                   bool lit)
{
    const float corner = 2.5f;
    const bool dark = look.kind == KeyKind::darkKey;

    // Lit keys get two halo layers, 1.6 and 0.8 px outside the face, each with its corner grown by
    // the same amount so the rounding stays concentric. A top-to-bottom gradient from a brighter
    // to a darker lit colour follows.
    if (lit)
    {
        const auto c = look.litColour;
        g.setColour (c.withAlpha (0.22f));
        g.fillRoundedRectangle (face.expanded (1.6f), corner + 1.6f);
        g.setColour (c.withAlpha (0.35f));
        g.fillRoundedRectangle (face.expanded (0.8f), corner + 0.8f);
        g.setGradientFill (juce::ColourGradient (c.brighter (0.28f), face.getX(), face.getY(),
                                                 c.darker (0.18f), face.getX(), face.getBottom(), false));
        g.fillRoundedRectangle (face, corner);
        g.setColour (c.darker (0.5f).withAlpha (0.9f));
        g.drawRoundedRectangle (face.reduced (0.5f), corner, 1.0f);
        g.setColour (juce::Colours::white.withAlpha (0.38f));
        // A one-pixel highlight just under the top edge, inset 2 px on each side to clear the
        // rounded corners; each branch draws it at its own strength.
        g.fillRect (face.getX() + 2.0f, face.getY() + 1.0f, face.getWidth() - 4.0f, 1.0f);
    }
    else if (dark)
    {
        g.setColour (juce::Colours::black.withAlpha (0.35f));
        // The drop shadow is shifted 1 px down and drawn before the face, so only a sliver shows
        // below the bottom edge.
        g.fillRoundedRectangle (face.translated (0.0f, 1.0f), corner);
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xff323c51), face.getX(), face.getY(),
                                                 juce::Colour (0xff232b3b), face.getX(), face.getBottom(),
                                                 false));
        g.fillRoundedRectangle (face, corner);
        g.setColour (juce::Colour (0xff0b1019));
        g.drawRoundedRectangle (face.reduced (0.5f), corner, 1.0f);
        g.setColour (juce::Colours::white.withAlpha (0.09f));
        g.fillRect (face.getX() + 2.0f, face.getY() + 1.0f, face.getWidth() - 4.0f, 1.0f);
    }
    else
    {
        g.setColour (colours::navy.withAlpha (0.12f));
        g.fillRoundedRectangle (face.translated (0.0f, 1.0f), corner);
        g.setGradientFill (juce::ColourGradient (colours::card, face.getX(), face.getY(),
                                                 juce::Colour (0xffdde2e8), face.getX(), face.getBottom(),
                                                 false));
        g.fillRoundedRectangle (face, corner);
        g.setColour (juce::Colour (0xffb3bcc8));
        g.drawRoundedRectangle (face.reduced (0.5f), corner, 1.0f);
        g.setColour (juce::Colours::white);
        g.fillRect (face.getX() + 2.0f, face.getY() + 1.0f, face.getWidth() - 4.0f, 1.0f);
    }

    if (look.text.isNotEmpty())
    {
        // Text height is 74% of the face height, capped at 11: a 12 px face gives 8.88, and a 20
        // px face gives 11.
        const float height = juce::jmin (11.0f, face.getHeight() * 0.74f);
        juce::Colour ink = dark ? juce::Colour (0xffa9b2c1) : colours::keyText;
        // Lit amber keys take navy ink; every other lit colour takes white.
        if (lit)
            ink = look.litColour == colours::ledAmber ? colours::navy : juce::Colours::white;
        // By the order in Faces::load, index 2 is BarlowCondensed-Bold and index 1 is
        // BarlowCondensed-SemiBold, so lit text is heavier. The text is also nudged half a pixel
        // down.
        drawText (g, look.text, face.translated (0.0f, 0.5f), faces.font (lit ? 2 : 1, height, 0.05f), ink);
    }
}

void paintLampKey (juce::Graphics& g, juce::Rectangle<float> face, const KeyLook& look, bool lit)
{
    // The key body is the same lit or unlit; only the LED window changes.
    const float corner = 2.5f;
    g.setColour (colours::navy.withAlpha (0.12f));
    g.fillRoundedRectangle (face.translated (0.0f, 1.0f), corner);
    g.setGradientFill (juce::ColourGradient (colours::card, face.getX(), face.getY(),
                                             juce::Colour (0xffdde2e8), face.getX(), face.getBottom(),
                                             false));
    g.fillRoundedRectangle (face, corner);
    g.setColour (juce::Colour (0xffb3bcc8));
    g.drawRoundedRectangle (face.reduced (0.5f), corner, 1.0f);
    g.setColour (juce::Colours::white);
    g.fillRect (face.getX() + 2.0f, face.getY() + 1.0f, face.getWidth() - 4.0f, 1.0f);

    // The LED window is 5 px tall, inset 4 px from each side and centred on the face. For a 30 px
    // wide face it is 22 x 5.
    const auto window = juce::Rectangle<float> (face.getWidth() - 8.0f, 5.0f).withCentre (face.getCentre());
    if (lit)
    {
        const auto c = look.litColour;
        g.setColour (c.withAlpha (0.22f));
        // The glow layers grow more sideways than up and down, so the halo follows the window's
        // wide shape.
        g.fillRoundedRectangle (window.expanded (3.0f, 2.5f), 3.5f);
        g.setColour (c.withAlpha (0.45f));
        g.fillRoundedRectangle (window.expanded (1.5f, 1.2f), 2.5f);
        g.setGradientFill (juce::ColourGradient (c.brighter (0.55f), window.getX(), window.getY(), c,
                                                 window.getX(), window.getBottom(), false));
        g.fillRoundedRectangle (window, 1.5f);
        g.setColour (juce::Colours::white.withAlpha (0.55f));
        g.fillRect (window.getX() + 1.5f, window.getY() + 0.6f, window.getWidth() - 3.0f, 0.8f);
    }
    else
    {
        // The unlit window is a dark recess with a shadow line along its top and a light line just
        // below its bottom, which makes it read as set into the key.
        g.setColour (juce::Colour (0xff2a3242));
        g.fillRoundedRectangle (window, 1.5f);
        g.setColour (juce::Colours::black.withAlpha (0.35f));
        g.fillRect (window.getX() + 1.0f, window.getY(), window.getWidth() - 2.0f, 1.0f);
        g.setColour (juce::Colours::white.withAlpha (0.7f));
        g.fillRect (window.getX() + 1.0f, window.getBottom(), window.getWidth() - 2.0f, 0.8f);
    }
}

// Only the box width sets the size. For example, a 20 px box gives a bezel of radius 9 and a lens
// of radius about 5.6; the box height is not used.
void paintPowerLamp (juce::Graphics& g, juce::Rectangle<float> box, const KeyLook& look, bool lit)
{
    const auto c = box.getCentre();
    const float bezel = box.getWidth() * 0.5f - 1.0f;
    const float lens = bezel * 0.62f;

    g.setColour (colours::navy.withAlpha (0.18f));
    g.fillEllipse (
        juce::Rectangle<float> (bezel * 2.0f, bezel * 2.0f).withCentre (c.translated (0.0f, 0.8f)));
    // The bezel gradient runs from white at the upper right to grey at the lower left, matching
    // the light direction.
    g.setGradientFill (juce::ColourGradient (juce::Colours::white, c.x + bezel * 0.7f, c.y - bezel * 0.7f,
                                             juce::Colour (0xffaab3c0), c.x - bezel * 0.7f,
                                             c.y + bezel * 0.7f, false));
    g.fillEllipse (juce::Rectangle<float> (bezel * 2.0f, bezel * 2.0f).withCentre (c));
    g.setColour (juce::Colour (0xff8d97a6));
    g.drawEllipse (juce::Rectangle<float> (bezel * 2.0f, bezel * 2.0f).withCentre (c).reduced (0.5f), 1.0f);

    const auto lensBox = juce::Rectangle<float> (lens * 2.0f, lens * 2.0f).withCentre (c);
    if (lit)
    {
        const auto lc = look.litColour;
        g.setColour (lc.withAlpha (0.30f));
        g.fillEllipse (lensBox.expanded (2.2f));
        // A radial gradient centred a little up and right of the lens centre, fading to the plain
        // lit colour towards the lens's lower right.
        g.setGradientFill (juce::ColourGradient (lc.brighter (0.8f), c.x + lens * 0.25f, c.y - lens * 0.3f,
                                                 lc, c.x + lens, c.y + lens, true));
        g.fillEllipse (lensBox);
        g.setColour (lc.darker (0.4f));
        g.drawEllipse (lensBox.reduced (0.4f), 0.8f);
    }
    else
    {
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xff3a4558), c.x + lens * 0.3f,
                                                 c.y - lens * 0.3f, juce::Colour (0xff141a25), c.x + lens,
                                                 c.y + lens, true));
        g.fillEllipse (lensBox);
        g.setColour (juce::Colours::black.withAlpha (0.6f));
        g.drawEllipse (lensBox.reduced (0.4f), 0.8f);
    }
    // A specular spot up and to the right on the lens, stronger when lit.
    g.setColour (juce::Colours::white.withAlpha (lit ? 0.75f : 0.35f));
    g.fillEllipse (juce::Rectangle<float> (lens * 0.55f, lens * 0.4f)
                       .withCentre ({c.x + lens * 0.28f, c.y - lens * 0.42f}));
}
} // namespace

void paintKey (juce::Graphics& g, const Faces& faces, juce::Rectangle<float> box, const KeyLook& look,
               bool lit)
{
    // The power lamp gets the whole box; the other kinds are inset 2 px on every side.
    switch (look.kind)
    {
    case KeyKind::power:
        paintPowerLamp (g, box, look, lit);
        break;
    case KeyKind::lamp:
        paintLampKey (g, box.reduced (2.0f), look, lit);
        break;
    case KeyKind::lightKey:
    case KeyKind::darkKey:
        paintKeyFace (g, faces, box.reduced (2.0f), look, lit);
        break;
    }
}

// Interpolates linearly between the stops. At -9 dB the segment is -12..-6 with t = 0.5, giving a
// colour halfway between green and amber. At or below -48 dB the colour is pure green, above 0 dB
// it stays red, and between -3.5 and -2.5 dB it shifts from amber to red.
juce::Colour levelLedColour (float db)
{
    struct Stop
    {
        float db;
        juce::Colour colour;
    };
    const Stop stops[] = {{-48.0f, colours::ledGreen}, {-12.0f, colours::ledGreen},
                          {-6.0f, colours::ledAmber},  {-3.5f, colours::ledAmber},
                          {-2.5f, colours::ledRed},    {0.0f, colours::ledRed}};
    if (db <= stops[0].db)
        return stops[0].colour;
    // The stops ascend, so the first stop at or above db picks the segment.
    for (size_t i = 1; i < std::size (stops); ++i)
        if (db <= stops[i].db)
        {
            const float t = (db - stops[i - 1].db) / (stops[i].db - stops[i - 1].db);
            return stops[i - 1].colour.interpolatedWith (stops[i].colour, t);
        }
    return stops[std::size (stops) - 1].colour;
}

// Both bars start 2 px in from the top-left corner. A level bar is 3 px tall and spans the width
// less 4 px; a width-strip bar is 3 px wide and spans the height less 4 px.
juce::Rectangle<float> ledCore (juce::Rectangle<float> box, bool widthStrip)
{
    if (widthStrip)
        return {box.getX() + 2.0f, box.getY() + 2.0f, 3.0f, box.getHeight() - 4.0f};
    return {box.getX() + 2.0f, box.getY() + 2.0f, box.getWidth() - 4.0f, 3.0f};
}

void paintLitLed (juce::Graphics& g, juce::Rectangle<float> box, juce::Rectangle<float> core,
                  juce::Colour colour)
{
    // Pairs with restoreState below, so the clip does not carry over to later drawing.
    g.saveState();
    // Clips to the box rounded outward to whole pixels, so the halo grown 1.6 px around the core
    // cannot spill past the box into a neighbouring LED.
    g.reduceClipRegion (box.getSmallestIntegerContainer());
    g.setColour (colour.withAlpha (0.22f));
    g.fillRoundedRectangle (core.expanded (1.6f), 2.0f);
    g.setColour (colour.withAlpha (0.45f));
    g.fillRoundedRectangle (core.expanded (0.8f), 1.4f);
    g.setGradientFill (juce::ColourGradient (colour.brighter (0.6f), core.getX(), core.getY(), colour,
                                             core.getX(), core.getBottom(), false));
    g.fillRoundedRectangle (core, 0.6f);
    g.setColour (juce::Colours::white.withAlpha (0.35f));
    g.fillRect (core.getX() + 0.5f, core.getY() + 0.3f, core.getWidth() - 1.0f, 0.7f);
    g.restoreState();
}

juce::Image makeCapTexture (float r, float pixelScale)
{
    // Satin aluminium with the fixed sheen of circular machining, computed per pixel so the shading is
    // smooth at any scale. The sheen does not turn with the knob, as on a real turned cap.
    const float rc = 0.72f * r;
    // The texture side is even and covers the cap plus a margin. For example, r 20 at scale 2
    // gives rc 14.4, ceil(28.8) = 29, and n = 60. An even side puts the centre on a pixel corner,
    // which is why paintKnob needs the origin on a whole pixel.
    const int n = 2 * ((int) std::ceil (rc * pixelScale) + 1);
    juce::Image image (juce::Image::ARGB, n, n, true);
    const juce::Colour dull (0xff97a0ad), bright (0xfffafbfc);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
        {
            // Pixel centres become logical offsets from the texture centre.
            const float lx = ((float) x + 0.5f - 0.5f * (float) n) / pixelScale;
            const float ly = ((float) y + 0.5f - 0.5f * (float) n) / pixelScale;
            const float rho = std::sqrt (lx * lx + ly * ly);
            // Coverage ramps across one device pixel at the rim, giving an anti-aliased edge.
            // Pixels outside are skipped and stay transparent from the cleared image.
            const float coverage = juce::jlimit (0.0f, 1.0f, (rc - rho) * pixelScale + 0.5f);
            if (coverage <= 0.0f)
                continue;
            // atan2(lx, -ly) measures from straight up, clockwise, as polar does; subtracting pi/4
            // makes mid 0 face the light.
            const float mid = std::atan2 (lx, -ly) - pi * 0.25f;
            // The cos(2 mid) term makes two bright lobes on opposite sides, and the cos(mid) term
            // favours the lit side. So b is 0.98 facing the light, 0.66 facing away, and 0.22 at
            // right angles to it.
            const float b =
                juce::jlimit (0.0f, 1.0f, 0.52f + 0.30f * std::cos (2.0f * mid) + 0.16f * std::cos (mid));
            const float edge = juce::jlimit (0.0f, 1.0f, rho / rc);
            // Darkens towards the rim, by up to 12% at the edge, growing with the square of the
            // distance.
            auto colour = dull.interpolatedWith (bright, b).interpolatedWith (juce::Colours::black,
                                                                              0.12f * edge * edge);
            image.setPixelAt (x, y, colour.withAlpha (coverage));
        }
    return image;
}

float knobAngle (float position)
{
    // Position 0 gives -135°, 0.5 gives 0° (up), and 1 gives +135°, a 270° sweep; the position is
    // clamped first.
    return (-135.0f + 270.0f * juce::jlimit (0.0f, 1.0f, position)) * pi / 180.0f;
}

void paintKnob (juce::Graphics& g, float r, float position, const juce::Image& capTexture, float pixelScale)
{
    const juce::Point<float> o;
    const float angle = knobAngle (position);
    const auto circle = [] (float radius)
    { return juce::Rectangle<float> (-radius, -radius, 2 * radius, 2 * radius); };

    // Skirt: dark anodised body lit from the upper right.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff566175), 0.7f * r, -0.7f * r,
                                             juce::Colour (0xff111722), -0.7f * r, 0.7f * r, false));
    g.fillEllipse (circle (r));

    // Grip ridges turn with the knob.
    const int ridges = r > 25.0f ? 60 : 44;
    // Each ridge is a light stroke whose brightness follows lightFacing, paired with a dark stroke
    // half a ridge spacing further on. Both move with angle, so the ridges turn with the knob
    // while their shading stays tied to the light.
    for (int k = 0; k < ridges; ++k)
    {
        const float a = angle + 2.0f * pi * (float) k / (float) ridges;
        const float l = lightFacing (a);
        g.setColour (juce::Colours::white.withAlpha (0.05f + 0.16f * l));
        g.drawLine (juce::Line<float> (polar (o, a, r - 2.8f), polar (o, a, r - 0.6f)), 0.9f);
        const float b = a + pi / (float) ridges;
        g.setColour (juce::Colours::black.withAlpha (0.35f));
        g.drawLine (juce::Line<float> (polar (o, b, r - 2.8f), polar (o, b, r - 0.6f)), 0.7f);
    }

    // Rim light.
    g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha (0.45f), 0.7f * r, -0.7f * r,
                                             juce::Colours::black.withAlpha (0.4f), -0.7f * r, 0.7f * r,
                                             false));
    g.drawEllipse (circle (r - 0.5f), 1.0f);

    // Cap: satin aluminium with the fixed sheen of circular machining.
    const float rc = 0.72f * r;
    g.setColour (juce::Colours::black.withAlpha (0.55f));
    // A dark disc 1 px wider than the cap lies under the texture and shows as a thin seam around
    // it.
    g.fillEllipse (circle (rc + 1.0f));
    // The texture's pixel rectangle is centred on the origin and divided by pixelScale, so it is
    // drawn at its logical size. When the caller's scale equals pixelScale, one texture pixel maps
    // onto one device pixel.
    g.drawImage (capTexture,
                 juce::Rectangle<float> ((float) capTexture.getWidth(), (float) capTexture.getHeight())
                         .withCentre ({}) /
                     pixelScale);
    g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha (0.9f), 0.6f * rc, -0.6f * rc,
                                             juce::Colour (0xff172036).withAlpha (0.55f), -0.6f * rc,
                                             0.6f * rc, false));
    g.drawEllipse (circle (rc - 0.5f), 1.0f);

    // Pointer: a navy groove across the cap and a bright index on the skirt.
    const float groove = juce::jmax (1.7f, 0.085f * r);
    // A white stroke 1.2 wider than the groove is drawn first, so a light edge shows on both sides
    // of the navy groove drawn over it.
    g.setColour (juce::Colours::white.withAlpha (0.6f));
    g.drawLine (juce::Line<float> (polar (o, angle, 0.28f * r), polar (o, angle, rc - 1.6f))
                    .withShortenedStart (0.0f),
                groove + 1.2f);
    g.setColour (colours::navy);
    g.drawLine (juce::Line<float> (polar (o, angle, 0.28f * r), polar (o, angle, rc - 1.6f)), groove);
    // The index on the skirt is a wide translucent glow with a narrower bright line over it. Each
    // has a minimum width so it stays visible on small knobs.
    g.setColour (colours::screenGlow.withAlpha (0.35f));
    g.drawLine (juce::Line<float> (polar (o, angle, rc + 1.0f), polar (o, angle, r - 0.8f)),
                juce::jmax (2.6f, 0.13f * r));
    g.setColour (juce::Colour (0xffcffffd));
    g.drawLine (juce::Line<float> (polar (o, angle, rc + 1.4f), polar (o, angle, r - 1.2f)),
                juce::jmax (1.6f, 0.075f * r));
}

void paintKnobShadowMask (juce::Graphics& g, float r)
{
    const int steps = 24;
    for (int i = steps; i >= 0; --i)
    {
        const float t = (float) i / (float) steps;
        const float radius = r * (1.0f - 0.08f * t);
        const auto centre = juce::Point<float> (-0.85f * r * t, 0.62f * r * t);
        g.setColour (juce::Colours::black.withAlpha (0.10f * (1.0f - t) + 0.02f));
        g.fillEllipse (juce::Rectangle<float> (2 * radius, 2 * radius).withCentre (centre));
    }
}
} // namespace skinart
