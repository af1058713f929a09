/*
 * Tests parameter text both ways through the host-facing getText and getValueForText, as well as
 * the skarvel formatting and parsing helpers called directly. It also checks which parameters are
 * automatable, their version hints, two display names and the target default. The helpers in the
 * anonymous namespace convert between plain units and the normalised values those calls take.
 */
#include "processor/ParameterLayout.h"
#include "processor/TorvelProcessor.h"

#include <gtest/gtest.h>

namespace
{
// Each failed lookup is reported with the id that caused it.
juce::RangedAudioParameter& param (TorvelProcessor& p, const char* id)
{
    auto* r = p.apvts.getParameter (id);
    EXPECT_NE (r, nullptr) << id;
    return *r;
}

juce::String textOf (TorvelProcessor& p, const char* id, float plain)
{
    auto& r = param (p, id);
    // getText takes a normalised value, so the plain value is converted first; 100 is the maximum
    // text length.
    return r.getText (r.convertTo0to1 (plain), 100);
}

float parsed (TorvelProcessor& p, const char* id, const char* text)
{
    auto& r = param (p, id);
    // getValueForText returns a normalised value, which is converted back to plain units for the
    // comparison.
    return r.convertFrom0to1 (r.getValueForText (text));
}
} // namespace

TEST (ParameterText, FormatsValues)
{
    TorvelProcessor p;
    struct Case
    {
        const char* id;
        float plain;
        const char* text;
    };
    // Positive dB values carry a plus sign, -0.04 prints as "0.0 dB" rather than a negative zero,
    // and choice parameters print their choice names.
    const Case cases[] = {
        { "gain", 1.5f, "+1.5 dB" },      { "gain", 0.0f, "0.0 dB" },         { "gain", 24.0f, "+24.0 dB" },
        { "input", -0.04f, "0.0 dB" },    { "input", -12.0f, "-12.0 dB" },    { "input", 12.0f, "+12.0 dB" },
        { "target", -9.0f, "-9.0 LUFS" }, { "target", -5.0f, "-5.0 LUFS" },   { "target", -18.0f, "-18.0 LUFS" },
        { "ceiling", 0.0f, "0.0 dBTP" },  { "ceiling", -1.0f, "-1.0 dBTP" }, { "link", 0.0f, "0 %" },
        { "mix", 100.0f, "100 %" },       { "mix", 50.0f, "50 %" },           { "density", 5.0f, "5.0" },
        { "drive", 0.0f, "0.0" },         { "knee", 1.0f, "SOFT" },           { "style", 2.0f, "DENSE" },
        { "quality", 0.0f, "LIVE" },      { "dither", 1.0f, "16" },           { "stmode", 1.0f, "M/S" },
        { "preview", 2.0f, "CODEC" },     { "codec", 1.0f, "AAC" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (textOf (p, c.id, c.plain), juce::String (c.text)) << c.id << " " << c.plain;

    // Values just below a grid point still print the grid text.
    EXPECT_EQ (skarvel::dbValueText (std::nextafter (1.5f, 0.0f)), "+1.5 dB");
    EXPECT_EQ (skarvel::plainValueText (std::nextafter (5.0f, 0.0f)), "5.0");
    EXPECT_EQ (skarvel::dbValueText (-0.04f), "0.0 dB");
    // formatFixed takes an integer scaled by ten to the number of decimals: -5 with one decimal is
    // "-0.5" and 1234 with two is "12.34"; the flag adds a plus sign to positive values but not to
    // zero.
    EXPECT_EQ (skarvel::formatFixed (-5, 1, true), "-0.5");
    EXPECT_EQ (skarvel::formatFixed (0, 1, true), "0.0");
    EXPECT_EQ (skarvel::formatFixed (1234, 2, false), "12.34");
    EXPECT_EQ (skarvel::formatFixed (7, 0, true), "+7");
}

TEST (ParameterText, ParsesTextIntoValues)
{
    TorvelProcessor p;
    struct Case
    {
        const char* id;
        const char* text;
        float plain;
    };
    // Parsed values are clamped and snapped: target "-9.3" becomes -9.5, gain 30 is clamped to 24,
    // ceiling 0.1 to 0, "-2.97" becomes -3.0 and "  -3.25" becomes -3.2, while "abc", "inf" and
    // the empty string give 0.
    const Case cases[] = {
        { "target", "-9.3", -9.5f },       { "target", "-9.0 LUFS", -9.0f }, { "target", "-9 LUFS", -9.0f },
        { "gain", "30", 24.0f },           { "gain", "+1.5 dB", 1.5f },      { "gain", "abc", 0.0f },
        { "input", "12 dB", 12.0f },       { "input", "  -3.25", -3.2f },    { "link", "50 %", 50.0f },
        { "ceiling", "1e-1", 0.0f },       { "ceiling", "-2.97", -3.0f },    { "mix", "inf", 0.0f },
        { "density", "", 0.0f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (parsed (p, c.id, c.text), c.plain, 1e-4f) << c.id << " '" << c.text << "'";

    // number() returns a callable that reads only the leading number: "1.5e1x" gives 15, the
    // incomplete exponent in "2e" is ignored, and text with no number gives 0.
    EXPECT_EQ (skarvel::number() ("  -9.0 LUFS"), -9.0f);
    EXPECT_EQ (skarvel::number() ("letters"), 0.0f);
    EXPECT_EQ (skarvel::number() ("1.5e1x"), 15.0f);
    // Only the leading decimal number counts: no hexadecimal, no comma as a decimal point.
    EXPECT_EQ (skarvel::number() ("0x1A"), 0.0f);
    EXPECT_EQ (skarvel::number() ("-0x10 dB"), 0.0f);
    EXPECT_EQ (skarvel::number() ("1,5 dB"), 1.0f);
    EXPECT_EQ (skarvel::number() (".5"), 0.5f);
    EXPECT_EQ (skarvel::number() ("2e"), 2.0f);
    EXPECT_EQ (skarvel::number() ("-"), 0.0f);
}

TEST (ParameterLayout, AutomationAndDefaults)
{
    TorvelProcessor p;
    for (auto* raw : p.getParameters())
    {
        auto* r = dynamic_cast<juce::RangedAudioParameter*> (raw);
        ASSERT_NE (r, nullptr);
        // Preview and codec are the only parameters expected to be non-automatable, and every
        // parameter carries version hint 1.
        const bool expectAutomatable = r->paramID != "preview" && r->paramID != "codec";
        EXPECT_EQ (r->isAutomatable(), expectAutomatable) << r->paramID;
        EXPECT_EQ (r->getVersionHint(), 1) << r->paramID;
    }
    EXPECT_EQ (param (p, "quality").getName (100), "Latency");
    EXPECT_EQ (param (p, "infra").getName (100), "Infra 22 Hz");
    // The normalised default, converted back to plain units, must be -9 LUFS.
    EXPECT_NEAR (param (p, "target").convertFrom0to1 (param (p, "target").getDefaultValue()), -9.0f, 1e-5f);
}
