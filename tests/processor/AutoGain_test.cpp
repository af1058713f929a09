#include "dsp/ReferenceTrackLoader.h"
#include "processor/TorvelProcessor.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/ReferenceLoads.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>

namespace
{
constexpr double kRate = 48000.0;
constexpr double kPi = 3.14159265358979323846;

// Every gesture and value change the host hears, by parameter index.
struct HostLog : juce::AudioProcessorListener
{
    struct Event
    {
        char kind; // 'b' begin, 's' set, 'e' end
        int index;
    };
    std::vector<Event> events;

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override
    {
        events.push_back ({'s', index});
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        events.push_back ({'b', index});
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        events.push_back ({'e', index});
    }

    // The number of whole begin, set, end gestures on the parameter, or -1 when anything else
    // was sent for it.
    int gesturesOn (const juce::AudioProcessorParameter& parameter) const
    {
        std::string kinds;
        for (const auto& e : events)
            if (e.index == parameter.getParameterIndex())
                kinds += e.kind;
        int count = 0;
        for (size_t i = 0; i < kinds.size(); i += 3, ++count)
            if (kinds.compare (i, 3, "bse") != 0)
                return -1;
        return count;
    }
};

// Feeds the processor a steady stereo 997 Hz sine whose loudness is levelLufs (both channels
// at full scale read 0 LUFS).
struct SteadyFeed
{
    TorvelProcessor& processor;
    double levelLufs;
    juce::int64 position = 0;

    void run (double seconds)
    {
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> buffer (2, 480);
        const double amplitude = std::pow (10.0, levelLufs / 20.0);
        const auto blocks = static_cast<int> (std::llround (seconds * kRate / 480.0));
        for (int b = 0; b < blocks; ++b)
        {
            for (int i = 0; i < 480; ++i, ++position)
            {
                const auto v =
                    static_cast<float> (amplitude * std::sin (2.0 * kPi * 997.0 * position / kRate));
                buffer.setSample (0, i, v);
                buffer.setSample (1, i, v);
            }
            processor.processBlock (buffer, midi);
        }
    }
};

float plain (TorvelProcessor& p, const char* id)
{
    auto* parameter = p.apvts.getParameter (id);
    return parameter->convertFrom0to1 (parameter->getValue());
}

void setPlain (TorvelProcessor& p, const char* id, float value)
{
    auto* parameter = p.apvts.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

std::unique_ptr<ReferenceTrack> sineReference (double lufs, double peakDb, double rate = kRate)
{
    auto track = std::make_unique<ReferenceTrack>();
    track->name = "sine";
    track->sampleRate = rate;
    track->audio.setSize (2, static_cast<int> (rate * 4));
    const double amplitude = std::pow (10.0, peakDb / 20.0);
    for (int i = 0; i < track->audio.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            track->audio.setSample (c, i,
                                    static_cast<float> (amplitude * std::sin (2.0 * kPi * 500.0 * i / rate)));
    track->integratedLufs = lufs;
    track->truePeakDb = peakDb;
    return track;
}

struct TempWav
{
    // A name of this process's own: the tests run in parallel processes that share the folder.
    juce::File file =
        juce::File::getSpecialLocation (juce::File::tempDirectory)
            .getChildFile ("torvel-ref-" +
                           juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()) + ".wav");
    TempWav (double rate, double seconds)
    {
        juce::AudioBuffer<float> audio (2, static_cast<int> (rate * seconds));
        for (int i = 0; i < audio.getNumSamples(); ++i)
            for (int c = 0; c < 2; ++c)
                audio.setSample (c, i, 0.25f * static_cast<float> (std::sin (2.0 * kPi * 440.0 * i / rate)));
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (file), rate, 2, 24, {}, 0));
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }
    ~TempWav() { file.deleteFile(); }
};

float peakOfBlock (TorvelProcessor& p, int samples)
{
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer (2, samples);
    buffer.clear();
    p.processBlock (buffer, midi);
    return buffer.getMagnitude (0, samples);
}
} // namespace

