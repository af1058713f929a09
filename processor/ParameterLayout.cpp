/*
 * Builds the host parameter list and the text conversions of its float parameters. Each value
 * formatter scales the value by 10^decimals, rounds it to an integer and prints that integer in
 * fixed point through formatFixed, so the digits shown never depend on floating-point printing.
 * Typed text comes back through number(), which reads only a plain decimal number. The small add
 * helpers give every parameter ParameterID version 1.
 */
#include "processor/ParameterLayout.h"

#include <cmath>
#include <cstdlib>
#include <locale>
#include <sstream>

namespace skarvel
{
namespace
{
// Rounds half away from zero: 1.25 with one decimal gives 12.5, then 13, and -1.25 gives -13;
// -0.04 rounds to 0 and so prints without a minus sign.
juce::int64 scaledValue (float value, int decimals)
{
    const double scaled = static_cast<double> (value) * std::pow (10.0, decimals);
    return static_cast<juce::int64> (std::round (scaled));
}

juce::String fixedText (float value, int decimals, bool plusSign, const char* unit)
{
    return formatFixed (scaledValue (value, decimals), decimals, plusSign) + unit;
}

using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;

// The step snaps the range, so "gain" with step 0.1 holds 3.2 but not 3.25; the unit also becomes
// the parameter's label.
void addFloat (Layout& layout, const char* id, const char* name, float start, float end, float step,
               float defaultValue, const char* unit, juce::String (*formatter) (float),
               bool automatable = true)
{
    auto attributes = juce::AudioParameterFloatAttributes()
                          .withLabel (unit)
                          .withStringFromValueFunction (text (formatter))
                          .withValueFromStringFunction (number())
                          .withAutomatable (automatable);
    layout.add (std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID{id, 1}, name, juce::NormalisableRange<float> (start, end, step), defaultValue,
        attributes));
}

void addBool (Layout& layout, const char* id, const char* name, bool defaultValue)
{
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID{id, 1}, name, defaultValue));
}

// defaultIndex counts from 0 into choices; only "preview" and "codec" pass false for automatable.
void addChoice (Layout& layout, const char* id, const char* name, const juce::StringArray& choices,
                int defaultIndex, bool automatable = true)
{
    layout.add (std::make_unique<juce::AudioParameterChoice> (
        juce::ParameterID{id, 1}, name, choices, defaultIndex,
        juce::AudioParameterChoiceAttributes().withAutomatable (automatable)));
}
} // namespace

// The framework's second argument, a maximum text length, is ignored, so no text is shortened.
std::function<juce::String (float, int)> text (std::function<juce::String (float)> formatter)
{
    return [formatter = std::move (formatter)] (float value, int) { return formatter (value); };
}

std::function<float (const juce::String&)> number()
{
    return [] (const juce::String& textValue) -> float
    {
        // Reads the leading decimal number by hand, so that neither "inf", "nan", hexadecimal nor
        // the C locale's decimal separator can change what a text means: blanks, an optional sign,
        // digits, an optional point with digits and an optional exponent; the rest is ignored.
        const std::string s = textValue.toStdString();
        const char* p = s.c_str();
        // Only spaces and tabs are skipped before the sign or the first digit.
        while (*p == ' ' || *p == '\t')
            ++p;
        const auto isDigit = [] (char c) { return c >= '0' && c <= '9'; };

        std::string number;
        if (*p == '+' || *p == '-')
            number += *p++;
        size_t digits = 0;
        for (; isDigit (*p); ++p, ++digits)
            number += *p;
        // A point counts only with a digit after it: "5." reads as 5, and ".5" reads as 0.5 even
        // with no digit before the point.
        if (*p == '.' && isDigit (p[1]))
        {
            number += *p++;
            for (; isDigit (*p); ++p, ++digits)
                number += *p;
        }
        // Text with no digit, such as "-", "." or "dB", gives 0.
        if (digits == 0)
            return 0.0f;
        // An exponent is taken only when digits follow it, so "12e" and "12e+" read as 12.
        if ((*p == 'e' || *p == 'E') && (isDigit (p[1]) || ((p[1] == '+' || p[1] == '-') && isDigit (p[2]))))
        {
            number += *p++;
            if (*p == '+' || *p == '-')
                number += *p++;
            for (; isDigit (*p); ++p)
                number += *p;
        }

        double value = 0.0;
        std::istringstream in (number);
        in.imbue (std::locale::classic());
        in >> value;
        // A failed read, such as "1e999" beyond double's range, or a non-finite result also gives
        // 0.
        return in && std::isfinite (value) ? static_cast<float> (value) : 0.0f;
    };
}

