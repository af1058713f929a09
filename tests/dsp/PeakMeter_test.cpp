#include "dsp/PeakMeter.h"

#include "dsp/FirDesign.h"
#include "dsp/MeterSignals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <thread>

using namespace meter_signals;

namespace
{
// The meter is large (1024 atomic columns); keep it off the test's stack.
std::unique_ptr<PeakMeter> preparedMeter (double rate = 48000.0)
{
    auto meter = std::make_unique<PeakMeter>();
    meter->prepare (rate);
    return meter;
}

// Feeds the same block as input and output, in chunks.
void feedBoth (PeakMeter& meter, const Audio& audio, int chunk, float gainReductionDb = 0.0f)
{
    for (int pos = 0; pos < audio.numFrames(); pos += chunk)
    {
        const int n = std::min (chunk, audio.numFrames() - pos);
        const auto p = audio.pointers (pos);
        meter.processInput (p.data(), audio.numChannels(), n);
        meter.processOutput (p.data(), audio.numChannels(), n, gainReductionDb);
    }
}

// A sine with a 10 ms raised-cosine fade at both ends, so that no onset transient adds to the
// reconstructed peak.
std::vector<float> fadedSine (double rate, double hz, double phase, double amplitude, int frames)
{
    std::vector<float> v (static_cast<size_t> (frames));
    const double fade = 0.01 * rate;
    for (int i = 0; i < frames; ++i)
    {
        const double edge = std::min (1.0, std::min (i, frames - 1 - i) / fade);
        const double g = 0.5 - 0.5 * std::cos (kPi * edge);
        v[static_cast<size_t> (i)] =
            static_cast<float> (g * amplitude * std::sin (2.0 * kPi * hz / rate * i + phase));
    }
    return v;
}

// White noise low-passed to a bandwidth (a fraction of the rate) and scaled to an RMS level.
std::vector<float> bandLimitedNoise (double bandwidth, double rmsDb, int frames, unsigned seed)
{
    std::mt19937 gen (seed);
    std::normal_distribution<double> dist (0.0, 1.0);
    const auto h = designKaiserLowpass (1, 600, bandwidth, 10.0);
    std::vector<double> white (static_cast<size_t> (frames) + h.size());
    for (auto& w : white)
        w = dist (gen);
    std::vector<double> y (static_cast<size_t> (frames));
    double power = 0.0;
    for (size_t i = 0; i < y.size(); ++i)
    {
        double s = 0.0;
        for (size_t k = 0; k < h.size(); ++k)
            s += h[k] * white[i + k];
        y[i] = s;
        power += s * s;
    }
    const double scale = dbToLinear (rmsDb) / std::sqrt (power / frames);
    std::vector<float> out (y.size());
    for (size_t i = 0; i < y.size(); ++i)
        out[i] = static_cast<float> (y[i] * scale);
    return out;
}

double referenceTruePeak (const Audio& audio)
{
    ReferenceMeter ref (audio.numChannels(), audio.sampleRate, EBUR128_MODE_TRUE_PEAK);
    ref.add (audio, 0, audio.numFrames());
    double peak = 0.0;
    for (int c = 0; c < audio.numChannels(); ++c)
        peak = std::max (peak, ref.truePeak (c));
    return peak;
}

double meterTruePeak (const Audio& audio, int chunk = 480)
{
    auto meter = preparedMeter (audio.sampleRate);
    feedBoth (*meter, audio, chunk);
    return meter->truePeakHold.load();
}

Audio monoAudio (double rate, std::vector<float> samples)
{
    Audio a;
    a.sampleRate = rate;
    a.channels.push_back (std::move (samples));
    return a;
}
} // namespace

