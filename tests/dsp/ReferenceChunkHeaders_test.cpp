#include "dsp/ReferenceTrackLoader.h"
#include "tests/dsp/ReferenceChildLoad.h"
#include "tests/dsp/ReferenceFiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace reference_files;
using namespace reference_files::crafted;

namespace
{
// A WAV or AIFF file with a header the reader must not be handed as it stands, and what its load
// must come to: the audio of its plain twin, or a refusal.
struct HeaderCase
{
    const char* name;
    juce::MemoryBlock bytes;
    const char* plain; // the twin whose audio it holds, or nullptr: refused
    // Bytes of the file the load never needs: a list after the audio, or the whole of a refused
    // file.
    juce::int64 unneededBytes = 0;
};
} // namespace

// Headers the walk does not recognise are refused, never handed to the reader as they stand: four
// stray bytes before the header, a RIFF form that is not WAVE, an RF64 file without a ds64 chunk
// or with a short one, an AIFF with stray bytes in front (each in front of a list of cue points
// or markers a reader would parse). The reader sees only the first format chunk, the audio of an
// RF64 file ends where its ds64 chunk says (a long label list after it is never read, whatever
// sizes the ds64 chunk gives), and audio whose size claims more than the file holds ends where
// the file ends. Each load runs in a child process, in little memory and reading only what it
// needs.
TEST (ReferenceChunkHeaders, TheReaderSeesOnlyTheRebuiltViewOrNothing)
{
    TempFolder t;
    const auto audio = tone (2, 48000.0, 4.0, -12.0);
    const auto plainWav = craftedWav (audio, 48000.0, {});
    const auto plainAiff = aiffWithChunks (audio, 48000.0, {}, 0);
    ASSERT_TRUE (t.file ("plain.wav").replaceWithData (plainWav.getData(), plainWav.getSize()));
    ASSERT_TRUE (t.file ("plain.aiff").replaceWithData (plainAiff.getData(), plainAiff.getSize()));

    const auto cues = cuePoints (50000);
    const auto labels = labelList (100000);
    WavShape withCues;
    withCues.beforeName = "cue ";
    withCues.before = cues;
    const auto headers = unrecognisedHeaders (withCues);
    WavShape rf64Labels, rf64HugeSizes, twoFormats, longData, rf64LongData;
    rf64Labels.riff = "RF64";
    rf64Labels.afterName = "LIST";
    rf64Labels.after = labels;
    rf64HugeSizes = rf64Labels;
    rf64HugeSizes.ds64RiffSize = 0x7fffffffffffffffull;
    rf64HugeSizes.ds64DataSize = 0xffffffffffffffffull;
    rf64HugeSizes.afterName = nullptr;
    twoFormats.secondFormat = true;
    longData.extraDataClaim = 48000;
    rf64LongData.riff = "RF64";
    rf64LongData.extraDataClaim = 48000;

    std::vector<HeaderCase> cases;
    const auto refused = [&] (const char* name, const juce::MemoryBlock& bytes) {
        cases.push_back ({name, bytes, nullptr, static_cast<juce::int64> (bytes.getSize())});
    };
    refused ("prefixed.wav", craftedWav (audio, 48000.0, headers.prefixed));
    refused ("not-wave.wav", craftedWav (audio, 48000.0, headers.notWave));
    refused ("rf64-without-ds64.wav", craftedWav (audio, 48000.0, headers.rf64WithoutDs64));
    refused ("rf64-short-ds64.wav", craftedWav (audio, 48000.0, headers.rf64ShortDs64));
    refused ("prefixed.aiff", craftedAiff (audio, 48000.0, "\x01\x02\x03\x04", 0, false, {"MARK"}, 1000));
    cases.push_back ({"rf64-labels.wav", craftedWav (audio, 48000.0, rf64Labels), "plain.wav",
                      static_cast<juce::int64> (labels.size())});
    cases.push_back ({"rf64-huge-sizes.wav", craftedWav (audio, 48000.0, rf64HugeSizes), "plain.wav"});
    cases.push_back ({"two-formats.wav", craftedWav (audio, 48000.0, twoFormats), "plain.wav"});
    cases.push_back ({"long-data.wav", craftedWav (audio, 48000.0, longData), "plain.wav"});
    cases.push_back ({"rf64-long-data.wav", craftedWav (audio, 48000.0, rf64LongData), "plain.wav"});
    cases.push_back ({"second-comm.aiff", craftedAiff (audio, 48000.0, "", 0, true), "plain.aiff"});
    cases.push_back ({"long-ssnd.aiff", craftedAiff (audio, 48000.0, "", 48000, false), "plain.aiff"});

    for (const auto& c : cases)
    {
        const auto file = t.file (c.name);
        ASSERT_TRUE (file.replaceWithData (c.bytes.getData(), c.bytes.getSize())) << c.name;
        const auto outcome = loadInChild (file, 120000);
        expectLoadedLike (outcome, c.plain != nullptr ? t.file (c.plain) : juce::File(), c.name);
        EXPECT_LT (outcome.grownMb, 64.0) << c.name;
        // The bytes the load needs, and a few read buffers.
        EXPECT_GE (outcome.bytesRead, 0) << c.name;
        EXPECT_LT (outcome.bytesRead, file.getSize() - c.unneededBytes + (256 << 10)) << c.name;
    }
}
