// The external key lines up with the programme: a key that steps up at one sample brings the main
// gain fully down exactly when the programme sample of that moment leaves the engine, and not a
// lookahead earlier. A key out of step by the oversampler's delay would miss both marks.

#include "LimiterStageSignals.h"

#include <gtest/gtest.h>

#include <string>

using namespace stage_test;

TEST (KeyAlignment, KeyStepReachesFullReductionWithTheMatchingProgrammeSample)
{
    struct Case
    {
        double rate;
        int highQuality;
        int keyChannels;
    };
    const Case cases[] = {{48000.0, 1, 2}, {48000.0, 0, 2}, {96000.0, 1, 1}, {44100.0, 0, 1}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.rate) + (c.highQuality == 1 ? " HQ" : " LIVE") + " key channels " +
                      std::to_string (c.keyChannels));
        LimiterSettings s;
        s.highQuality = c.highQuality;
        s.extKey = true;
        s.infra = false;
        s.bassLock = false;
        s.drive = 0.0f;
        s.density = 10.0f;
        LimiterEngine engine;
        engine.prepare (c.rate, s);
        const int latency = engine.getLatencySamples();
        const int lookahead = engine.lookaheadSamples;

        const int length = static_cast<int> (c.rate * 0.4);
        const int step = length / 2;
        constexpr float level = 0.1f;
        Buffers audio = silence (2, length);
        for (auto& ch : audio)
            std::fill (ch.begin(), ch.end(), level);
        Buffers key = silence (c.keyChannels, length);
        for (auto& ch : key)
            std::fill (ch.begin() + step, ch.end(), 4.0f);
        run (engine, audio, s, {256, 333}, &key);

        const float settled = audio[0].back();
        ASSERT_LT (settled, 0.5f * level); // the key compresses hard
        for (const auto& ch : audio)
        {
            const auto at = [&] (int offset) { return ch[static_cast<size_t> (step + latency + offset)]; };
            EXPECT_NEAR (at (-lookahead), level, 1.0e-5f) << "reduction started more than a lookahead early";
            EXPECT_LT (at (-lookahead + 2), level * 0.9999f) << "reduction started late";
            EXPECT_NEAR (at (0), settled, settled * 1.0e-3f) << "not fully down as the keyed sample passes";
            EXPECT_GT (at (-1), settled * 1.01f) << "fully down before the keyed sample";
        }
    }
}
