/*
 * Checks the density stage's run kernels in two ways. `programme` builds a stereo test signal,
 * `preparedEngine` sets up a LimiterEngine from a Case, and `stageFor` builds a DensityStage from
 * that engine with one kernel forced. `runStage` feeds the signal through `processBlock` in runs
 * of chosen lengths and collects, per frame, the processed main signal and the key listen signal.
 * `model` recomputes the same four outputs frame by frame in double precision from the engine's
 * coefficients. The first test holds every available kernel to the model within a small tolerance;
 * the second demands bit-identical output for any split of the audio into runs.
 */
#include "dsp/DensityStage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

// The density stage's run kernels against a plain frame-by-frame model of the stage written with
// the library's logarithm and power, and against themselves over every split of the audio.

namespace
{
constexpr double kRate = 48000.0;
// No run handed to processBlock is longer than this, and every per-run scratch array below is
// sized by it.
constexpr int kRun = DensityStage::kMaxBlock;
using Buffers = std::vector<std::vector<float>>;

struct Case
{
    std::string name;
    float punchDb = 0.0f;
    float liftDb = 0.0f;
    // Blend towards the deepest channel request: 1 makes both channels take the deeper request, 0
    // leaves each channel with its own.
    float link = 1.0f;
    bool midSide = false;
    bool bassLock = true;
    bool autoRelease = true;
    // When set, detection comes from the delayed key signal instead of the programme.
    bool useKey = false;
    // Passed to the engine's release setting; 0 is the case that makes the slow envelope's release
    // coefficient smaller than its attack coefficient.
    float release = 4.0f;
};

// Fields fill in declaration order: name, punchDb, liftDb, link, midSide, bassLock, autoRelease,
// useKey, release.
const Case kCases[] = {
    {"defaults"},
    {"punch, lift and mid/side", 3.6f, 6.0f, 1.0f, true, true, true, false},
    {"unlinked, no bass lock, no auto release", 0.0f, 0.0f, 0.0f, false, false, false, false},
    {"keyed with punch", 6.0f, 0.0f, 0.9f, false, true, true, true},
    // The slow envelope's release faster than its attack.
    {"shortest release", 0.0f, 0.0f, 1.0f, false, true, true, false, 0.0f},
};

// Programme with loud bursts, quiet passages and silence, so that every envelope moves.
Buffers programme (int length, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    Buffers out (2, std::vector<float> (static_cast<size_t> (length)));
    for (int i = 0; i < length; ++i)
    {
        // Sections of 3000 frames cycle loud (1.6), quiet (0.02), medium (0.5), then silence; at
        // 48 kHz each section lasts 62.5 ms.
        const int section = (i / 3000) % 4;
        const float level = section == 0 ? 1.6f : section == 1 ? 0.02f : section == 2 ? 0.5f : 0.0f;
        // The first 40 of every 700 frames boost the left noise 2.5 times, giving the punch
        // envelopes transients to react to.
        const float burst = (i % 700) < 40 ? 2.5f : 1.0f;
        // The 50 Hz tone enters the right channel with the opposite sign, so under mid/side it
        // lands in the side channel.
        const float bass = 0.4f * static_cast<float> (std::sin (2.0 * 3.14159265358979 * 50.0 * i / kRate));
        out[0][static_cast<size_t> (i)] = level * (burst * noise (rng) + bass);
        out[1][static_cast<size_t> (i)] = level * (0.6f * noise (rng) - bass);
    }
    return out;
}

LimiterEngine preparedEngine (const Case& c)
{
    LimiterSettings s;
    s.highQuality = 0;
    s.bassLock = c.bassLock;
    s.autoRelease = c.autoRelease;
    s.midSide = c.midSide;
    s.release = c.release;
    LimiterEngine engine;
    engine.prepare (kRate, s);
    return engine;
}

DensityStage stageFor (const LimiterEngine& engine, const Case& c, int kernel, int channels)
{
    DensityStage stage =
        DensityStage::forBlock (engine, channels, c.useKey, c.useKey ? 1 : 0, c.link, c.punchDb, c.liftDb);
    stage.kernel = kernel;
    return stage;
}

// Runs the stage over the programme in runs whose lengths cycle through `runs`; the output is the
// main signal, then the key listen signal, per channel.
Buffers runStage (const Case& c, int kernel, const Buffers& input, const Buffers& key,
                  const std::vector<int>& runs, float& minGain, int channels = 2)
{
    LimiterEngine engine = preparedEngine (c);
    const DensityStage stage = stageFor (engine, c, kernel, channels);
    const int length = static_cast<int> (input[0].size());
    Buffers out (4, std::vector<float> (static_cast<size_t> (length)));
    const float* keys[1] = {key[0].data()};
    // keyListen starts at zero so its output is defined when no key is passed; signal is processed
    // in place and read back below.
    float drive[kRun], ceiling[kRun], threshold[kRun], signal[2][kRun], keyListen[2][kRun] = {};
    size_t next = 0;
    minGain = 1.0f;
    for (int pos = 0; pos < length;)
    {
        // Run lengths cycle through `runs` and are clipped to the frames left and to kRun; with
        // {3, 17, 5} the runs are 3, 17, 5, 3, and so on.
        const int n = std::min ({runs[next++ % runs.size()], length - pos, kRun});
        for (int j = 0; j < n; ++j)
        {
            // A slowly moving drive level and threshold, as the ramps deliver them.
            drive[j] = 1.0f + 0.5f * static_cast<float> ((pos + j) % 5000) / 5000.0f;
            // The ceiling is held at the ramp's current value, and the model reads the same value.
            ceiling[j] = engine.ceilingRamp.current;
            // A sawtooth up to 3 dB under the ramp's threshold: at frame 4500 it sits 1.5 dB
            // under, and it restarts every 9000 frames.
            threshold[j] =
                engine.densityThresholdRamp.current - static_cast<float> ((pos + j) % 9000) / 3000.0f;
            // Both input channels are always filled, even when only one channel is processed.
            for (int ch = 0; ch < 2; ++ch)
                signal[ch][j] = input[static_cast<size_t> (ch)][static_cast<size_t> (pos + j)];
        }
        if (channels == 2)
            stage.processBlock<2> (engine, c.useKey ? keys : nullptr, pos, n, drive, ceiling, threshold,
                                   signal, keyListen, minGain);
        else
            stage.processBlock<1> (engine, c.useKey ? keys : nullptr, pos, n, drive, ceiling, threshold,
                                   signal, keyListen, minGain);
        // Outputs 0 and 1 hold the main signal, 2 and 3 the key listen signal.
        for (int ch = 0; ch < 2; ++ch)
            for (int j = 0; j < n; ++j)
            {
                out[static_cast<size_t> (ch)][static_cast<size_t> (pos + j)] = signal[ch][j];
                out[static_cast<size_t> (ch) + 2][static_cast<size_t> (pos + j)] = keyListen[ch][j];
            }
        pos += n;
    }
    return out;
}

// The stage frame by frame, straight from its description, in double precision with the library's
// logarithm and power.
Buffers model (const Case& c, const Buffers& input, const Buffers& key, double& minGain)
{
    const LimiterEngine engine = preparedEngine (c);
    const int length = static_cast<int> (input[0].size());
    // Latencies are read from the prepared engine, so the model lines up frame for frame with the
    // stage.
    const int lookahead = engine.lookaheadSamples;
    const int window = engine.channels[0].lookaheadWindow.length;
    const int keyDelay = engine.channels[0].keyDetectDelay.delay;
    const int listenDelay = engine.channels[0].keyListenDelay.delay;
    const auto toDb = [] (double v) { return 20.0 * std::log10 (std::max (1e-12, v)); };
    // Soft knee: no reduction below half the knee width, a quadratic inside it, then a straight
    // line of slope s; with k = 6 and s = 0.5, x = 0 gives −0.375 dB and x = 3 gives −1.5 dB,
    // meeting the line.
    const auto knee = [&] (double x)
    {
        const double k = engine.densityKneeDb, s = engine.densitySlope;
        if (x <= -k / 2)
            return 0.0;
        if (x < k / 2)
            return -s * (x + k / 2) * (x + k / 2) / (2 * k);
        return -s * x;
    };
    // One-pole smoothing: each frame the distance to the target shrinks by the coefficient.
    const auto smooth = [] (double state, double target, double coefficient)
    { return (state - target) * coefficient + target; };

    Buffers out (4, std::vector<float> (static_cast<size_t> (length)));
    double liftMs = 0, liftDb = 0;
    double bass[2] = {}, fast[2] = {-120, -120}, slow[2] = {-120, -120};
    double release[2] = {}, slowEnv[2] = {}, smoothed[2] = {};
    std::vector<double> requests[2], gains[2], mains[2];
    minGain = 1.0;
    for (int i = 0; i < length; ++i)
    {
        const double drive = 1.0 + 0.5 * ((i % 5000) / 5000.0);
        const double ceiling = engine.ceilingRamp.current;
        const double threshold = engine.densityThresholdRamp.current - (i % 9000) / 3000.0;
        double y[2] = {input[0][static_cast<size_t> (i)], input[1][static_cast<size_t> (i)]};
        // Lift is applied before detection, so it raises both the detected level and the main
        // signal.
        if (c.liftDb > 0)
        {
            liftMs = smooth (liftMs, (y[0] * y[0] + y[1] * y[1]) / 2, engine.liftMeanSquareCoefficient);
            const double level = toDb (std::sqrt (liftMs)), reference = toDb (ceiling) - 18;
            // The lift aims for half the distance from the level up to 18 dB under the ceiling,
            // capped at liftDb, and falls to nothing 40 dB under that reference.
            double want = std::clamp ((reference - level) * 0.5, 0.0, static_cast<double> (c.liftDb));
            if (level < reference - 40)
                want = 0;
            liftDb = smooth (liftDb, want,
                             want > liftDb ? engine.liftRiseCoefficient : engine.liftFallCoefficient);
            for (double& v : y)
                v *= std::pow (10.0, liftDb * 0.05);
        }
        double det[2];
        for (int ch = 0; ch < 2; ++ch)
        {
            const int listen = i - listenDelay, keyed = i - keyDelay;
            out[static_cast<size_t> (ch) + 2][static_cast<size_t> (i)] =
                c.useKey && listen >= 0 ? key[0][static_cast<size_t> (listen)] : 0.0f;
            det[ch] = c.useKey ? (keyed >= 0 ? key[0][static_cast<size_t> (keyed)] *
                                                   (1.0 + 0.5 * ((keyed % 5000) / 5000.0))
                                             : 0.0)
                               : y[ch];
            if (c.bassLock)
            {
                // Bass lock subtracts 70 % of a one-pole low-passed copy of the detector signal.
                bass[ch] = smooth (bass[ch], det[ch], engine.bassLockCoefficient);
                det[ch] -= 0.7 * bass[ch];
            }
        }
        double main[2] = {y[0], y[1]};
        if (c.midSide)
        {
            // Encoding halves the sum and difference, so the plain sum and difference at 620
            // restore left and right.
            main[0] = (y[0] + y[1]) * 0.5;
            main[1] = (y[0] - y[1]) * 0.5;
            const double d0 = det[0], d1 = det[1];
            det[0] = (d0 + d1) * 0.5;
            det[1] = (d0 - d1) * 0.5;
        }
        double gr[2];
        for (int ch = 0; ch < 2; ++ch)
        {
            const double level = toDb (std::fabs (det[ch]));
            if (c.punchDb > 0)
            {
                // The fast envelope jumps up at once and decays with its coefficient; the slow one
                // trails it, and their gap, clamped to 0..6 dB, measures a transient.
                fast[ch] = level > fast[ch] ? level : smooth (fast[ch], level, engine.punchFastCoefficient);
                slow[ch] = smooth (slow[ch], fast[ch], engine.punchSlowCoefficient);
                const double t = std::clamp (fast[ch] - slow[ch], 0.0, 6.0);
                // With no transient, the threshold is lowered by the full punchDb; with a 6 dB
                // transient it is not lowered, and punchDb is added back to the reduction, so
                // transients pass with less reduction.
                const double x = level - (threshold - (1 - t / 6) * c.punchDb);
                gr[ch] = std::min (0.0, t / 6 * c.punchDb + knee (x));
            }
            else
            {
                gr[ch] = knee (level - threshold);
            }
        }
        const double deepest = std::min ({0.0, gr[0], gr[1]});
        double result[2];
        for (int ch = 0; ch < 2; ++ch)
        {
            // Each request is stored, and the target is the deepest request within the last
            // `window` frames, floored at −240 dB.
            requests[ch].push_back (gr[ch] + (deepest - gr[ch]) * c.link);
            const size_t first = requests[ch].size() > static_cast<size_t> (window)
                                     ? requests[ch].size() - static_cast<size_t> (window)
                                     : 0;
            const double t =
                std::max (-240.0, *std::min_element (requests[ch].begin() + static_cast<long> (first),
                                                     requests[ch].end()));
            // Release moves down to a deeper target at once and returns to the target with the
            // release coefficient.
            release[ch] = release[ch] > t ? t : smooth (release[ch], t, engine.releaseCoefficient);
            double g = release[ch];
            if (c.autoRelease)
            {
                slowEnv[ch] =
                    smooth (slowEnv[ch], t,
                            slowEnv[ch] > t ? engine.slowAttackCoefficient : engine.slowReleaseCoefficient);
                // With auto release the deeper of the slow envelope and the release state is used.
                g = std::min (slowEnv[ch], release[ch]);
            }
            smoothed[ch] = smoothed[ch] > g ? g : smooth (smoothed[ch], g, engine.smoothingCoefficient);
            gains[ch].push_back (std::pow (10.0, smoothed[ch] * 0.05));
            double sum = 0;
            // The gain is averaged over the last `lookahead` frames, counting unity before the
            // first frame.
            for (int k = 0; k < lookahead; ++k)
            {
                const long at = static_cast<long> (gains[ch].size()) - 1 - k;
                sum += at >= 0 ? gains[ch][static_cast<size_t> (at)] : 1.0;
            }
            const double average = sum / lookahead;
            minGain = std::min (minGain, average);
            mains[ch].push_back (main[ch]);
            // The main signal is delayed by `lookahead` frames, and is zero before that, so the
            // averaged gain reaches its full depth by the time the delayed signal it was derived
            // from plays.
            const long delayed = static_cast<long> (mains[ch].size()) - lookahead;
            result[ch] = (delayed >= 0 ? mains[ch][static_cast<size_t> (delayed)] : 0.0) * average;
        }
        if (c.midSide)
        {
            const double r0 = result[0], r1 = result[1];
            result[0] = r0 + r1;
            result[1] = r0 - r1;
        }
        out[0][static_cast<size_t> (i)] = static_cast<float> (result[0]);
        out[1][static_cast<size_t> (i)] = static_cast<float> (result[1]);
    }
    return out;
}

std::vector<int> kernels()
{
    std::vector<int> k = {DensityStage::kPortable};
    // The portable kernel is always tested; a wider one is added only when widestKernel() reaches
    // it in the constants' ordering.
    for (const int wide : {DensityStage::kAvx2, DensityStage::kAvx512})
        if (wide <= DensityStage::widestKernel())
            k.push_back (wide);
    return k;
}
} // namespace

