#include "ClapModuleFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>

using namespace torvel_host_test;

TEST_F (ClapModule, DescribesTheProduct)
{
    auto* factory = host.factory();
    ASSERT_EQ (factory->get_plugin_count (factory), 1u);
    const auto* d = factory->get_plugin_descriptor (factory, 0);
    ASSERT_NE (d, nullptr);
    EXPECT_TRUE (clap_version_is_compatible (d->clap_version));
    EXPECT_STREQ (d->name, "TORVEL");
    EXPECT_STREQ (d->vendor, "Vesk DSP");
    EXPECT_STREQ (d->version, "1.0.1");
    const juce::String pluginId (d->id);
    EXPECT_TRUE (pluginId.endsWith (".torvel")) << d->id;
    EXPECT_EQ (pluginId.retainCharacters (".").length(), 2) << "a reverse-domain identifier: " << d->id;

    std::vector<std::string> features;
    for (auto** f = d->features; f != nullptr && *f != nullptr; ++f)
        features.emplace_back (*f);
    EXPECT_EQ (features, (std::vector<std::string>{"audio-effect", "transient-shaper", "stereo"}));

    EXPECT_EQ (factory->create_plugin (factory, nullptr, d->id), nullptr);
}

TEST_F (ClapModule, OffersStereoAndMonoPortsWithASidechain)
{
    auto* ports = host.extension<clap_plugin_audio_ports_t> (CLAP_EXT_AUDIO_PORTS);
    auto* configs =
        host.extension<clap_test_abi::PluginAudioPortsConfig> (clap_test_abi::audioPortsConfigExtension);
    ASSERT_NE (ports, nullptr);
    ASSERT_NE (configs, nullptr);
    auto* plugin = host.plugin();

    const auto expectPorts = [&] (uint32_t channels, const char* type)
    {
        ASSERT_EQ (ports->count (plugin, true), 2u);
        ASSERT_EQ (ports->count (plugin, false), 1u);
        clap_audio_port_info_t in{}, side{}, out{};
        ASSERT_TRUE (ports->get (plugin, 0, true, &in));
        ASSERT_TRUE (ports->get (plugin, 1, true, &side));
        ASSERT_TRUE (ports->get (plugin, 0, false, &out));
        EXPECT_FALSE (ports->get (plugin, 2, true, &side));
        EXPECT_STREQ (in.name, "Input");
        EXPECT_STREQ (side.name, "Sidechain");
        EXPECT_STREQ (out.name, "Output");
        EXPECT_EQ (in.flags & CLAP_AUDIO_PORT_IS_MAIN, static_cast<uint32_t> (CLAP_AUDIO_PORT_IS_MAIN));
        EXPECT_EQ (out.flags & CLAP_AUDIO_PORT_IS_MAIN, static_cast<uint32_t> (CLAP_AUDIO_PORT_IS_MAIN));
        EXPECT_EQ (side.flags & CLAP_AUDIO_PORT_IS_MAIN, 0u);
        EXPECT_EQ (in.channel_count, channels);
        EXPECT_EQ (out.channel_count, channels);
        EXPECT_STREQ (in.port_type, type);
        EXPECT_STREQ (out.port_type, type);
        EXPECT_EQ (in.in_place_pair, out.id);
    };
    expectPorts (2, CLAP_PORT_STEREO);

    // The configurations: stereo and mono main buses, each with a stereo or a mono sidechain.
    std::set<std::pair<uint32_t, std::string>> offered;
    clap_id mono = CLAP_INVALID_ID;
    for (uint32_t i = 0; i < configs->count (plugin); ++i)
    {
        clap_test_abi::AudioPortsConfig c{};
        ASSERT_TRUE (configs->get (plugin, i, &c));
        EXPECT_EQ (c.input_port_count, 2u);
        EXPECT_EQ (c.output_port_count, 1u);
        EXPECT_EQ (c.main_input_channel_count, c.main_output_channel_count);
        offered.insert ({c.main_input_channel_count, c.name});
        if (c.main_input_channel_count == 1 && mono == CLAP_INVALID_ID)
            mono = c.id;
    }
    EXPECT_EQ (
        offered,
        (std::set<std::pair<uint32_t, std::string>>{
            {2, "Stereo"}, {2, "Stereo, mono sidechain"}, {1, "Mono"}, {1, "Mono, stereo sidechain"}}));
    ASSERT_NE (mono, CLAP_INVALID_ID);
    ASSERT_TRUE (configs->select (plugin, mono));
    expectPorts (1, CLAP_PORT_MONO);

    // A mono block runs, and the configuration cannot change while the plug-in is active.
    ASSERT_TRUE (host.activate (48000.0, 256));
    EXPECT_FALSE (configs->select (plugin, 0));
    auto signal = makeTestSignal (256, 0, 48000.0);
    std::vector<float*> channel{signal.data()};
    ASSERT_TRUE (host.process (channel, channel, 256));
    for (float x : signal)
        ASSERT_TRUE (std::isfinite (x));

    auto* notes = host.extension<clap_plugin_note_ports_t> (CLAP_EXT_NOTE_PORTS);
    ASSERT_NE (notes, nullptr);
    EXPECT_EQ (notes->count (plugin, true), 1u);
    EXPECT_EQ (notes->count (plugin, false), 0u);
    clap_note_port_info_t note{};
    ASSERT_TRUE (notes->get (plugin, 0, true, &note));
    EXPECT_NE (note.supported_dialects & CLAP_NOTE_DIALECT_MIDI, 0u);
}

