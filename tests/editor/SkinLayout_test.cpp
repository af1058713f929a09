/*
 * Checks the layout data returned by getUiLayout, and the image loader behind loadSkinImage,
 * against fixed tables of names, frame counts and panel coordinates. The layout is read as a
 * juce::var tree of knobs, knob types, screen, parts and top-level sizes. Every coordinate goes
 * through jsonPoint and jsonRect, and one test pins down how those helpers read short, absent or
 * non-array values. The image tests share one process-wide cache, so they empty it at the start
 * and the end, and each expected cache size depends on the calls made before it.
 */
#include "editor/SkinLayout.h"

#include <gtest/gtest.h>

using namespace skarvel::ui;

namespace
{
// Returns a void var for a name not in the layout, which jsonRect reads as an empty rectangle, so
// a mistyped name fails its comparison instead of crashing.
const juce::var& part (const char* name)
{
    return getUiLayout()["parts"][juce::Identifier (name)];
}

// Takes two corners, the form the layout stores. For example, box (-41, -39, 39, 41) gives x -41,
// y -39, width 80 and height 80.
juce::Rectangle<float> box (float x1, float y1, float x2, float y2)
{
    return {x1, y1, x2 - x1, y2 - y1};
}
} // namespace

TEST (SkinLayout, KnobsAndTheirTypes)
{
    const auto& layout = getUiLayout();
    ASSERT_TRUE (layout.isObject());
    auto* knobs = layout["knobs"].getDynamicObject();
    ASSERT_NE (knobs, nullptr);
    // An exact count, so a knob added to the layout without a row in the table below fails here
    // rather than going unchecked.
    EXPECT_EQ (knobs->getProperties().size(), 12);

    struct Knob
    {
        const char* name;
        const char* type;
        float x, y, radius;
    };
    // Each knob_big row has radius 31 and each knob_small row has radius 21, matching the per-type
    // radii checked further down.
    const Knob table[] = {
        {"gain", "knob_big", 250, 340, 31},      {"target", "knob_small", 356, 340, 21},
        {"input", "knob_small", 250, 448, 21},   {"drive", "knob_small", 475, 340, 21},
        {"colour", "knob_small", 475, 448, 21},  {"density", "knob_small", 580, 340, 21},
        {"release", "knob_small", 658, 340, 21}, {"punch", "knob_small", 736, 340, 21},
        {"lift", "knob_small", 580, 448, 21},    {"style", "knob_small", 701, 448, 21},
        {"ceiling", "knob_big", 849, 340, 31},   {"mix", "knob_small", 849, 448, 21},
    };
    for (const auto& k : table)
    {
        const auto& entry = layout["knobs"][juce::Identifier (k.name)];
        EXPECT_EQ (entry["type"].toString(), k.type) << k.name;
        EXPECT_EQ (jsonPoint (entry["centre"]), juce::Point<float> (k.x, k.y)) << k.name;
        EXPECT_EQ ((float) entry["radius"], k.radius) << k.name;
    }

    auto* types = layout["types"].getDynamicObject();
    ASSERT_NE (types, nullptr);
    // Only the two knob types exist. Each type has 128 frames.
    EXPECT_EQ (types->getProperties().size(), 2);
    const auto& big = layout["types"]["knob_big"];
    const auto& small = layout["types"]["knob_small"];
    EXPECT_EQ ((int) big["frames"], 128);
    EXPECT_EQ ((int) small["frames"], 128);
    EXPECT_EQ ((float) big["radius"], 31.0f);
    EXPECT_EQ ((float) small["radius"], 21.0f);
    // These boxes are relative to the knob centre. For the big type the tight box is 80 by 80 and
    // the shadow box is 178 by 178, reaching further up and left than down and right. For the
    // small type they are 55 by 55 and 121 by 121.
    EXPECT_EQ (jsonRect (big["shadowRel"]), box (-112, -81, 66, 97));
    EXPECT_EQ (jsonRect (big["tightRel"]), box (-41, -39, 39, 41));
    EXPECT_EQ (jsonRect (small["shadowRel"]), box (-76, -55, 45, 66));
    EXPECT_EQ (jsonRect (small["tightRel"]), box (-28, -27, 27, 28));
}

