#include "dsp/ReferenceTrackLoader.h"
#include "tests/dsp/MeterSignals.h"
#include "tests/dsp/ReferenceFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace meter_signals;

using namespace reference_files;

namespace
{
// What libebur128 measures on the same audio.
struct Measured
{
    double integrated, truePeakDb;
};

Measured measureWithLibebur128 (const juce::AudioBuffer<float>& audio, double rate, int channels)
{
    Audio a;
    a.sampleRate = rate;
    for (int c = 0; c < channels; ++c)
        a.channels.emplace_back (audio.getReadPointer (c), audio.getReadPointer (c) + audio.getNumSamples());
    ReferenceMeter meter (channels, rate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    meter.add (a, 0, a.numFrames());
    double peak = 0.0;
    for (int c = 0; c < channels; ++c)
        peak = std::max (peak, meter.truePeak (c));
    return {meter.integrated(), linearToDb (peak)};
}

std::unique_ptr<ReferenceTrack> load (const juce::File& file, double hostRate, juce::String& error,
                                      double maxSeconds = 600.0)
{
    return loadReferenceTrack (file, hostRate, error, maxSeconds);
}

// A hand-written WAV header: PCM, the given rate and channels, and a data chunk that claims
// dataBytes while bodyBytes follow; extraChunk goes between fmt and data when given.
juce::File craftedWav (const TempFolder& t, const juce::String& name, juce::uint32 rate, int channels,
                       juce::uint32 dataBytes, int bodyBytes, const char* extraChunk = nullptr,
                       juce::uint32 extraBytes = 0)
{
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt (static_cast<int> (36 + dataBytes));
    out.write ("WAVE", 4);
    reference_files::writePcmFormatChunk (out, rate, channels);
    if (extraChunk != nullptr)
    {
        out.write (extraChunk, 4);
        out.writeInt (static_cast<int> (extraBytes));
        out.writeRepeatedByte (0, 32);
    }
    out.write ("data", 4);
    out.writeInt (static_cast<int> (dataBytes));
    juce::Random random (7);
    for (int i = 0; i < bodyBytes; ++i)
        out.writeByte (static_cast<char> (random.nextInt (256)));
    auto file = t.file (name);
    file.replaceWithData (out.getData(), out.getDataSize());
    return file;
}
} // namespace

// Every format the chooser offers loads with its name, both channels at the host rate and a
// loudness that libebur128 confirms on the decoded audio.
TEST (ReferenceTrackLoader, ReadsEveryOfferedFormat)
{
    TempFolder t;
    const auto audio = tone (2, 48000.0, 4.0, -12.0);
    const auto expected = measureWithLibebur128 (audio, 48000.0, 2).integrated;
    struct Case
    {
        Kind kind;
        const char* name;
    };
    for (const Case c : {Case{Kind::wav, "a.wav"}, Case{Kind::aiff, "a.aiff"}, Case{Kind::flac, "a.flac"},
                         Case{Kind::ogg, "a.ogg"}, Case{Kind::mp3, "a.mp3"}})
    {
        const auto file = t.file (c.name);
        ASSERT_TRUE (writeAudio (c.kind, file, audio, 48000.0)) << c.name;
        juce::String error;
        const auto track = load (file, 48000.0, error);
        ASSERT_NE (track, nullptr) << c.name << ": " << error;
        EXPECT_TRUE (error.isEmpty());
        EXPECT_EQ (track->name, "a");
        EXPECT_EQ (track->audio.getNumChannels(), 2);
        EXPECT_DOUBLE_EQ (track->sampleRate, 48000.0);
        EXPECT_NEAR (track->audio.getNumSamples(), 4 * 48000, c.kind == Kind::mp3 ? 6000 : 0) << c.name;
        EXPECT_NEAR (track->integratedLufs, expected, c.kind == Kind::mp3 ? 0.5 : 0.2) << c.name;
        EXPECT_NEAR (track->truePeakDb, -12.0, 0.3) << c.name;
        EXPECT_NEAR (track->plr, track->truePeakDb - track->integratedLufs, 1e-9);
    }
}

// The framework's readers built into the product are WAV and AIFF only: its FLAC, Ogg Vorbis and
// MP3 decoders are not compiled in (references of those types are read through FFmpeg).
TEST (ReferenceTrackLoader, TheFrameworkBuildsOnlyItsWavAndAiffReaders)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    EXPECT_EQ (formats.getNumKnownFormats(), 2);
    for (const char* extension : {".wav", ".aiff"})
        EXPECT_NE (formats.findFormatForFileExtension (extension), nullptr) << extension;
    for (const char* extension : {".mp3", ".flac", ".ogg"})
        EXPECT_EQ (formats.findFormatForFileExtension (extension), nullptr) << extension;
}

