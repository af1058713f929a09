// The true-peak promise beyond the defaults: other ceilings, unlinked and split-linked stages, a
// fast style driven hard, the live quality in mono at 192 kHz, and mid/side with lift and dither.
// Every output sample and the output's true peak (libebur128 and a long 8x interpolator) stay at
// or below the ceiling.

#include "LimiterStageSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace stage_test;

namespace
{
// One engine configuration, run at its own sample rate and channel count; the name labels failures
// through the scoped trace.
struct MoreCase
{
    const char* name;
    double rate;
    int channels;
    LimiterSettings settings;
};

// Starts from default settings driven 12 dB hot so every case is limited, then applies the case's
// change; since the change runs last, a case can raise gainDb further, as the TIGHT case does to
// 24 dB.
LimiterSettings with (void (*change) (LimiterSettings&))
{
    LimiterSettings s;
    s.gainDb = 12.0f;
    change (s);
    return s;
}
} // namespace

TEST (TruePeakPromiseMore, OutputStaysUnderTheCeilingAcrossCeilingsLinksAndStyles)
{
    const MoreCase cases[] = {
        {"ceiling 0", 48000.0, 2, with ([] (LimiterSettings& s) { s.ceilingDb = 0.0f; })},
        {"ceiling -3", 44100.0, 2, with ([] (LimiterSettings& s) { s.ceilingDb = -3.0f; })},
        {"link 0 split", 48000.0, 2,
         with (
             [] (LimiterSettings& s)
             {
                 // Link 0 with split link leaves each channel to its own gain, so a peak in one
                 // channel does not reduce the other.
                 s.link = 0.0f;
                 s.splitLink = true;
                 s.widthGuard = false;
             })},
        {"TIGHT drive 10 gain 24", 48000.0, 2,
         with (
             [] (LimiterSettings& s)
             {
                 // Style 1 is TIGHT and style 3 is SAFE, by the order CLEAN, TIGHT, DENSE, SAFE,
                 // BUS that the control menu shows.
                 s.style = 1;
                 s.drive = 10.0f;
                 s.gainDb = 24.0f;
             })},
        {"LIVE SAFE mono 192k", 192000.0, 1,
         with (
             [] (LimiterSettings& s)
             {
                 // highQuality 0 selects the live quality.
                 s.highQuality = 0;
                 s.style = 3;
             })},
        {"mid/side lift dither", 48000.0, 2,
         with (
             [] (LimiterSettings& s)
             {
                 s.midSide = true;
                 s.lift = 10.0f;
                 s.ditherBits = 16;
                 s.ceilingDb = -0.3f;
             })},
    };
    for (const auto& c : cases)
        for (const char* kind : {"music", "clipped", "square", "quarter"})
        {
            SCOPED_TRACE (std::string (c.name) + " " + kind);
            Buffers audio = programme (kind, c.rate, c.rate > 100000.0 ? 0.15 : 0.3);
            // Cutting the buffers to the case's channel count drops the second channel for the
            // mono case.
            audio.resize (static_cast<size_t> (c.channels));
            LimiterEngine engine;
            engine.prepare (c.rate, c.settings);
            run (engine, audio, c.settings, {512, 97});

            for (const auto& ch : audio)
                for (const float v : ch)
                    ASSERT_TRUE (std::isfinite (v));
            // The check clamps the ceiling at 0 dB, so -0.3 dB gives about 0.966 and -3 dB about
            // 0.708.
            const float ceiling = dbToGain (std::min (c.settings.ceilingDb, 0.0f));
            EXPECT_LE (peakOf (audio), ceiling);
            // On failure the measured true peak is printed in dB, which is easier to compare with
            // the ceiling than a linear gain.
            EXPECT_LE (ebur128TruePeak (audio, c.rate), ceiling)
                << "libebur128 dBTP " << toDb (ebur128TruePeak (audio, c.rate));
            EXPECT_LE (referenceTruePeak (audio), ceiling)
                << "reference dBTP " << toDb (referenceTruePeak (audio));
        }
}
