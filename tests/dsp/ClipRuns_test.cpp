#include "dsp/ClipStage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

// The clip stage's vector kernels against the sample-by-sample reference (clipSample, tapeShape,
// tubeShape through clipAndColour and clipLinked), with the wide kernels on and off.
namespace
{
constexpr int kRun = ClipStage::kRunLength;

struct Case
{
    bool soft;
    bool linked;
    int colour; // 0 none, 1 tape, 2 tube
    int factor;
};

const Case kCases[] = {
    {true, false, 0, 4}, {true, true, 0, 4},  {false, false, 0, 4}, {false, true, 0, 4}, {true, false, 1, 2},
    {true, true, 1, 8},  {true, false, 2, 8}, {false, true, 2, 2},  {true, true, 0, 2},  {false, false, 1, 8},
};

// Within a few float rounding steps of the reference, relative to its size (at least 1e-3).
::testing::AssertionResult closeTo (float value, float reference)
{
    const float tolerance = 1e-6f * std::max (std::fabs (reference), 1e-3f);
    if (std::fabs (value - reference) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << value << " against " << reference;
}

ClipStage stageFor (const Case& c)
{
    ClipStage stage;
    stage.factor = c.factor;
    stage.softKnee = c.soft;
    stage.colourAmount = 0.45f;
    stage.tapeOn = c.colour == 1;
    stage.tubeOn = c.colour == 2;
    stage.clipRunKernel = ClipStage::chooseClipRunKernel();
    return stage;
}

class ClipRuns : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override { PolyphaseInterpolator::allowWideKernels = GetParam(); }
    void TearDown() override { PolyphaseInterpolator::allowWideKernels = true; }
};
} // namespace

// A sweep of values from -4 to +4 times the knee's end, with knee points that differ from frame
// to frame; run lengths of 64 and of 37 (a partial vector at the end).
TEST_P (ClipRuns, KernelMatchesTheSampleBySampleClip)
{
    for (const Case& c : kCases)
    {
        SCOPED_TRACE (testing::Message() << "soft " << c.soft << " linked " << c.linked << " colour "
                                         << c.colour << " factor " << c.factor);
        const ClipStage stage = stageFor (c);
        for (const int n : {kRun, 37})
            for (int pass = 0; pass < 8; ++pass)
            {
                float lo[2][kRun] = {}, hi[2][kRun] = {};
                std::vector<float> rows[2];
                for (int ch = 0; ch < 2; ++ch)
                {
                    rows[ch].assign (static_cast<size_t> (LimiterEngine::kMaxOversamplingFactor * kRun),
                                     0.0f);
                    for (int i = 0; i < n; ++i)
                    {
                        const float threshold = 0.3f + 0.011f * static_cast<float> (i + ch);
                        lo[ch][i] = c.soft ? 0.999f * threshold : threshold;
                        hi[ch][i] = c.soft ? std::max (lo[ch][i] / 0.6f, threshold) : threshold;
                        for (int p = 0; p < c.factor; ++p)
                        {
                            // Evenly spread over -4 .. 4 knee ends across passes, phases and frames.
                            const int k = (pass * c.factor + p) * n + i;
                            const float t = static_cast<float> (k) / static_cast<float> (8 * c.factor * n);
                            const float sign = ch == 1 ? -0.7f : 1.0f;
                            rows[ch][static_cast<size_t> (p * kRun + i)] =
                                sign * (t * 8.0f - 4.0f) * hi[ch][i];
                        }
                    }
                }

                const std::vector<float> before[2] = {rows[0], rows[1]};
                float* rowPointers[2] = {rows[0].data(), rows[1].data()};
                const float* loPointers[2] = {lo[0], lo[1]};
                const float* hiPointers[2] = {hi[0], hi[1]};
                stage.clipRun (rowPointers, 2, c.linked, n, loPointers, hiPointers);

                for (int i = 0; i < n; ++i)
                {
                    float frame[2][LimiterEngine::kMaxOversamplingFactor];
                    for (int ch = 0; ch < 2; ++ch)
                        for (int p = 0; p < c.factor; ++p)
                            frame[ch][p] = before[ch][static_cast<size_t> (p * kRun + i)];
                    if (c.linked)
                        stage.clipLinked (frame[0], frame[1], lo[0][i], hi[0][i]);
                    else
                        for (int ch = 0; ch < 2; ++ch)
                            stage.clipAndColour (frame[ch], lo[ch][i], hi[ch][i]);
                    for (int ch = 0; ch < 2; ++ch)
                        for (int p = 0; p < c.factor; ++p)
                        {
                            const float v = rows[ch][static_cast<size_t> (p * kRun + i)];
                            ASSERT_TRUE (closeTo (v, frame[ch][p])) << "frame " << i << " phase " << p;
                            // Never above the knee's end (linked: up to the rounding of the
                            // shared factor, as in the reference).
                            if (c.colour == 0)
                                ASSERT_LE (std::fabs (v),
                                           hi[c.linked ? 0 : ch][i] * (c.linked ? 1.0000002f : 1.0f));
                        }
                }
            }
    }
}