// Files that cannot be used are refused with the text that says why; the checks come in the
// order unreadable, too short, silent.
TEST (ReferenceTrackLoader, RefusesWithTheTextThatSaysWhy)
{
    TempFolder t;
    const juce::String cannot = reference_loader::kCannotReadText;
    const juce::String shorter = reference_loader::kTooShortText;
    const juce::String silent = reference_loader::kSilentText;

    juce::WavAudioFormat wav;
    ASSERT_TRUE (writeWithJuce (wav, t.file ("short.wav"), tone (2, 48000.0, 2.9, -12.0), 48000.0, 16));
    ASSERT_TRUE (writeWithJuce (wav, t.file ("three.wav"), tone (2, 48000.0, 3.0, -12.0), 48000.0, 16));
    ASSERT_TRUE (writeWithJuce (wav, t.file ("silence.wav"), tone (2, 48000.0, 5.0, -500.0), 48000.0, 16));
    ASSERT_TRUE (writeWithJuce (wav, t.file ("quiet.wav"), tone (2, 48000.0, 5.0, -80.0), 48000.0, 24));
    ASSERT_TRUE (
        writeWithJuce (wav, t.file ("silent-short.wav"), tone (2, 48000.0, 2.0, -500.0), 48000.0, 16));
    t.file ("text.wav").replaceWithText ("not audio at all");
    t.file ("text.mp3").replaceWithText ("not audio at all either");
    t.file ("noise.flac").replaceWithText (juce::String::repeatedString ("x", 5000));
    t.file ("song.txt").replaceWithText ("a text file");

    struct Case
    {
        juce::File file;
        juce::String error; // empty: loads
    };
    const std::vector<Case> cases{
        {t.file ("short.wav"), shorter},
        {t.file ("three.wav"), {}},
        {t.file ("silence.wav"), silent},
        {t.file ("quiet.wav"), silent},
        {t.file ("silent-short.wav"), shorter},
        {t.file ("text.wav"), cannot},
        {t.file ("text.mp3"), cannot},
        {t.file ("noise.flac"), cannot},
        {t.file ("song.txt"), cannot},
        {t.file ("missing.wav"), cannot},
        // Crafted headers: rates no audio has, more channels than any file holds.
        {craftedWav (t, "rate.wav", 0x7fffffffu, 2, 4000, 4000), cannot},
        {craftedWav (t, "rate2.wav", 4000000000u, 2, 0xfffffff0u, 400), cannot},
        {craftedWav (t, "slow.wav", 10u, 2, 4000, 4000), cannot},
        // A data chunk of 4 GB in a file of a few bytes reads as far as the file goes: too short.
        {craftedWav (t, "data.wav", 48000u, 2, 0xfffffff0u, 400), shorter},
        {craftedWav (t, "channels.wav", 48000u, 5000, 0xfffffff0u, 400), cannot},
        {craftedWav (t, "list.wav", 48000u, 2, 800000, 800000, "LIST", 0xfffffff0u), cannot},
        {craftedWav (t, "smpl.wav", 48000u, 2, 800000, 800000, "smpl", 0x7ffffff0u), cannot},
    };
    for (const auto& c : cases)
    {
        juce::String error;
        const auto track = load (c.file, 48000.0, error);
        EXPECT_EQ (error, c.error) << c.file.getFileName();
        EXPECT_EQ (track == nullptr, c.error.isNotEmpty()) << c.file.getFileName();
    }

    // A file whose header claims a little more than it holds (a cut-off copy) reads as far as it goes.
    {
        const auto audio = tone (2, 48000.0, 4.0, -12.0);
        ASSERT_TRUE (writeWithJuce (wav, t.file ("cut.wav"), audio, 48000.0, 16));
        const auto whole = t.file ("cut.wav").getSize();
        juce::MemoryBlock bytes;
        t.file ("cut.wav").loadFileAsData (bytes);
        bytes.setSize (static_cast<size_t> (whole - 48000 * 4 / 2)); // half a second cut off
        t.file ("cut.wav").replaceWithData (bytes.getData(), bytes.getSize());
        juce::String error;
        const auto track = load (t.file ("cut.wav"), 48000.0, error);
        ASSERT_NE (track, nullptr) << error;
        EXPECT_NEAR (track->audio.getNumSamples(), 3.5 * 48000, 30);
    }
}

