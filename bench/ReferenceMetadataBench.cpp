#include "bench/ReferenceLoadRuns.h"
#include "dsp/ReferenceTrackLoader.h"
#include "tests/dsp/ReferenceFiles.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace
{
// Reference files with the longest metadata lists a few MB hold, around 4 seconds of audio, made
// once per run in a temp folder: a WAV with 300,000 cue points (7 MB), a WAV with 1,000,000 label
// entries in a LIST chunk (16 MB), a FLAC and an Ogg Vorbis file with 100,000 comments (2 MB),
// an MP3 with 100,000 ID3v2 user text frames (2 MB); and WAV and AIFF files whose headers the
// loader must rebuild or refuse.
class MetadataFiles
{
public:
    MetadataFiles()
    {
        using namespace reference_files;
        using namespace reference_files::crafted;
        const auto audio = tone (2, 48000.0, 4.0, -12.0);
        for (const auto& [kind, name] :
             {std::pair{Kind::flac, "plain.flac"}, std::pair{Kind::ogg, "plain.ogg"},
              std::pair{Kind::mp3, "plain.mp3"}})
            writeAudio (kind, folder.file (name), audio, 48000.0);
        const auto write = [this] (const char* name, const juce::MemoryBlock& bytes)
        { folder.file (name).replaceWithData (bytes.getData(), bytes.getSize()); };
        write ("cues300k.wav", wavWithChunk (audio, 48000.0, "cue ", cuePoints (300000)));
        write ("labels1M.wav", wavWithChunk (audio, 48000.0, "LIST", labelList (1000000)));
        write ("comments100k.flac",
               flacWithBlocks (bytesOf (folder.file ("plain.flac")), {{4, vorbisComments (100000)}}));
        write ("comments100k.ogg", oggWithComments (bytesOf (folder.file ("plain.ogg")), 100000));
        write ("frames100k.mp3", mp3WithId3 (bytesOf (folder.file ("plain.mp3")), 100000, false));

        // Headers in front of a WAV of 300,000 cue points that the walk does not recognise, an RF64
        // file with 300,000 label entries after its audio, two format chunks, data sizes that
        // claim more than the file holds.
        const auto cues = cuePoints (300000);
        WavShape withCues;
        withCues.beforeName = "cue ";
        withCues.before = cues;
        const auto headers = unrecognisedHeaders (withCues);
        WavShape rf64Labels, twoFormats, longData;
        rf64Labels.riff = "RF64";
        rf64Labels.afterName = "LIST";
        rf64Labels.after = labelList (300000);
        twoFormats.secondFormat = true;
        longData.extraDataClaim = 48000;
        write ("prefixed300k.wav", craftedWav (audio, 48000.0, headers.prefixed));
        write ("notWave300k.wav", craftedWav (audio, 48000.0, headers.notWave));
        write ("rf64NoDs64_300k.wav", craftedWav (audio, 48000.0, headers.rf64WithoutDs64));
        write ("rf64ShortDs64_300k.wav", craftedWav (audio, 48000.0, headers.rf64ShortDs64));
        write ("rf64Labels300k.wav", craftedWav (audio, 48000.0, rf64Labels));
        write ("twoFormats.wav", craftedWav (audio, 48000.0, twoFormats));
        write ("longData.wav", craftedWav (audio, 48000.0, longData));
        write ("secondComm.aiff", craftedAiff (audio, 48000.0, "", 0, true));
        write ("longSsnd.aiff", craftedAiff (audio, 48000.0, "", 48000, false));
    }

    reference_files::TempFolder folder;
};

MetadataFiles& metadataFiles()
{
    static MetadataFiles files;
    return files;
}

// One load of a file full of metadata (reference_bench::measureLoad).
void loadMetadataFile (benchmark::State& state, const char* name)
{
    reference_bench::measureLoad (state, metadataFiles().folder.file (name));
}

// A load asked to stop a while (the argument, in ms) after it started, as the processor's
// reference job asks when the processor goes: early, while the file's first bytes are read, or
// late, once a parser would be working on the list it has read. "stop_ms" is the longest time
// from the request to the load's return.
void stopMetadataLoad (benchmark::State& state, const char* name)
{
    const auto file = metadataFiles().folder.file (name);
    double longest = 0.0;
    for (auto _ : state)
    {
        longest =
            std::max (longest, reference_bench::stopTimeOfLoad (file, static_cast<int> (state.range (0))));
    }
    state.counters["stop_ms"] = longest;
}

// Ten minutes of music-like material (two detuned tones with partials, a slow level swell and a
// little noise) as FLAC (24 bits) and Ogg Vorbis (quality 8) at 48 and 192 kHz, and a few
// seconds of Ogg Vorbis with 1 or 8 MB of false pages (a page header every 27 bytes, none with a
// good checksum) between its pages. Written on first use into a folder that is kept for later
// runs (the songs take a minute or more to encode): remove it to write them again.
juce::File songFile (const char* name)
{
    using namespace reference_files;
    const auto folder =
        juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("torvel-bench-songs");
    folder.createDirectory();
    const auto file = folder.getChildFile (name);
    if (file.existsAsFile())
        return file;
    const auto part = folder.getChildFile (juce::String (name) + ".part");
    const juce::String n (name);
    if (n.startsWith ("song"))
    {
        const int rate = n.contains ("192") ? 192000 : 48000;
        const bool flac = n.endsWith (".flac");
        const auto sampleAt = [rate] (int c, juce::int64 i)
        {
            constexpr double twoPi = 2.0 * juce::MathConstants<double>::pi;
            const double t = static_cast<double> (i) / rate;
            const double swell = 0.5 + 0.3 * std::sin (twoPi * 0.05 * t);
            const double base = c == 0 ? 220.0 : 221.0;
            const double tone = std::sin (twoPi * base * t) + 0.5 * std::sin (twoPi * base * 15.0 * t) +
                                0.2 * std::sin (twoPi * base * 41.0 * t);
            const auto hash = static_cast<std::uint32_t> (i * 2 + c) * 2654435761u;
            const double noise = static_cast<double> (hash >> 8) / 16777216.0 - 0.5;
            return static_cast<float> (0.35 * swell * tone + 0.01 * noise);
        };
        writeWithFfmpeg (part, 2, 600 * static_cast<juce::int64> (rate), rate, flac, flac ? 24 : 8, sampleAt);
    }
    else
    {
        const auto plain = folder.getChildFile ("short.ogg");
        if (!plain.existsAsFile())
            writeAudio (Kind::ogg, plain, tone (2, 48000.0, 4.0, -12.0), 48000.0);
        const auto bytes = bytesOf (plain);
        const auto pages = crafted::oggPagesOf (bytes);
        const auto split = pages[pages.size() / 2].first;
        juce::MemoryBlock out (bytes.getData(), split);
        const auto falsePages =
            crafted::falseOggPages (n.contains ("8MB") ? size_t{8} << 20 : size_t{1} << 20);
        out.append (falsePages.data(), falsePages.size());
        out.append (static_cast<const char*> (bytes.getData()) + split, bytes.getSize() - split);
        part.replaceWithData (out.getData(), out.getSize());
    }
    part.moveFileTo (file);
    return file;
}

// One load of a ten-minute song or a false-page file (reference_bench::measureLoad): its time,
// CPU time, peak memory and bytes read.
void loadSong (benchmark::State& state, const char* name)
{
    reference_bench::measureLoad (state, songFile (name));
}
} // namespace

