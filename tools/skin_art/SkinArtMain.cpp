// Paints the panel skin of TORVEL from resources/ui_layout.json: the background, the lit keys, lamps
// and LEDs, the knob film strips with their shadows (each at 1x and natively at 2x), and the SVG logos.
//
//   torvel_skin_art <resources folder> [--preview <folder>]
//
// Output goes to <resources>/skin and <resources>/logos; the build embeds those files as they are.
// With --preview, a composed look at the panel is written to that folder at 1x and 2x.
// tools/make_skin.sh runs the whole chain (layout, pictures, palette reduction of the film strips).
#include "SkinArtStyle.h"
#include "SkinParts.h"

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <iostream>

using namespace skinart;

namespace
{
// Float pi, used by polar() to turn a screw slot's angle into the opposite end of the same line
// (angle + pi).
constexpr float pi = juce::MathConstants<float>::pi;

// Layout boxes are stored as corner pairs [x1, y1, x2, y2] and turned into position plus size,
// e.g. [10, 20, 50, 40] gives x 10, y 20, width 40, height 20.
juce::Rectangle<float> rectOf (const juce::var& v)
{
    const float x1 = (float) v[0], y1 = (float) v[1], x2 = (float) v[2], y2 = (float) v[3];
    return {x1, y1, x2 - x1, y2 - y1};
}

// Angles run clockwise from straight up because screen y grows downward: angle 0 with radius 3
// gives (cx, cy - 3), and angle pi/2 gives (cx + 3, cy).
juce::Point<float> polar (juce::Point<float> centre, float angle, float radius)
{
    return {centre.x + std::sin (angle) * radius, centre.y - std::cos (angle) * radius};
}

// The format follows the extension: ".jpg" is written as JPEG at quality 0.9 and any other name as
// PNG. The file is deleted first because a JUCE FileOutputStream on an existing file writes from
// its end, which would leave old bytes in front. Returns false when the file cannot be opened or
// the encoder fails.
bool writeImage (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (!out.openedOk())
        return false;
    if (file.hasFileExtension ("jpg"))
    {
        juce::JPEGImageFormat jpeg;
        jpeg.setQuality (0.9f);
        return jpeg.writeImageToStream (image, out);
    }
    juce::PNGImageFormat png;
    return png.writeImageToStream (image, out);
}

// Shared state of one run: main fills layout, faces and skinFolder before any paint call, and
// checks that parts() is not null, because the paint methods use it without checking.
struct Painter
{
    juce::var layout;
    Faces faces;
    juce::File skinFolder;
    // Counts attempts, not successes: save() and write() count a file even when writing it failed.
    int written = 0;
    // Cleared by any failed save() or write(); main turns it into the exit code.
    bool ok = true;

    // A failed write is reported and remembered in ok, but painting goes on so the other files are
    // still produced.
    void save (const juce::Image& image, const juce::String& fileName)
    {
        if (!writeImage (image, skinFolder.getChildFile (fileName)))
        {
            std::cerr << "cannot write " << fileName << "\n";
            ok = false;
        }
        ++written;
    }

    // Null when the layout has no "parts" object.
    juce::DynamicObject* parts() const { return layout["parts"].getDynamicObject(); }

    // ------------------------------------------------------------------------------------------
    // Lit pictures of keys, lamps and LEDs.
    void paintParts()
    {
        // Each part gets one lit picture per scale, named "<part>_on_<scale>x.png"; compose()
        // loads them back by that same name.
        for (const auto& entry : parts()->getProperties())
        {
            const auto name = entry.name.toString();
            // The box is in panel coordinates; its size is rounded to whole units for the image,
            // e.g. a width of 23.6 gives 24.
            const auto box = rectOf (entry.value["box"]);
            const int w = juce::roundToInt (box.getWidth());
            const int h = juce::roundToInt (box.getHeight());
            for (int scale = 1; scale <= 2; ++scale)
            {
                auto image = paintScaled (
                    w, h, (float) scale, false,
                    [&] (juce::Graphics& g)
                    {
                        // Moving the box's top-left corner to the image origin lets the part be
                        // painted at its panel coordinates.
                        g.addTransform (juce::AffineTransform::translation (-box.getX(), -box.getY()));
                        paintLitPart (g, entry.value, name, box);
                    });
                save (image, name + "_on_" + juce::String (scale) + "x.png");
            }
        }
    }

    // Parts with a "meter" member are LEDs: the "width" meter is always screenTeal, other meters
    // take their colour from their "db" value. Every other part is painted as a key in its lit
    // state.
    void paintLitPart (juce::Graphics& g, const juce::var& part, const juce::String& name,
                       juce::Rectangle<float> box)
    {
        if (part.hasProperty ("meter"))
        {
            const bool widthStrip = part["meter"].toString() == "width";
            const auto colour = widthStrip ? colours::screenTeal : levelLedColour ((float) part["db"]);
            paintLitLed (g, box, ledCore (box, widthStrip), colour);
            return;
        }
        paintKey (g, faces, box, keyLookFor (name), true);
    }