// A 44.1 kHz file at a 48 kHz host becomes floor(n x 48000 / 44100) frames of the same tone; a
// header rate within half a hertz of the host's is taken as it is; the length is cut at the
// limit measured at the file's own rate.
TEST (ReferenceTrackLoader, ResamplesToTheHostRateAndCutsAtTheLimit)
{
    TempFolder t;
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    for (const int n : {44100 * 4, 44100 * 4 + 1, 176423})
    {
        const auto audio = tone (2, 44100.0, n / 44100.0, -12.0, 1000.0, true);
        ASSERT_EQ (audio.getNumSamples(), n);
        ASSERT_TRUE (writeWithJuce (wav, t.file ("44k.wav"), audio, 44100.0, 24));
        juce::String error;
        const auto track = load (t.file ("44k.wav"), 48000.0, error);
        ASSERT_NE (track, nullptr) << error;
        EXPECT_EQ (track->audio.getNumSamples(),
                   static_cast<int> (static_cast<juce::int64> (n) * 48000 / 44100));
        // The resampled tone is the same 1 kHz sine at the new rate (the interpolator delays it
        // by two input samples).
        const double delay = 2.0 / 44100.0;
        double worst = 0.0;
        for (int i = 1000; i < track->audio.getNumSamples() - 1000; i += 37)
        {
            const double time = i / 48000.0 - delay;
            const double expected = dbToLinear (-12.0) * std::sin (2.0 * kPi * 1000.0 * time * 1.0 + 0.3);
            worst = std::max (worst, std::abs (track->audio.getSample (0, i) - expected));
        }
        EXPECT_LT (worst, 1.0e-3) << n;
        EXPECT_NEAR (track->integratedLufs, measureWithLibebur128 (audio, 44100.0, 2).integrated, 0.1);
    }

    // AIFF keeps a fractional rate: 48000.3 Hz at a 48 kHz host is not resampled.
    const auto audio = tone (2, 48000.0, 4.0, -12.0);
    ASSERT_TRUE (writeWithJuce (aiff, t.file ("near.aiff"), audio, 48000.3, 24));
    juce::String error;
    auto track = load (t.file ("near.aiff"), 48000.0, error);
    ASSERT_NE (track, nullptr) << error;
    EXPECT_EQ (track->audio.getNumSamples(), audio.getNumSamples());
    EXPECT_NEAR (track->audio.getSample (1, 1234), audio.getSample (1, 1234), 1.0e-6);

    // The limit counts seconds at the file's rate, before resampling.
    ASSERT_TRUE (writeWithJuce (wav, t.file ("long.wav"), tone (2, 44100.0, 7.0, -12.0), 44100.0, 16));
    track = load (t.file ("long.wav"), 48000.0, error, 5.0);
    ASSERT_NE (track, nullptr) << error;
    EXPECT_EQ (track->audio.getNumSamples(), 5 * 48000);
}

// Mono plays the same on both channels and measures 3.01 LU above the same samples as one
// channel; a six-channel file gives its first two; the name keeps everything before the last dot.
TEST (ReferenceTrackLoader, ChannelsAndName)
{
    TempFolder t;
    juce::WavAudioFormat wav;
    const auto mono = tone (1, 48000.0, 4.0, -12.0);
    ASSERT_TRUE (writeWithJuce (wav, t.file ("song.final.wav"), mono, 48000.0, 24));
    juce::String error;
    auto track = load (t.file ("song.final.wav"), 48000.0, error);
    ASSERT_NE (track, nullptr) << error;
    EXPECT_EQ (track->name, "song.final");
    for (int i = 0; i < track->audio.getNumSamples(); i += 101)
        ASSERT_EQ (track->audio.getSample (0, i), track->audio.getSample (1, i)) << i;
    EXPECT_NEAR (track->integratedLufs - measureWithLibebur128 (mono, 48000.0, 1).integrated, 3.01, 0.02);

    const auto six = tone (6, 48000.0, 4.0, -20.0, 200.0);
    ASSERT_TRUE (writeWithJuce (wav, t.file ("six.wav"), six, 48000.0, 24));
    track = load (t.file ("six.wav"), 48000.0, error);
    ASSERT_NE (track, nullptr) << error;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < six.getNumSamples(); i += 97)
            ASSERT_NEAR (track->audio.getSample (c, i), six.getSample (c, i), 1.0e-6) << c << " " << i;
}