BENCHMARK_CAPTURE (loadSong, flac_10_minutes_48k, "song48.flac")
    ->Unit (benchmark::kMillisecond)
    ->Iterations (1);
BENCHMARK_CAPTURE (loadSong, ogg_10_minutes_48k, "song48.ogg")
    ->Unit (benchmark::kMillisecond)
    ->Iterations (1);
BENCHMARK_CAPTURE (loadSong, flac_10_minutes_192k, "song192.flac")
    ->Unit (benchmark::kMillisecond)
    ->Iterations (1);
BENCHMARK_CAPTURE (loadSong, ogg_10_minutes_192k, "song192.ogg")
    ->Unit (benchmark::kMillisecond)
    ->Iterations (1);
BENCHMARK_CAPTURE (loadSong, ogg_1MB_of_false_pages, "false1MB.ogg")
    ->Unit (benchmark::kMillisecond)
    ->Iterations (1);
BENCHMARK_CAPTURE (loadSong, ogg_8MB_of_false_pages, "false8MB.ogg")
    ->Unit (benchmark::kMillisecond)
    ->Iterations (1);

BENCHMARK_CAPTURE (loadMetadataFile, wav_300k_cue_points, "cues300k.wav")
    ->Unit (benchmark::kMillisecond)
    ->Iterations (1)
    ->UseRealTime();
BENCHMARK_CAPTURE (loadMetadataFile, wav_1M_label_entries, "labels1M.wav")
    ->Unit (benchmark::kMillisecond)
    ->Iterations (1)
    ->UseRealTime();
BENCHMARK_CAPTURE (loadMetadataFile, flac_100k_comments, "comments100k.flac")
    ->Unit (benchmark::kMillisecond)
    ->Iterations (1)
    ->UseRealTime();
BENCHMARK_CAPTURE (loadMetadataFile, ogg_100k_comments, "comments100k.ogg")
    ->Unit (benchmark::kMillisecond)
    ->Iterations (1)
    ->UseRealTime();
BENCHMARK_CAPTURE (loadMetadataFile, mp3_100k_id3_frames, "frames100k.mp3")
    ->Unit (benchmark::kMillisecond)
    ->Iterations (1)
    ->UseRealTime();