    // ------------------------------------------------------------------------------------------
    // Knob film strips and shadows.
    void paintKnobs()
    {
        // One film strip per knob type in "types": its frames are stacked vertically, each fh
        // tall, followed by a shadow picture, all at scales 1 and 2.
        for (const auto& type : layout["types"].getDynamicObject()->getProperties())
        {
            const auto name = type.name.toString();
            const int frames = (int) type.value["frames"];
            const float radius = (float) type.value["radius"];
            // tightRel and shadowRel are rectangles relative to the knob's centre, in units of the
            // type's radius; compose() adds the knob's centre and scales them to each knob's own
            // radius.
            const auto tight = rectOf (type.value["tightRel"]);
            const auto shadow = rectOf (type.value["shadowRel"]);
            const int fw = juce::roundToInt (tight.getWidth());
            const int fh = juce::roundToInt (tight.getHeight());

            for (int scale = 1; scale <= 2; ++scale)
            {
                const float s = (float) scale;
                // Made once per scale and shared by every frame of that strip.
                const auto cap = makeCapTexture (radius, s);
                auto strip = paintScaled (
                    fw, fh * frames, s, false,
                    [&] (juce::Graphics& g)
                    {
                        // Each frame is clipped to its own band so that it cannot paint into its
                        // neighbours. The translation puts the knob's centre at (-tight.x, f * fh
                        // - tight.y): with tight [-30, -30, 30, 30] and fh 60, frame 2 is centred
                        // at (30, 150).
                        for (int f = 0; f < frames; ++f)
                        {
                            juce::Graphics::ScopedSaveState state (g);
                            g.reduceClipRegion (0, f * fh, fw, fh);
                            g.addTransform (juce::AffineTransform::translation (
                                -tight.getX(), (float) (f * fh) - tight.getY()));
                            // Positions spread evenly from 0 to 1: with 5 frames they are 0, 0.25,
                            // 0.5, 0.75 and 1. A single frame gets 0, which keeps frames - 1 out
                            // of the divisor.
                            paintKnob (g, radius, frames > 1 ? (float) f / (float) (frames - 1) : 0.0f, cap,
                                       s);
                        }
                    });
                save (strip, name + "_" + juce::String (scale) + "x.png");

                // The shadow picture has its own size, taken from shadowRel, and is larger than
                // the frame so that the blur has room.
                const int sw = juce::roundToInt (shadow.getWidth());
                const int sh = juce::roundToInt (shadow.getHeight());
                auto mask = paintScaled (sw, sh, s, false,
                                         [&] (juce::Graphics& g)
                                         {
                                             g.addTransform (juce::AffineTransform::translation (
                                                 -shadow.getX(), -shadow.getY()));
                                             paintKnobShadowMask (g, radius);
                                         });
                // Contact shadow: a black disc a little wider than the knob (diameter 2r + 1.5),
                // centred 1.2 left of and 1.6 below the knob's centre.
                auto contact = paintScaled (
                    sw, sh, s, false,
                    [&] (juce::Graphics& g)
                    {
                        g.addTransform (
                            juce::AffineTransform::translation (-shadow.getX(), -shadow.getY()));
                        g.setColour (juce::Colours::black);
                        g.fillEllipse (juce::Rectangle<float> (2 * radius + 1.5f, 2 * radius + 1.5f)
                                           .withCentre ({-1.2f, 1.6f}));
                    });
                // Blur radii grow with radius and scale, so both resolutions look alike: with r 30
                // and s 2 the soft blur gets 18 and the tight one 4.2. The tight shadow is drawn
                // over the soft one.
                auto soft = blurredShadow (mask, 0.30f * radius * s, colours::navy.darker (0.6f), 1.0f);
                auto tightShadow = blurredShadow (contact, 0.07f * radius * s, juce::Colours::black, 0.55f);
                juce::Image combined (juce::Image::ARGB, soft.getWidth(), soft.getHeight(), true);
                {
                    juce::Graphics g (combined);
                    g.drawImageAt (soft, 0, 0);
                    g.drawImageAt (tightShadow, 0, 0);
                }
                save (combined, name + "_shadow_" + juce::String (scale) + "x.png");
            }
        }
    }

    // ------------------------------------------------------------------------------------------
    // The background.
    void paintBackground()
    {
        // Order matters: the faceplate gradient comes first, then the grain is added to its
        // pixels, and only then is the panel drawn on top, so labels, screws and the screen keep
        // crisp edges. The result is saved as "bg_<scale>x.jpg", which makes writeImage encode it
        // as JPEG.
        for (int scale = 1; scale <= 2; ++scale)
        {
            const float s = (float) scale;
            auto image = paintScaled (1000, 600, s, true, [&] (juce::Graphics& g) { paintFaceplate (g); });
            brush (image, scale);
            {
                juce::Graphics g (image);
                // The panel is drawn in 1000 by 600 units; the scale maps those units onto the
                // image at 2x.
                g.addTransform (juce::AffineTransform::scale (s));
                paintPanel (g);
            }
            save (image, "bg_" + juce::String (scale) + "x.jpg");
        }
    }

    // Vertical gradient over the panel's full height, from 0 to 600.
    static void paintFaceplate (juce::Graphics& g)
    {
        g.setGradientFill (
            juce::ColourGradient (juce::Colour (0xfff1f3f6), 0, 0, juce::Colour (0xffdbe0e6), 0, 600, false));
        g.fillAll();
    }