// Target -9 with the output at -14 LUFS: nothing moves for 3 seconds, then one gesture raises
// gain by 90 % of the distance (on the parameter's 0.1 dB step); each later move waits for 3
// fresh seconds, and the search ends within 0.3 dB of the target after at most 10 moves.
TEST (AutoGain, ReachesTheTargetInMovesOfNinetyPercent)
{
    TorvelProcessor p;
    p.prepareToPlay (kRate, 480);
    HostLog log;
    p.addListener (&log);
    auto& gain = *p.apvts.getParameter ("gain");

    SteadyFeed feed{p, -14.0};
    p.startAutoGain();
    EXPECT_TRUE (p.autoGainRunning);
    EXPECT_TRUE (p.isTimerRunning());
    EXPECT_EQ (p.getTimerInterval(), 250);

    feed.run (2.75);
    EXPECT_TRUE (p.stepAutoGain());
    EXPECT_EQ (plain (p, "gain"), 0.0f);

    feed.run (0.3);
    const float measured = p.readouts.outputIntegrated.load();
    EXPECT_NEAR (measured, -14.0, 0.1);
    EXPECT_TRUE (p.stepAutoGain());
    EXPECT_NEAR (plain (p, "gain"), std::round (0.9 * (-9.0 - measured) * 10.0) / 10.0, 1e-4);
    EXPECT_NEAR (plain (p, "gain"), 4.5, 0.1);
    EXPECT_EQ (log.gesturesOn (gain), 1);
    EXPECT_EQ (p.autoGainSteps, 1);
    EXPECT_TRUE (p.meterResetRequested.load());

    // The next move waits for a fresh 3 seconds.
    const float afterFirst = plain (p, "gain");
    feed.run (2.5);
    EXPECT_TRUE (p.stepAutoGain());
    EXPECT_EQ (plain (p, "gain"), afterFirst);

    int evaluations = 0;
    while (p.autoGainRunning && evaluations < 20)
    {
        feed.run (3.05);
        p.stepAutoGain();
        ++evaluations;
    }
    EXPECT_FALSE (p.autoGainRunning);
    EXPECT_FALSE (p.isTimerRunning());
    EXPECT_LE (std::abs (-9.0f - p.readouts.outputIntegrated.load()), 0.3f);
    EXPECT_LE (p.autoGainSteps, 11);
    EXPECT_EQ (log.gesturesOn (gain), p.autoGainSteps - 1); // the last evaluation moves nothing
    p.removeListener (&log);
}

// First moves by the distance to the target: 90 % of it, at most 6 dB, none within 0.3 dB, and
// none when the gain sits at a limit.
TEST (AutoGain, FirstMoveSizesAndStops)
{
    struct Case
    {
        double outputLufs, startGain, expectedGain;
        bool running;
    };
    for (const Case c :
         {Case{-19.0, 0.0, 6.0, true}, Case{-11.0, 0.0, 1.8, true}, Case{-9.2, 0.0, 0.0, false},
          Case{-5.0, 0.0, 0.0, false}, Case{-12.0, 24.0, 24.0, false}, Case{-6.0, 10.0, 7.3, true}})
    {
        TorvelProcessor p;
        p.prepareToPlay (kRate, 480);
        setPlain (p, "bypass", 1.0f); // the output stays at the input's loudness whatever the gain
        setPlain (p, "gain", static_cast<float> (c.startGain));
        SteadyFeed feed{p, c.outputLufs};
        p.startAutoGain();
        feed.run (3.05);
        const float diff = -9.0f - p.readouts.outputIntegrated.load();
        EXPECT_EQ (p.stepAutoGain(), c.running) << c.outputLufs;
        EXPECT_EQ (p.autoGainRunning, c.running) << c.outputLufs;
        const double expected =
            c.running ? std::round ((c.startGain + 0.9 * diff) * 10.0) / 10.0 : c.startGain;
        EXPECT_NEAR (plain (p, "gain"), std::clamp (expected, 0.0, std::min (24.0, c.startGain + 6.0)), 1e-4)
            << c.outputLufs;
        EXPECT_NEAR (plain (p, "gain"), c.expectedGain, 0.1) << c.outputLufs;
    }
}