TEST (PeakMeter, ColumnsCloseEvery640SamplesAt48kWhateverTheBlockSize)
{
    struct Row
    {
        double rate;
        int block;
        int period;
    };
    for (const Row row : {Row{48000.0, 512, 640}, Row{48000.0, 4096, 640}, Row{48000.0, 1, 640},
                          Row{48000.0, 641, 640}, Row{44100.0, 512, 588}, Row{96000.0, 333, 1280}})
    {
        auto meter = preparedMeter (row.rate);
        EXPECT_EQ (meter->columnPeriod, row.period);
        std::vector<float> block (static_cast<size_t> (row.block), 0.25f);
        const float* ch[] = {block.data(), block.data()};
        int64_t fed = 0;
        for (int b = 0; fed < 20 * row.period; ++b)
        {
            const auto before = meter->columnCount.load();
            meter->processInput (ch, 2, row.block);
            meter->processOutput (ch, 2, row.block, 0.0f);
            fed += row.block;
            EXPECT_EQ (meter->columnCount.load(), fed / row.period) << row.rate << " " << row.block;
            EXPECT_EQ (meter->columnCount.load() - before, fed / row.period - (fed - row.block) / row.period);
        }
    }

    // A 4096-sample block at 48 kHz closes six columns in one call.
    auto meter = preparedMeter();
    std::vector<float> block (4096, 0.5f);
    const float* ch[] = {block.data()};
    meter->processOutput (ch, 1, 4096, 0.0f);
    EXPECT_EQ (meter->columnCount.load(), 6);
}

TEST (PeakMeter, HistoryRingWrapsAfter1024Columns)
{
    // Column c carries a level unique to it: input (c + 1) / 4096, output half of that.
    auto meter = preparedMeter();
    constexpr int total = 1030;
    std::vector<float> in (640), out (640);
    for (int c = 0; c < total; ++c)
    {
        std::fill (in.begin(), in.end(), static_cast<float> (c + 1) / 4096.0f);
        std::fill (out.begin(), out.end(), static_cast<float> (c + 1) / 8192.0f);
        const float* i[] = {in.data()};
        const float* o[] = {out.data()};
        meter->processInput (i, 1, 640);
        meter->processOutput (o, 1, 640, -static_cast<float> (c % 7));
    }
    EXPECT_EQ (meter->columnCount.load(), total);
    for (const int c : {6, 500, 1023, 1024, 1029})
    {
        const auto& column = meter->history[static_cast<size_t> (c % PeakMeter::kHistorySize)];
        EXPECT_EQ (column.inputPeak.load(), static_cast<float> (c + 1) / 4096.0f) << c;
        EXPECT_EQ (column.outputPeak.load(), static_cast<float> (c + 1) / 8192.0f) << c;
        // A column starts from the reduction of the block in which the one before it closed.
        EXPECT_EQ (column.gainReductionDb.load(), -static_cast<float> (std::max (c % 7, (c - 1) % 7))) << c;
    }
}

TEST (PeakMeter, GainReductionColumnKeepsTheBlockMinimum)
{
    // 256-sample blocks against 640-sample columns: column 0 spans blocks 0..2, column 1 blocks
    // 2..4, column 2 blocks 5..7.
    auto meter = preparedMeter();
    std::vector<float> block (256, 0.1f);
    const float* ch[] = {block.data(), block.data()};
    const float reductions[] = {-6.0f, -1.0f, -1.0f, 0.0f, 0.0f, 0.0f, -0.5f, 0.0f};
    for (const float gr : reductions)
    {
        meter->processInput (ch, 2, 256);
        meter->processOutput (ch, 2, 256, gr);
    }
    ASSERT_EQ (meter->columnCount.load(), 3);
    EXPECT_EQ (meter->history[0].gainReductionDb.load(), -6.0f);
    // Column 1 starts from the -1 dB block in which column 0 closed.
    EXPECT_EQ (meter->history[1].gainReductionDb.load(), -1.0f);
    EXPECT_EQ (meter->history[2].gainReductionDb.load(), -0.5f);
}

