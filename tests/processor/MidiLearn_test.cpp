/*
 * Tests skarvel::MidiLearn against a real TorvelProcessor. A parameter is armed with startLearn,
 * processMidi is fed controller events, and applyPendingValues is then called as its own step to
 * move parameters; it returns how many changed. The fixture builds the learner from its own
 * processor and reads plain parameter values through apvts. Other tests cover lookups by index and
 * id, saving and restoring mappings as a "MIDI" ValueTree with "CC" children, and the change
 * messages that reach listeners only while the message loop runs.
 */
#include "processor/MidiLearn.h"
#include "processor/TorvelProcessor.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

namespace
{
// Puts each controller event at the next sample position, starting at 0, so processMidi sees them
// in the listed order; {{7, 127}, {9, 0}} puts CC 7 at position 0 and CC 9 at position 1.
juce::MidiBuffer controllers (std::initializer_list<std::pair<int, int>> events, int channel = 1)
{
    juce::MidiBuffer midi;
    int position = 0;
    for (auto [cc, value] : events)
        midi.addEvent (juce::MidiMessage::controllerEvent (channel, cc, value), position++);
    return midi;
}

// Change broadcasts are delivered asynchronously on the message thread, so tests read this count
// only after pumping the message loop.
struct CountingListener : juce::ChangeListener
{
    int messages = 0;
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++messages; }
};

// Only gesture begins and ends are counted, to show whether applying a value was wrapped in a host
// gesture; the other two overrides are required by the interface and do nothing.
struct GestureCounter : juce::AudioProcessorListener
{
    int begins = 0;
    int ends = 0;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++begins; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++ends; }
};

class MidiLearnTest : public ::testing::Test
{
protected:
    TorvelProcessor processor;
    // Declared after the processor it is built from, so it is constructed after it and destroyed
    // before it.
    skarvel::MidiLearn learn{processor};

    // getRawParameterValue holds the value in the parameter's own units, not the normalised 0 to 1
    // form.
    float plain (const char* id) { return processor.apvts.getRawParameterValue (id)->load(); }
};
} // namespace

TEST_F (MidiLearnTest, LearnsTheFirstControllerAndAppliesItsValue)
{
    GestureCounter gestures;
    processor.addListener (&gestures);

    learn.startLearn ("drive");
    EXPECT_EQ (learn.getLearnTargetId(), "drive");
    auto midi = controllers ({{7, 127}, {9, 0}});
    learn.processMidi (midi);

    // Learning disarms itself: once the first controller is taken, no target is left.
    EXPECT_EQ (learn.getLearnTargetId(), "");
    EXPECT_EQ (learn.getControllerFor ("drive"), 7);
    EXPECT_EQ (learn.getMappings().size(), 1u); // only the first event after arming is learned

    // Nothing moves until applyPendingValues runs; CC 7 at 127 is expected to set drive to 10.0
    // inside exactly one begin/end gesture pair.
    EXPECT_EQ (learn.applyPendingValues(), 1);
    EXPECT_FLOAT_EQ (plain ("drive"), 10.0f);
    EXPECT_EQ (gestures.begins, 1);
    EXPECT_EQ (gestures.ends, 1);
    processor.removeListener (&gestures);
}

TEST_F (MidiLearnTest, LearningAnotherControllerFreesTheOldOne)
{
    learn.startLearn ("gain");
    auto first = controllers ({{7, 10}});
    learn.processMidi (first);
    // Arming the same parameter again and learning CC 10 replaces the CC 7 mapping rather than
    // adding a second one.
    learn.startLearn ("gain");
    auto second = controllers ({{10, 10}});
    learn.processMidi (second);

    EXPECT_EQ (learn.getControllerFor ("gain"), 10);
    ASSERT_EQ (learn.getMappings().size(), 1u);
    EXPECT_EQ (learn.getMappings()[0].cc, 10);
}

