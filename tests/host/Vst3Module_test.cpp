/*
 * Loads the built VST3 bundle through JUCE's VST3 hosting and checks what a host sees. It covers
 * the scanned description, the parameters against the expected table, value text formatting and
 * parsing, bus layouts, latency per rate and quality, state restore, and idle thread wake-ups. The
 * Vst3Module fixture makes a fresh instance for each test and releases it afterwards, so no test
 * sees another's parameter changes. Latency checks wait with runMessageLoopUntil, which turns the
 * host's message loop.
 */
#include "HostTestSupport.h"
#include "ParameterTable.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <thread>
#include <unistd.h>

using namespace torvel_host_test;

namespace
{
class Vst3Module : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body, so the tests can use plugin
        // without a null check.
        plugin = createVst3Instance();
        ASSERT_NE (plugin, nullptr) << "the VST3 module did not load: " << TORVEL_VST3_BUNDLE;
    }

    void TearDown() override
    {
        // plugin is null when SetUp failed, so releaseResources is skipped then.
        if (plugin != nullptr)
            plugin->releaseResources();
        plugin.reset();
    }

    std::unique_ptr<juce::AudioPluginInstance> plugin;
};

// Input bus 0 is the main bus and bus 1 the sidechain, with one output equal to the main input,
// matching the bus indices the module reports.
juce::AudioProcessor::BusesLayout layoutOf (juce::AudioChannelSet main, juce::AudioChannelSet side)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (main);
    layout.inputBuses.add (side);
    layout.outputBuses.add (main);
    return layout;
}
} // namespace

TEST (Vst3ModuleScan, DescribesTheProduct)
{
    // describeVst3Bundle returns null unless the scan finds exactly one plug-in class, so a bundle
    // with a second class also fails here.
    auto description = describeVst3Bundle();
    ASSERT_NE (description, nullptr) << "no single plug-in class found in " << TORVEL_VST3_BUNDLE;
    EXPECT_EQ (description->name, "TORVEL");
    EXPECT_EQ (description->manufacturerName, "Vesk DSP");
    EXPECT_EQ (description->version, "1.0.1");
    EXPECT_EQ (description->pluginFormatName, "VST3");
    EXPECT_EQ (description->category, "Fx|Dynamics");
    EXPECT_FALSE (description->isInstrument);
}

TEST_F (Vst3Module, ShowsTheThirtyTwoParametersInTableOrder)
{
    EXPECT_EQ (plugin->getName(), "TORVEL");
    const auto& params = plugin->getParameters();
    const auto& expected = expectedParameters();
    // At least, not exactly, as many parameters as the table: the framework may add more after
    // ours, and those are checked at the end.
    ASSERT_GE (params.size(), static_cast<int> (expected.size()));

    for (size_t i = 0; i < expected.size(); ++i)
    {
        const auto& e = expected[i];
        auto* p = params[static_cast<int> (i)];
        SCOPED_TRACE (e.id);
        EXPECT_EQ (p->getName (128), e.name);
        EXPECT_EQ (p->getLabel(), e.label);
        // Both the default and the current value must equal the table's normalised default, so a
        // fresh instance has to start at its defaults.
        EXPECT_NEAR (p->getDefaultValue(), e.normalisedDefault(), 1e-6);
        EXPECT_NEAR (p->getValue(), e.normalisedDefault(), 1e-6);
        EXPECT_EQ (p->getCurrentValueAsText(), e.defaultText);
        EXPECT_EQ (p->isAutomatable(), e.automatable);
        // Choice index c normalises to c/(n-1), e.g. Style index 2 is 0.5 and must read as the
        // third name; toggles have no names, so the loop is skipped for them.
        for (size_t c = 0; c < e.choices.size(); ++c)
            EXPECT_EQ (p->getText (static_cast<float> (toNormalised (e, static_cast<double> (c))), 128),
                       e.choices[c]);
    }

    // Anything beyond the 32 belongs to the framework (program list, MIDI controllers) and is
    // never shown to the user as one of ours.
    for (int i = static_cast<int> (expected.size()); i < params.size(); ++i)
        EXPECT_EQ (expectedByName (params[i]->getName (128)), nullptr) << params[i]->getName (128);
}

TEST_F (Vst3Module, FormatsAndParsesValueTexts)
{
    // Each plain value goes through its row's range to a normalised float before getText; e.g.
    // Gain 1.5 becomes 0.0625.
    for (const auto& c : valueTextCases())
    {
        SCOPED_TRACE (juce::String (c.name) + " " + juce::String (c.plain));
        auto* p = findParameter (*plugin, c.name);
        ASSERT_NE (p, nullptr);
        // Unchecked dereference: each case name must be a table row.
        const auto& e = *expectedByName (c.name);
        EXPECT_EQ (p->getText (static_cast<float> (toNormalised (e, c.plain)), 128), c.text);
    }
    for (const auto& c : textParseCases())
    {
        SCOPED_TRACE (juce::String (c.name) + " '" + c.text + "'");
        auto* p = findParameter (*plugin, c.name);
        ASSERT_NE (p, nullptr);
        const auto& e = *expectedByName (c.name);
        // getValueForText returns a normalised value, turned back to plain with the same row so
        // the 1e-4 tolerance applies in plain units.
        EXPECT_NEAR (toPlain (e, p->getValueForText (c.text)), c.plain, 1e-4);
    }
}