TEST (PeakMeter, ChannelMaximaAreRaisedAndTakenByExchange)
{
    auto meter = preparedMeter();
    std::vector<float> left (300, 0.0f), right (300, 0.0f);
    left[10] = -0.8f;
    right[200] = 0.3f;
    const float* stereo[] = {left.data(), right.data()};
    meter->processInput (stereo, 2, 300);
    meter->processOutput (stereo, 2, 300, 0.0f);
    EXPECT_EQ (meter->inputMax[0].exchange (0.0f), 0.8f);
    EXPECT_EQ (meter->inputMax[1].exchange (0.0f), 0.3f);
    EXPECT_EQ (meter->outputMax[0].load(), 0.8f);

    // A quieter block does not lower an untaken maximum; a taken one restarts from the block.
    left[10] = 0.1f;
    meter->processInput (stereo, 2, 300);
    meter->processOutput (stereo, 2, 300, 0.0f);
    EXPECT_EQ (meter->inputMax[0].load(), 0.1f);
    EXPECT_EQ (meter->outputMax[0].load(), 0.8f);

    // A mono signal raises both channels; the width stays 0 and both interpolators see it.
    auto mono = preparedMeter();
    const Audio sine = monoAudio (48000.0, fadedSine (48000.0, 12000.0, kPi / 4.0, 1.0, 48000));
    feedBoth (*mono, sine, 512);
    EXPECT_EQ (mono->outputMax[0].load(), mono->outputMax[1].load());
    EXPECT_EQ (mono->inputMax[0].load(), mono->inputMax[1].load());
    EXPECT_GT (mono->outputMax[1].load(), 0.7f);
    EXPECT_EQ (mono->width.load(), 0.0f);
    EXPECT_EQ (mono->truePeakInput[0].frames, mono->truePeakInput[1].frames);
}

TEST (PeakMeter, QuarterRateSineAt45DegreesReadsItsTruePeak)
{
    auto meter = preparedMeter();
    const Audio sine = monoAudio (48000.0, fadedSine (48000.0, 12000.0, kPi / 4.0, 1.0, 48000));
    feedBoth (*meter, sine, 512);
    EXPECT_NEAR (meter->outputMax[0].load(), 0.70710678f, 1e-4f);
    EXPECT_NEAR (linearToDb (meter->truePeakHold.load()), 0.0, 0.02);
}

// True peak against libebur128 on the same audio: steady sines at simple fractions of the rate
// and band-limited noise, at both common rates.
TEST (PeakMeter, TruePeakAgreesWithReferenceMeter)
{
    for (const double rate : {44100.0, 48000.0})
    {
        struct Sine
        {
            double divisor, phase;
        };
        for (const Sine s : {Sine{4.0, kPi / 4.0}, Sine{6.0, 0.3}, Sine{8.0, 0.3}, Sine{8.0, kPi / 8.0}})
        {
            const Audio a = monoAudio (rate, fadedSine (rate, rate / s.divisor, s.phase, 0.9, 24000));
            EXPECT_NEAR (linearToDb (meterTruePeak (a)), linearToDb (referenceTruePeak (a)), 0.1)
                << rate << " fs/" << s.divisor;
            EXPECT_NEAR (linearToDb (meterTruePeak (a)), linearToDb (0.9), 0.1)
                << rate << " fs/" << s.divisor;
        }
        unsigned seed = 1;
        for (const double bandwidth : {0.2, 0.3, 0.35, 0.4})
        {
            Audio a;
            a.sampleRate = rate;
            a.channels.push_back (bandLimitedNoise (bandwidth, -15.0, 24000, seed++));
            a.channels.push_back (bandLimitedNoise (bandwidth, -15.0, 24000, seed++));
            EXPECT_NEAR (linearToDb (meterTruePeak (a, 333)), linearToDb (referenceTruePeak (a)), 0.1)
                << rate << " noise " << bandwidth;
        }
    }
}

