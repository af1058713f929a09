/*
 * Checks that the CLAP and VST3 builds of the plug-in are interchangeable, using the ClapModule
 * fixture's loaded CLAP instance and hosted VST3 instances. The first test gives both modules the
 * same settings and input in stereo and mono and compares their outputs. The second checks that
 * the CLAP render extension's offline mode produces the same output as the VST3 module in
 * non-realtime mode, and different output from realtime mode. The third saves state in one module,
 * opens it in the other, and checks parameter values in both directions.
 */
#include "ClapModuleFixture.h"

// The two modules side by side: the same audio out for the same audio in, and one state for both.

using namespace torvel_host_test;

TEST_F (ClapModule, ProcessesLikeTheVst3Module)
{
    struct Setting
    {
        const char* name;
        double plain;
    };
    const Setting settings[] = {{"Gain", 6.0}, {"Style", 2.0}, {"Ceiling", -0.5}, {"Density", 7.0}};

    // Stereo runs first, then mono, and each pass builds fresh CLAP and VST3 instances, so nothing
    // set in one pass carries over to the next.
    for (const int channels : {2, 1})
    {
        SCOPED_TRACE (channels == 2 ? "stereo" : "mono");
        ClapTestHost clap;
        ASSERT_TRUE (clap.load (TORVEL_CLAP_MODULE));
        ASSERT_TRUE (clap.createPlugin ());
        auto vst3 = createVst3Instance (48000.0, 512);
        ASSERT_NE (vst3, nullptr);

        std::vector<std::vector<float>> input;
        for (int c = 0; c < channels; ++c)
            input.push_back (makeTestSignal (48000, c, 48000.0));

        // The same width on both: the main buses without a sidechain in the VST3 module, the
        // matching port configuration in the CLAP module.
        const auto set = channels == 2 ? juce::AudioChannelSet::stereo () : juce::AudioChannelSet::mono ();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.inputBuses.add (juce::AudioChannelSet::disabled ());
        layout.outputBuses.add (set);
        ASSERT_TRUE (vst3->setBusesLayout (layout));

        auto* configs =
            clap.extension<clap_test_abi::PluginAudioPortsConfig> (clap_test_abi::audioPortsConfigExtension);
        ASSERT_NE (configs, nullptr);
        bool selected = false;
        // Only a configuration whose main input width and name both match is selected, and the
        // loop stops at the first successful select; if none matches, selected stays false and the
        // pass fails.
        for (uint32_t i = 0; i < configs->count (clap.plugin ()) && !selected; ++i)
        {
            clap_test_abi::AudioPortsConfig c{};
            if (configs->get (clap.plugin (), i, &c) &&
                c.main_input_channel_count == static_cast<uint32_t> (channels) &&
                juce::String (c.name) == (channels == 2 ? "Stereo" : "Mono"))
                selected = configs->select (clap.plugin (), c.id);
        }
        ASSERT_TRUE (selected);

        for (const auto& s : settings)
        {
            auto* p = findParameter (*vst3, s.name);
            ASSERT_NE (p, nullptr) << s.name;
            // The VST3 side takes normalised values, so each plain value is converted through the
            // parameter table's entry for that name, while the CLAP side below receives the plain
            // values unchanged.
            p->setValueNotifyingHost (static_cast<float> (toNormalised (*expectedByName (s.name), s.plain)));
        }
        // Preparing after the parameters are set makes the first processed block already use them.
        vst3->prepareToPlay (48000.0, 512);
        const auto fromVst3 = processThroughVst3 (*vst3, input, 512);
        vst3->releaseResources ();

        InputEvents events;
        for (const auto& s : settings)
            events.addParameterValue (clap.parameterId (s.name), s.plain);
        // The values are flushed before activation, so the CLAP instance starts processing with
        // them, as the VST3 instance did.
        clap.flush (events);
        ASSERT_TRUE (clap.activate (48000.0, 512));
        const auto fromClap = processThroughClap (clap, input, 512);
        // processThroughClap returns an empty result if any block fails, so this check catches a
        // failed process call before the outputs are compared.
        ASSERT_EQ (fromClap.size (), input.size ());

        EXPECT_LE (largestDifference (fromClap, fromVst3), 1e-6);
        // A difference of more than 1e-3 from the input shows that the matching outputs are not
        // both plain passthrough.
        EXPECT_GT (largestDifference (fromClap, input), 1e-3) << "the signal went through the limiter";
    }
}