TEST (DensityRuns, EveryKernelFollowsTheFrameByFrameModel)
{
    const int length = 24000;
    const Buffers input = programme (length, 11);
    const Buffers key = {programme (length, 12)[0]};
    for (const Case& c : kCases)
    {
        // Confirms that the zero-release case really sets up a slow release faster than the slow
        // attack.
        if (c.release == 0.0f)
        {
            const LimiterEngine engine = preparedEngine (c);
            ASSERT_LT (engine.slowReleaseCoefficient, engine.slowAttackCoefficient);
        }
        double modelMin = 1.0;
        const Buffers expected = model (c, input, key, modelMin);
        for (const int kernel : kernels())
        {
            SCOPED_TRACE (c.name + ", kernel " + std::to_string (kernel));
            float minGain = 1.0f;
            // The whole signal goes through in full-length runs; minGain gets an absolute
            // tolerance, and samples a relative one with a floor of 1.
            const Buffers out = runStage (c, kernel, input, key, {kRun}, minGain);
            EXPECT_NEAR (minGain, modelMin, 1e-4);
            for (size_t ch = 0; ch < 4; ++ch)
                for (size_t i = 0; i < out[ch].size(); ++i)
                    ASSERT_NEAR (out[ch][i], expected[ch][i],
                                 2e-5f * std::max (1.0f, std::fabs (expected[ch][i])))
                        << "channel " << ch << " frame " << i;
        }
    }
}