juce::String formatFixed (juce::int64 scaled, int decimals, bool plusSign)
{
    // Computing -(scaled + 1) + 1 in unsigned arithmetic stays defined for the most negative
    // int64, whose plain negation would overflow.
    const juce::uint64 magnitude =
        scaled < 0 ? static_cast<juce::uint64> (-(scaled + 1)) + 1u : static_cast<juce::uint64> (scaled);
    juce::String digits;
    if (decimals > 0)
    {
        juce::uint64 power = 1;
        for (int i = 0; i < decimals; ++i)
            power *= 10u;
        // The remainder is padded to the decimal count: scaled 5 with two decimals gives "0.05",
        // and -13 with one decimal gives "-1.3".
        digits = juce::String (magnitude / power) + "." +
                 juce::String (magnitude % power).paddedLeft ('0', decimals);
    }
    else
    {
        digits = juce::String (magnitude);
    }

    if (scaled < 0)
        return "-" + digits;
    // Zero takes no sign: with plusSign and one decimal, 12 prints as "+1.2" but 0 prints as
    // "0.0".
    if (plusSign && scaled > 0)
        return "+" + digits;
    return digits;
}

juce::String dbValueText (float value)
{
    return fixedText (value, 1, true, " dB");
}
juce::String lufsValueText (float value)
{
    return fixedText (value, 1, false, " LUFS");
}
juce::String dbtpValueText (float value)
{
    return fixedText (value, 1, false, " dBTP");
}
juce::String percentValueText (float value)
{
    return fixedText (value, 0, false, " %");
}
juce::String plainValueText (float value)
{
    return fixedText (value, 1, false, "");
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    Layout layout;
    const juce::StringArray offTapeTube{"OFF", "TAPE", "TUBE"};

    // Each float takes range start, end and snapping step, then its default; the order of these
    // calls is the host order.
    addFloat (layout, "gain", "Gain", 0.0f, 24.0f, 0.1f, 0.0f, "dB", dbValueText);
    addFloat (layout, "target", "Target", -18.0f, -5.0f, 0.5f, -9.0f, "LUFS", lufsValueText);
    addFloat (layout, "input", "Input", -12.0f, 12.0f, 0.1f, 0.0f, "dB", dbValueText);
    addFloat (layout, "link", "Link", 0.0f, 100.0f, 1.0f, 100.0f, "%", percentValueText);
    addBool (layout, "splitLink", "Split Link", false);
    addBool (layout, "extKey", "Ext Sidechain", false);
    addFloat (layout, "drive", "Clip Drive", 0.0f, 10.0f, 0.1f, 5.0f, "", plainValueText);
    // Choice defaults are indexes: knee starts at "SOFT", and quality and render start at "HQ" and
    // "MAX".
    addChoice (layout, "knee", "Clip Knee", {"HARD", "SOFT"}, 1);
    addFloat (layout, "colour", "Colour", 0.0f, 10.0f, 0.1f, 0.0f, "", plainValueText);
    addChoice (layout, "colourType", "Colour Type", offTapeTube, 0);
    addFloat (layout, "density", "Density", 0.0f, 10.0f, 0.1f, 5.0f, "", plainValueText);
    addFloat (layout, "release", "Release", 0.0f, 10.0f, 0.1f, 4.0f, "", plainValueText);
    addFloat (layout, "punch", "Punch", 0.0f, 10.0f, 0.1f, 0.0f, "", plainValueText);
    addFloat (layout, "lift", "Lift", 0.0f, 10.0f, 0.1f, 0.0f, "", plainValueText);
    addChoice (layout, "style", "Style", {"CLEAN", "TIGHT", "DENSE", "SAFE", "BUS"}, 0);
    addBool (layout, "bassLock", "Bass Lock", true);
    addBool (layout, "autoRelease", "Auto Release", true);
    addBool (layout, "widthGuard", "Width Guard", true);
    addBool (layout, "infra", "Infra 22 Hz", true);
    addFloat (layout, "ceiling", "Ceiling", -3.0f, 0.0f, 0.1f, -1.0f, "dBTP", dbtpValueText);
    addFloat (layout, "mix", "Mix", 0.0f, 100.0f, 1.0f, 100.0f, "%", percentValueText);
    addBool (layout, "truePeak", "True Peak", true);
    addChoice (layout, "quality", "Latency", {"LIVE", "HQ"}, 1);
    addChoice (layout, "renderOs", "Render", {"SAME", "MAX"}, 1);
    addChoice (layout, "dither", "Dither", {"OFF", "16", "24"}, 0);
    addBool (layout, "bypass", "Bypass", false);
    addChoice (layout, "stmode", "Stereo", {"L/R", "M/S"}, 0);
    addBool (layout, "delta", "Delta", false);
    addBool (layout, "unity", "Unity", false);
    addBool (layout, "keyListen", "Sidechain Listen", false);
    addChoice (layout, "preview", "Preview", {"OFF", "STREAM", "CODEC"}, 0, false);
    addChoice (layout, "codec", "Codec", {"OPUS", "AAC", "MP3"}, 0, false);
    return layout;
}

const juce::StringArray& parameterIds()
{
    // Built on first use and kept; its 32 IDs follow createParameterLayout entry for entry, so an
    // added parameter belongs in both lists.
    static const juce::StringArray ids{
        "gain",        "target",     "input",   "link",    "splitLink", "extKey",    "drive",   "knee",
        "colour",      "colourType", "density", "release", "punch",     "lift",      "style",   "bassLock",
        "autoRelease", "widthGuard", "infra",   "ceiling", "mix",       "truePeak",  "quality", "renderOs",
        "dither",      "bypass",     "stmode",  "delta",   "unity",     "keyListen", "preview", "codec"};
    return ids;
}
} // namespace skarvel