TEST (SkinLayout, ScreenAndTopLevelValues)
{
    const auto& layout = getUiLayout();
    const auto& screen = layout["screen"];
    ASSERT_TRUE (screen.isObject());
    EXPECT_EQ (jsonRect (screen["rect"]), box (102, 21, 898, 199));
    const auto& history = screen["history"];
    ASSERT_TRUE (history.isArray());
    ASSERT_EQ (history.size(), 5);
    // Compared with a float tolerance, because 0.8 has no exact binary form.
    const float expected[] = {140, 592, 120, 62, 0.8f};
    for (int i = 0; i < 5; ++i)
        EXPECT_FLOAT_EQ ((float) history[i], expected[i]);
    EXPECT_EQ ((float) screen["readouts"], 606.0f);
    EXPECT_EQ (jsonPoint (layout["size"]), juce::Point<float> (1000, 600));
    EXPECT_EQ ((float) layout["closedHeight"], 600.0f);
    EXPECT_EQ (jsonRect (layout["door"]), box (44, 5, 956, 225));
}

TEST (SkinLayout, LampsAndLeds)
{
    auto* parts = getUiLayout()["parts"].getDynamicObject();
    ASSERT_NE (parts, nullptr);
    // The total of 159 is 48 lamps, plus 4 level meters of 24 LEDs (96), plus 15 width LEDs.
    EXPECT_EQ (parts->getProperties().size(), 159);

    int lamps = 0;
    std::map<juce::String, int> metered;
    for (const auto& p : parts->getProperties())
    {
        if (p.value.hasProperty ("meter"))
        {
            ++metered[p.value["meter"].toString()];
            // The != on two booleans means each LED carries exactly one of db or i, never both and
            // never neither.
            EXPECT_TRUE (p.value.hasProperty ("db") != p.value.hasProperty ("i")) << p.name.toString();
            EXPECT_EQ (p.value["kind"].toString(), "led");
        }
        else
        {
            ++lamps;
            EXPECT_EQ (p.value["kind"].toString(), "lamp");
        }
    }
    EXPECT_EQ (lamps, 48);
    EXPECT_EQ (metered, (std::map<juce::String, int>{
                            {"in_l", 24}, {"in_r", 24}, {"out_l", 24}, {"out_r", 24}, {"width", 15}}));

    struct Lamp
    {
        const char* name;
        float x1, y1, x2, y2;
    };
    const Lamp table[] = {
        {"mode0", 93, 426, 129, 446},     {"mode1", 127, 426, 163, 446},    {"render0", 93, 468, 129, 488},
        {"render1", 127, 468, 163, 488},  {"dither0", 91, 529, 117, 549},   {"dither1", 115, 529, 141, 549},
        {"dither2", 139, 529, 165, 549},  {"active", 117, 349, 139, 371},   {"stereo0", 321, 424, 357, 444},
        {"stereo1", 355, 424, 391, 444},  {"key0", 307, 468, 341, 488},     {"key1", 339, 468, 373, 488},
        {"key2", 371, 468, 405, 488},     {"unity", 221, 518, 251, 536},    {"learn", 288, 518, 318, 536},
        {"match", 355, 518, 385, 536},    {"link0", 265, 543, 297, 563},    {"link1", 295, 543, 327, 563},
        {"link2", 325, 543, 357, 563},    {"link3", 355, 543, 387, 563},    {"knee0", 434, 517, 476, 537},
        {"knee1", 474, 517, 516, 537},    {"ctype0", 429, 543, 461, 563},   {"ctype1", 459, 543, 491, 563},
        {"ctype2", 489, 543, 521, 563},   {"basslock", 565, 518, 595, 536}, {"autorel", 643, 518, 673, 536},
        {"width", 721, 518, 751, 536},    {"infra0", 637, 543, 679, 563},   {"infra1", 677, 543, 719, 563},
        {"delta", 804, 518, 834, 536},    {"bypass", 864, 518, 894, 536},   {"tp0", 802, 543, 850, 563},
        {"tp1", 848, 543, 896, 563},      {"preview0", 156, 208, 196, 225}, {"preview1", 194, 208, 234, 225},
        {"preview2", 232, 208, 272, 225}, {"codec0", 326, 208, 362, 225},   {"codec1", 360, 208, 396, 225},
        {"codec2", 394, 208, 430, 225},   {"ref0", 515, 208, 551, 225},     {"ref1", 549, 208, 585, 225},
        {"snap0", 671, 208, 693, 225},    {"snap1", 691, 208, 713, 225},    {"snap2", 711, 208, 733, 225},
        {"snap3", 731, 208, 753, 225},    {"undo0", 765, 208, 803, 225},    {"undo1", 801, 208, 839, 225},
    };
    for (const auto& l : table)
        EXPECT_EQ (jsonRect (part (l.name)["box"]), box (l.x1, l.y1, l.x2, l.y2)) << l.name;

    // Level LEDs: dB and y span by number, x span by meter.
    const float dbs[] = {-48, -42, -36, -30, -27, -24, -21, -18, -16,   -14, -12,   -10,
                         -9,  -8,  -7,  -6,  -5,  -4,  -3,  -2,  -1.5f, -1,  -0.5f, 0};
    // Index 0 is the lowest LED (-48 dB, y 153 to 160) and index 23 is the top one (0 dB, y 42 to
    // 49), so y falls as the level rises.
    const float y1s[] = {153, 148, 143, 138, 133, 129, 124, 119, 114, 109, 104, 100,
                         95,  90,  85,  80,  75,  71,  66,  61,  56,  51,  46,  42};
    const float y2s[] = {160, 156, 151, 146, 141, 136, 131, 127, 122, 117, 112, 107,
                         102, 98,  93,  88,  83,  78,  73,  69,  64,  59,  54,  49};
    // The left edge of each meter's column. Every level LED is 10 wide.
    const std::pair<const char*, float> meters[] = {
        {"in_l", 786}, {"in_r", 794}, {"out_l", 836}, {"out_r", 844}};
    for (const auto& [meter, x1] : meters)
        for (int n = 0; n < 24; ++n)
        {
            // The number is zero-padded to two digits, so n = 7 gives in_l_led07.
            const auto name = juce::String (meter) + "_led" + juce::String (n).paddedLeft ('0', 2);
            const auto& led = getUiLayout()["parts"][juce::Identifier (name)];
            EXPECT_EQ (led["meter"].toString(), meter) << name;
            EXPECT_FLOAT_EQ ((float) led["db"], dbs[n]) << name;
            EXPECT_EQ (jsonRect (led["box"]), box (x1, y1s[n], x1 + 10, y2s[n])) << name;
        }

    // Width LEDs all span y 175 to 185. Their x spans step by about 5 and are 7 or 8 wide, so
    // neighbours overlap.
    const float wx[][2] = {{784, 792}, {789, 797}, {794, 801}, {799, 806}, {804, 811},
                           {808, 816}, {813, 821}, {818, 826}, {823, 831}, {828, 836},
                           {833, 841}, {838, 846}, {843, 850}, {848, 855}, {853, 860}};
    for (int n = 0; n < 15; ++n)
    {
        const auto name = "width_led" + juce::String (n).paddedLeft ('0', 2);
        const auto& led = getUiLayout()["parts"][juce::Identifier (name)];
        EXPECT_EQ (led["meter"].toString(), "width");
        EXPECT_EQ ((int) led["i"], n);
        EXPECT_EQ (jsonRect (led["box"]), box (wx[n][0], 175, wx[n][1], 185)) << name;
    }
}