TEST_F (MidiLearnTest, ChannelModeControllersNeverMapOrMove)
{
    // Each of controllers 120, 121, 123 and 127 must leave learning armed, create no mapping and
    // apply no value, so mix still reads 100 afterwards.
    for (int cc : {120, 121, 123, 127})
    {
        learn.startLearn ("mix");
        auto midi = controllers ({{cc, 0}});
        learn.processMidi (midi);
        EXPECT_EQ (learn.getLearnTargetId(), "mix") << cc;
        EXPECT_TRUE (learn.getMappings().empty()) << cc;
        EXPECT_EQ (learn.applyPendingValues(), 0) << cc;
    }
    EXPECT_FLOAT_EQ (plain ("mix"), 100.0f);
}

TEST_F (MidiLearnTest, OtherMessagesAreSkippedAndAllChannelsCount)
{
    // Program change, note on and pitch wheel are not controllers, so the learn stays armed
    // through all three.
    learn.startLearn ("colour");
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::programChange (1, 5), 0);
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 1);
    midi.addEvent (juce::MidiMessage::pitchWheel (1, 100), 2);
    learn.processMidi (midi);
    EXPECT_EQ (learn.getLearnTargetId(), "colour");

    // Channel 16 learns like channel 1, and with two values for CC 3 in one buffer only one change
    // is applied: 127, which is expected to give colour 10.0.
    auto onChannel16 = controllers ({{3, 20}, {3, 127}}, 16);
    learn.processMidi (onChannel16);
    EXPECT_EQ (learn.getControllerFor ("colour"), 3);
    EXPECT_EQ (learn.applyPendingValues(), 1);
    EXPECT_FLOAT_EQ (plain ("colour"), 10.0f); // the later value of the block wins
}

TEST_F (MidiLearnTest, ChoiceSnapsAndAnEqualValueSendsNothing)
{
    learn.startLearn ("style");
    // CC value 64 on the choice parameter style is expected to land on DENSE.
    auto midi = controllers ({{20, 64}});
    learn.processMidi (midi);
    EXPECT_EQ (learn.applyPendingValues(), 1);
    auto* style = dynamic_cast<juce::AudioParameterChoice*> (processor.apvts.getParameter ("style"));
    ASSERT_NE (style, nullptr);
    EXPECT_EQ (style->getCurrentChoiceName(), "DENSE");

    GestureCounter gestures;
    processor.addListener (&gestures);
    // Because 66 snaps to the same choice, applyPendingValues reports 0 changes and begins no
    // gesture: an unchanged value is not sent on.
    auto again = controllers ({{20, 66}}); // snaps to the same choice
    learn.processMidi (again);
    EXPECT_EQ (learn.applyPendingValues(), 0);
    EXPECT_EQ (gestures.begins, 0);
    processor.removeListener (&gestures);
}

TEST_F (MidiLearnTest, StepsOfAFloatParameterAreSnapped)
{
    learn.startLearn ("target");
    // Only the step is checked: the value CC 37 gives must be a multiple of 0.5, so twice it is a
    // whole number.
    auto midi = controllers ({{1, 37}});
    learn.processMidi (midi);
    learn.applyPendingValues();
    const float target = plain ("target");
    EXPECT_FLOAT_EQ (target * 2.0f, std::round (target * 2.0f)); // 0.5 LU steps
}

TEST_F (MidiLearnTest, MappingsListInControllerOrder)
{
    learn.startLearn ("mix");
    auto a = controllers ({{20, 1}});
    learn.processMidi (a);
    learn.startLearn ("gain");
    auto b = controllers ({{3, 1}});
    learn.processMidi (b);

    // Mix was learned first on CC 20, yet getMappings lists CC 3 before CC 20: the order is by
    // controller number, not by when it was learned.
    const auto mappings = learn.getMappings();
    ASSERT_EQ (mappings.size(), 2u);
    EXPECT_EQ (mappings[0].cc, 3);
    EXPECT_EQ (mappings[0].paramID, "gain");
    EXPECT_EQ (mappings[1].cc, 20);
    EXPECT_EQ (mappings[1].paramID, "mix");

    // After clearMappingFor, lookup for that parameter gives -1, the same as an id that was never
    // mapped.
    learn.clearMappingFor ("gain");
    EXPECT_EQ (learn.getControllerFor ("gain"), -1);
    learn.clearAll();
    EXPECT_TRUE (learn.getMappings().empty());
}