// Loudness and true peak of test tones equal libebur128's on the same audio within 0.1 dB.
TEST (ReferenceTrackLoader, MeasuresLikeLibebur128)
{
    TempFolder t;
    juce::WavAudioFormat wav;
    for (const double rate : {44100.0, 48000.0, 96000.0})
    {
        for (const double hz : {997.0, rate / 4.0 + 1.0})
        {
            auto audio = tone (2, rate, 6.0, -6.0, hz, true);
            audio.applyGainRamp (0, audio.getNumSamples() / 2, 0.25f, 1.0f);
            const auto file = t.file ("tone.wav");
            ASSERT_TRUE (writeWithJuce (wav, file, audio, rate, 32));
            juce::String error;
            const auto track = load (file, rate, error);
            ASSERT_NE (track, nullptr) << error;
            auto reference = measureWithLibebur128 (track->audio, rate, 2);
            EXPECT_NEAR (track->integratedLufs, reference.integrated, 0.1) << rate << " " << hz;
            EXPECT_NEAR (track->truePeakDb, reference.truePeakDb, 0.1) << rate << " " << hz;
        }
    }
}

// A held track brought to another rate has the length a fresh load at that rate would have and
// measures the same.
TEST (ReferenceTrackLoader, ResampledToAnotherRate)
{
    TempFolder t;
    juce::WavAudioFormat wav;
    ASSERT_TRUE (writeWithJuce (wav, t.file ("r.wav"), tone (2, 48000.0, 4.0, -12.0), 48000.0, 24));
    juce::String error;
    const auto at48 = load (t.file ("r.wav"), 48000.0, error);
    ASSERT_NE (at48, nullptr);
    const auto at441 = reference_loader::resampled (*at48, 44100.0);
    ASSERT_NE (at441, nullptr);
    EXPECT_EQ (at441->name, "r");
    EXPECT_DOUBLE_EQ (at441->sampleRate, 44100.0);
    EXPECT_EQ (at441->audio.getNumSamples(), 4 * 44100);
    EXPECT_NEAR (at441->integratedLufs, at48->integratedLufs, 0.05);
    EXPECT_NEAR (at441->truePeakDb, at48->truePeakDb, 0.1);
    EXPECT_EQ (reference_loader::resampled (*at48, 0.0), nullptr);
}

// Decoding and resampling chunk by chunk gives exactly what one pass of the interpolator over the
// whole file gives, at chunk boundaries too, upwards and downwards.
TEST (ReferenceTrackLoader, ChunkedResamplingEqualsOnePass)
{
    TempFolder t;
    juce::WavAudioFormat wav;
    for (const double fileRate : {44100.0, 96000.0})
    {
        juce::AudioBuffer<float> audio (2, static_cast<int> (fileRate * 3.5));
        juce::Random random (11);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                audio.setSample (c, i, 0.5f * (random.nextFloat() - 0.5f));
        ASSERT_TRUE (writeWithJuce (wav, t.file ("noise.wav"), audio, fileRate, 32));
        juce::String error;
        const auto track = load (t.file ("noise.wav"), 48000.0, error);
        ASSERT_NE (track, nullptr) << error;
        const int m = track->audio.getNumSamples();
        ASSERT_EQ (m, static_cast<int> (static_cast<juce::int64> (audio.getNumSamples()) * 48000 /
                                        static_cast<juce::int64> (fileRate)));
        for (int c = 0; c < 2; ++c)
        {
            juce::LagrangeInterpolator interpolator;
            std::vector<float> expected (static_cast<size_t> (m));
            interpolator.process (fileRate / 48000.0, audio.getReadPointer (c), expected.data(), m,
                                  audio.getNumSamples(), 0);
            for (int i = 0; i < m; ++i)
                ASSERT_EQ (track->audio.getSample (c, i), expected[static_cast<size_t> (i)])
                    << fileRate << " " << i;
        }
    }
}