TEST (SkinLayout, JsonHelpersReadMissingValuesAsZero)
{
    // jsonRect reads [x1, y1, x2, y2] as corners, giving width 30 - 10 = 20 and height 45 - 20.5 =
    // 24.5.
    const auto array = juce::JSON::parse ("[10, 20.5, 30, 45]");
    EXPECT_EQ (jsonPoint (array), juce::Point<float> (10.0f, 20.5f));
    EXPECT_EQ (jsonRect (array), juce::Rectangle<float> (10.0f, 20.5f, 20.0f, 24.5f));
    // The relative box is scaled by the factor and placed around the centre. With 21/31, the big
    // knob's tight box maps to x 250 - 27.77 = 222.23 and a width of about 54.19.
    EXPECT_EQ (jsonRectAround (juce::JSON::parse ("[-41, -39, 39, 41]"), {250, 340}, 21.0f / 31.0f),
               juce::Rectangle<float> (250 - 41 * 21.0f / 31.0f, 340 - 39 * 21.0f / 31.0f, 80 * 21.0f / 31.0f,
                                       80 * 21.0f / 31.0f));

    EXPECT_EQ (jsonPoint (juce::var()), juce::Point<float>());
    EXPECT_EQ (jsonRect (juce::var()), juce::Rectangle<float>());
    EXPECT_EQ (jsonRect (juce::JSON::parse ("{\"a\": 1}")), juce::Rectangle<float>());
    // Missing x2 and y2 read as 0, so the size comes out as 0 - 5 by 0 - 6 and is kept negative.
    EXPECT_EQ (jsonRect (juce::JSON::parse ("[5, 6]")), juce::Rectangle<float> (5, 6, -5, -6));
    // Zero offsets collapse the box onto the centre, whatever the scale.
    EXPECT_EQ (jsonRectAround (juce::var(), {7, 8}, 2.0f), juce::Rectangle<float> (7, 8, 0, 0));
    EXPECT_EQ (jsonPoint (getUiLayout()["knobs"]["nothing"]["centre"]), juce::Point<float>());
}