    // Fine horizontal grain of brushed metal, drawn at the image's own resolution.
    static void brush (juce::Image& image, int scale)
    {
        // The seed is fixed per scale, so every run paints the same grain. Each row gets a drift
        // value, drift = 0.6 * drift + noise in [-0.5, 0.5), which makes neighbouring rows alike
        // and reads as horizontal streaks.
        juce::Random random (1729 + scale);
        juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);
        std::vector<float> streak ((size_t) image.getHeight());
        float drift = 0.0f;
        for (auto& v : streak)
        {
            drift = drift * 0.6f + (random.nextFloat() - 0.5f);
            v = drift;
        }
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                // Each pixel moves all three channels by the same d, clamped to 0..255: with a
                // streak of 0.5 and noise of 0.1, d = 1.1 + 0.12 = 1.22, so a channel of 240
                // becomes 241.
                const float d = 2.2f * streak[(size_t) y] + 1.2f * (random.nextFloat() - 0.5f);
                const auto c = data.getPixelColour (x, y);
                auto shift = [d] (juce::uint8 v)
                { return (juce::uint8) juce::jlimit (0, 255, juce::roundToInt (v + d)); };
                data.setPixelColour (
                    x, y, juce::Colour (shift (c.getRed()), shift (c.getGreen()), shift (c.getBlue())));
            }
    }

    // Text in one of the loaded faces; by default centred, face 2, with tracking 0.12.
    void label (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area, float height,
                juce::Colour colour, juce::Justification just = juce::Justification::centred, int face = 2,
                float tracking = 0.12f)
    {
        drawText (g, text, area, faces.font (face, height, tracking), colour, just);
    }

    // Layers go back to front: edge, corner screws, housing, screen and lower panel, and the unlit
    // keys last. Meter parts are skipped here because paintScreen draws their unlit LED steps.
    void paintPanel (juce::Graphics& g)
    {
        // Panel edge.
        g.setColour (colours::navy.withAlpha (0.28f));
        // A dark outline on the outermost unit, then a light line one unit inside it, for a
        // bevelled edge.
        g.drawRect (juce::Rectangle<float> (0, 0, 1000, 600), 1.0f);
        g.setColour (juce::Colours::white.withAlpha (0.7f));
        g.drawRect (juce::Rectangle<float> (1, 1, 998, 598), 1.0f);

        // The corner screws sit symmetrically, 22 from the left and right edges and 20 from the
        // top and bottom.
        for (auto p : {juce::Point<float> (22, 20), juce::Point<float> (978, 20),
                       juce::Point<float> (22, 580), juce::Point<float> (978, 580)})
            paintScrew (g, p);

        paintHousing (g);
        paintScreen (g);
        paintLowerPanel (g);

        // Unlit keys and lamps.
        for (const auto& entry : parts()->getProperties())
            if (!entry.value.hasProperty ("meter"))
                paintKey (g, faces, rectOf (entry.value["box"]), keyLookFor (entry.name.toString()), false);
    }

    // A screw head is a 9-unit disc with its shadow 0.8 lower, lit from the upper right by the
    // gradient, with a rim and a slot. Angles 0.5 and 0.5 + pi give the two ends of one slot
    // through the centre, 6.6 long.
    static void paintScrew (juce::Graphics& g, juce::Point<float> c)
    {
        const auto r = juce::Rectangle<float> (9.0f, 9.0f).withCentre (c);
        g.setColour (colours::navy.withAlpha (0.2f));
        g.fillEllipse (r.translated (0.0f, 0.8f).expanded (0.5f));
        g.setGradientFill (juce::ColourGradient (juce::Colours::white, c.x + 3, c.y - 3,
                                                 juce::Colour (0xff9ea7b4), c.x - 3, c.y + 3, false));
        g.fillEllipse (r);
        g.setColour (juce::Colour (0xff7d8796));
        g.drawEllipse (r.reduced (0.4f), 0.8f);
        g.setColour (juce::Colour (0xff5d6675));
        g.drawLine (juce::Line<float> (polar (c, 0.5f, 3.3f), polar (c, 0.5f + pi, 3.3f)), 1.3f);
    }

    // The dark housing spans 44..956 across and 5..229 down: a soft shadow 2 below it, a gradient
    // body, a faint inner highlight and a dark outer line, with four small screws near its
    // corners.
    void paintHousing (juce::Graphics& g)
    {
        const juce::Rectangle<float> housing (44, 5, 912, 224);
        g.setColour (colours::navy.withAlpha (0.22f));
        g.fillRoundedRectangle (housing.translated (0, 2).expanded (1), 9);
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xff222b3d), 0, housing.getY(),
                                                 juce::Colour (0xff161d2a), 0, housing.getBottom(), false));
        g.fillRoundedRectangle (housing, 8);
        g.setColour (juce::Colours::white.withAlpha (0.10f));
        g.drawRoundedRectangle (housing.reduced (0.5f), 8, 1.0f);
        g.setColour (juce::Colours::black.withAlpha (0.5f));
        g.drawRoundedRectangle (housing.expanded (0.5f), 8.5f, 1.0f);

        for (auto p : {juce::Point<float> (56, 14), juce::Point<float> (944, 14),
                       juce::Point<float> (56, 218), juce::Point<float> (944, 218)})
        {
            const auto r = juce::Rectangle<float> (7.0f, 7.0f).withCentre (p);
            g.setGradientFill (juce::ColourGradient (juce::Colour (0xff4a5468), p.x + 2, p.y - 2,
                                                     juce::Colour (0xff131925), p.x - 2, p.y + 2, false));
            g.fillEllipse (r);
            g.setColour (juce::Colours::black.withAlpha (0.6f));
            g.drawEllipse (r, 0.8f);
            g.setColour (juce::Colour (0xff0b0f17));
            g.drawLine (juce::Line<float> (polar (p, 0.9f, 2.6f), polar (p, 0.9f + pi, 2.6f)), 1.1f);
        }

        // Key legends on the housing are right-justified, so each word ends at the right edge of
        // its box.
        const auto keyLabel = juce::Colour (0xff8c96a8);
        label (g, "PREVIEW", {100, 208, 52, 17}, 9.5f, keyLabel, juce::Justification::centredRight);
        label (g, "CODEC", {270, 208, 52, 17}, 9.5f, keyLabel, juce::Justification::centredRight);
        label (g, "REFERENCE", {441, 208, 70, 17}, 9.5f, keyLabel, juce::Justification::centredRight);
        label (g, "SNAPSHOT", {600, 208, 67, 17}, 9.5f, keyLabel, juce::Justification::centredRight);
    }

    // history holds, in order, the left and right x of the history band, its centre line, its half
    // height and the ceiling as a fraction of that half height; readouts is the x where the
    // readout column starts.
    void paintScreen (juce::Graphics& g)
    {
        const auto screen = rectOf (layout["screen"]["rect"]);
        const auto history = layout["screen"]["history"];
        const float x0 = (float) history[0], x1 = (float) history[1], base = (float) history[2];
        const float half = (float) history[3], ceilingFraction = (float) history[4];
        const float rx = (float) layout["screen"]["readouts"];

        // Bezel and glass.
        g.setColour (juce::Colour (0xff070a10));
        g.fillRoundedRectangle (screen.expanded (3), 7);
        g.setColour (juce::Colours::white.withAlpha (0.08f));
        g.drawLine (screen.getX() + 4, screen.getBottom() + 3.5f, screen.getRight() - 4,
                    screen.getBottom() + 3.5f, 1.0f);
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xff0c2129), 0, screen.getY(),
                                                 juce::Colour (0xff061218), 0, screen.getBottom(), false));
        g.fillRoundedRectangle (screen, 5);
        g.setGradientFill (juce::ColourGradient (juce::Colours::black.withAlpha (0.55f), 0, screen.getY(),
                                                 juce::Colours::transparentBlack, 0, screen.getY() + 9,
                                                 false));
        g.fillRoundedRectangle (screen.withHeight (12), 5);

        const auto grid = colours::screenTeal;
        // History grid.
        for (int i = 0; i <= 8; ++i)
        {
            // Nine vertical lines (i = 0..8) divide the band into eighths: with x0 100 and x1 500
            // they fall every 50 units.
            const float x = x0 + (x1 - x0) * (float) i / 8.0f;
            g.setColour (grid.withAlpha (0.07f));
            g.fillRect (x - 0.5f, base - half, 1.0f, 2 * half);
        }
        for (float f : {-0.4f, 0.4f})
        {
            g.setColour (grid.withAlpha (0.07f));
            g.fillRect (x0, base + f * half - 0.5f, x1 - x0, 1.0f);
        }
        g.setColour (grid.withAlpha (0.24f));
        g.fillRect (x0, base - 0.5f, x1 - x0, 1.0f);
        for (float sign : {-1.0f, 1.0f})
        {
            // Dashed ceiling lines at both +ceilingFraction and -ceilingFraction of the half
            // height: dashes 3 long every 6, and jmin trims the last dash so none passes x1.
            const float y = base + sign * ceilingFraction * half;
            g.setColour (grid.withAlpha (0.38f));
            for (float x = x0; x < x1; x += 6.0f)
                g.fillRect (x, y - 0.5f, juce::jmin (3.0f, x1 - x), 1.0f);
        }
        // Placed by the lower ceiling line (base + ...), since y grows downward.
        label (g, "CEIL", {screen.getX() + 2, base + ceilingFraction * half - 6, 29, 12}, 8.5f,
               colours::screenDim, juce::Justification::centredRight, 1, 0.1f);

        // Gain-reduction scale: the trace sits at top + 24 - 3.2 dB.
        label (g, "GR", {screen.getX() + 2, screen.getY() + 5, 29, 11}, 8.5f,
               colours::screenRed.withAlpha (0.8f), juce::Justification::centredRight, 2, 0.12f);
        for (int db : {0, 6, 12, 18})
        {
            // Gain-reduction ticks at 0, 6, 12 and 18, 3.2 units per step below top + 24: 18 lands
            // at top + 81.6. Nonzero values take the UTF-8 prefix given here before the number.
            const float y = screen.getY() + 24.0f + 3.2f * (float) db;
            g.setColour (colours::screenRed.withAlpha (0.45f));
            g.fillRect (x0 - 5.0f, y - 0.5f, 4.0f, 1.0f);
            label (g,
                   db == 0 ? juce::String ("0") : juce::String::fromUTF8 ("\xe2\x88\x92") + juce::String (db),
                   {screen.getX() + 2, y - 6, 29, 12}, 8.5f, colours::screenRed.withAlpha (0.7f),
                   juce::Justification::centredRight, 1, 0.04f);
        }

        // Dividers of the readout area.
        g.setColour (grid.withAlpha (0.13f));
        // One divider left of the readout column and one at a fixed 778.5, both inset 8 from the
        // top and bottom of the screen.
        g.fillRect (rx - 6.5f, screen.getY() + 8, 1.0f, screen.getHeight() - 16);
        g.fillRect (778.5f, screen.getY() + 8, 1.0f, screen.getHeight() - 16);

        // Readout legends.
        const auto dim = colours::screenDim;
        label (g, "SHORT TERM", {rx + 4, screen.getY() + 6, 100, 11}, 9.0f, dim,
               juce::Justification::centredLeft, 2, 0.16f);
        label (g, "LUFS", {rx + 80, screen.getY() + 45, 40, 12}, 9.0f, dim.withAlpha (0.85f),
               juce::Justification::centredLeft, 1, 0.1f);
        const char* rows[] = {"INTEGRATED", "TARGET", "TRUE PEAK", "GAINED"};
        const char* units[] = {"LUFS", "LUFS", "dBTP", "LU"};
        for (int k = 0; k < 4; ++k)
        {
            // Four readout rows 26 apart from top + 63 (row 2 at top + 115), each with a hairline
            // 2.5 above it, its name at the left and its unit 132 to the right.
            const float y = screen.getY() + 63.0f + 26.0f * (float) k;
            g.setColour (grid.withAlpha (0.08f));
            g.fillRect (rx + 4, y - 2.5f, 164.0f, 1.0f);
            label (g, rows[k], {rx + 4, y, 60, 22}, 8.5f, dim, juce::Justification::centredLeft, 2, 0.1f);
            label (g, units[k], {rx + 132, y + 1, 36, 22}, 8.5f, dim.withAlpha (0.8f),
                   juce::Justification::centredLeft, 1, 0.08f);
        }

        // Meters: unlit LED steps, scale and legends.
        for (const auto& entry : parts()->getProperties())
        {
            // Unlit steps: a black backing half a unit wider than the LED core, then the part's
            // colour at 0.17 alpha. The lit pictures from paintParts cover these where a meter is
            // on.
            if (!entry.value.hasProperty ("meter"))
                continue;
            const auto box = rectOf (entry.value["box"]);
            const bool widthStrip = entry.value["meter"].toString() == "width";
            const auto colour = widthStrip ? colours::screenTeal : levelLedColour ((float) entry.value["db"]);
            const auto core = ledCore (box, widthStrip);
            g.setColour (juce::Colours::black.withAlpha (0.6f));
            g.fillRect (core.expanded (0.5f));
            g.setColour (colour.withAlpha (0.17f));
            g.fillRect (core);
        }
        // Only the "in_r" meter's steps at 0, -3, -6, -12, -24 and -48 get a number, centred at x
        // 820 on the step's centre line. -12 is written as the prefix and "12".
        const float scaleX = 820.0f;
        for (const auto& entry : parts()->getProperties())
        {
            if (entry.value["meter"].toString() != "in_r")
                continue;
            const float db = (float) entry.value["db"];
            if (db != 0.0f && db != -3.0f && db != -6.0f && db != -12.0f && db != -24.0f && db != -48.0f)
                continue;
            const auto core = ledCore (rectOf (entry.value["box"]), false);
            const auto text = db == 0.0f ? juce::String ("0")
                                         : juce::String::fromUTF8 ("\xe2\x88\x92") + juce::String ((int) -db);
            label (g, text, juce::Rectangle<float> (30, 10).withCentre ({scaleX, core.getCentreY()}), 8.5f,
                   dim, juce::Justification::centred, 1, 0.02f);
        }
        // Channel headings and L/R legends sit at fixed panel positions, over the meter columns.
        label (g, "IN", {780, screen.getY() + 6, 30, 11}, 8.5f, dim, juce::Justification::centred, 2, 0.16f);
        label (g, "OUT", {830, screen.getY() + 6, 30, 11}, 8.5f, dim, juce::Justification::centred, 2,
               0.16f);
        label (g, "L   R", {780, 163, 30, 10}, 7.5f, dim.withAlpha (0.7f), juce::Justification::centred, 1,
               0.0f);
        label (g, "L   R", {830, 163, 30, 10}, 7.5f, dim.withAlpha (0.7f), juce::Justification::centred, 1,
               0.0f);
        label (g, "WIDTH", {792, 186, 60, 11}, 8.0f, dim, juce::Justification::centred, 2, 0.16f);
    }

    void paintLowerPanel (juce::Graphics& g)
    {
        // Colours shared by the headings and legends below.
        const auto strong = colours::textStrong;
        const auto muted = colours::textMuted;

        // Section headings with hairlines.
        struct Section
        {
            const char* name;
            float x1, x2;
        };
        // Each heading is centred between x1 and x2, and the hairlines run from x1 to 6 units
        // short of the text and from 6 units past it to x2: LOUDNESS, for example, is centred on
        // 311.
        for (const auto& s : {Section{"LOUDNESS", 208, 414}, Section{"CLIP", 426, 524},
                              Section{"DENSITY", 538, 772}, Section{"OUTPUT", 786, 912}})
        {
            const auto font = faces.font (2, 10.5f, 0.22f);
            const float tw = font.getStringWidthFloat (s.name) + 12.0f;
            const float mid = 0.5f * (s.x1 + s.x2);
            drawText (g, s.name, {mid - tw * 0.5f, 240, tw, 12}, font, muted);
            g.setColour (colours::navy.withAlpha (0.18f));
            g.fillRect (s.x1, 246.0f, mid - tw * 0.5f - s.x1, 1.0f);
            g.fillRect (mid + tw * 0.5f, 246.0f, s.x2 - mid - tw * 0.5f, 1.0f);
        }

        // Engraved dividers between sections.
        for (float x : {200.0f, 420.0f, 531.0f, 779.0f})
        {
            g.setColour (colours::navy.withAlpha (0.16f));
            g.fillRect (x, 258.0f, 1.0f, 240.0f);
            g.setColour (juce::Colours::white.withAlpha (0.8f));
            g.fillRect (x + 1.0f, 258.0f, 1.0f, 240.0f);
        }

        // The panel logo sits in the top-left of the lower panel, left of the first divider.
        paintPanelLogo (g, {70, 262, 120, 52});

        // Knobs: well, scale, end values and name.
        for (const auto& knob : layout["knobs"].getDynamicObject()->getProperties())
        {
            const auto name = knob.name.toString();
            const auto centre =
                juce::Point<float> ((float) knob.value["centre"][0], (float) knob.value["centre"][1]);
            const float r = (float) knob.value["radius"];
            paintKnobScale (g, name, centre, r);
        }

        // Legends of the key groups.
        label (g, "LATENCY", {88, 412, 80, 12}, 9.5f, strong);
        label (g, "RENDER", {88, 454, 80, 12}, 9.5f, strong);
        label (g, "DITHER", {88, 515, 80, 12}, 9.5f, strong);
        label (g, "IN", {108, 373, 40, 11}, 9.5f, strong);
        label (g, "STEREO", {316, 410, 80, 12}, 9.5f, strong);
        label (g, "SIDECHAIN", {306, 454, 100, 12}, 9.5f, strong);
        label (g, "KNEE", {435, 503, 80, 12}, 9.5f, strong);
        label (g, "LINK", {222, 543, 40, 20}, 9.5f, strong, juce::Justification::centredRight);
        label (g, "INFRA", {590, 543, 44, 20}, 9.5f, strong, juce::Justification::centredRight);
        label (g, "TRUE PEAK", {742, 543, 57, 20}, 9.5f, strong, juce::Justification::centredRight);

        // Each lamp's label is centred 14 units above its box, 80 wide.
        for (const auto& entry : parts()->getProperties())
        {
            const auto look = keyLookFor (entry.name.toString());
            if (look.kind != KeyKind::lamp)
                continue;
            const auto box = rectOf (entry.value["box"]);
            label (g, look.label, {box.getCentreX() - 40, box.getY() - 14, 80, 12}, 9.5f, strong);
        }
    }

    // The well is a gradient disc of diameter 2r + 5 under a flat disc of 2r + 3, leaving a
    // one-unit rim that is dark at the upper left and light at the lower right.
    void paintKnobScale (juce::Graphics& g, const juce::String& name, juce::Point<float> c, float r)
    {
        // A shallow well the knob sits in.
        g.setGradientFill (juce::ColourGradient (colours::navy.withAlpha (0.16f), c.x - r, c.y - r,
                                                 juce::Colours::white.withAlpha (0.8f), c.x + r, c.y + r,
                                                 false));
        g.fillEllipse (juce::Rectangle<float> (2 * r + 5, 2 * r + 5).withCentre (c));
        g.setColour (juce::Colour (0xffd9dee5));
        g.fillEllipse (juce::Rectangle<float> (2 * r + 3, 2 * r + 3).withCentre (c));

        // 11 ticks by default, 8 for "target" and 5 for "style". With 11, the ticks step by 0.1
        // and the middle one (i = 5, p = 0.5) is major, like the two ends.
        int ticks = 11;
        if (name == "target")
            ticks = 8;
        if (name == "style")
            ticks = 5;
        for (int i = 0; i < ticks; ++i)
        {
            const float p = (float) i / (float) (ticks - 1);
            const float a = knobAngle (p);
            const bool major = i == 0 || i == ticks - 1 || (ticks == 11 && i == 5);
            g.setColour (colours::navy.withAlpha (major ? 0.75f : 0.45f));
            g.drawLine (juce::Line<float> (polar (c, a, r + 4.0f), polar (c, a, r + (major ? 8.5f : 7.0f))),
                        major ? 1.2f : 1.0f);
        }

        // UTF-8 prefix for negative end values.
        const auto minus = juce::String::fromUTF8 ("\xe2\x88\x92");
        // End values per knob name; "style" gets none, and any name not listed here gets "0" and
        // "10".
        juce::StringArray ends;
        if (name == "gain")
            ends = {"0", "24"};
        else if (name == "target")
            ends = {minus + "16", minus + "6"};
        else if (name == "input")
            ends = {minus + "12", "+12"};
        else if (name == "ceiling")
            ends = {minus + "3", "0"};
        else if (name == "mix")
            ends = {"0", "100"};
        else if (name != "style")
            ends = {"0", "10"};

        const auto valueFont = faces.font (1, 9.0f, 0.02f);
        // The two ends go 14 units outside the rim at knobAngle(0) and knobAngle(1).
        if (ends.size() == 2)
            for (int i = 0; i < 2; ++i)
            {
                const auto at = polar (c, knobAngle ((float) i), r + 14.0f);
                drawText (g, ends[i], juce::Rectangle<float> (30, 10).withCentre (at), valueFont,
                          colours::textMuted);
            }
        // The five style names sit at positions 0, 0.25, 0.5, 0.75 and 1, and are pushed a further
        // 7 * sin(a) sideways, so names beside the knob clear its ticks.
        if (name == "style")
        {
            const char* styles[] = {"CLEAN", "TIGHT", "DENSE", "SAFE", "BUS"};
            for (int i = 0; i < 5; ++i)
            {
                const float a = knobAngle ((float) i / 4.0f);
                auto at = polar (c, a, r + 15.5f);
                at.x += std::sin (a) * 7.0f;
                drawText (g, styles[i], juce::Rectangle<float> (36, 10).withCentre (at),
                          faces.font (1, 8.5f, 0.06f), colours::keyText);
            }
        }

        // Larger knobs (radius over 25) get a larger title under their well, 9 units below the
        // rim.
        const auto title = name == "ceiling" ? juce::String ("CEILING") : name.toUpperCase();
        label (g, title, {c.x - 40, c.y + r + 9, 80, 13}, r > 25 ? 11.5f : 10.5f, colours::textStrong,
               juce::Justification::centred, 2, 0.16f);
    }

    // "TORVEL" is centred in the area, with the accent bar above it, 3 units shorter than the
    // word, and the subtitle 37 units below the area's top.
    void paintPanelLogo (juce::Graphics& g, juce::Rectangle<float> area)
    {
        const auto wordFont = faces.font (3, 31.0f, 0.07f);
        const float tw = wordFont.getStringWidthFloat ("TORVEL");
        const float x = area.getCentreX() - tw * 0.5f;
        g.setColour (colours::accent);
        g.fillRoundedRectangle (x + 1, area.getY() + 4, tw - 3, 3.0f, 1.5f);
        drawText (g, "TORVEL", {x, area.getY() + 7, tw + 4, 30}, wordFont, colours::navy,
                  juce::Justification::centredLeft);
        drawText (g, "TRUE PEAK LIMITER", {area.getX(), area.getY() + 37, area.getWidth(), 11},
                  faces.font (2, 9.0f, 0.24f), colours::textMuted);
    }

    // ------------------------------------------------------------------------------------------
    // Logos as SVG text.
    juce::Path textPath (int face, float height, float tracking, const juce::String& text) const
    {
        // addLineOfText takes y as the baseline, so the path's glyph tops lie at negative y;
        // callers work from the path's bounds, not from 0.
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (faces.font (face, height, tracking), text, 0.0f, 0.0f);
        juce::Path path;
        glyphs.createPath (path);
        return path;
    }

    // The viewBox and size are rounded to whole units, so the box should already be
    // integer-aligned (the callers use getSmallestIntegerContainer), or rounding would shift or
    // crop the drawing.
    static juce::String svgDocument (juce::Rectangle<float> box, const juce::String& body)
    {
        auto n = [] (float v) { return juce::String (juce::roundToInt (v)); };
        return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"" + n (box.getX()) + " " +
               n (box.getY()) + " " + n (box.getWidth()) + " " + n (box.getHeight()) + "\" width=\"" +
               n (box.getWidth()) + "\" height=\"" + n (box.getHeight()) + "\">\n" + body + "</svg>\n";
    }

    // The fill is six lower-case hex digits with no alpha, so any transparency in the colour is
    // dropped.
    static juce::String svgShape (const juce::Path& path, juce::Colour colour)
    {
        return "  <path fill=\"#" + colour.toDisplayString (false).toLowerCase() + "\" d=\"" +
               svgPathData (path) + "\"/>\n";
    }

    // Writes five files: the monogram and the wordmark in a dark and a cream variant each, and the
    // maker's logo.
    void paintLogos (const juce::File& folder)
    {
        // Monogram: a T under a ceiling bar.
        juce::Path bar, letter;
        bar.addRoundedRectangle (10.0f, 8.0f, 44.0f, 6.0f, 3.0f);
        letter.addRectangle (14.0f, 20.0f, 36.0f, 9.0f);
        letter.addRectangle (27.5f, 20.0f, 9.0f, 36.0f);
        const juce::Rectangle<float> monoBox (0, 0, 64, 64);

        // Wordmark: the name in the heaviest condensed face under the same ceiling bar.
        auto word = textPath (3, 64.0f, 0.06f, "TORVEL");
        // The wordmark's bar sits 12 units above the top of the letters and is 2 narrower than
        // them; the box includes the bar and 4 units of margin.
        auto wb = word.getBounds();
        juce::Path wordBar;
        wordBar.addRoundedRectangle (wb.getX() + 1.0f, wb.getY() - 12.0f, wb.getWidth() - 2.0f, 6.0f,
                                     3.0f);
        const auto wordBox =
            wb.withTop (wb.getY() - 12.0f).expanded (4.0f).getSmallestIntegerContainer().toFloat();

        struct Variant
        {
            const char* suffix;
            juce::Colour teal, letters;
        };
        for (const auto& v : {Variant{"dark", colours::accent, colours::navy},
                              Variant{"cream", colours::tealLight, colours::cream}})
        {
            write (folder.getChildFile (juce::String ("monogram-") + v.suffix + ".svg"),
                   svgDocument (monoBox, svgShape (bar, v.teal) + svgShape (letter, v.letters)));
            write (folder.getChildFile (juce::String ("wordmark-") + v.suffix + ".svg"),
                   svgDocument (wordBox, svgShape (wordBar, v.teal) + svgShape (word, v.letters)));
        }

        // The maker's horizontal logo: three rising bars and the name, all navy.
        auto maker = textPath (6, 40.0f, 0.12f, "VESK DSP");
        // The text moves 40 right to leave room for the bars: three bars 6 wide at x 4, 13 and 22,
        // 12, 20 and 28 tall, standing on the text's bottom.
        maker.applyTransform (juce::AffineTransform::translation (40.0f, 0.0f));
        const auto mb = maker.getBounds();
        juce::Path mark;
        for (int i = 0; i < 3; ++i)
        {
            const float h = 12.0f + 8.0f * (float) i;
            mark.addRoundedRectangle (4.0f + 9.0f * (float) i, mb.getBottom() - h, 6.0f, h, 1.5f);
        }
        maker.addPath (mark);
        const auto makerBox = maker.getBounds().expanded (3.0f).getSmallestIntegerContainer().toFloat();
        write (folder.getChildFile ("vesk-horizontal.svg"),
               svgDocument (makerBox, svgShape (maker, colours::navy)));
    }

    // A look at the result: background with every key lit on odd parts, meters half way, knobs at 0.3.
    juce::Image compose (int scale) const
    {
        // Loads back the files just written, so compose() only works after the paint methods have
        // run; a missing file gives an invalid image.
        auto load = [this] (const juce::String& f)
        { return juce::ImageFileFormat::loadFrom (skinFolder.getChildFile (f)); };
        const auto sx = "_" + juce::String (scale) + "x";
        juce::Image out (juce::Image::RGB, 1000 * scale, 600 * scale, true);
        juce::Graphics g (out);
        g.addTransform (juce::AffineTransform::scale ((float) scale));
        g.drawImage (load ("bg" + sx + ".jpg"), {0, 0, 1000, 600});
        int n = 0;
        for (const auto& entry : parts()->getProperties())
        {
            const bool meter = entry.value.hasProperty ("meter");
            // Meters with a "db" are lit at -6 and below; meters without one are lit when "i" is
            // below 9; other parts alternate, starting lit, counted by n over non-meter parts
            // only.
            const bool lit = meter ? (entry.value.hasProperty ("db") ? (float) entry.value["db"] <= -6.0f
                                                                     : (int) entry.value["i"] < 9)
                                   : (n++ % 2 == 0);
            if (lit)
                g.drawImage (load (entry.name.toString() + "_on" + sx + ".png"),
                             rectOf (entry.value["box"]));
        }
        for (const auto& knob : layout["knobs"].getDynamicObject()->getProperties())
        {
            const auto type = knob.value["type"].toString();
            const auto t = layout["types"][juce::Identifier (type)];
            // k scales the type's relative boxes to this knob's size: type radius 30 and knob
            // radius 24 give k 0.8.
            const float k = (float) knob.value["radius"] / (float) t["radius"];
            const juce::Point<float> c ((float) knob.value["centre"][0], (float) knob.value["centre"][1]);
            auto around = [&] (const juce::var& rel)
            {
                const auto r = rectOf (rel);
                return juce::Rectangle<float> (c.x + r.getX() * k, c.y + r.getY() * k, r.getWidth() * k,
                                               r.getHeight() * k);
            };
            g.drawImage (load (type + "_shadow" + sx + ".png"), around (t["shadowRel"]));
            const auto strip = load (type + sx + ".png");
            const int frames = (int) t["frames"];
            const int fh = strip.getHeight() / frames;
            // The frame nearest 0.3 of the way along: with 101 frames it is frame 30, cut from the
            // strip at 30 * fh.
            const int index = juce::roundToInt ((float) (frames - 1) * 0.3f);
            g.drawImage (strip.getClippedImage ({0, index * fh, strip.getWidth(), fh}),
                         around (t["tightRel"]));
        }
        return out;
    }

    // Text counterpart of save(): a failure is reported and clears ok, and the file is counted
    // either way.
    void write (const juce::File& file, const juce::String& text)
    {
        if (!file.replaceWithText (text, false, false, "\n"))
        {
            std::cerr << "cannot write " << file.getFullPathName() << "\n";
            ok = false;
        }
        ++written;
    }
};
} // namespace