TEST_F (MidiLearnTest, LookupsOutsideTheParameterList)
{
    // Index 0 is gain and 31 is codec, while -1 and 32 give an empty id, so the list has 32
    // entries; an unknown id gives -1 and cannot be armed.
    EXPECT_EQ (learn.getParameterId (0), "gain");
    EXPECT_EQ (learn.getParameterId (-1), "");
    EXPECT_EQ (learn.getParameterId (32), "");
    EXPECT_EQ (learn.indexOfParameter ("codec"), 31);
    EXPECT_EQ (learn.indexOfParameter ("nope"), -1);
    EXPECT_EQ (learn.getControllerFor ("nope"), -1);

    learn.startLearn ("nope");
    EXPECT_EQ (learn.getLearnTargetId(), "");
}

TEST_F (MidiLearnTest, StateRoundTripAndRestoreRules)
{
    // Restoring this hand-built state keeps only CC 5 to mix, where the later duplicate wins, and
    // CC 11 to punch, where the string "11" is read as a number; 130, -1, "1e20", an unknown
    // parameter and a child with no cc are all dropped.
    juce::ValueTree state ("MIDI");
    auto add = [&state] (const juce::var& cc, const juce::String& param)
    {
        juce::ValueTree child ("CC");
        child.setProperty ("cc", cc, nullptr);
        child.setProperty ("param", param, nullptr);
        state.appendChild (child, nullptr);
    };
    add (5, "gain");
    add (5, "mix");     // same controller: the later one wins
    add (130, "drive"); // not a controller that maps
    add (9, "nope");    // names no parameter
    add ("1e20", "lift");
    add (-1, "lift");
    add ("11", "punch");
    state.appendChild (juce::ValueTree ("CC"), nullptr); // no cc at all

    learn.restoreState (state);
    const auto mappings = learn.getMappings();
    ASSERT_EQ (mappings.size(), 2u);
    EXPECT_EQ (mappings[0].cc, 5);
    EXPECT_EQ (mappings[0].paramID, "mix");
    EXPECT_EQ (mappings[1].cc, 11);
    EXPECT_EQ (mappings[1].paramID, "punch");

    // createState writes one "CC" child per mapping, with an integer cc and a string param, and a
    // trip through XML restores an equivalent tree.
    const auto saved = learn.createState();
    EXPECT_EQ (saved.getType().toString(), "MIDI");
    ASSERT_EQ (saved.getNumChildren(), 2);
    EXPECT_EQ (saved.getChild (0).getType().toString(), "CC");
    EXPECT_EQ ((int) saved.getChild (0).getProperty ("cc"), 5);
    EXPECT_EQ (saved.getChild (0).getProperty ("param").toString(), "mix");

    skarvel::MidiLearn other{processor};
    other.restoreState (juce::ValueTree::fromXml (saved.toXmlString()));
    EXPECT_TRUE (other.createState().isEquivalentTo (saved));

    // Restoring an invalid ValueTree clears the mappings instead of keeping the old ones.
    learn.restoreState (juce::ValueTree());
    EXPECT_TRUE (learn.getMappings().empty());
    EXPECT_EQ (learn.createState().getNumChildren(), 0);
}

TEST_F (MidiLearnTest, BroadcastsMappingChanges)
{
    // Arming, learning and clearing each send one message, and the test pumps the loop until the
    // count reaches the next value.
    CountingListener listener;
    learn.addChangeListener (&listener);

    learn.startLearn ("drive");
    ASSERT_TRUE (torvel_test::runMessageLoopUntil ([&] { return listener.messages == 1; }));

    auto midi = controllers ({{7, 1}});
    learn.processMidi (midi); // the audio thread owes a message
    // The test waits for the second message only after both the MIDI step and the apply step have
    // run.
    learn.applyPendingValues();
    ASSERT_TRUE (torvel_test::runMessageLoopUntil ([&] { return listener.messages == 2; }));

    learn.cancelLearn(); // nothing armed: no message
    // The loop runs for 50 ms so that a stray message would have time to arrive before the count
    // is checked.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (listener.messages, 2);
    learn.clearAll();
    ASSERT_TRUE (torvel_test::runMessageLoopUntil ([&] { return listener.messages == 3; }));
    learn.removeChangeListener (&listener);
}