// A search that cannot reach its target ends after 10 moves; unity is switched off at the start
// and the search restarts from nothing when started again.
TEST (AutoGain, EndsAfterTenMoves)
{
    TorvelProcessor p;
    p.prepareToPlay (kRate, 480);
    setPlain (p, "bypass", 1.0f);
    setPlain (p, "unity", 1.0f);
    HostLog log;
    p.addListener (&log);
    SteadyFeed feed{p, -10.0};
    p.startAutoGain();
    EXPECT_EQ (log.gesturesOn (*p.apvts.getParameter ("unity")), 1);
    EXPECT_LT (plain (p, "unity"), 0.5f);

    int moves = 0;
    while (p.autoGainRunning && moves < 20)
    {
        feed.run (3.05);
        const float before = plain (p, "gain");
        p.stepAutoGain();
        if (plain (p, "gain") != before)
            ++moves;
    }
    EXPECT_EQ (moves, 10);
    EXPECT_EQ (p.autoGainSteps, 11);
    EXPECT_NEAR (plain (p, "gain"), 9.0, 0.2);
    EXPECT_EQ (log.gesturesOn (*p.apvts.getParameter ("gain")), 10);

    p.startAutoGain();
    EXPECT_TRUE (p.autoGainRunning);
    EXPECT_EQ (p.autoGainSteps, 0);
    p.stopAutoGain();
    EXPECT_FALSE (p.autoGainRunning);
    EXPECT_FALSE (p.isTimerRunning());
    p.removeListener (&log);
}

// The timer drives the search on the message thread.
TEST (AutoGain, TimerStepsTheSearch)
{
    TorvelProcessor p;
    p.prepareToPlay (kRate, 480);
    setPlain (p, "bypass", 1.0f);
    SteadyFeed feed{p, -9.1};
    p.startAutoGain();
    torvel_test::runMessageLoopUntil ([] { return false; }, 300);
    EXPECT_TRUE (p.autoGainRunning);
    feed.run (3.05);
    EXPECT_TRUE (torvel_test::runMessageLoopUntil ([&] { return !p.autoGainRunning; }, 2000));
    EXPECT_EQ (p.autoGainSteps, 1);
}

// The target takes the reference's loudness within its range on the nearest 0.5 step (halves
// upwards) in one gesture, and a search starts; without a reference nothing happens.
TEST (AutoGain, MatchesTheTargetToTheReference)
{
    TorvelProcessor p;
    p.prepareToPlay (kRate, 480);
    HostLog log;
    p.addListener (&log);
    EXPECT_FALSE (p.matchTargetToReference());
    EXPECT_TRUE (log.events.empty());
    EXPECT_FALSE (p.autoGainRunning);

    struct Case
    {
        double lufs, target;
    };
    int gestures = 0;
    for (const Case c : {Case{-20.0, -18.0}, Case{-7.3, -7.5}, Case{-7.25, -7.0}, Case{-12.74, -12.5},
                         Case{-3.0, -5.0}, Case{-17.9, -18.0}})
    {
        p.handOverReference (sineReference (c.lufs, -3.0));
        p.stopAutoGain();
        EXPECT_TRUE (p.matchTargetToReference());
        EXPECT_FLOAT_EQ (plain (p, "target"), static_cast<float> (c.target)) << c.lufs;
        EXPECT_TRUE (p.autoGainRunning);
        EXPECT_EQ (log.gesturesOn (*p.apvts.getParameter ("target")), ++gestures);
    }
    p.removeListener (&log);
}

// A quiet reference is turned up to the output's loudness only as far as its true peak reaches
// 0 dBTP; below that limit the matching is unchanged.
TEST (AutoGain, MatchGainKeepsTheReferenceAtOrBelowFullScale)
{
    struct Case
    {
        double lufs, peakDb, expectedPeak;
    };
    // The target (-9) stands in for the output's loudness while the input is silent.
    for (const Case c :
         {Case{-30.0, -10.0, 1.0}, Case{-20.0, -15.0, std::pow (10.0, -4.0 / 20.0)}, Case{-40.0, -2.0, 1.0}})
    {
        TorvelProcessor p;
        p.prepareToPlay (kRate, 480);
        p.handOverReference (sineReference (c.lufs, c.peakDb));
        p.setReferenceListen (true);
        peakOfBlock (p, 4800);
        EXPECT_NEAR (peakOfBlock (p, 4800), c.expectedPeak, 1e-3) << c.lufs;
    }
}