TEST (SkinLayout, ImagesAreDecodedOnceAndCachedIncludingMissingOnes)
{
    // The cache outlives each test, so it is emptied first for the counts below to start at zero.
    clearSkinImageCache();
    EXPECT_TRUE (skinImageCache().empty());

    const auto first = loadSkinImage ("knob_small", "png", false);
    ASSERT_TRUE (first.isValid());
    EXPECT_EQ (skinImageCache().size(), 1u);
    EXPECT_TRUE (skinImageCache().count ("knob_small_1x.png"));
    // juce::Image equality compares the shared image data, so true means the same decoded object
    // was returned.
    EXPECT_TRUE (loadSkinImage ("knob_small", "png", false) == first)
        << "served from the cache, not decoded again";

    const auto twoX = loadSkinImage ("knob_small", "png", true);
    ASSERT_TRUE (twoX.isValid());
    EXPECT_EQ (twoX.getWidth(), 2 * first.getWidth());
    EXPECT_EQ (skinImageCache().size(), 2u);

    // A failed load is cached as an invalid image, so asking again neither retries nor adds an
    // entry; the size stays at 3.
    EXPECT_FALSE (loadSkinImage ("no_such_picture", "png", false).isValid());
    EXPECT_EQ (skinImageCache().size(), 3u);
    ASSERT_TRUE (skinImageCache().count ("no_such_picture_1x.png"));
    EXPECT_FALSE (skinImageCache().at ("no_such_picture_1x.png").isValid());
    EXPECT_FALSE (loadSkinImage ("no_such_picture", "png", false).isValid());
    EXPECT_EQ (skinImageCache().size(), 3u);

    const auto jpeg = loadSkinImage ("bg", "jpg", false);
    EXPECT_EQ (jpeg.getBounds(), juce::Rectangle<int> (0, 0, 1000, 600));

    clearSkinImageCache();
    EXPECT_TRUE (skinImageCache().empty());
    const auto again = loadSkinImage ("knob_small", "png", false);
    EXPECT_TRUE (again.isValid());
    // The pixels are the same, but a fresh decode gives different image data, so == is false.
    EXPECT_FALSE (again == first) << "decoded afresh after the cache was emptied";
    // Leaves the cache empty for whatever runs next.
    clearSkinImageCache();
}
