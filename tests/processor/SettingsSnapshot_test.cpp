/*
 * Checks how plain parameter values become the settings record: the free conversion helpers on a
 * table of edge values, then TorvelProcessor::snapshotSettings on defaults, on one changed
 * parameter of each kind, and on the two host states, bypass and offline rendering, that override
 * parameters.
 */
#include "processor/SettingsConversion.h"
#include "processor/TorvelProcessor.h"

#include <gtest/gtest.h>

namespace
{
// Sets a parameter by its plain value, normalised through the parameter's own range; an unknown id
// fails the test but returns only from this helper.
void setPlain (TorvelProcessor& p, const char* id, float plain)
{
    auto* param = p.apvts.getParameter (id);
    ASSERT_NE (param, nullptr) << id;
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
}
} // namespace

TEST (SettingsConversion, RoundsChoicesAndMapsDither)
{
    using namespace settings_conversion;
    struct Case
    {
        float plain;
        int choice;
        int colourType;
        int style;
        int dither;
        bool on;
    };
    // Halves round to the even neighbour (0.5 gives 0, 1.5 and 2.5 give 2, -2.5 gives -2); clamped
    // choices stay between 0 and the given maximum; dither maps 1 to 16 bits, 2 to 24 and
    // everything else, negatives included, to none; a switch is on from 0.5 upwards.
    const Case cases[] = {
        { 0.0f, 0, 0, 0, 0, false },  { 0.49f, 0, 0, 0, 0, false }, { 0.5f, 0, 0, 0, 0, true },
        { 1.4f, 1, 1, 1, 16, true },  { 1.5f, 2, 2, 2, 24, true },   { 2.5f, 2, 2, 2, 24, true },
        { 3.0f, 3, 2, 3, 0, true },   { 3.5f, 4, 2, 4, 0, true },    { 7.0f, 7, 2, 4, 0, true },
        { -0.6f, -1, 0, 0, 0, false }, { -2.5f, -2, 0, 0, 0, false },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (roundChoice (c.plain), c.choice) << c.plain;
        EXPECT_EQ (clampedChoice (c.plain, 2), c.colourType) << c.plain;
        EXPECT_EQ (clampedChoice (c.plain, 4), c.style) << c.plain;
        EXPECT_EQ (ditherBitsFor (c.plain), c.dither) << c.plain;
        EXPECT_EQ (isOn (c.plain), c.on) << c.plain;
    }
    // A NaN rounds to the first choice rather than to an undefined integer.
    EXPECT_EQ (roundChoice (std::numeric_limits<float>::quiet_NaN()), 0);
}

TEST (SettingsSnapshot, DefaultsGiveTheDefaultRecord)
{
    TorvelProcessor p;
    const auto s = p.snapshotSettings (false);
    EXPECT_FLOAT_EQ (s.inputDb, 0.0f);
    EXPECT_FLOAT_EQ (s.gainDb, 0.0f);
    EXPECT_FLOAT_EQ (s.ceilingDb, -1.0f);
    EXPECT_FLOAT_EQ (s.drive, 5.0f);
    EXPECT_TRUE (s.softKnee);
    EXPECT_FLOAT_EQ (s.density, 5.0f);
    EXPECT_FLOAT_EQ (s.release, 4.0f);
    EXPECT_TRUE (s.autoRelease);
    EXPECT_FLOAT_EQ (s.link, 1.0f);
    EXPECT_FALSE (s.splitLink);
    EXPECT_FALSE (s.midSide);
    EXPECT_FALSE (s.extKey);
    EXPECT_TRUE (s.truePeak);
    EXPECT_TRUE (s.infra);
    EXPECT_FLOAT_EQ (s.mix, 1.0f);
    EXPECT_EQ (s.colourType, 0);
    EXPECT_EQ (s.style, 0);
    EXPECT_TRUE (s.bassLock);
    EXPECT_TRUE (s.widthGuard);
    EXPECT_EQ (s.ditherBits, 0);
    EXPECT_FALSE (s.bypass);
    EXPECT_EQ (s.highQuality, 1);
    EXPECT_FLOAT_EQ (s.holdScale, 1.0f);
    EXPECT_FALSE (s.renderOversampling); // MAX, but the host is not rendering offline
}

TEST (SettingsSnapshot, ConvertsEveryKindOfParameter)
{
    TorvelProcessor p;
    // Percent parameters become fractions (40 gives 0.4), choice indices become what they select
    // (dither 2 gives 24 bits, stmode 1 gives mid-side), and switches set to 0 read as off.
    setPlain (p, "link", 40.0f);
    setPlain (p, "mix", 25.0f);
    setPlain (p, "stmode", 1.0f);
    setPlain (p, "colourType", 2.0f);
    setPlain (p, "style", 4.0f);
    setPlain (p, "dither", 2.0f);
    setPlain (p, "quality", 0.0f);
    setPlain (p, "knee", 0.0f);
    setPlain (p, "ceiling", -2.5f);
    const auto s = p.snapshotSettings (false);
    EXPECT_NEAR (s.link, 0.4f, 1e-6f);
    EXPECT_NEAR (s.mix, 0.25f, 1e-6f);
    EXPECT_TRUE (s.midSide);
    EXPECT_EQ (s.colourType, 2);
    EXPECT_EQ (s.style, 4);
    EXPECT_EQ (s.ditherBits, 24);
    EXPECT_EQ (s.highQuality, 0);
    EXPECT_FALSE (s.softKnee);
    EXPECT_NEAR (s.ceilingDb, -2.5f, 1e-5f);

    EXPECT_TRUE (p.snapshotSettings (true).bypass); // forced by the host's bypass
    setPlain (p, "bypass", 1.0f);
    EXPECT_TRUE (p.snapshotSettings (false).bypass);

    // Offline rendering turns render oversampling on only while the renderOs switch stays on.
    p.setNonRealtime (true);
    EXPECT_TRUE (p.snapshotSettings (false).renderOversampling);
    setPlain (p, "renderOs", 0.0f);
    EXPECT_FALSE (p.snapshotSettings (false).renderOversampling);
}