TEST_F (ClapModule, ShowsTheThirtyTwoParametersInTableOrder)
{
    auto* params = host.params();
    ASSERT_NE (params, nullptr);
    const auto& expected = expectedParameters();
    ASSERT_EQ (params->count (host.plugin()), expected.size());

    std::set<clap_id> ids;
    for (uint32_t i = 0; i < expected.size(); ++i)
    {
        const auto& e = expected[i];
        SCOPED_TRACE (e.id);
        clap_param_info_t info{};
        ASSERT_TRUE (params->get_info (host.plugin(), i, &info));
        ids.insert (info.id);
        EXPECT_STREQ (info.name, e.name);
        EXPECT_DOUBLE_EQ (info.min_value, e.minimum);
        EXPECT_DOUBLE_EQ (info.max_value, e.maximum);
        EXPECT_NEAR (info.default_value, e.defaultValue, 1e-6);
        EXPECT_NEAR (host.parameterValue (info.id), e.defaultValue, 1e-6);
        EXPECT_EQ ((info.flags & CLAP_PARAM_IS_AUTOMATABLE) != 0, e.automatable);
        EXPECT_EQ ((info.flags & CLAP_PARAM_IS_BYPASS), 0u) << "bypass stays the plug-in's own parameter";
        EXPECT_EQ ((info.flags & CLAP_PARAM_IS_STEPPED) != 0, e.kind != ExpectedParameter::Kind::floating);
        EXPECT_EQ (host.valueText (info.id, e.defaultValue), e.defaultText);
        for (size_t c = 0; c < e.choices.size(); ++c)
            EXPECT_EQ (host.valueText (info.id, static_cast<double> (c)), e.choices[c]);
    }
    EXPECT_EQ (ids.size(), expected.size()) << "parameter ids must be unique";
}

TEST_F (ClapModule, FormatsAndParsesValueTexts)
{
    for (const auto& c : valueTextCases())
        EXPECT_EQ (host.valueText (id (c.name), c.plain), c.text) << c.name << " " << c.plain;

    for (const auto& c : textParseCases())
    {
        double value = -12345.0;
        ASSERT_TRUE (host.params()->text_to_value (host.plugin(), id (c.name), c.text, &value)) << c.name;
        EXPECT_NEAR (value, c.plain, 1e-4) << c.name << " '" << c.text << "'";
    }
}