TEST_F (Vst3Module, AcceptsAndRefusesBusLayouts)
{
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    const auto disabled = juce::AudioChannelSet::disabled();

    struct Case
    {
        const char* what;
        juce::AudioProcessor::BusesLayout layout;
        bool accepted;
    };

    // Copied from a stereo layout with only the output replaced, so this case differs from the
    // first one in the main output alone.
    auto stereoInMonoOut = layoutOf (stereo, disabled);
    stereoInMonoOut.outputBuses.getReference (0) = mono;

    const Case cases[] = {
        {"stereo / stereo, sidechain off", layoutOf (stereo, disabled), true},
        {"mono / mono, sidechain off", layoutOf (mono, disabled), true},
        {"stereo main, mono sidechain", layoutOf (stereo, mono), true},
        {"stereo main, stereo sidechain", layoutOf (stereo, stereo), true},
        {"mono main, stereo sidechain", layoutOf (mono, stereo), true},
        {"stereo in, mono out", stereoInMonoOut, false},
        {"5.1 main bus", layoutOf (juce::AudioChannelSet::create5point1(), disabled), false},
        {"3-channel sidechain", layoutOf (stereo, juce::AudioChannelSet::discreteChannels (3)), false},
    };

    // checkBusesLayoutSupported only asks; it does not apply the layout, so the bus checks below
    // still see the instance's own layout.
    for (const auto& c : cases)
        EXPECT_EQ (plugin->checkBusesLayoutSupported (c.layout), c.accepted) << c.what;

    // The main buses and the sidechain as the host sees them.
    ASSERT_EQ (plugin->getBusCount (true), 2);
    ASSERT_EQ (plugin->getBusCount (false), 1);
    EXPECT_EQ (plugin->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (plugin->getBus (true, 1)->getName(), "Sidechain");
    EXPECT_EQ (plugin->getBus (false, 0)->getName(), "Output");
    // The sidechain bus starts disabled.
    EXPECT_FALSE (plugin->getBus (true, 1)->isEnabled());
}

TEST_F (Vst3Module, ReportsLatencyForRateAndQuality)
{
    auto* quality = findParameter (*plugin, "Latency");
    ASSERT_NE (quality, nullptr);

    struct Case
    {
        double rate;
        int hq;
        int live;
    };
    // Expected latency in samples at each rate: the first figure for HQ, the second for LIVE.
    for (const Case c : {Case{48000.0, 289, 125}, Case{44100.0, 270, 118}})
    {
        SCOPED_TRACE (c.rate);
        // HQ is set before prepareToPlay so the new preparation starts in HQ.
        quality->setValueNotifyingHost (1.0f); // HQ
        // Released first, as a host does before preparing again at another rate.
        plugin->releaseResources();
        plugin->prepareToPlay (c.rate, 512);
        // The latency report may come only after a message-loop turn, so the loop runs until it
        // matches or the default three seconds pass.
        ASSERT_TRUE (runMessageLoopUntil ([&] { return plugin->getLatencySamples() == c.hq; }))
            << "latency " << plugin->getLatencySamples();

        // Switching to LIVE through the parameter: the plug-in updates its latency on its message
        // thread and tells the host, without a new prepareToPlay.
        quality->setValueNotifyingHost (0.0f);
        EXPECT_TRUE (runMessageLoopUntil ([&] { return plugin->getLatencySamples() == c.live; }))
            << "latency " << plugin->getLatencySamples();

        // Going back to HQ checks that the switch works both ways without a new prepare.
        quality->setValueNotifyingHost (1.0f);
        EXPECT_TRUE (runMessageLoopUntil ([&] { return plugin->getLatencySamples() == c.hq; }))
            << "latency " << plugin->getLatencySamples();
    }
}

TEST_F (Vst3Module, RestoredStateIsReadBackAtOnce)
{
    // The host's state: JUCE's VST3 hosting wraps the component's bytes (our own state) in its
    // own element. Gain is moved inside our state.
    juce::MemoryBlock hostState;
    plugin->getStateInformation (hostState);
    auto head =
        juce::AudioProcessor::getXmlFromBinary (hostState.getData(), static_cast<int> (hostState.getSize()));
    ASSERT_NE (head, nullptr);
    auto* component = head->getChildByName ("IComponent");
    ASSERT_NE (component, nullptr);
    juce::MemoryBlock ours;
    ASSERT_TRUE (ours.fromBase64Encoding (component->getAllSubText()));
    auto root = juce::AudioProcessor::getXmlFromBinary (ours.getData(), static_cast<int> (ours.getSize()));
    ASSERT_NE (root, nullptr);
    // Our state is XML whose parameter children carry an id attribute, so the gain child is found
    // by id and its value attribute rewritten.
    auto* gainElement = root->getChildByAttribute ("id", "gain");
    ASSERT_NE (gainElement, nullptr);
    gainElement->setAttribute ("value", 6.0);
    // Both layers are rebuilt in reverse order: our XML back to binary, that as base64 text in
    // IComponent, then the host's XML back to binary.
    ours.reset();
    juce::AudioProcessor::copyXmlToBinary (*root, ours);
    component->deleteAllTextElements();
    component->addTextElement (ours.toBase64Encoding());
    hostState.reset();
    juce::AudioProcessor::copyXmlToBinary (*head, hostState);

    auto* gain = plugin->getParameters()[0];
    const auto& expected = *expectedByName ("Gain");
    ASSERT_EQ (gain->getName (128), "Gain");
    // Before the restore Gain sits at its 0 dB default, so a later match with 6 dB can only come
    // from the state.
    EXPECT_NEAR (gain->getValue(), toNormalised (expected, 0.0), 1e-6);

    // The host reads the value back as soon as the state is set, without waiting for the
    // plug-in's message thread.
    plugin->setStateInformation (hostState.getData(), static_cast<int> (hostState.getSize()));
    EXPECT_NEAR (gain->getValue(), toNormalised (expected, 6.0), 1e-6);
    EXPECT_EQ (gain->getCurrentValueAsText(), "+6.0 dB");

    // And a save right after gives the restored state.
    juce::MemoryBlock saved;
    plugin->getStateInformation (saved);
    auto savedHead =
        juce::AudioProcessor::getXmlFromBinary (saved.getData(), static_cast<int> (saved.getSize()));
    ASSERT_NE (savedHead, nullptr);
    juce::MemoryBlock savedOurs;
    ASSERT_TRUE (savedOurs.fromBase64Encoding (savedHead->getChildByName ("IComponent")->getAllSubText()));
    auto savedRoot =
        juce::AudioProcessor::getXmlFromBinary (savedOurs.getData(), static_cast<int> (savedOurs.getSize()));
    ASSERT_NE (savedRoot, nullptr);
    // Compared as text, so the saved attribute must be written as "6.0".
    EXPECT_EQ (savedRoot->getChildByAttribute ("id", "gain")->getStringAttribute ("value"), "6.0");
}

namespace
{
// Context switches (voluntary and forced) of every thread of this process but the calling one: the
// module's threads, and the host side's, which stays idle while the test sleeps.
long long otherThreadsSwitches()
{
    long long total = 0;
    // gettid gives the kernel id of the calling thread, which is also its directory name under
    // /proc/self/task.
    const auto self = juce::String (static_cast<int> (::gettid()));
    for (const auto& task :
         juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
    {
        if (task.getFileName() == self)
            continue;
        juce::StringArray lines;
        task.getChildFile ("status").readLines (lines);
        // Each status line holds a label, a colon and a number; the text after the colon is
        // trimmed and added, so both counters of every other thread go into the total.
        for (const auto& line : lines)
            if (line.startsWith ("voluntary_ctxt_switches:") ||
                line.startsWith ("nonvoluntary_ctxt_switches:"))
                total += line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
    }
    return total;
}
} // namespace

// Two instances with no editor and no audio: the module's threads (the framework's message thread
// and its timer thread) sleep until there is work instead of looking for it every millisecond.
TEST_F (Vst3Module, IdleInstancesLetTheModuleThreadsSleep)
{
    auto second = createVst3Instance();
    ASSERT_NE (second, nullptr);
    // The first 1.5 s is not counted, so start-up work of the two instances is left out.
    std::this_thread::sleep_for (std::chrono::milliseconds (1500));

    constexpr double seconds = 4.0;
    const auto before = otherThreadsSwitches();
    std::this_thread::sleep_for (std::chrono::milliseconds (static_cast<int> (seconds * 1000)));
    // Example: 600 switches over the 4 s give 150 a second, which fails the limit below.
    const double perSecond = static_cast<double> (otherThreadsSwitches() - before) / seconds;
    // Recorded as a test property so the figure also reaches gtest's XML report.
    RecordProperty ("wakeups_per_second", juce::String (perSecond, 1).toStdString());
    std::cout << "threads other than the test's woke " << perSecond << " times a second\n";
    // Looking every millisecond costs about a thousand wake-ups a second; resting, a few dozen.
    EXPECT_LT (perSecond, 150.0);

    // Released here, before TearDown releases the fixture's instance.
    second.reset();
}