// Paths are resolved from the working directory. Exit code 2 means bad usage, 1 means missing
// input or a failed write, 0 means success.
int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::cerr << "usage: torvel_skin_art <resources folder>\n";
        return 2;
    }
    const juce::File resources (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));

    Painter painter;
    // A missing or unparsable file yields a value that is not an object, which the check below
    // catches.
    painter.layout = juce::JSON::parse (resources.getChildFile ("ui_layout.json"));
    if (!painter.layout.isObject() || painter.parts() == nullptr)
    {
        std::cerr << "ui_layout.json missing or not valid\n";
        return 1;
    }
    if (!painter.faces.load (resources.getChildFile ("fonts")))
    {
        std::cerr << "brand faces missing\n";
        return 1;
    }
    painter.skinFolder = resources.getChildFile ("skin");
    const auto logos = resources.getChildFile ("logos");
    // Both output folders are created before any painting; existing files in them are overwritten
    // by name.
    painter.skinFolder.createDirectory();
    logos.createDirectory();

    // The order matters only for the preview, which reads back the skin files written here.
    painter.paintBackground();
    painter.paintParts();
    painter.paintKnobs();
    painter.paintLogos (logos);

    // A preview is made only when both the flag and its folder are given; a failed preview write
    // changes neither ok nor written.
    if (argc >= 4 && juce::String (argv[2]) == "--preview")
    {
        const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[3]));
        folder.createDirectory();
        for (int scale = 1; scale <= 2; ++scale)
            writeImage (painter.compose (scale),
                        folder.getChildFile ("skin_art_preview_" + juce::String (scale) + "x.png"));
    }

    std::cout << "wrote " << painter.written << " files\n";
    return painter.ok ? 0 : 1;
}