TEST_F (ClapModule, TakesParameterValuesFromTheHostWithoutEchoingThem)
{
    InputEvents events;
    events.addParameterValue (id ("Gain"), 6.0);
    events.addParameterValue (id ("Style"), 2.0);
    events.addParameterValue (id ("Preview"), 1.0);
    OutputEvents out;
    host.flush (events, &out);
    EXPECT_DOUBLE_EQ (host.parameterValue (id ("Gain")), 6.0);
    EXPECT_EQ (host.valueText (id ("Gain"), host.parameterValue (id ("Gain"))), "+6.0 dB");
    EXPECT_DOUBLE_EQ (host.parameterValue (id ("Style")), 2.0);
    EXPECT_DOUBLE_EQ (host.parameterValue (id ("Preview")), 1.0);
    EXPECT_TRUE (out.events.empty());

    // The same while audio runs.
    ASSERT_TRUE (host.activate (48000.0, 128));
    std::vector<float> left (128, 0.0f), right (128, 0.0f);
    std::vector<float*> channels{left.data(), right.data()};
    InputEvents inBlock;
    inBlock.addParameterValue (id ("Mix"), 40.0);
    OutputEvents outBlock;
    ASSERT_TRUE (host.process (channels, channels, 128, &inBlock, &outBlock));
    EXPECT_DOUBLE_EQ (host.parameterValue (id ("Mix")), 40.0);
    EXPECT_TRUE (outBlock.events.empty());
    EXPECT_EQ (host.flushRequests.load(), 0);
}

TEST_F (ClapModule, RefusesBytesThatAreNotAStateAndChangesNothing)
{
    setValues (host, {{"Gain", 4.5}});
    const auto before = host.saveState();
    ASSERT_FALSE (before.empty());

    juce::XmlElement other ("SOMETHINGELSE");
    other.setAttribute ("gain", 9.0);
    juce::MemoryBlock foreignBlob;
    juce::AudioProcessor::copyXmlToBinary (other, foreignBlob);
    const auto* foreign = static_cast<const uint8_t*> (foreignBlob.getData());

    const std::vector<std::vector<uint8_t>> refused{
        {},
        {'n', 'o', 't', ' ', 'a', ' ', 's', 't', 'a', 't', 'e'},
        std::vector<uint8_t> (foreign, foreign + foreignBlob.getSize()),
        std::vector<uint8_t> (before.begin(), before.begin() + 6),
    };
    for (size_t i = 0; i < refused.size(); ++i)
    {
        EXPECT_FALSE (host.loadState (refused[i])) << "case " << i;
        EXPECT_DOUBLE_EQ (host.parameterValue (id ("Gain")), 4.5) << "case " << i;
    }
    EXPECT_EQ (host.saveState(), before);
    EXPECT_TRUE (host.loadState (before));
}

TEST_F (ClapModule, ReportsLatencyAndAsksForARestartWhenQualityChanges)
{
    auto* latency = host.extension<clap_plugin_latency_t> (CLAP_EXT_LATENCY);
    ASSERT_NE (latency, nullptr);
    const clap_id quality = id ("Latency");

    // A new instance reports its latency before activation (48 kHz, HQ).
    EXPECT_EQ (latency->get (host.plugin()), 289u);
    ASSERT_TRUE (host.activate (48000.0, 512));
    EXPECT_EQ (latency->get (host.plugin()), 289u);

    // Switched to LIVE while active: the plug-in may not change its latency on the spot and asks
    // the host to restart it.
    std::vector<float> left (64, 0.0f), right (64, 0.0f);
    std::vector<float*> channels{left.data(), right.data()};
    InputEvents toLive;
    toLive.addParameterValue (quality, 0.0);
    ASSERT_TRUE (host.process (channels, channels, 64, &toLive));
    EXPECT_TRUE (waitForPlugin (host, [&] { return host.restartRequests.load() > 0; }));

    host.deactivate();
    ASSERT_TRUE (host.activate (48000.0, 512));
    EXPECT_EQ (latency->get (host.plugin()), 125u);
    host.deactivate();
    ASSERT_TRUE (host.activate (44100.0, 512));
    EXPECT_EQ (latency->get (host.plugin()), 118u);
    host.deactivate();

    // Switched back to HQ while inactive: the host hears of the new latency on its main thread.
    const int restarts = host.restartRequests.load();
    InputEvents toHq;
    toHq.addParameterValue (quality, 1.0);
    host.flush (toHq);
    EXPECT_TRUE (waitForPlugin (host, [&] { return host.latencyChangedCalls > 0; }));
    EXPECT_EQ (latency->get (host.plugin()), 270u);
    EXPECT_EQ (host.restartRequests.load(), restarts);
}