TEST_F (ClapModule, RenderModeReachesTheProcessor)
{
    auto* render = host.extension<clap_test_abi::PluginRender> (clap_test_abi::renderExtension);
    ASSERT_NE (render, nullptr);
    EXPECT_FALSE (render->has_hard_realtime_requirement (host.plugin ()));
    // 7 is not one of the render modes used below, so set must refuse it.
    EXPECT_FALSE (render->set (host.plugin (), 7));

    // Offline rendering with "Render" at MAX processes like the VST3 module rendering offline.
    auto vst3 = createVst3Instance (48000.0, 512);
    ASSERT_NE (vst3, nullptr);
    std::vector<std::vector<float>> input{makeTestSignal (9600, 0, 48000.0),
                                          makeTestSignal (9600, 1, 48000.0)};
    // This is written directly as a normalised value, while the CLAP instance below gets plain 8.0
    // for the same comparison.
    findParameter (*vst3, "Gain")->setValueNotifyingHost (static_cast<float> (8.0 / 24.0));
    vst3->setNonRealtime (true);
    vst3->prepareToPlay (48000.0, 512);
    const auto offlineVst3 = processThroughVst3 (*vst3, input, 512);
    vst3->releaseResources ();

    setValues (host, {{"Gain", 8.0}});
    // The render mode is set while the instance is still inactive, so activation already uses
    // offline processing.
    ASSERT_TRUE (render->set (host.plugin (), clap_test_abi::renderOffline));
    ASSERT_TRUE (host.activate (48000.0, 512));
    const auto offlineClap = processThroughClap (host, input, 512);
    EXPECT_LE (largestDifference (offlineClap, offlineVst3), 1e-6);

    // A fresh instance in real time with the same settings sounds different: offline rendering
    // oversamples more. (Identical processing would give identical samples.)
    ClapTestHost realtime;
    ASSERT_TRUE (realtime.load (TORVEL_CLAP_MODULE));
    ASSERT_TRUE (realtime.createPlugin ());
    setValues (realtime, {{"Gain", 8.0}});
    ASSERT_TRUE (realtime.extension<clap_test_abi::PluginRender> (clap_test_abi::renderExtension)
                     ->set (realtime.plugin (), clap_test_abi::renderRealtime));
    ASSERT_TRUE (realtime.activate (48000.0, 512));
    const auto realtimeClap = processThroughClap (realtime, input, 512);
    // Both instances get the same input and Gain, so any difference here comes only from the
    // render mode.
    EXPECT_GT (largestDifference (offlineClap, realtimeClap), 1e-6);
}

TEST_F (ClapModule, StateTravelsToTheVst3ModuleAndBack)
{
    setValues (host, {{"Gain", 4.5}, {"Style", 2.0}, {"Ceiling", -0.5}, {"Preview", 1.0}, {"Latency", 0.0}});
    const auto saved = host.saveState ();
    ASSERT_GT (saved.size (), 9u);

    auto vst3 = createVst3Instance ();
    ASSERT_NE (vst3, nullptr);
    setVst3ComponentState (*vst3, saved.data (), saved.size ());
    const auto plainIn = [&] (juce::AudioPluginInstance& p, const char* name)
    { return toPlain (*expectedByName (name), findParameter (p, name)->getValue ()); };
    // The VST3 module applies a state on its message thread and then tells the host.
    EXPECT_TRUE (waitFor ([&] { return std::abs (plainIn (*vst3, "Gain") - 4.5) < 1e-4; }));
    // waitFor's result is only an expectation, so this re-reads Gain and reports the actual value
    // if the wait timed out.
    EXPECT_NEAR (plainIn (*vst3, "Gain"), 4.5, 1e-4);
    EXPECT_NEAR (plainIn (*vst3, "Style"), 2.0, 1e-4);
    EXPECT_NEAR (plainIn (*vst3, "Ceiling"), -0.5, 1e-4);
    EXPECT_NEAR (plainIn (*vst3, "Preview"), 1.0, 1e-4);
    EXPECT_NEAR (plainIn (*vst3, "Latency"), 0.0, 1e-4);

    // Changed in the VST3 module, saved there and opened in a new CLAP instance.
    findParameter (*vst3, "Mix")->setValueNotifyingHost (0.5f);
    const auto fromVst3 = vst3ComponentState (*vst3);
    ASSERT_GT (fromVst3.getSize (), 9u);

    ClapTestHost other;
    ASSERT_TRUE (other.load (TORVEL_CLAP_MODULE));
    ASSERT_TRUE (other.createPlugin ());
    const auto* bytes = static_cast<const uint8_t*> (fromVst3.getData ());
    ASSERT_TRUE (other.loadState (std::vector<uint8_t> (bytes, bytes + fromVst3.getSize ())));
    // Loading state should make the plug-in ask its host for a parameter rescan at least once, so
    // the host picks up the new values.
    EXPECT_GE (other.rescanCalls, 1);
    // Exact equality is expected here, since the CLAP side reports the plain values read back from
    // the state.
    EXPECT_DOUBLE_EQ (other.parameterValue (other.parameterId ("Gain")), 4.5);
    EXPECT_DOUBLE_EQ (other.parameterValue (other.parameterId ("Style")), 2.0);
    EXPECT_DOUBLE_EQ (other.parameterValue (other.parameterId ("Ceiling")), -0.5);
    EXPECT_DOUBLE_EQ (other.parameterValue (other.parameterId ("Preview")), 1.0);
    EXPECT_DOUBLE_EQ (other.parameterValue (other.parameterId ("Mix")), 50.0);
}