BENCHMARK_CAPTURE (loadMetadataFile, wav_prefixed_300k_cue_points, "prefixed300k.wav")
    ->Unit (benchmark::kMillisecond)
    ->Iterations (1)
    ->UseRealTime();
BENCHMARK_CAPTURE (loadMetadataFile, wav_not_wave_300k_cue_points, "notWave300k.wav")
    ->Unit (benchmark::kMillisecond)
    ->Iterations (1)
    ->UseRealTime();
BENCHMARK_CAPTURE (loadMetadataFile, rf64_without_ds64_300k_cue_points, "rf64NoDs64_300k.wav")
    ->Unit (benchmark::kMillisecond)
    ->Iterations (1)
    ->UseRealTime();
BENCHMARK_CAPTURE (loadMetadataFile, rf64_short_ds64_300k_cue_points, "rf64ShortDs64_300k.wav")
    ->Unit (benchmark::kMillisecond)
    ->Iterations (1)
    ->UseRealTime();
BENCHMARK_CAPTURE (loadMetadataFile, rf64_300k_labels_after_audio, "rf64Labels300k.wav")
    ->Unit (benchmark::kMillisecond)
    ->Iterations (1)
    ->UseRealTime();
BENCHMARK_CAPTURE (loadMetadataFile, wav_two_formats, "twoFormats.wav")
    ->Unit (benchmark::kMillisecond)
    ->Iterations (1)
    ->UseRealTime();
BENCHMARK_CAPTURE (loadMetadataFile, wav_long_data, "longData.wav")
    ->Unit (benchmark::kMillisecond)
    ->Iterations (1)
    ->UseRealTime();
BENCHMARK_CAPTURE (loadMetadataFile, aiff_second_comm, "secondComm.aiff")
    ->Unit (benchmark::kMillisecond)
    ->Iterations (1)
    ->UseRealTime();
BENCHMARK_CAPTURE (loadMetadataFile, aiff_long_ssnd, "longSsnd.aiff")
    ->Unit (benchmark::kMillisecond)
    ->Iterations (1)
    ->UseRealTime();

BENCHMARK_CAPTURE (stopMetadataLoad, wav_300k_cue_points, "cues300k.wav")
    ->Arg (20)
    ->Arg (3000)
    ->Unit (benchmark::kMillisecond)
    ->Iterations (1)
    ->UseRealTime();
BENCHMARK_CAPTURE (stopMetadataLoad, wav_1M_label_entries, "labels1M.wav")
    ->Arg (20)
    ->Arg (3000)
    ->Unit (benchmark::kMillisecond)
    ->Iterations (1)
    ->UseRealTime();
BENCHMARK_CAPTURE (stopMetadataLoad, flac_100k_comments, "comments100k.flac")
    ->Arg (20)
    ->Arg (3000)
    ->Unit (benchmark::kMillisecond)
    ->Iterations (1)
    ->UseRealTime();
BENCHMARK_CAPTURE (stopMetadataLoad, ogg_100k_comments, "comments100k.ogg")
    ->Arg (20)
    ->Arg (3000)
    ->Unit (benchmark::kMillisecond)
    ->Iterations (1)
    ->UseRealTime();
BENCHMARK_CAPTURE (stopMetadataLoad, mp3_100k_id3_frames, "frames100k.mp3")
    ->Arg (20)
    ->Arg (3000)
    ->Unit (benchmark::kMillisecond)
    ->Iterations (1)
    ->UseRealTime();
BENCHMARK_CAPTURE (stopMetadataLoad, wav_prefixed_300k_cue_points, "prefixed300k.wav")
    ->Arg (20)
    ->Arg (3000)
    ->Unit (benchmark::kMillisecond)
    ->Iterations (1)
    ->UseRealTime();
BENCHMARK_CAPTURE (stopMetadataLoad, wav_not_wave_300k_cue_points, "notWave300k.wav")
    ->Arg (20)
    ->Arg (3000)
    ->Unit (benchmark::kMillisecond)
    ->Iterations (1)
    ->UseRealTime();
BENCHMARK_CAPTURE (stopMetadataLoad, rf64_without_ds64_300k_cue_points, "rf64NoDs64_300k.wav")
    ->Arg (20)
    ->Arg (3000)
    ->Unit (benchmark::kMillisecond)
    ->Iterations (1)
    ->UseRealTime();
BENCHMARK_CAPTURE (stopMetadataLoad, rf64_short_ds64_300k_cue_points, "rf64ShortDs64_300k.wav")
    ->Arg (20)
    ->Arg (3000)
    ->Unit (benchmark::kMillisecond)
    ->Iterations (1)
    ->UseRealTime();
BENCHMARK_CAPTURE (stopMetadataLoad, rf64_300k_labels_after_audio, "rf64Labels300k.wav")
    ->Arg (20)
    ->Arg (3000)
    ->Unit (benchmark::kMillisecond)
    ->Iterations (1)
    ->UseRealTime();