TEST_F (ClapModule, MidiControllersReachMidiLearnAndComeBackAsGestures)
{
    // A state that maps controller 7 onto "Mix", as the plug-in saves it after learning.
    juce::XmlElement xml ("TORVEL");
    xml.setAttribute ("stateVersion", 1);
    xml.setAttribute ("presetName", "Default");
    xml.setAttribute ("presetBank", "factory");
    auto* cc = xml.createNewChildElement ("MIDI")->createNewChildElement ("CC");
    cc->setAttribute ("cc", 7);
    cc->setAttribute ("param", "mix");
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (xml, blob);
    const auto* bytes = static_cast<const uint8_t*> (blob.getData());
    ASSERT_TRUE (host.loadState (std::vector<uint8_t> (bytes, bytes + blob.getSize())));

    ASSERT_TRUE (host.activate (48000.0, 256));
    std::vector<float> left (256, 0.0f), right (256, 0.0f);
    std::vector<float*> channels{left.data(), right.data()};
    InputEvents midi;
    midi.addMidi (0xB3, 7, 64, 10); // controller 7 on channel 4, value 64
    ASSERT_TRUE (host.process (channels, channels, 256, &midi));

    // The learned change is made on the plug-in's message thread as a gesture and reaches the
    // host in a following block.
    const clap_id mix = id ("Mix");
    OutputEvents out;
    const auto sawGesture = [&]
    {
        return std::any_of (out.events.begin(), out.events.end(),
                            [&] (const auto& e)
                            { return e.type == CLAP_EVENT_PARAM_GESTURE_END && e.id == mix; });
    };
    EXPECT_TRUE (waitForPlugin (host,
                                [&]
                                {
                                    host.process (channels, channels, 256, nullptr, &out);
                                    return sawGesture();
                                }));

    std::vector<uint16_t> types;
    double value = -1.0;
    for (const auto& e : out.events)
        if (e.id == mix)
        {
            types.push_back (e.type);
            if (e.type == CLAP_EVENT_PARAM_VALUE)
                value = e.value;
        }
    ASSERT_GE (types.size(), 3u);
    EXPECT_EQ (types.front(), CLAP_EVENT_PARAM_GESTURE_BEGIN);
    EXPECT_EQ (types.back(), CLAP_EVENT_PARAM_GESTURE_END);
    EXPECT_NEAR (value, 50.0, 1.0);
    EXPECT_NEAR (host.parameterValue (mix), value, 1e-9);
}