TEST (PeakMeter, TruePeakNeverReadsBelowTheSamplePeak)
{
    // Near the Nyquist frequency the interpolator rolls off; the hold still takes the samples.
    auto meter = preparedMeter();
    std::vector<float> sine (48000);
    for (size_t i = 0; i < sine.size(); ++i)
        sine[i] =
            static_cast<float> (0.5 * std::cos (2.0 * kPi * 21000.0 / 48000.0 * static_cast<double> (i)));
    feedBoth (*meter, monoAudio (48000.0, sine), 512);
    EXPECT_NEAR (linearToDb (meter->truePeakHold.load()), -6.02, 0.01);
    // Faded in, so that no onset transient adds to the reference's reading.
    const Audio faded = monoAudio (48000.0, fadedSine (48000.0, 21000.0, kPi / 2.0, 0.5, 48000));
    EXPECT_NEAR (linearToDb (meterTruePeak (faded)), linearToDb (referenceTruePeak (faded)), 0.1);
    EXPECT_NEAR (linearToDb (meterTruePeak (faded)), -6.02, 0.05);

    // Whatever the frequency, the hold is at least the largest sample.
    for (const double hz : {19000.0, 20500.0, 22000.0, 23000.0, 23900.0})
    {
        const Audio tone = monoAudio (48000.0, fadedSine (48000.0, hz, 0.2, 0.7, 9600));
        auto m = preparedMeter();
        feedBoth (*m, tone, 256);
        EXPECT_GE (m->truePeakHold.load(), m->outputMax[0].load()) << hz;
    }
}

TEST (PeakMeter, WidthOfMonoIdenticalOppositeAndUncorrelatedChannels)
{
    const std::vector<float> noiseL = bandLimitedNoise (0.45, -20.0, 48000 * 3, 11);
    const std::vector<float> noiseR = bandLimitedNoise (0.45, -20.0, 48000 * 3, 12);
    std::vector<float> inverted (noiseL.size());
    for (size_t i = 0; i < inverted.size(); ++i)
        inverted[i] = -noiseL[i];

    struct Row
    {
        const char* name;
        std::vector<std::vector<float>> channels;
        float expected;
        float tolerance;
    };
    const Row rows[] = {
        {"mono", {noiseL}, 0.0f, 0.0f},
        {"identical", {noiseL, noiseL}, 0.0f, 0.0f},
        {"opposite", {noiseL, inverted}, 1.0f, 1e-4f},
        {"uncorrelated", {noiseL, noiseR}, 0.5f, 0.05f},
        {"silence",
         {std::vector<float> (noiseL.size(), 0.0f), std::vector<float> (noiseL.size(), 0.0f)},
         0.0f,
         0.0f},
    };
    for (const auto& row : rows)
    {
        Audio a;
        a.channels = row.channels;
        auto meter = preparedMeter();
        feedBoth (*meter, a, 512);
        EXPECT_NEAR (meter->width.load(), row.expected, row.tolerance) << row.name;
    }
}

TEST (PeakMeter, SilenceFillsColumnsWithZeroPeaksAndTheGainReduction)
{
    auto meter = preparedMeter();
    std::vector<float> zeros (1000, 0.0f);
    const float* ch[] = {zeros.data(), zeros.data()};
    for (int b = 0; b < 10; ++b)
    {
        meter->processInput (ch, 2, 1000);
        meter->processOutput (ch, 2, 1000, -2.5f);
    }
    ASSERT_EQ (meter->columnCount.load(), 15);
    for (int c = 0; c < 15; ++c)
    {
        EXPECT_EQ (meter->history[static_cast<size_t> (c)].inputPeak.load(), 0.0f);
        EXPECT_EQ (meter->history[static_cast<size_t> (c)].outputPeak.load(), 0.0f);
        EXPECT_EQ (meter->history[static_cast<size_t> (c)].gainReductionDb.load(), -2.5f);
    }
    EXPECT_EQ (meter->width.load(), 0.0f);
    EXPECT_EQ (meter->truePeakHold.load(), 0.0f);
}

TEST (PeakMeter, ResetRequestHoldsTheTruePeakOfTheNextBlockAlone)
{
    // A loud tone that has faded out, then a quiet one: after the reset the hold is the quiet
    // tone's own peak, as on a meter that never heard the loud one.
    const Audio loud = monoAudio (48000.0, fadedSine (48000.0, 1000.0, 0.0, 0.9, 4800));
    const Audio quiet = monoAudio (48000.0, fadedSine (48000.0, 700.0, 0.3, 0.1, 4800));

    auto meter = preparedMeter();
    feedBoth (*meter, loud, 4800);
    EXPECT_GT (meter->truePeakHold.load(), 0.89f);
    meter->resetRequested.store (true);
    feedBoth (*meter, quiet, 4800);

    auto fresh = preparedMeter();
    feedBoth (*fresh, quiet, 4800);
    EXPECT_NEAR (meter->truePeakHold.load(), fresh->truePeakHold.load(), 1e-6f);
    EXPECT_NEAR (meter->truePeakHold.load(), 0.1f, 0.002f);

    // Without a request the hold keeps the loud peak.
    feedBoth (*meter, loud, 4800);
    feedBoth (*meter, quiet, 4800);
    EXPECT_GT (meter->truePeakHold.load(), 0.89f);
    // The reset does not touch the history or the maxima.
    EXPECT_GT (meter->columnCount.load(), 0);
    EXPECT_GT (meter->outputMax[0].load(), 0.89f);
}