// The tape curve (the vector hyperbolic tangent) over a fine sweep from -12 to 12 and over tiny
// magnitudes, with the knee out of the way and the full colour amount.
TEST_P (ClipRuns, TapeCurveMatchesTheReference)
{
    ClipStage stage = stageFor ({true, false, 1, 8});
    stage.colourAmount = 1.0f;
    std::vector<float> values;
    for (int k = 0; k <= 24000; ++k)
        values.push_back (-12.0f + 0.001f * static_cast<float> (k));
    for (float v = 1e-7f; v < 1.0f; v *= 1.37f)
    {
        values.push_back (v);
        values.push_back (-v);
    }

    float lo[kRun], hi[kRun];
    std::fill_n (lo, kRun, 1.0e6f);
    std::fill_n (hi, kRun, 2.0e6f);
    std::vector<float> row (static_cast<size_t> (8 * kRun));
    for (size_t start = 0; start < values.size(); start += 8 * kRun)
    {
        const size_t count = std::min (values.size() - start, static_cast<size_t> (8 * kRun));
        std::fill (row.begin(), row.end(), 0.0f);
        std::copy_n (values.begin() + static_cast<long> (start), count, row.begin());
        float* rows[1] = {row.data()};
        const float* loRows[1] = {lo};
        const float* hiRows[1] = {hi};
        stage.clipRun (rows, 1, false, kRun, loRows, hiRows);
        for (size_t k = 0; k < count; ++k)
        {
            const float v = values[start + k];
            ASSERT_TRUE (closeTo (row[k], v + (tapeShape (v) - v) * 1.0f)) << "at " << v;
            ASSERT_LE (std::fabs (row[k]), 1.0f / 1.5f + 2e-6f);
        }
    }
}

// The envelope kernel gives exactly what the windows give push by push (maximum, then minimum,
// times 1.19 and the factor), for window lengths around the vector widths and runs of 1 to 64.
TEST_P (ClipRuns, EnvelopeMatchesTheWindowsPushByPush)
{
    const ClipStage::EnvelopeRunKernel kernel = ClipStage::chooseEnvelopeRunKernel();
    std::mt19937 rng (23);
    std::uniform_real_distribution<float> dist (-2.0f, 2.0f);
    std::uniform_int_distribution<int> runLength (1, kRun);
    const int lengths[][2] = {{1, 1}, {3, 5}, {15, 16}, {16, 17}, {40, 33}, {576, 1200}};
    for (const auto& l : lengths)
    {
        SCOPED_TRACE (testing::Message() << "windows " << l[0] << " and " << l[1]);
        SlidingMaximum peak, peakRef;
        SlidingMinimum closing, closingRef;
        for (SlidingMaximum* w : {&peak, &peakRef})
        {
            w->allocate (l[0] + 2);
            w->setLength (l[0]);
        }
        for (SlidingMinimum* w : {&closing, &closingRef})
        {
            w->allocate (l[1] + 2);
            w->setLength (l[1]);
        }
        constexpr float factor = 0.75f;
        for (int done = 0; done < 5000;)
        {
            const int n = runLength (rng);
            float g[kRun] = {}, env[kRun] = {};
            for (int j = 0; j < n; ++j)
                g[j] = dist (rng);
            kernel (peak.queue, closing, g, env, n, factor);
            for (int j = 0; j < n; ++j)
            {
                const float expected = closingRef.push (peakRef.push (std::fabs (g[j]))) * 1.19f * factor;
                ASSERT_EQ (env[j], expected) << "value " << done + j;
            }
            done += n;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (WideKernels, ClipRuns, ::testing::Bool());