TEST_F (ClapModule, QualitySwitchKeepsProcessingInAHostWhoseRestartLeavesThePluginOff)
{
    // qtractor answers a restart request by tearing the instance down and leaving it off. There
    // the latency is HQ's in both qualities (LIVE pads its output to it), so the latency the host
    // knows is always the true one and no change ever needs a restart.
    auto& qtractor = host;
    qtractor.destroyPlugin();
    qtractor.name = "qtractorClapPlugin";
    ASSERT_TRUE (qtractor.createPlugin());
    auto* latency = qtractor.extension<clap_plugin_latency_t> (CLAP_EXT_LATENCY);
    ASSERT_NE (latency, nullptr);
    const clap_id quality = qtractor.parameterId ("Latency");

    // Where an impulse at sample 10 comes out of the active plug-in.
    const auto impulseArrival = [&]
    {
        std::vector<std::vector<float>> input (2, std::vector<float> (4096, 0.0f));
        input[0][10] = input[1][10] = 0.5f;
        const auto output = processThroughClap (qtractor, input, 512);
        size_t peak = 0;
        for (size_t i = 1; i < output[0].size(); ++i)
            if (std::abs (output[0][i]) > std::abs (output[0][peak]))
                peak = i;
        return std::abs (output[0][peak]) > 0.3f ? static_cast<int> (peak) - 10 : -1;
    };

    // Created in LIVE and in HQ, and switched both ways while active: always 289 samples.
    InputEvents toLive;
    toLive.addParameterValue (quality, 0.0);
    qtractor.flush (toLive);
    qtractor.runEventLoopFor (100);
    EXPECT_EQ (latency->get (qtractor.plugin()), 289u);
    ASSERT_TRUE (qtractor.activate (48000.0, 512));
    EXPECT_EQ (latency->get (qtractor.plugin()), 289u);
    EXPECT_EQ (impulseArrival(), 289) << "LIVE from the start";

    InputEvents toHq;
    toHq.addParameterValue (quality, 1.0);
    std::vector<float> left (64, 0.0f), right (64, 0.0f);
    std::vector<float*> channels{left.data(), right.data()};
    for (const auto* events : {&toHq, &toLive})
    {
        const bool live = events == &toLive;
        SCOPED_TRACE (live ? "switched to LIVE" : "switched to HQ");
        ASSERT_TRUE (qtractor.process (channels, channels, 64, events));
        EXPECT_EQ (qtractor.parameterValue (quality), live ? 0.0 : 1.0);
        qtractor.runEventLoopFor (100);
        EXPECT_EQ (latency->get (qtractor.plugin()), 289u);
        impulseArrival(); // the engine fades in after its switch
        EXPECT_EQ (impulseArrival(), 289);
        EXPECT_EQ (qtractor.restartRequests.load(), 0);
        EXPECT_EQ (qtractor.latencyChangedCalls, 0);
    }

    // The plug-in stays active in LIVE and keeps limiting: a signal peaking near 0 dBFS comes out
    // below the -1 dBTP ceiling once the limiter's delay has passed.
    std::vector<std::vector<float>> input{makeTestSignal (24000, 0, 48000.0),
                                          makeTestSignal (24000, 1, 48000.0)};
    const auto output = processThroughClap (qtractor, input, 512);
    ASSERT_EQ (output.size(), 2u);
    float inputPeak = 0.0f, outputPeak = 0.0f;
    for (size_t c = 0; c < 2; ++c)
        for (size_t i = 4800; i < input[c].size(); ++i)
        {
            inputPeak = std::max (inputPeak, std::abs (input[c][i]));
            outputPeak = std::max (outputPeak, std::abs (output[c][i]));
        }
    EXPECT_GT (inputPeak, 0.95f);
    EXPECT_LT (outputPeak, 0.8913f) << "the output is not limited";
    EXPECT_GT (outputPeak, 0.5f) << "the output is silent";

    // Switched back to HQ while inactive: nothing changes for the host either.
    qtractor.deactivate();
    qtractor.flush (toHq);
    qtractor.runEventLoopFor (100);
    EXPECT_EQ (latency->get (qtractor.plugin()), 289u);
    EXPECT_EQ (qtractor.latencyChangedCalls, 0);
    EXPECT_EQ (qtractor.restartRequests.load(), 0);

    // Any other host gets LIVE's shorter latency.
    qtractor.destroyPlugin();
    qtractor.name = "TORVEL test host";
    ASSERT_TRUE (qtractor.createPlugin());
    qtractor.flush (toLive);
    EXPECT_TRUE (waitForPlugin (qtractor, [&] { return latency->get (qtractor.plugin()) == 125u; }));
}

