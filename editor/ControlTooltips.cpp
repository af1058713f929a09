/*
 * Builds the tooltip text for each panel control and looks it up by key. A fixed array of rows
 * (key, label, explanation) is turned into a map from key to formatted text on the first call of
 * controlTooltip. Each text is made by tooltipText, which joins the label and the explanation.
 * Later calls only read the map, and a key that is not in it gives an empty string.
 */
#include "editor/ControlTooltips.h"

#include <map>

namespace skarvel::ui
{
juce::String tooltipText (const juce::String& label, const juce::String& explanation)
{
    // fromUTF8 reads the escaped bytes as one UTF-8 character rather than as separate chars. For
    // example, ("LINK", "how much ...") gives "LINK", then the separator with its spaces, then the
    // explanation.
    return label + juce::String::fromUTF8 (" \xc2\xb7 ") + explanation;
}

juce::String controlTooltip (const juce::String& key)
{
    // A function-local static initialised by a lambda: C++ runs the build once, on the first call,
    // and later calls reuse the finished map.
    static const std::map<juce::String, juce::String> table = []
    {
        // Plain C strings, so the whole table is constant data until the map is built from it.
        struct Row
        {
            // The lookup key that controlTooltip matches exactly against its argument.
            const char* key;
            // The upper-case name shown before the separator; it can differ from the key, as
            // "quality" shows "LATENCY" and "bypass" shows "IN".
            const char* label;
            const char* explanation;
        };
        // Row order does not matter, since the map sorts by key.
        static const Row rows[] = {
            {"gain", "GAIN", "how hard TORVEL is driven: more loudness, the ceiling never moves"},
            {"target", "TARGET", "the loudness LEARN aims for and the readouts compare against"},
            {"input", "INPUT", "input trim before everything else"},
            {"link", "LINK", "how much the two channels share their gain reduction"},
            {"splitLink", "SPLIT", "transients unlinked, release linked: wide image, stable centre"},
            {"extKey", "SIDECHAIN EXT",
             "the KEY input drives the limiter (stem mastering: key every stem with the mix)"},
            {"drive", "DRIVE", "how much the CLIP stage shaves off the fastest peaks first"},
            {"knee", "KNEE", "HARD: a firm clip. SOFT: a rounded clip"},
            {"colour", "COLOUR", "amount of harmonic colour"},
            {"colourType", "COLOUR TYPE", "OFF: clean. TAPE or TUBE harmonics"},
            {"density", "DENSITY",
             "how the work is shared between the stages: low = open, high = dense and loud"},
            {"release", "RELEASE", "how quickly the gain comes back"},
            {"punch", "PUNCH", "brings the attack of the hits back after limiting"},
            {"lift", "LIFT", "gently raises the quiet passages"},
            {"style", "STYLE", "CLEAN / TIGHT / DENSE / SAFE / BUS: the character of the limiter"},
            {"bassLock", "BASS LOCK", "the low end does not pump the rest of the mix"},
            {"autoRelease", "AUTO REL", "release follows the music"},
            {"widthGuard", "WIDTH GUARD", "keeps the stereo image as wide as the input"},
            {"infra", "INFRA", "removes inaudible rumble below 22 Hz"},
            {"ceiling", "CEILING", "the highest the output may ever go"},
            {"mix", "MIX", "blend the unlimited signal back in"},
            {"truePeak", "TRUE PEAK", "the ceiling also holds between the samples, after conversion"},
            {"quality", "LATENCY", "LIVE: low latency for tracking. HQ: full quality for mastering"},
            {"renderOs", "RENDER", "MAX: the highest quality when the host renders offline"},
            {"dither", "DITHER", "add dither for 16 or 24 bit delivery"},
            {"delta", "DELTA", "listen to only what TORVEL takes away"},
            {"unity", "UNITY", "hear the result at the input loudness: a fair A/B"},
            {"keyListen", "HEAR", "listen to the KEY input"},
            {"preview", "PREVIEW",
             "STREAM: hear it as the services will play it. CODEC: hear it after encoding"},
            {"codec", "CODEC", "the encoder used by PREVIEW CODEC"},
            {"bypass", "IN", "lit: TORVEL is working. Click to bypass"},
            {"stmode", "STEREO", "L/R: left and right. M/S: mid and side"},
            {"learn", "LEARN", "play the loudest part: GAIN is set until the output sits on TARGET"},
            {"match", "MATCH", "TARGET from a reference track, then LEARN"},
            {"reference", "REFERENCE", "LOAD a reference track. A/B: hear it at TORVEL's loudness"},
            {"snapshot", "SNAPSHOT", "four settings to compare: the one you leave is kept"},
            {"undo", "UNDO", "take back the last change"},
            {"redo", "REDO", "do it again"},
        };
        // emplace keeps the first row for a key, so a duplicate key further down the array would
        // be ignored.
        std::map<juce::String, juce::String> built;
        for (const auto& row : rows)
            built.emplace (row.key, tooltipText (row.label, row.explanation));
        return built;
    }();

    // std::map compares juce::String keys with operator<, so "Gain" does not find "gain".
    const auto found = table.find (key);
    // An empty juce::String for a missing key lets callers test isEmpty() instead of checking for
    // an error.
    return found != table.end() ? found->second : juce::String();
}
} // namespace skarvel::ui