TEST (PeakMeter, ResetInTheMiddleOfASignalDoesNotReadItHigh)
{
    // The reset restarts the hold only: the interpolators go on with the signal's own history, so
    // a reset at a low sine's crest or inside a constant level reads the signal's true level, not
    // the overshoot of a step from silence.
    const float crest = static_cast<float> (std::pow (10.0, -1.0 / 20.0));
    std::vector<float> sine (9600);
    for (size_t i = 0; i < sine.size(); ++i)
        sine[i] =
            crest * static_cast<float> (std::sin (2.0 * kPi * 60.0 / 48000.0 * static_cast<double> (i)));

    struct Case
    {
        const char* name;
        std::vector<float> samples;
        long resetAt;
        float level;
    };
    const Case cases[] = {
        {"60 Hz at -1 dBFS, reset at the crest", sine, 4800 + 200, crest},
        {"constant 0.9", std::vector<float> (9600, 0.9f), 4800, 0.9f},
    };
    for (const auto& c : cases)
    {
        auto meter = preparedMeter();
        const auto at = c.samples.begin() + c.resetAt;
        feedBoth (*meter, monoAudio (48000.0, {c.samples.begin(), at}), 512);
        meter->resetRequested.store (true);
        feedBoth (*meter, monoAudio (48000.0, {at, at + 480}), 480);
        const double heldDb = 20.0 * std::log10 (static_cast<double> (meter->truePeakHold.load()));
        const double levelDb = 20.0 * std::log10 (static_cast<double> (c.level));
        EXPECT_NEAR (heldDb, levelDb, 0.005) << c.name;
    }
}

TEST (PeakMeter, UnpreparedMeterMeasuresNothing)
{
    auto meter = std::make_unique<PeakMeter>();
    std::vector<float> block (2048, 0.5f);
    const float* ch[] = {block.data(), block.data()};
    meter->processInput (ch, 2, 2048);
    meter->processOutput (ch, 2, 2048, -3.0f);
    EXPECT_EQ (meter->columnCount.load(), 0);
    EXPECT_EQ (meter->truePeakHold.load(), 0.0f);
    EXPECT_EQ (meter->inputMax[0].load(), 0.0f);
    EXPECT_TRUE (meter->resetRequested.load());
    EXPECT_EQ (PeakMeter::absMax (block.data(), 0), 0.0f);
    EXPECT_EQ (PeakMeter::absMax (block.data(), 2048), 0.5f);
}