TEST_F (ClapModule, ParameterChangesTravelByFlushWhileProcessingRunsNoBlocks)
{
    // Processing has started, but the host runs no blocks (its transport is stopped).
    ASSERT_TRUE (host.activate (48000.0, 256));
    const clap_id delta = id ("Delta");

    // The host's values arrive through a flush.
    InputEvents on;
    on.addParameterValue (delta, 1.0);
    on.addParameterValue (id ("Gain"), 3.0);
    OutputEvents echoed;
    host.flush (on, &echoed);
    EXPECT_DOUBLE_EQ (host.parameterValue (delta), 1.0);
    EXPECT_DOUBLE_EQ (host.parameterValue (id ("Gain")), 3.0);
    EXPECT_TRUE (echoed.events.empty());
    EXPECT_EQ (host.flushRequests.load(), 0);

    // The plug-in's own change (closing its editor switches the delta listening mode off with a
    // gesture) makes it ask for a flush, which carries the change to the host.
    auto* gui = host.gui();
    ASSERT_NE (gui, nullptr);
    ASSERT_TRUE (gui->create (host.plugin(), CLAP_WINDOW_API_X11, false));
    gui->destroy (host.plugin());
    EXPECT_TRUE (waitForPlugin (host, [&] { return host.flushRequests.load() > 0; }));
    OutputEvents out;
    host.flush (InputEvents(), &out);
    std::vector<uint16_t> types;
    for (const auto& e : out.events)
        if (e.id == delta)
        {
            types.push_back (e.type);
            if (e.type == CLAP_EVENT_PARAM_VALUE)
                EXPECT_DOUBLE_EQ (e.value, 0.0);
        }
    EXPECT_EQ (types, (std::vector<uint16_t>{CLAP_EVENT_PARAM_GESTURE_BEGIN, CLAP_EVENT_PARAM_VALUE,
                                             CLAP_EVENT_PARAM_GESTURE_END}));
    EXPECT_DOUBLE_EQ (host.parameterValue (delta), 0.0);
}

TEST_F (ClapModule, TheHostsLoopRunsThePluginsMessagesWithoutAnEditor)
{
    // A host with posix-fd and timer support runs the plug-in's message loop from the start: it
    // watches the descriptors and a timer, and the module runs no message thread of its own.
    EXPECT_FALSE (host.watchedFds.empty());
    EXPECT_EQ (host.timers.size(), 1u);
    EXPECT_TRUE (threadsNamed (moduleMessageThreadName).empty());

    // The processor's work on the message thread happens in the host's loop: a quality change
    // while inactive reaches the host as a latency notice.
    InputEvents toLive;
    toLive.addParameterValue (id ("Latency"), 0.0);
    host.flush (toLive);
    EXPECT_TRUE (waitForPlugin (host, [&] { return host.latencyChangedCalls > 0; }));
    EXPECT_GT (host.fdCallbacks, 0);

    host.destroyPlugin();
    EXPECT_TRUE (host.watchedFds.empty());
    EXPECT_TRUE (host.timers.empty());
}

TEST_F (ClapModule, WithoutTheHostsLoopTheOwnThreadSleepsUntilThereIsWork)
{
    // An idle instance (active, no blocks, no editor) in a host without posix-fd and timer
    // support: the module runs its own message thread.
    host.destroyPlugin();
    host.offerEventLoop (false);
    ASSERT_TRUE (host.createPlugin());
    ASSERT_TRUE (host.activate (48000.0, 512));
    const auto threads = threadsNamed (moduleMessageThreadName);
    ASSERT_EQ (threads.size(), 1u);
    host.runEventLoopFor (300);

    // It wakes for the processor's timers, not in a polling loop. The design gives about 80 wake-ups
    // a second: the latency watch every 20 ms (50) and the Platform's timer every 33 ms (30), each
    // tick one message; measured 68 to 81 on a busy machine. A wake-up is a voluntary switch (the
    // thread went to sleep); switches while it runs depend on the load (about 300 a second
    // measured at a load of 22 on 8 cores) and are not counted. Under 150 leaves room for a tick
    // that comes as two messages, and catches a loop that looks every 5 ms (200) or more often.
    const auto before = contextSwitchesOf (threads.front(), true);
    host.runEventLoopFor (1000);
    const auto wakeups = contextSwitchesOf (threads.front(), true) - before;
    EXPECT_LT (wakeups, 150) << "the module's message thread woke " << wakeups << " times in a second";

    // A second instance shares the thread; it still does its work, and ends with the last
    // instance.
    ClapTestHost second;
    second.offerEventLoop (false);
    ASSERT_TRUE (second.load (TORVEL_CLAP_MODULE)) << second.error;
    ASSERT_TRUE (second.createPlugin());
    EXPECT_EQ (threadsNamed (moduleMessageThreadName), threads);
    InputEvents toLive;
    toLive.addParameterValue (id ("Latency"), 0.0);
    std::vector<float> left (64, 0.0f), right (64, 0.0f);
    std::vector<float*> channels{left.data(), right.data()};
    ASSERT_TRUE (host.process (channels, channels, 64, &toLive));
    EXPECT_TRUE (waitForPlugin (host, [&] { return host.restartRequests.load() > 0; }));
    host.destroyPlugin();
    EXPECT_EQ (threadsNamed (moduleMessageThreadName), threads);
    second.destroyPlugin();
    EXPECT_TRUE (threadsNamed (moduleMessageThreadName).empty());
}

