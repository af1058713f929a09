/*
 * Builds the factory preset bank from one compiled-in table on first use and derives every other
 * view from it. buildTable gives 36 rows, and getFactoryTable keeps them in a function-local
 * static. getFactoryPresets reorders the rows by the category list and puts "Default" at index 0,
 * so that order defines host program numbers. The featured list, the tag set and the name and
 * index lookups all read the table or that bank. Each view is a static built once, so every call
 * returns the same object.
 */
#include "processor/FactoryPresets.h"

namespace skarvel::presets
{
namespace
{
// Packs one table row into a FactoryTableEntry. The C strings are read as UTF-8, so text outside
// ASCII survives. The values are moved in, and the tag text goes through tagsFromText so that
// every stored tag is lower-case.
FactoryTableEntry row (const char* category, const char* name, bool featured,
                       std::vector<FactoryValue> values, const char* tagText, const char* description)
{
    FactoryTableEntry entry;
    entry.preset.category = juce::CharPointer_UTF8 (category);
    entry.preset.name = juce::CharPointer_UTF8 (name);
    entry.preset.values = std::move (values);
    entry.preset.description = juce::CharPointer_UTF8 (description);
    entry.preset.tags = tagsFromText (juce::CharPointer_UTF8 (tagText));
    entry.featured = featured;
    return entry;
}

// Choices and bools by index: knee 0 HARD; colourType 1 TAPE, 2 TUBE; style 0 CLEAN, 1 TIGHT,
// 2 DENSE, 3 SAFE, 4 BUS; stmode 1 M/S; widthGuard and bassLock 1 on.
std::vector<FactoryTableEntry> buildTable ()
{
    // Named flags keep the third argument of each row readable.
    constexpr bool featured = true;
    constexpr bool plain = false;

    // Each row gives the category, name, featured flag, only the values that differ from the
    // defaults, the tag text and the description. Row order sets the order within a category in
    // the bank, and it sets the order of the featured list.
    return {
        // Streaming
        row ("Streaming", "Streaming Clean", featured,
             {{"target", -14.0f}, {"drive", 3.0f}, {"density", 4.0f}, {"release", 5.0f}},
             "streaming clean transparent",
             "Transparent streaming master: -14 LUFS, -1 dBTP, nothing you would notice."),
        row ("Streaming", "Streaming Plus", plain, {{"target", -11.0f}, {"density", 5.0f}, {"punch", 2.0f}},
             "streaming loud punch",
             "A little louder than the services play it, the drums keep their front."),
        row (
            "Streaming", "Codec Safe", plain,
            {{"target", -12.0f}, {"ceiling", -1.5f}, {"drive", 4.0f}, {"style", 3.0f}},
            "streaming codec safe headroom",
            "Extra headroom under the ceiling so lossy encoding does not clip. Check it with PREVIEW CODEC."),
        row ("Streaming", "Album Gentle", plain,
             {{"target", -13.0f}, {"drive", 2.0f}, {"density", 3.0f}, {"release", 6.0f}, {"lift", 1.0f}},
             "album gentle dynamic", "Soft album mastering: the dynamics between songs and sections stay."),
        row ("Streaming", "Video Platform", plain,
             {{"target", -14.0f}, {"ceiling", -2.0f}, {"density", 5.0f}, {"style", 3.0f}},
             "video streaming safe",
             "For video uploads: steady loudness, extra room for the platform's encoder."),

        // Pop
        row ("Pop", "Pop Loud", featured,
             {{"target", -9.0f}, {"drive", 5.0f}, {"density", 6.0f}, {"punch", 2.0f}, {"style", 1.0f}},
             "pop loud tight vocal", "Modern pop loudness with a clear vocal and a tight low end."),
        row ("Pop", "Pop Open", plain,
             {{"target", -11.0f}, {"drive", 4.0f}, {"density", 4.0f}, {"release", 5.0f}}, "pop open dynamic",
             "Pop with air between the hits: louder, still breathing."),
        row ("Pop", "Vocal Forward", plain,
             {{"target", -10.0f}, {"density", 5.0f}, {"stmode", 1.0f}, {"link", 50.0f}},
             "pop vocal ms centre", "M/S limiting keeps the centre (the voice) steady while the sides move."),
        row ("Pop", "Ballad Lift", plain,
             {{"target", -12.0f}, {"drive", 2.0f}, {"density", 3.0f}, {"lift", 3.0f}, {"release", 6.0f}},
             "pop ballad lift", "Quiet verses come up a little, the big chorus is not squashed."),
        row ("Pop", "Bright Radio", plain,
             {{"target", -8.0f},
              {"drive", 6.0f},
              {"density", 7.0f},
              {"style", 1.0f},
              {"colour", 2.0f},
              {"colourType", 1.0f}},
             "pop radio loud tape", "Dense and loud with a touch of tape: the radio-ready sound."),

        // Electronic
        row ("Electronic", "Club Master", featured,
             {{"target", -7.0f},
              {"drive", 7.0f},
              {"knee", 0.0f},
              {"density", 7.0f},
              {"punch", 3.0f},
              {"style", 2.0f}},
             "electronic club loud kick", "Club loudness: hard clip on the kick tops, the low end locked."),
        row ("Electronic", "House Groove", plain,
             {{"target", -8.0f}, {"drive", 6.0f}, {"density", 6.0f}, {"release", 3.0f}, {"punch", 2.0f}},
             "electronic house groove", "Loud but bouncing: the release follows a four-on-the-floor groove."),
        row ("Electronic", "Techno Weight", plain,
             {{"target", -7.5f}, {"drive", 8.0f}, {"knee", 0.0f}, {"density", 7.0f}, {"style", 2.0f}},
             "electronic techno dense", "Heavy and dense; the kick drives everything."),
        row (
            "Electronic", "Ambient Wide", plain,
            {{"target", -14.0f}, {"drive", 1.0f}, {"density", 3.0f}, {"release", 8.0f}, {"widthGuard", 1.0f}},
            "electronic ambient wide slow",
            "Slow and transparent for pads and wide reverbs: the image stays wide."),
        row ("Electronic", "Bass Music", plain,
             {{"target", -7.0f}, {"drive", 7.0f}, {"density", 8.0f}, {"bassLock", 1.0f}, {"release", 2.0f}},
             "electronic bass sub loud",
             "For big sub drops: BASS LOCK keeps the wobble from pumping the top."),

        // Hip-Hop
        row ("Hip-Hop", "Hip-Hop Weight", plain,
             {{"target", -8.0f}, {"drive", 6.0f}, {"density", 6.0f}, {"punch", 3.0f}, {"style", 2.0f}},
             "hiphop 808 punch", "Heavy 808 and a punchy snare at full loudness."),
        row ("Hip-Hop", "Boom Bap", plain,
             {{"target", -9.0f},
              {"drive", 5.0f},
              {"density", 5.0f},
              {"colour", 3.0f},
              {"colourType", 1.0f},
              {"punch", 2.0f}},
             "hiphop boombap tape", "Dusty drums with tape colour and plenty of knock."),
        row ("Hip-Hop", "Trap Loud", plain,
             {{"target", -7.0f}, {"drive", 7.0f}, {"knee", 0.0f}, {"density", 7.0f}, {"release", 2.0f}},
             "hiphop trap loud", "Hard and loud; the hi-hats stay crisp on top of the 808."),
        row ("Hip-Hop", "R&B Smooth", plain,
             {{"target", -10.0f},
              {"drive", 3.0f},
              {"density", 4.0f},
              {"release", 6.0f},
              {"colour", 2.0f},
              {"colourType", 2.0f}},
             "hiphop rnb smooth tube", "Smooth and warm, a little tube, the vocal floats."),

        // Rock
        row ("Rock", "Rock Wall", featured,
             {{"target", -9.0f}, {"drive", 6.0f}, {"density", 6.0f}, {"punch", 3.0f}, {"style", 1.0f}},
             "rock wall guitars punch", "Guitars like a wall, drums still cut through."),
        row ("Rock", "Indie Live", plain,
             {{"target", -11.0f}, {"drive", 4.0f}, {"density", 4.0f}, {"release", 5.0f}, {"punch", 2.0f}},
             "rock indie live", "A band in a room: loud enough, the snare still snaps."),
        row ("Rock", "Metal Tight", plain,
             {{"target", -8.0f},
              {"drive", 6.0f},
              {"knee", 0.0f},
              {"density", 7.0f},
              {"release", 2.0f},
              {"style", 1.0f}},
             "rock metal tight fast", "Fast double kick stays clear; the low end does not smear."),
        row ("Rock", "Classic Warm", plain,
             {{"target", -11.0f}, {"drive", 4.0f}, {"density", 4.0f}, {"colour", 3.0f}, {"colourType", 1.0f}},
             "rock classic tape warm", "Seventies warmth: gentle limiting and tape harmonics."),

        // Acoustic
        row ("Acoustic", "Acoustic Air", featured,
             {{"target", -13.0f}, {"drive", 2.0f}, {"density", 3.0f}, {"release", 6.0f}, {"style", 0.0f}},
             "acoustic air natural", "Guitar and voice: the pick attack and the room stay natural."),
        row ("Acoustic", "Jazz Room", plain,
             {{"target", -15.0f}, {"drive", 1.0f}, {"density", 2.0f}, {"release", 7.0f}},
             "acoustic jazz dynamic", "Barely there: catches the peaks, leaves the dynamics alone."),
        row ("Acoustic", "Piano Solo", plain,
             {{"target", -15.0f}, {"drive", 0.0f}, {"density", 3.0f}, {"release", 8.0f}, {"lift", 2.0f}},
             "acoustic piano slow", "No clipping at all, slow release; quiet passages come up a touch."),
        row ("Acoustic", "Orchestral", plain,
             {{"target", -16.0f}, {"drive", 0.0f}, {"density", 2.0f}, {"release", 9.0f}, {"style", 3.0f}},
             "acoustic orchestral classical safe",
             "A safety net for wide dynamics: only the loudest moments are touched."),

        // Speech
        row ("Speech", "Podcast Safe", featured,
             {{"target", -16.0f}, {"drive", 3.0f}, {"density", 6.0f}, {"lift", 4.0f}, {"style", 3.0f}},
             "speech podcast voice", "Spoken word at -16 LUFS: even level, quiet voices lifted."),
        row ("Speech", "Broadcast", plain,
             {{"target", -16.0f}, {"ceiling", -2.0f}, {"density", 6.0f}, {"lift", 3.0f}, {"style", 3.0f}},
             "speech broadcast", "Steady speech under a -2 dBTP ceiling."),
        row ("Speech", "Audiobook", plain,
             {{"target", -18.0f}, {"ceiling", -3.0f}, {"drive", 2.0f}, {"density", 5.0f}, {"lift", 3.0f}},
             "speech audiobook", "Quiet and even for long listening, plenty of headroom."),
        row ("Speech", "Voice Over", plain,
             {{"target", -14.0f}, {"drive", 4.0f}, {"density", 6.0f}, {"punch", 1.0f}, {"style", 1.0f}},
             "speech voiceover", "A close, present voice for ads and video."),

        // Bus / Stems
        row ("Bus / Stems", "Drum Bus", plain,
             {{"target", -12.0f},
              {"drive", 6.0f},
              {"density", 5.0f},
              {"punch", 4.0f},
              {"style", 4.0f},
              {"ceiling", -0.5f}},
             "bus drums glue", "Glue for the drum bus: the hits stay, the peaks are caught."),
        row ("Bus / Stems", "Mix Bus Glue", plain,
             {{"target", -14.0f}, {"drive", 3.0f}, {"density", 4.0f}, {"style", 4.0f}, {"mix", 70.0f}},
             "bus mix glue parallel", "On the mix bus while you mix: gentle, partly parallel."),
        row ("Bus / Stems", "Stem Glue", plain, {{"target", -12.0f}, {"density", 5.0f}, {"style", 4.0f}},
             "bus stems key sidechain",
             "For stem mastering: route the full mix to the KEY input and set SIDECHAIN to EXT."),
        row ("Bus / Stems", "Parallel Smash", plain,
             {{"target", -9.0f}, {"drive", 8.0f}, {"density", 9.0f}, {"mix", 40.0f}, {"style", 2.0f}},
             "bus parallel smash",
             "Hard limiting blended under the dry signal: thickness without losing the hits."),
        row ("Bus / Stems", "Peak Catcher", plain,
             {{"target", -18.0f}, {"drive", 0.0f}, {"density", 0.0f}, {"ceiling", -0.3f}, {"style", 3.0f}},
             "bus safety peak", "A plain safety limiter: does nothing until a peak would cross the ceiling."),
    };
}
} // namespace

// Case only matters here, because each tag is folded to lower case before splitting.
juce::StringArray tagsFromText (const juce::String& tagText)
{
    juce::StringArray tags;
    // The text is split at single blanks with no quote characters, so "pop  loud" gives "pop", an
    // empty token and "loud".
    tags.addTokens (tagText.toLowerCase (), " ", "");
    // This drops the empty tokens that doubled, leading or trailing blanks leave.
    tags.removeEmptyStrings ();
    return tags;
}

// The table is built once, on the first call, through static initialisation. Later calls return
// the same vector.
const std::vector<FactoryTableEntry>& getFactoryTable ()
{
    static const std::vector<FactoryTableEntry> table = buildTable ();
    return table;
}

// This order sets the category order of the bank, and so it sets program numbers.
const juce::StringArray& getFactoryCategories ()
{
    static const juce::StringArray categories{"Streaming", "Pop",      "Electronic", "Hip-Hop",
                                              "Rock",      "Acoustic", "Speech",     "Bus / Stems"};
    return categories;
}

// The full bank in program order: index 0 is "Default", then each category in getFactoryCategories
// order.
const std::vector<FactoryPreset>& getFactoryPresets ()
{
    static const std::vector<FactoryPreset> bank = []
    {
        std::vector<FactoryPreset> presets;
        // "Default" has no values, so applying it returns every preset parameter to its default.
        FactoryPreset init;
        init.category = "Init";
        init.name = "Default";
        init.description = "Every control at its default.";
        init.tags = tagsFromText ("default init");
        presets.push_back (std::move (init));

        // The outer loop runs over categories, so a row appears after every row of earlier
        // categories, whatever its place in the table. A row whose category is not in the list is
        // not copied.
        for (const auto& category : getFactoryCategories ())
            for (const auto& entry : getFactoryTable ())
                if (entry.preset.category == category)
                    presets.push_back (entry.preset);
        return presets;
    }();
    return bank;
}

const std::vector<FeaturedPreset>& getFeaturedPresets ()
{
    // The upper-case label is for display, and name keeps the exact name so indexOfFactoryPreset
    // can find the preset.
    static const std::vector<FeaturedPreset> featured = []
    {
        std::vector<FeaturedPreset> list;
        // This walks the table rather than the bank, so "Default" is never featured and the order
        // is table order.
        for (const auto& entry : getFactoryTable ())
            if (entry.featured)
                list.push_back (
                    {entry.preset.name.toUpperCase (), entry.preset.description, entry.preset.name});
        return list;
    }();
    return featured;
}

// Because this reads the bank, the "default" and "init" tags of "Default" are included.
const juce::StringArray& getAllFactoryTags ()
{
    static const juce::StringArray tags = []
    {
        juce::StringArray all;
        for (const auto& preset : getFactoryPresets ())
            for (const auto& tag : preset.tags)
                all.addIfNotAlreadyThere (tag);
        // The false argument makes the sort case-sensitive.
        all.sort (false);
        return all;
    }();
    return tags;
}

// This is a linear scan in program order, so "Default" gives 0 and the first match wins if a name
// repeats. The match is exact, so case must agree.
int indexOfFactoryPreset (const juce::String& name)
{
    const auto& bank = getFactoryPresets ();
    for (size_t i = 0; i < bank.size (); ++i)
        if (bank[i].name == name)
            return static_cast<int> (i);
    return -1;
}

juce::String getFactoryProgramName (int index)
{
    const auto& bank = getFactoryPresets ();
    // An index outside 0 .. bank size - 1 gives an empty string rather than a read past the end.
    if (index < 0 || index >= static_cast<int> (bank.size ()))
        return {};
    // "Default" is returned alone, without its "Init" category.
    if (index == 0)
        return bank[0].name;
    // Index 1 gives "Streaming - Streaming Clean".
    return bank[static_cast<size_t> (index)].category + " - " + bank[static_cast<size_t> (index)].name;
}
} // namespace skarvel::presets