// Loading a reference hands it to the audio thread; a file that cannot be used leaves the one
// in use alone and returns the loader's text.
TEST (AutoGain, LoadsReferencesFromFiles)
{
    TorvelProcessor p;
    p.prepareToPlay (kRate, 480);
    TempWav good (kRate, 4.0);
    EXPECT_EQ (torvel_test::loadReferenceAndWait (p, good.file), juce::String());
    ASSERT_NE (p.getReference(), nullptr);
    const auto* loaded = p.getReference();
    EXPECT_EQ (loaded->name, good.file.getFileNameWithoutExtension());
    EXPECT_EQ (loaded->audio.getNumSamples(), 4 * 48000);
    EXPECT_TRUE (p.referenceRestart.load());

    TempWav shortFile (kRate, 2.0);
    EXPECT_EQ (torvel_test::loadReferenceAndWait (p, shortFile.file),
               juce::String (reference_loader::kTooShortText));
    EXPECT_EQ (p.getReference(), loaded);
    EXPECT_EQ (torvel_test::loadReferenceAndWait (p, juce::File ("/nonexistent/folder/x.wav")),
               juce::String (reference_loader::kCannotReadText));
    EXPECT_EQ (p.getReference(), loaded);
}

// After the host changes the rate the reference is silent until the message thread has brought
// it to the new rate (from its file, or from the audio held when the file is gone); a load
// before the first preparation follows the rate that comes later.
TEST (AutoGain, ReferenceFollowsRateChanges)
{
    TempWav wav (kRate, 4.0);
    for (const bool fileRemains : {true, false})
    {
        TorvelProcessor p;
        p.prepareToPlay (kRate, 480);
        ASSERT_EQ (torvel_test::loadReferenceAndWait (p, wav.file), juce::String());
        p.setReferenceListen (true);
        EXPECT_GT (peakOfBlock (p, 4800), 0.1f);

        juce::File moved = wav.file.getSiblingFile (wav.file.getFileNameWithoutExtension() + "-moved.wav");
        if (!fileRemains)
            ASSERT_TRUE (wav.file.moveFileTo (moved));
        p.prepareToPlay (44100.0, 480);
        EXPECT_EQ (peakOfBlock (p, 4410), 0.0f); // heard not at the wrong speed; faded out
        EXPECT_EQ (peakOfBlock (p, 4410), 0.0f);
        ASSERT_TRUE (torvel_test::runMessageLoopUntil (
            [&] { return p.getReference() != nullptr && p.getReference()->sampleRate == 44100.0; }, 60000));
        EXPECT_EQ (p.getReference()->audio.getNumSamples(), 4 * 44100);
        EXPECT_GT (peakOfBlock (p, 4410), 0.1f);
        if (!fileRemains)
            moved.moveFileTo (wav.file);
    }

    TorvelProcessor early;
    ASSERT_EQ (torvel_test::loadReferenceAndWait (early, wav.file), juce::String());
    early.prepareToPlay (96000.0, 480);
    ASSERT_TRUE (torvel_test::runMessageLoopUntil (
        [&] { return early.getReference() != nullptr && early.getReference()->sampleRate == 96000.0; },
        60000));
    EXPECT_EQ (early.getReference()->audio.getNumSamples(), 4 * 96000);
}

// The listening switches: one gesture per switch that changes, none for one already in place
// or an ID that is not a parameter; clearing switches every aid off.
TEST (AutoGain, ListeningSwitchesAreGestures)
{
    TorvelProcessor p;
    HostLog log;
    p.addListener (&log);
    p.setSwitchParameter ("delta", true);
    p.setSwitchParameter ("delta", true);
    p.setSwitchParameter ("nothing", true);
    EXPECT_EQ (log.gesturesOn (*p.apvts.getParameter ("delta")), 1);
    EXPECT_EQ (log.events.size(), 3u);

    p.setReferenceListen (true);
    p.clearAuditionModes();
    EXPECT_EQ (log.gesturesOn (*p.apvts.getParameter ("delta")), 2);
    EXPECT_EQ (log.gesturesOn (*p.apvts.getParameter ("unity")), 0);
    EXPECT_EQ (log.gesturesOn (*p.apvts.getParameter ("keyListen")), 0);
    EXPECT_LT (plain (p, "delta"), 0.5f);
    EXPECT_FALSE (p.referenceListen.load());
    p.removeListener (&log);
}