TEST_F (ClapModule, StateLoadReadsNoFurtherThanAStateCanReach)
{
    // A state's XML text is capped at 1 MiB; the bytes around it add 9.
    constexpr uint64_t cap = (1u << 20) + 9;
    struct Junk
    {
        uint64_t size;
        uint64_t handedOut = 0;
    };
    const auto load = [&] (Junk& junk)
    {
        clap_istream_t stream{&junk,
                              [] (const clap_istream_t* s, void* out, uint64_t size) -> int64_t
                              {
                                  auto& j = *static_cast<Junk*> (s->ctx);
                                  const auto n = std::min<uint64_t> ({size, 65536, j.size - j.handedOut});
                                  std::memset (out, 'x', static_cast<size_t> (n));
                                  j.handedOut += n;
                                  return static_cast<int64_t> (n);
                              }};
        return host.extension<clap_plugin_state_t> (CLAP_EXT_STATE)->load (host.plugin(), &stream);
    };

    // 2 MiB of junk: refused after at most one byte past the cap.
    Junk endless{2u << 20};
    EXPECT_FALSE (load (endless));
    EXPECT_LE (endless.handedOut, cap + 1);
    EXPECT_GT (endless.handedOut, cap);

    // A real state padded to the cap still loads; one byte more is refused unread.
    setValues (host, {{"Gain", 2.5}});
    auto state = host.saveState();
    ASSERT_FALSE (state.empty());
    setValues (host, {{"Gain", 0.0}});
    state.resize (cap, 0);
    EXPECT_TRUE (host.loadState (state));
    EXPECT_DOUBLE_EQ (host.parameterValue (id ("Gain")), 2.5);
    setValues (host, {{"Gain", 0.0}});
    state.push_back (0);
    EXPECT_FALSE (host.loadState (state));
    EXPECT_DOUBLE_EQ (host.parameterValue (id ("Gain")), 0.0);
}

TEST_F (ClapModule, WhenTheDrivingInstanceGoesARefusingHostLeavesTheLoopToTheOwnThread)
{
    // The fixture's host runs the loop; a second host refuses descriptors.
    ClapTestHost refusing;
    refusing.refuseFds = true;
    ASSERT_TRUE (refusing.load (TORVEL_CLAP_MODULE)) << refusing.error;
    ASSERT_TRUE (refusing.createPlugin());
    EXPECT_FALSE (host.watchedFds.empty());
    EXPECT_TRUE (threadsNamed (moduleMessageThreadName).empty());

    // The driving instance goes: the other host refuses, and the module's own thread takes over
    // with nothing left registered.
    host.destroyPlugin();
    EXPECT_TRUE (host.watchedFds.empty());
    EXPECT_EQ (threadsNamed (moduleMessageThreadName).size(), 1u);
    EXPECT_TRUE (refusing.watchedFds.empty());
    EXPECT_TRUE (refusing.timers.empty());

    InputEvents toLive;
    toLive.addParameterValue (refusing.parameterId ("Latency"), 0.0);
    refusing.flush (toLive);
    EXPECT_TRUE (waitForPlugin (refusing, [&] { return refusing.latencyChangedCalls > 0; }));
}
