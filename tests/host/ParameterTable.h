/*
 * Holds the parameter table every host must see, plus the value-text and text-parse cases the host
 * tests check a loaded module against. It also has helpers that look a row up by display name and
 * map between plain and normalised values. Tests read rows by index for host order and by name
 * through expectedByName. toNormalised and toPlain are linear maps over a row's minimum and
 * maximum, so a choice or toggle index is normalised the same way as a float. Each table is a
 * function-local static, built on first call and returned by reference.
 */
#pragma once

#include <juce_core/juce_core.h>

#include <cmath>
#include <vector>

namespace torvel_host_test
{
// One host parameter as every host must see it, in host order.
struct ExpectedParameter
{
    // How a host must treat the value: a continuous range, an on/off switch, or one of the names
    // in choices.
    enum class Kind
    {
        floating,
        toggle,
        choice
    };

    const char* id;
    const char* name;
    Kind kind;
    // For toggles and choices the range ends are the first and last index, so a choice with n
    // names spans 0 to n-1, as Style's five names span 0 to 4.
    double minimum;
    double maximum;
    // The plain default, in the same units as the range; e.g. Target -9 in -18..-5 normalises to
    // 9/13, about 0.692.
    double defaultValue;
    const char* label;
    // The exact text a host must show for the default, unit included.
    const char* defaultText;
    // In this table only Preview and Codec are false.
    bool automatable;
    std::vector<const char*> choices; // choice names; empty for floats and bools