TEST (DensityRuns, AnySplitIntoRunsIsBitIdentical)
{
    const int length = 12000;
    const Buffers input = programme (length, 21);
    const Buffers key = {programme (length, 22)[1]};
    std::mt19937 rng (23);
    // Random run lengths from 1 to kRun; the 300 values repeat once they are used up.
    std::uniform_int_distribution<int> size (1, kRun);
    std::vector<int> random (300);
    for (int& r : random)
        r = size (rng);
    for (const Case& c : kCases)
        for (const int kernel : kernels())
            for (const int channels : {2, 1})
            {
                SCOPED_TRACE (c.name + ", kernel " + std::to_string (kernel) + ", channels " +
                              std::to_string (channels));
                float wholeMin = 1.0f;
                const Buffers whole = runStage (c, kernel, input, key, {kRun}, wholeMin, channels);
                // Runs of one frame, a short odd cycle and the random lengths must all match the
                // full-length runs bit for bit, including the minimum gain.
                for (const auto& runs : {std::vector<int>{1}, std::vector<int>{3, 17, 5}, random})
                {
                    float minGain = 1.0f;
                    const Buffers split = runStage (c, kernel, input, key, runs, minGain, channels);
                    EXPECT_EQ (minGain, wholeMin);
                    for (size_t ch = 0; ch < 4; ++ch)
                        ASSERT_EQ (std::memcmp (split[ch].data(), whole[ch].data(),
                                                whole[ch].size() * sizeof (float)),
                                   0)
                            << "channel " << ch;
                }
            }
}