// The panel's way of reading while the audio thread writes: every column below a loaded count is
// complete, and no peak is lost between the raising writer and the exchanging reader.
TEST (PeakMeter, ReaderSeesCompleteColumnsAndLosesNoPeak)
{
    auto meter = preparedMeter();
    // Column c holds a level that depends on its slot and on the lap of the ring.
    const auto levelOf = [] (int64_t c)
    { return static_cast<float> ((c % 1024) + 1 + ((c / 1024) % 2) * 2048) / 8192.0f; };
    constexpr int64_t columns = 3000;

    std::atomic<bool> started{false}, done{false};
    float takenMax = 0.0f;
    std::atomic<int64_t> checked{0};
    std::thread reader (
        [&]
        {
            started.store (true);
            while (!done.load())
            {
                takenMax = std::max (takenMax, meter->outputMax[0].exchange (0.0f));
                const int64_t count = meter->columnCount.load (std::memory_order_acquire);
                if (count == 0)
                    continue;
                const float value =
                    meter->history[static_cast<size_t> ((count - 1) % 1024)].outputPeak.load();
                // Only when the writer cannot have come round to the slot again.
                if (meter->columnCount.load (std::memory_order_acquire) - count < 1000)
                {
                    EXPECT_EQ (value, levelOf (count - 1)) << count;
                    ++checked;
                }
            }
        });

    // The writer starts once the reader runs, and stops it only once it has checked a column (on a
    // busy machine the reader may get no time while the writer runs; up to a minute).
    while (!started.load())
        std::this_thread::yield();
    std::vector<float> block (512);
    int64_t sample = 0;
    float writtenMax = 0.0f;
    while (sample < columns * 640)
    {
        for (auto& x : block)
            x = levelOf (sample++ / 640);
        const float* ch[] = {block.data()};
        meter->processInput (ch, 1, 512);
        meter->processOutput (ch, 1, 512, 0.0f);
        writtenMax = std::max (writtenMax, PeakMeter::absMax (block.data(), 512));
    }
    const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    while (checked.load() == 0 && std::chrono::steady_clock::now() < giveUpAt)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    done.store (true);
    reader.join();
    takenMax = std::max (takenMax, meter->outputMax[0].exchange (0.0f));
    EXPECT_EQ (takenMax, writtenMax);
    EXPECT_GE (meter->columnCount.load(), columns - 1);
    EXPECT_GT (checked.load(), 0);
}

TEST (PeakMeter, TruePeakEqualsTheInterpolatorsDirectSums)
{
    // The meter folds its symmetric interpolator and runs several frames side by side. Block by
    // block, after a reset, the hold must equal the largest of the block's sample magnitudes and of
    // every phase's full 33-tap sum over the signal so far (the reset keeps the history), for
    // uneven block lengths and with the wide kernels on or off. Bright tones at random frequencies
    // and phases put the largest value in every phase in turn.
    std::mt19937 rng (11);
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    for (const bool wide : {false, true})
    {
        PolyphaseInterpolator::allowWideKernels = wide;
        auto meter = preparedMeter();
        PolyphaseInterpolator::allowWideKernels = true;
        const PolyphaseInterpolator& taps = meter->interpolators[0];
        std::vector<float> allLeft, allRight;
        for (int block = 0; block < 60; ++block)
        {
            const int n = 1 + block * 7 % 150;
            const double hz = 0.15 + 0.3 * unit (rng), phase = 6.3 * unit (rng);
            std::vector<float> left (static_cast<size_t> (n)), right (static_cast<size_t> (n));
            for (int i = 0; i < n; ++i)
            {
                left[static_cast<size_t> (i)] = static_cast<float> (std::sin (6.283185307 * hz * i + phase));
                right[static_cast<size_t> (i)] = static_cast<float> (0.5 * (unit (rng) - 0.5));
            }
            const int start = static_cast<int> (allLeft.size());
            allLeft.insert (allLeft.end(), left.begin(), left.end());
            allRight.insert (allRight.end(), right.begin(), right.end());
            double expected = 0.0;
            for (const auto* channel : {&allLeft, &allRight})
                for (int i = start; i < start + n; ++i)
                {
                    expected = std::max (
                        expected, std::fabs (static_cast<double> ((*channel)[static_cast<size_t> (i)])));
                    for (int p = 0; p < PeakMeter::kOversampling; ++p)
                    {
                        double sum = 0.0;
                        for (int k = 0; k < PeakMeter::kTapsPerPhase && k <= i; ++k)
                            sum += static_cast<double> (taps.coefficient (p, k)) *
                                   (*channel)[static_cast<size_t> (i - k)];
                        expected = std::max (expected, std::fabs (sum));
                    }
                }
            meter->resetRequested.store (true);
            const float* channels[] = {left.data(), right.data()};
            meter->processOutput (channels, 2, n, 0.0f);
            ASSERT_NEAR (meter->truePeakHold.load(), expected, 2e-6 * expected)
                << "wide " << wide << ", block " << block << " of " << n;
        }
    }
}