    // The default as a normalised value.
    double normalisedDefault () const { return (defaultValue - minimum) / (maximum - minimum); }
};

inline const std::vector<ExpectedParameter>& expectedParameters ()
{
    using K = ExpectedParameter::Kind;
    // Row order is host order: the VST3 test compares the n-th row with the host's n-th parameter,
    // so inserting a row shifts every later comparison.
    static const std::vector<ExpectedParameter> table{
        {"gain", "Gain", K::floating, 0, 24, 0, "dB", "0.0 dB", true, {}},
        {"target", "Target", K::floating, -18, -5, -9, "LUFS", "-9.0 LUFS", true, {}},
        {"input", "Input", K::floating, -12, 12, 0, "dB", "0.0 dB", true, {}},
        {"link", "Link", K::floating, 0, 100, 100, "%", "100 %", true, {}},
        {"splitLink", "Split Link", K::toggle, 0, 1, 0, "", "Off", true, {}},
        {"extKey", "Ext Sidechain", K::toggle, 0, 1, 0, "", "Off", true, {}},
        {"drive", "Clip Drive", K::floating, 0, 10, 5, "", "5.0", true, {}},
        {"knee", "Clip Knee", K::choice, 0, 1, 1, "", "SOFT", true, {"HARD", "SOFT"}},
        {"colour", "Colour", K::floating, 0, 10, 0, "", "0.0", true, {}},
        {"colourType", "Colour Type", K::choice, 0, 2, 0, "", "OFF", true, {"OFF", "TAPE", "TUBE"}},
        {"density", "Density", K::floating, 0, 10, 5, "", "5.0", true, {}},
        {"release", "Release", K::floating, 0, 10, 4, "", "4.0", true, {}},
        {"punch", "Punch", K::floating, 0, 10, 0, "", "0.0", true, {}},
        {"lift", "Lift", K::floating, 0, 10, 0, "", "0.0", true, {}},
        {"style", "Style", K::choice, 0, 4, 0, "", "CLEAN", true, {"CLEAN", "TIGHT", "DENSE", "SAFE", "BUS"}},
        {"bassLock", "Bass Lock", K::toggle, 0, 1, 1, "", "On", true, {}},
        {"autoRelease", "Auto Release", K::toggle, 0, 1, 1, "", "On", true, {}},
        {"widthGuard", "Width Guard", K::toggle, 0, 1, 1, "", "On", true, {}},
        {"infra", "Infra 22 Hz", K::toggle, 0, 1, 1, "", "On", true, {}},
        {"ceiling", "Ceiling", K::floating, -3, 0, -1, "dBTP", "-1.0 dBTP", true, {}},
        {"mix", "Mix", K::floating, 0, 100, 100, "%", "100 %", true, {}},
        {"truePeak", "True Peak", K::toggle, 0, 1, 1, "", "On", true, {}},
        {"quality", "Latency", K::choice, 0, 1, 1, "", "HQ", true, {"LIVE", "HQ"}},
        {"renderOs", "Render", K::choice, 0, 1, 1, "", "MAX", true, {"SAME", "MAX"}},
        {"dither", "Dither", K::choice, 0, 2, 0, "", "OFF", true, {"OFF", "16", "24"}},
        {"bypass", "Bypass", K::toggle, 0, 1, 0, "", "Off", true, {}},
        {"stmode", "Stereo", K::choice, 0, 1, 0, "", "L/R", true, {"L/R", "M/S"}},
        {"delta", "Delta", K::toggle, 0, 1, 0, "", "Off", true, {}},
        {"unity", "Unity", K::toggle, 0, 1, 0, "", "Off", true, {}},
        {"keyListen", "Sidechain Listen", K::toggle, 0, 1, 0, "", "Off", true, {}},
        {"preview", "Preview", K::choice, 0, 2, 0, "", "OFF", false, {"OFF", "STREAM", "CODEC"}},
        {"codec", "Codec", K::choice, 0, 2, 0, "", "OPUS", false, {"OPUS", "AAC", "MP3"}},
    };
    return table;
}

// A plain value and the text a host must show for it.
struct ValueTextCase
{
    const char* name;
    double plain;
    const char* text;
};

inline const std::vector<ValueTextCase>& valueTextCases ()
{
    // Each name must match a row's display name exactly, because the test looks the row up with
    // expectedByName and dereferences the result to normalise the plain value.
    static const std::vector<ValueTextCase> cases{
        {"Gain", 1.5, "+1.5 dB"},     {"Gain", 24.0, "+24.0 dB"},     {"Input", -12.0, "-12.0 dB"},
        {"Input", 0.0, "0.0 dB"},     {"Target", -5.0, "-5.0 LUFS"},  {"Target", -18.0, "-18.0 LUFS"},
        {"Ceiling", 0.0, "0.0 dBTP"}, {"Ceiling", -3.0, "-3.0 dBTP"}, {"Link", 0.0, "0 %"},
        {"Mix", 50.0, "50 %"},        {"Density", 7.3, "7.3"},        {"Clip Drive", 10.0, "10.0"},
        {"Bass Lock", 0.0, "Off"},    {"Split Link", 1.0, "On"},      {"Style", 3.0, "SAFE"},
        {"Colour Type", 2.0, "TUBE"}, {"Dither", 1.0, "16"},          {"Stereo", 1.0, "M/S"},
        {"Preview", 1.0, "STREAM"},   {"Codec", 2.0, "MP3"},          {"Latency", 0.0, "LIVE"},
    };
    return cases;
}

// A text typed by a user and the plain value it must set.
struct TextParseCase
{
    const char* name;
    const char* text;
    double plain;
};

inline const std::vector<TextParseCase>& textParseCases ()
{
    // Some cases give input the module must change: Gain "30" expects the top of the range, 24;
    // "loud" expects 0; Target "-9.3" and Ceiling "-0.34" expect -9.5 and -0.3. The expected plain
    // is therefore the value the module settles on, not the typed number.
    static const std::vector<TextParseCase> cases{
        {"Target", "-9.3", -9.5},     {"Target", "-9 LUFS", -9.0}, {"Gain", "30", 24.0},
        {"Gain", "+1.5 dB", 1.5},     {"Gain", "loud", 0.0},       {"Input", "12 dB", 12.0},
        {"Ceiling", "-0.34", -0.3},   {"Mix", "55 %", 55.0},       {"Style", "DENSE", 2.0},
        {"Colour Type", "TAPE", 1.0},
    };
    return cases;
}

inline const ExpectedParameter* expectedByName (const juce::String& name)
{
    // Linear scan comparing the juce::String with each row's C string; returns the first row with
    // that display name, or null when none matches.
    for (auto& p : expectedParameters ())
        if (name == p.name)
            return &p;
    return nullptr;
}

inline double toNormalised (const ExpectedParameter& p, double plain)
{
    // Example: Gain 1.5 over 0..24 gives 0.0625; Style index 3 over 0..4 gives 0.75.
    return (plain - p.minimum) / (p.maximum - p.minimum);
}

inline double toPlain (const ExpectedParameter& p, double normalised)
{
    // Inverse of toNormalised, with no clamping; e.g. Target at 0.5 gives -18 + 0.5 * 13 = -11.5,
    // and inputs outside 0..1 give plain values outside the range.
    return p.minimum + normalised * (p.maximum - p.minimum);
}
} // namespace torvel_host_test
