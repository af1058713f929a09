/*
 * Wraps a JUCE AudioProcessor as a CLAP plug-in. The constructor fills the clap_plugin_t table
 * with captureless lambdas that find this object again through plugin_data. init fetches the
 * host's extensions, builds the processor and its settings and picks a port configuration;
 * activate, process and deactivate then drive the processor. Host parameter events are applied
 * with a thread-local flag that stops their echo, while the processor's own changes are queued and
 * handed back at the end of a process or flush call. Main-thread work (latency notices, rescans,
 * dirty marks) is gathered as task bits and run in onMainThread. init must succeed before any
 * other call, and a port configuration can only be chosen while inactive.
 */
#include "clap/ClapPlugin.h"

#include "clap/ClapFramework.h"
#include "clap/ClapGui.h"
#include "processor/TorvelProcessor.h"
#include "services/UntrustedXml.h"

#include <algorithm>
#include <cstring>

namespace vesk::clap
{
namespace
{
// Set while the wrapper itself hands a host value (or a restored state) to the processor, so the
// change is not echoed back to the host as the plug-in's own.
thread_local bool applyingHostChange = false;

// Marks a scope as applying a host change. The previous value is saved and restored, so leaving a
// nested scope keeps the outer scope's flag set.
struct HostChangeScope
{
    HostChangeScope() : previous (applyingHostChange) { applyingHostChange = true; }
    ~HostChangeScope() { applyingHostChange = previous; }
    bool previous;
};

// Set on the thread that is inside the host's process or flush call, which hands the plug-in's own
// changes over at its end.
thread_local bool insideHostCall = false;

// Marks a scope as inside a host process or flush call, restoring the previous value on exit the
// same way HostChangeScope does.
struct HostCallScope
{
    HostCallScope() : previous (insideHostCall) { insideHostCall = true; }
    ~HostCallScope() { insideHostCall = previous; }
    bool previous;
};

// Hosts whose answer to request_restart (and to a latency notice, which they turn into one) is to
// tear the plug-in's instance down and leave it deactivated, its audio unprocessed: qtractor (its
// CLAP host names itself "qtractorClapPlugin"). In them the latency never changes: the processor
// reports the high-quality latency whatever the quality and pads LIVE's output to it, so the
// latency such a host compensates is always the true one.
bool restartLeavesPluginOff (const clap_host_t& host)
{
    // Only the first 8 characters are compared, so any host name starting with that prefix
    // matches. A host with a null name never matches.
    return host.name != nullptr && std::strncmp (host.name, "qtractor", 8) == 0;
}

juce::AudioChannelSet channelSetFor (int channels)
{
    // Any count other than 1 maps to stereo, including 0 or counts above 2.
    return channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
}

const char* portTypeFor (int channels)
{
    // Uses the same rule as channelSetFor: 1 is mono and every other count is stereo.
    return channels == 1 ? CLAP_PORT_MONO : CLAP_PORT_STEREO;
}

// The sidechain is named only when it differs from the main layout. For example, (2, 1) gives
// "Stereo, mono sidechain", while (1, 1) gives just "Mono".
juce::String portConfigName (int mainChannels, int sidechainChannels)
{
    juce::String name = mainChannels == 1 ? "Mono" : "Stereo";
    if (sidechainChannels != mainChannels)
        name << (sidechainChannels == 1 ? ", mono sidechain" : ", stereo sidechain");
    return name;
}
} // namespace

// The host's transport as the processor's play head.
class TransportPlayHead final : public juce::AudioPlayHead
{
public:
    // Builds a fresh PositionInfo on every call, so a field the host does not flag in this block
    // is left unset rather than kept from an earlier block. A negative steadyTime, or a null
    // transport, leaves the matching fields empty.
    void update (const clap_event_transport_t* transport, double sampleRate, int64_t steadyTime)
    {
        juce::AudioPlayHead::PositionInfo info;
        if (steadyTime >= 0)
            info.setTimeInSamples (steadyTime);
        if (transport != nullptr)
        {
            const auto flags = transport->flags;
            if ((flags & CLAP_TRANSPORT_HAS_TEMPO) != 0)
                info.setBpm (transport->tempo);
            if ((flags & CLAP_TRANSPORT_HAS_TIME_SIGNATURE) != 0)
                info.setTimeSignature (
                    juce::AudioPlayHead::TimeSignature{transport->tsig_num, transport->tsig_denom});
            if ((flags & CLAP_TRANSPORT_HAS_SECONDS_TIMELINE) != 0)
            {
                // song_pos_seconds is CLAP fixed-point; dividing by CLAP_SECTIME_FACTOR gives
                // seconds.
                const double seconds =
                    static_cast<double> (transport->song_pos_seconds) / CLAP_SECTIME_FACTOR;
                info.setTimeInSeconds (seconds);
                // When the host gives a seconds timeline, the sample position derived from it
                // replaces the steady time set above. The sample rate must be positive, so an
                // unprepared processor keeps the steady time.
                if (sampleRate > 0.0)
                    info.setTimeInSamples (static_cast<int64_t> (seconds * sampleRate));
            }
            if ((flags & CLAP_TRANSPORT_HAS_BEATS_TIMELINE) != 0)
            {
                info.setPpqPosition (static_cast<double> (transport->song_pos_beats) / CLAP_BEATTIME_FACTOR);
                info.setPpqPositionOfLastBarStart (static_cast<double> (transport->bar_start) /
                                                   CLAP_BEATTIME_FACTOR);
                info.setBarCount (transport->bar_number);
                info.setLoopPoints (juce::AudioPlayHead::LoopPoints{
                    static_cast<double> (transport->loop_start_beats) / CLAP_BEATTIME_FACTOR,
                    static_cast<double> (transport->loop_end_beats) / CLAP_BEATTIME_FACTOR});
            }
            // The play, record and loop flags are set only when a transport is present; otherwise
            // they keep PositionInfo's defaults.
            info.setIsPlaying ((flags & CLAP_TRANSPORT_IS_PLAYING) != 0);
            info.setIsRecording ((flags & CLAP_TRANSPORT_IS_RECORDING) != 0);
            info.setIsLooping ((flags & CLAP_TRANSPORT_IS_LOOP_ACTIVE) != 0);
        }
        // Replaces the whole stored position, so getPosition always returns the latest block's
        // state.
        position = info;
    }

    // Always returns a value, even if update has never filled it in.
    juce::Optional<PositionInfo> getPosition() const override { return position; }

private:
    PositionInfo position;
};

//==============================================================================
ClapPlugin::ClapPlugin (const clap_plugin_descriptor_t& descriptor, const clap_host_t& hostIn) : host (hostIn)
{
    plugin.desc = &descriptor;
    // from (p) reads this pointer back, so every entry in the table reaches this instance.
    plugin.plugin_data = this;
    plugin.init = [] (const clap_plugin_t* p) { return from (p).init(); };
    // Deleting the wrapper runs the destructor, which tears down the editor, then the processor,
    // then the framework.
    plugin.destroy = [] (const clap_plugin_t* p) { delete &from (p); };
    plugin.activate = [] (const clap_plugin_t* p, double rate, uint32_t minFrames, uint32_t maxFrames)
    { return from (p).activate (rate, minFrames, maxFrames); };
    plugin.deactivate = [] (const clap_plugin_t* p) { from (p).deactivate(); };
    plugin.start_processing = [] (const clap_plugin_t* p) { return from (p).startProcessing(); };
    plugin.stop_processing = [] (const clap_plugin_t* p) { from (p).stopProcessing(); };
    plugin.reset = [] (const clap_plugin_t* p) { from (p).reset(); };
    plugin.process = [] (const clap_plugin_t* p, const clap_process_t* process)
    { return process != nullptr ? from (p).process (*process) : CLAP_PROCESS_ERROR; };
    plugin.get_extension = [] (const clap_plugin_t* p, const char* id)
    { return id != nullptr ? from (p).getExtension (id) : nullptr; };
    plugin.on_main_thread = [] (const clap_plugin_t* p) { from (p).onMainThread(); };

    // Created here because init joins the framework's loop and then builds the processor on the
    // message thread.
    framework = std::make_unique<MessageThreadUser>();
}

ClapPlugin::~ClapPlugin()
{
    // A host that did not destroy the editor first: it goes before the processor.
    gui.reset();

    if (processor != nullptr)
    {
        // Stops listening first, so that tearing the processor down cannot call back into this
        // half-destroyed wrapper.
        processor->removeListener (this);
        // Covers a host that destroys the plug-in without deactivating it: resources are released
        // once, and only if still active.
        if (active.load())
            processor->releaseResources();
        // Detached before the processor goes, so nothing it runs afterwards reaches the play head.
        processor->setPlayHead (nullptr);

        // The processor's timers and asynchronous updates run on the message thread: it is held
        // while the processor goes, so none of them is half-way through.
        const juce::MessageManagerLock lock;
        productSettings.reset();
        processor.reset();
    }
    // The parameter map was built from the processor and goes after it.
    parameters.reset();
    // Leaves the loop only after the editor and processor are gone, because they were its users.
    framework->loop().leave (&plugin);
    framework.reset();
}

bool ClapPlugin::init()
{
    // Any of these host extensions may be missing (null). Every later use checks for that.
    hostParams = hostExtension<clap_host_params_t> (CLAP_EXT_PARAMS);
    hostLatency = hostExtension<clap_host_latency_t> (CLAP_EXT_LATENCY);
    hostState = hostExtension<clap_host_state_t> (CLAP_EXT_STATE);

    HostLoopSupport loopSupport;
    loopSupport.host = &host;
    loopSupport.fds = hostExtension<clap_host_posix_fd_support_t> (CLAP_EXT_POSIX_FD_SUPPORT);
    loopSupport.timers = hostExtension<clap_host_timer_support_t> (CLAP_EXT_TIMER_SUPPORT);
    // Joined before the product is created, because the MessageManagerLock below relies on the
    // framework's message thread.
    framework->loop().join (&plugin, loopSupport);

    {
        const juce::MessageManagerLock lock;
        auto product = createProduct();
        processor = std::move (product.processor);
        productSettings = std::move (product.settings);
        // For hosts that would be left off by a restart, the latency is fixed before any use (see
        // restartLeavesPluginOff).
        if (processor != nullptr && productSettings != nullptr && restartLeavesPluginOff (host))
            productSettings->fixLatency();
    }
    // A false return fails init; no extension is offered afterwards, because getExtension needs
    // the processor.
    if (processor == nullptr || productSettings == nullptr)
        return false;

    parameters = std::make_unique<ParameterMap> (*processor);
    playHead = std::make_unique<TransportPlayHead>();
    processor->setPlayHead (playHead.get());

    // The port configurations the processor accepts: stereo or mono main, each with a stereo or
    // mono sidechain.
    for (int mainChannels : {2, 1})
        for (int sidechainChannels : {mainChannels, 3 - mainChannels})
        {
            // The candidates are tried in this order: stereo/stereo, stereo/mono, mono/mono,
            // mono/stereo. Each is kept only if the processor has exactly two input buses and
            // accepts it.
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add (channelSetFor (mainChannels));
            layout.inputBuses.add (channelSetFor (sidechainChannels));
            layout.outputBuses.add (channelSetFor (mainChannels));
            if (processor->getBusCount (true) == 2 && processor->checkBusesLayoutSupported (layout))
                portConfigs.push_back ({mainChannels, sidechainChannels});
        }
    // The first accepted configuration becomes active. If none is accepted, activeConfig keeps its
    // initial value and the processor keeps its own layout.
    if (!portConfigs.empty())
        applyPortConfig (portConfigs.front());

    processor->addListener (this);
    // The editor is made last, once the processor, settings and parameters it uses exist.
    gui = std::make_unique<ClapGui> (*processor, *productSettings, plugin, host);
    return true;
}

bool ClapPlugin::applyPortConfig (const PortConfig& config)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (channelSetFor (config.mainChannels));
    // The sidechain bus is included only when the processor has one, so a single-input processor
    // gets a main-only layout.
    if (processor->getBusCount (true) >= 2)
        layout.inputBuses.add (channelSetFor (config.sidechainChannels));
    layout.outputBuses.add (channelSetFor (config.mainChannels));
    if (!processor->setBusesLayout (layout))
        return false;
    // Updated only after the processor accepts the layout, so the port queries keep describing the
    // layout actually in force.
    activeConfig = config;
    return true;
}

// The minimum frame count is ignored. Activating twice, a non-positive rate or a zero maximum are
// all refused.
bool ClapPlugin::activate (double rate, uint32_t, uint32_t maxFrames)
{
    if (processor == nullptr || active.load() || rate <= 0.0 || maxFrames == 0)
        return false;

    maxFramesCount = maxFrames;
    const int frames = static_cast<int> (maxFrames);
    const int sidechainChannels =
        processor->getBusCount (true) >= 2 ? processor->getChannelCountOfBus (true, 1) : 0;
    // Sized to at least one channel and to maxFrames, so process can copy any block it accepts.
    // Blocks longer than maxFramesCount are rejected there.
    sidechainCopy.setSize (std::max (1, sidechainChannels), frames);
    // Holds one pointer per processor channel (the larger of the input and output totals). process
    // fills it for each block and clears it afterwards.
    channelPointers.assign (static_cast<size_t> (std::max (processor->getTotalNumInputChannels(),
                                                           processor->getTotalNumOutputChannels())),
                            nullptr);
    // Reserves 4096 bytes up front for the MIDI events gathered each block.
    midiBuffer.ensureSize (4096);

    // The latency the host reads after activation is the prepared one: no separate notice.
    activating = true;
    // activating is set around these calls, so a latency change reported by prepareToPlay is not
    // turned into a restart or notice in audioProcessorChanged.
    processor->setRateAndBufferSizeDetails (rate, frames);
    processor->prepareToPlay (rate, frames);
    activating = false;
    // Set only after prepareToPlay has finished, so process refuses blocks until the processor is
    // prepared.
    active = true;
    return true;
}

void ClapPlugin::deactivate()
{
    // exchange makes a repeated deactivate a no-op, so releaseResources runs once per activation.
    if (!active.exchange (false))
        return;
    processor->releaseResources();
}

bool ClapPlugin::startProcessing()
{
    // Only records the state; process does not check it.
    processing = true;
    return true;
}

void ClapPlugin::stopProcessing()
{
    processing = false;
}

void ClapPlugin::reset()
{
    if (processor != nullptr)
        processor->reset();
}

clap_process_status ClapPlugin::process (const clap_process_t& process)
{
    if (processor == nullptr || !active.load())
        return CLAP_PROCESS_ERROR;
    // While this scope is open, queueParameterEvent does not ask for a flush, because the queue is
    // emptied into out_events at the end of this call.
    const HostCallScope scope;

    const uint32_t frames = process.frames_count;
    // A block longer than the activated maximum would overrun sidechainCopy, so it is refused.
    if (frames > maxFramesCount)
        return CLAP_PROCESS_ERROR;

    midiBuffer.clear();
    // All events are applied before the block, so parameter changes take effect for the whole
    // block. MIDI events keep their sample offsets.
    applyEvents (process.in_events, &midiBuffer);
    playHead->update (process.transport, processor->getSampleRate(), process.steady_time);

    const clap_audio_buffer_t* mainIn = process.audio_inputs_count > 0 ? &process.audio_inputs[0] : nullptr;
    const clap_audio_buffer_t* sideIn = process.audio_inputs_count > 1 ? &process.audio_inputs[1] : nullptr;
    clap_audio_buffer_t* mainOut = process.audio_outputs_count > 0 ? &process.audio_outputs[0] : nullptr;

    // Without an output buffer or with zero frames no audio is processed, but the outgoing events
    // are still delivered below.
    if (mainOut != nullptr && mainOut->data32 != nullptr && frames > 0)
    {
        const int n = static_cast<int> (frames);
        const int mainChannels =
            std::min (processor->getMainBusNumOutputChannels(), static_cast<int> (mainOut->channel_count));
        const bool hasSidechain =
            processor->getBusCount (true) >= 2 && processor->getBus (true, 1)->isEnabled();
        const int sidechainChannels = hasSidechain ? processor->getChannelCountOfBus (true, 1) : 0;

        // The processor works in place on the output; the main input is copied there first.
        for (int c = 0; c < mainChannels; ++c)
        {
            float* out = mainOut->data32[c];
            const float* in = (mainIn != nullptr && mainIn->data32 != nullptr &&
                               c < static_cast<int> (mainIn->channel_count))
                                  ? mainIn->data32[c]
                                  : nullptr;
            // A missing input channel is written as silence. When the host processes in place (in
            // == out), no copy is needed.
            if (in == nullptr)
                std::fill (out, out + n, 0.0f);
            else if (in != out)
                std::memmove (out, in, sizeof (float) * frames);
            // Main channels take indices 0 to mainChannels - 1 in the processor's buffer.
            channelPointers[static_cast<size_t> (c)] = out;
        }

        // The sidechain is copied, because the host's inputs are read-only. A port the host leaves
        // unconnected is silent.
        const int firstSidechain =
            hasSidechain ? processor->getChannelIndexInProcessBlockBuffer (true, 1, 0) : 0;
        for (int c = 0; c < sidechainChannels; ++c)
        {
            float* copy = sidechainCopy.getWritePointer (c);
            const float* in = (sideIn != nullptr && sideIn->data32 != nullptr &&
                               c < static_cast<int> (sideIn->channel_count))
                                  ? sideIn->data32[c]
                                  : nullptr;
            if (in != nullptr)
                std::memcpy (copy, in, sizeof (float) * frames);
            else
                std::fill (copy, copy + n, 0.0f);
            channelPointers[static_cast<size_t> (firstSidechain + c)] = copy;
        }

        // With a stereo main bus and a mono sidechain, this is max (2, 2 + 1) = 3.
        const int totalChannels = std::max (mainChannels, firstSidechain + sidechainChannels);
        // Every index up to totalChannels must be filled. For example, if a stereo processor gets
        // a mono output, mainChannels is 1 and the sidechain starts at 2, so index 1 stays null.
        // The block is then skipped and the output holds the copied input.
        bool complete = totalChannels <= static_cast<int> (channelPointers.size());
        for (int c = 0; complete && c < totalChannels; ++c)
            complete = channelPointers[static_cast<size_t> (c)] != nullptr;

        if (complete)
        {
            juce::AudioBuffer<float> buffer (channelPointers.data(), totalChannels, n);
            // The processor's callback lock is held around the block, so suspendProcessing on
            // another thread takes effect between blocks. While suspended, the main outputs are
            // silenced instead of processed.
            const juce::ScopedLock callbackLock (processor->getCallbackLock());
            if (processor->isSuspended())
                for (int c = 0; c < mainChannels; ++c)
                    std::fill (mainOut->data32[c], mainOut->data32[c] + n, 0.0f);
            else
                processor->processBlock (buffer, midiBuffer);
        }

        // Output channels beyond the processor's own are silent.
        for (uint32_t c = static_cast<uint32_t> (mainChannels); c < mainOut->channel_count; ++c)
            std::fill (mainOut->data32[c], mainOut->data32[c] + n, 0.0f);
        // Cleared so the next block's completeness check never sees pointers left over from this
        // one.
        std::fill (channelPointers.begin(), channelPointers.end(), nullptr);
    }

    // Hands over the processor's own parameter changes queued since the last hand-over, including
    // those made during this block.
    outgoing.popInto (process.out_events);
    return CLAP_PROCESS_CONTINUE;
}

// Skips events outside the core space. The size checks make sure each header is at least as large
// as the struct it is cast to.
void ClapPlugin::applyEvents (const clap_input_events_t* in, juce::MidiBuffer* midi)
{
    if (in == nullptr || in->size == nullptr || in->get == nullptr)
        return;
    const uint32_t count = in->size (in);
    for (uint32_t i = 0; i < count; ++i)
    {
        const clap_event_header_t* header = in->get (in, i);
        if (header == nullptr || header->space_id != CLAP_CORE_EVENT_SPACE_ID)
            continue;
        if (header->type == CLAP_EVENT_PARAM_VALUE && header->size >= sizeof (clap_event_param_value_t))
            applyParameterValue (*reinterpret_cast<const clap_event_param_value_t*> (header));
        else if (header->type == CLAP_EVENT_MIDI && midi != nullptr &&
                 header->size >= sizeof (clap_event_midi_t))
        {
            const auto& event = *reinterpret_cast<const clap_event_midi_t*> (header);
            // The length comes from the status byte and is clamped to 1..3 because a CLAP MIDI
            // event holds three bytes.
            const int bytes = juce::MidiMessage::getMessageLengthFromFirstByte (event.data[0]);
            midi->addEvent (event.data, std::clamp (bytes, 1, 3), static_cast<int> (header->time));
        }
    }
}

void ClapPlugin::applyParameterValue (const clap_event_param_value_t& event)
{
    // The cookie is trusted only if the parameter it points to has the event's id; otherwise the
    // parameter is looked up by id.
    auto* parameter = static_cast<juce::AudioProcessorParameter*> (event.cookie);
    if (parameter == nullptr || parameters->idOf (*parameter) != event.param_id)
        parameter = parameters->find (event.param_id);
    if (parameter == nullptr)
        return;
    const float normalised = ParameterMap::toNormalised (*parameter, event.value);
    // Marks the change as the host's, so the listener does not queue it back to the host.
    const HostChangeScope scope;
    // An unchanged value is not set again, so no change notification is raised for it.
    if (parameter->getValue() != normalised)
        parameter->setValueNotifyingHost (normalised);
}

void ClapPlugin::flushParameters (const clap_input_events_t* in, const clap_output_events_t* out)
{
    const HostCallScope scope;
    // Passing no MIDI buffer means a flush applies parameter values only and drops MIDI events.
    applyEvents (in, nullptr);
    outgoing.popInto (out);
}

bool ClapPlugin::getParameterValue (clap_id id, double& value) const
{
    auto* parameter = parameters->find (id);
    if (parameter == nullptr)
        return false;
    // The processor holds normalised values; the host is given the plain value.
    value = ParameterMap::toPlain (*parameter, parameter->getValue());
    return true;
}

//==============================================================================
uint32_t ClapPlugin::audioPortCount (bool isInput) const
{
    if (processor == nullptr)
        return 0;
    // At most two input ports (main and sidechain) and one output port are reported, whatever the
    // processor has.
    return static_cast<uint32_t> (std::min (processor->getBusCount (isInput), isInput ? 2 : 1));
}

bool ClapPlugin::audioPortInfo (uint32_t index, bool isInput, clap_audio_port_info_t& info) const
{
    if (index >= audioPortCount (isInput))
        return false;
    // Channel counts come from the active configuration, while the names come from the processor's
    // buses.
    const int channels = index == 0 ? activeConfig.mainChannels : activeConfig.sidechainChannels;
    std::memset (&info, 0, sizeof (info));
    info.id = index;
    processor->getBus (isInput, static_cast<int> (index))
        ->getName()
        .copyToUTF8 (info.name, sizeof (info.name));
    info.flags = index == 0 ? static_cast<uint32_t> (CLAP_AUDIO_PORT_IS_MAIN) : 0u;
    info.channel_count = static_cast<uint32_t> (channels);
    info.port_type = portTypeFor (channels);
    // The main input and output share id 0 and are offered as an in-place pair. The sidechain has
    // no pair.
    info.in_place_pair = index == 0 ? 0u : CLAP_INVALID_ID;
    return true;
}

bool ClapPlugin::portConfigInfo (uint32_t index, clap_audio_ports_config_t& config) const
{
    if (index >= portConfigs.size())
        return false;
    const auto& c = portConfigs[index];
    std::memset (&config, 0, sizeof (config));
    // The id is the index into portConfigs, which selectPortConfig uses to find it again.
    config.id = index;
    portConfigName (c.mainChannels, c.sidechainChannels).copyToUTF8 (config.name, sizeof (config.name));
    // Every configuration has two input ports, because init only builds them for processors with
    // two input buses.
    config.input_port_count = 2;
    config.output_port_count = 1;
    config.has_main_input = true;
    config.main_input_channel_count = static_cast<uint32_t> (c.mainChannels);
    config.main_input_port_type = portTypeFor (c.mainChannels);
    config.has_main_output = true;
    config.main_output_channel_count = static_cast<uint32_t> (c.mainChannels);
    config.main_output_port_type = portTypeFor (c.mainChannels);
    return true;
}

bool ClapPlugin::selectPortConfig (clap_id id)
{
    // The layout can change only while inactive, because activate sizes its buffers from it.
    if (active.load() || id >= portConfigs.size())
        return false;
    return applyPortConfig (portConfigs[id]);
}

uint32_t ClapPlugin::notePortCount (bool isInput) const
{
    // Offers one MIDI input port only when the processor accepts MIDI; there are never output note
    // ports.
    return isInput && processor != nullptr && processor->acceptsMidi() ? 1u : 0u;
}

bool ClapPlugin::notePortInfo (uint32_t index, bool isInput, clap_note_port_info_t& info) const
{
    if (index >= notePortCount (isInput))
        return false;
    std::memset (&info, 0, sizeof (info));
    info.id = 0;
    info.supported_dialects = CLAP_NOTE_DIALECT_MIDI;
    info.preferred_dialect = CLAP_NOTE_DIALECT_MIDI;
    juce::String ("MIDI In").copyToUTF8 (info.name, sizeof (info.name));
    return true;
}

//==============================================================================
bool ClapPlugin::saveState (const clap_ostream_t& stream)
{
    if (stream.write == nullptr)
        return false;
    juce::MemoryBlock block;
    processor->getStateInformation (block);
    const auto* data = static_cast<const char*> (block.getData());
    uint64_t written = 0;
    // Loops because a stream may accept only part of the data per write. A write of zero or less
    // fails the save. An empty state writes nothing and succeeds.
    while (written < block.getSize())
    {
        const int64_t n = stream.write (&stream, data + written, block.getSize() - written);
        if (n <= 0)
            return false;
        written += static_cast<uint64_t> (n);
    }
    return true;
}

bool ClapPlugin::loadState (const clap_istream_t& stream)
{
    if (stream.read == nullptr)
        return false;
    // A state of ours is at most its XML text's cap plus the 9 bytes around it: one byte more is
    // read at most, and a stream that holds it is refused without reading on.
    constexpr auto cap = static_cast<size_t> (vesk::xml::stateXmlLimits.maxBytes) + 9;
    // One byte beyond the cap is requested, so a stream longer than the cap shows as size == cap +
    // 1 and is refused below. It is not accepted truncated.
    juce::MemoryBlock block (cap + 1);
    size_t size = 0;
    while (size <= cap)
    {
        const int64_t n = stream.read (&stream, static_cast<char*> (block.getData()) + size, cap + 1 - size);
        // A read that claims more bytes than were asked for is treated as a failure.
        if (n < 0 || static_cast<uint64_t> (n) > cap + 1 - size)
            return false;
        if (n == 0)
            break;
        size += static_cast<size_t> (n);
    }
    if (size > cap)
        return false;
    block.setSize (size);
    // The state is applied on the framework's message thread, where the processor restores it at
    // once: the host reads the restored values as soon as this call returns.
    struct Restore
    {
        juce::AudioProcessor& processor;
        const juce::MemoryBlock& block;
        bool accepted = true;
    } restore{*processor, block};
    // While set, the processor's value changes during the restore are not queued as the plug-in's
    // own changes.
    restoringState = true;
    // callFunctionOnMessageThread blocks until the lambda has run, so restore.accepted is final
    // when it returns. A TorvelProcessor reports whether it accepted the bytes; any other
    // processor is assumed to accept.
    juce::MessageManager::getInstance()->callFunctionOnMessageThread (
        [] (void* context) -> void*
        {
            auto& r = *static_cast<Restore*> (context);
            const int size = static_cast<int> (r.block.getSize());
            if (auto* torvel = dynamic_cast<TorvelProcessor*> (&r.processor))
                r.accepted = torvel->loadState (r.block.getData(), size);
            else
                r.processor.setStateInformation (r.block.getData(), size);
            return nullptr;
        },
        &restore);
    restoringState = false;

    // Bytes that are not a state of ours change nothing, and the host is told so.
    if (!restore.accepted)
        return false;

    // The editor is told after a successful restore only.
    if (gui != nullptr)
        gui->stateRestored();

    // The host reads the restored values back.
    if (hostParams != nullptr && hostParams->rescan != nullptr)
        hostParams->rescan (&host, CLAP_PARAM_RESCAN_VALUES | CLAP_PARAM_RESCAN_TEXT);
    return true;
}

uint32_t ClapPlugin::latency() const
{
    return processor != nullptr ? static_cast<uint32_t> (std::max (0, processor->getLatencySamples())) : 0u;
}

bool ClapPlugin::setRenderMode (clap_plugin_render_mode mode)
{
    if (mode != CLAP_RENDER_REALTIME && mode != CLAP_RENDER_OFFLINE)
        return false;
    processor->setNonRealtime (mode == CLAP_RENDER_OFFLINE);
    return true;
}

//==============================================================================
void ClapPlugin::audioProcessorParameterChanged (juce::AudioProcessor*, int index, float newValue)
{
    // Values set by the host or by a state restore are not sent back. Gesture begin and end events
    // are always queued.
    if (!applyingHostChange && !restoringState.load())
        queueParameterEvent (CLAP_EVENT_PARAM_VALUE, index, newValue);
}

void ClapPlugin::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index)
{
    queueParameterEvent (CLAP_EVENT_PARAM_GESTURE_BEGIN, index, 0.0f);
}

void ClapPlugin::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index)
{
    queueParameterEvent (CLAP_EVENT_PARAM_GESTURE_END, index, 0.0f);
}

void ClapPlugin::queueParameterEvent (uint16_t type, int index, float normalised)
{
    // index is the processor's parameter index. idAt gives the CLAP id that the host knows the
    // parameter by.
    auto* parameter = index >= 0 ? parameters->at (static_cast<uint32_t> (index)) : nullptr;
    if (parameter == nullptr)
        return;
    ParameterEventQueue::Event event;
    event.type = type;
    event.id = parameters->idAt (static_cast<uint32_t> (index));
    // The cookie is the parameter itself, which applyParameterValue checks against the id when the
    // host sends it back.
    event.cookie = parameter;
    // Value events carry plain values, matching what the host reads from get_value. Gesture events
    // carry no value.
    event.value = type == CLAP_EVENT_PARAM_VALUE ? ParameterMap::toPlain (*parameter, normalised) : 0.0;
    outgoing.push (event);

    // The host is asked to flush (or to run a block): a host may have started processing and still
    // not run blocks for a while (a stopped transport), and the change must reach it now. Inside
    // a process or flush call the change goes out at the end of that call.
    if (!insideHostCall && hostParams != nullptr && hostParams->request_flush != nullptr)
        hostParams->request_flush (&host);
}

void ClapPlugin::audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details)
{
    uint32_t tasks = 0;
    // Latency reported while activate is preparing is ignored, because the host reads it after
    // activation anyway.
    if (details.latencyChanged && !activating.load())
    {
        // An active plug-in may not change its latency: the host restarts it and reads the new
        // one after activation.
        if (active.load())
            requestRestart();
        else
            tasks |= taskLatencyChanged;
    }
    if (details.parameterInfoChanged)
        tasks |= taskRescanTexts;
    if (details.nonParameterStateChanged)
        tasks |= taskMarkDirty;
    if (tasks != 0)
        requestMainThreadTask (tasks);
}

void ClapPlugin::requestRestart()
{
    // A host that would leave the plug-in off is never asked: its latency is fixed (see
    // restartLeavesPluginOff), so no change ever needs one.
    if (host.request_restart != nullptr && !restartLeavesPluginOff (host))
        host.request_restart (&host);
}

void ClapPlugin::requestMainThreadTask (uint32_t task)
{
    // fetch_or merges the bits, so several requests before the host calls back are handled in one
    // onMainThread run.
    mainThreadTasks.fetch_or (task);
    if (host.request_callback != nullptr)
        host.request_callback (&host);
}

void ClapPlugin::onMainThread()
{
    // Takes every pending bit at once; bits set after this are handled on the next callback.
    const uint32_t tasks = mainThreadTasks.exchange (0);
    if ((tasks & taskLatencyChanged) != 0)
    {
        // The active state is checked again here because the plug-in may have been activated since
        // the task was queued. An active plug-in needs a restart rather than a latency notice.
        if (active.load())
            requestRestart();
        else if (hostLatency != nullptr && hostLatency->changed != nullptr && !restartLeavesPluginOff (host))
            hostLatency->changed (&host);
    }
    if ((tasks & (taskRescanValues | taskRescanTexts)) != 0 && hostParams != nullptr &&
        hostParams->rescan != nullptr)
    {
        clap_param_rescan_flags flags = 0;
        if ((tasks & taskRescanValues) != 0)
            flags |= CLAP_PARAM_RESCAN_VALUES;
        if ((tasks & taskRescanTexts) != 0)
            flags |= CLAP_PARAM_RESCAN_TEXT;
        hostParams->rescan (&host, flags);
    }
    if ((tasks & taskMarkDirty) != 0 && hostState != nullptr && hostState->mark_dirty != nullptr)
        hostState->mark_dirty (&host);
}

//==============================================================================
const void* ClapPlugin::getExtension (const char* id) const
{
    // Every table is static and shared by all instances. Each entry uses from (p) to reach the
    // calling instance, and null out-pointers are rejected before the member function is called.
    static const clap_plugin_audio_ports_t audioPorts{
        [] (const clap_plugin_t* p, bool isInput) { return from (p).audioPortCount (isInput); },
        [] (const clap_plugin_t* p, uint32_t index, bool isInput, clap_audio_port_info_t* info)
        { return info != nullptr && from (p).audioPortInfo (index, isInput, *info); },
    };
    static const clap_plugin_audio_ports_config_t audioPortsConfig{
        [] (const clap_plugin_t* p) { return static_cast<uint32_t> (from (p).portConfigs.size()); },
        [] (const clap_plugin_t* p, uint32_t index, clap_audio_ports_config_t* config)
        { return config != nullptr && from (p).portConfigInfo (index, *config); },
        [] (const clap_plugin_t* p, clap_id configId) { return from (p).selectPortConfig (configId); },
    };
    static const clap_plugin_note_ports_t notePorts{
        [] (const clap_plugin_t* p, bool isInput) { return from (p).notePortCount (isInput); },
        [] (const clap_plugin_t* p, uint32_t index, bool isInput, clap_note_port_info_t* info)
        { return info != nullptr && from (p).notePortInfo (index, isInput, *info); },
    };
    static const clap_plugin_params_t params{
        [] (const clap_plugin_t* p) { return from (p).parameters->count(); },
        [] (const clap_plugin_t* p, uint32_t index, clap_param_info_t* info)
        { return info != nullptr && from (p).parameters->getInfo (index, *info); },
        [] (const clap_plugin_t* p, clap_id id, double* value)
        { return value != nullptr && from (p).getParameterValue (id, *value); },
        [] (const clap_plugin_t* p, clap_id id, double value, char* display, uint32_t size)
        { return from (p).parameters->valueToText (id, value, display, size); },
        [] (const clap_plugin_t* p, clap_id id, const char* display, double* value)
        { return value != nullptr && from (p).parameters->textToValue (id, display, *value); },
        [] (const clap_plugin_t* p, const clap_input_events_t* in, const clap_output_events_t* out)
        { from (p).flushParameters (in, out); },
    };
    static const clap_plugin_state_t state{
        [] (const clap_plugin_t* p, const clap_ostream_t* stream)
        { return stream != nullptr && from (p).saveState (*stream); },
        [] (const clap_plugin_t* p, const clap_istream_t* stream)
        { return stream != nullptr && from (p).loadState (*stream); },
    };
    static const clap_plugin_latency_t latencyExtension{
        [] (const clap_plugin_t* p) { return from (p).latency(); },
    };
    static const clap_plugin_render_t render{
        [] (const clap_plugin_t*) { return false; },
        [] (const clap_plugin_t* p, clap_plugin_render_mode mode) { return from (p).setRenderMode (mode); },
    };

    static const clap_plugin_gui_t guiExtension{
        [] (const clap_plugin_t*, const char* api, bool isFloating)
        { return ClapGui::isApiSupported (api, isFloating); },
        [] (const clap_plugin_t*, const char** api, bool* isFloating)
        {
            // The preferred API is an embedded X11 window.
            if (api == nullptr || isFloating == nullptr)
                return false;
            *api = CLAP_WINDOW_API_X11;
            *isFloating = false;
            return true;
        },
        [] (const clap_plugin_t* p, const char* api, bool isFloating)
        { return from (p).gui->create (api, isFloating); },
        [] (const clap_plugin_t* p) { from (p).gui->destroy(); },
        // The editor scales itself; the host's scale is not taken.
        [] (const clap_plugin_t*, double) { return false; },
        [] (const clap_plugin_t* p, uint32_t* width, uint32_t* height)
        { return width != nullptr && height != nullptr && from (p).gui->getSize (*width, *height); },
        [] (const clap_plugin_t*) { return true; },
        [] (const clap_plugin_t*, clap_gui_resize_hints_t* hints)
        { return hints != nullptr && ClapGui::getResizeHints (*hints); },
        [] (const clap_plugin_t*, uint32_t* width, uint32_t* height)
        { return width != nullptr && height != nullptr && ClapGui::adjustSize (*width, *height); },
        [] (const clap_plugin_t* p, uint32_t width, uint32_t height)
        { return from (p).gui->setSize (width, height); },
        [] (const clap_plugin_t* p, const clap_window_t* window)
        { return window != nullptr && from (p).gui->setParent (*window); },
        [] (const clap_plugin_t*, const clap_window_t*) { return false; },
        [] (const clap_plugin_t*, const char*) {},
        [] (const clap_plugin_t* p) { return from (p).gui->show(); },
        [] (const clap_plugin_t* p) { return from (p).gui->hide(); },
    };
    static const clap_plugin_posix_fd_support_t posixFdSupport{
        [] (const clap_plugin_t* p, int fd, clap_posix_fd_flags_t)
        { from (p).framework->loop().onFd (p, fd); },
    };
    static const clap_plugin_timer_support_t timerSupport{
        [] (const clap_plugin_t* p, clap_id timerId) { from (p).framework->loop().onTimer (p, timerId); },
    };

    // No extension is offered until init has built the processor, so the lambdas can assume the
    // processor and its parts exist.
    if (processor == nullptr)
        return nullptr;
    // Ids must match exactly; a null id never reaches here because the get_extension entry filters
    // it out.
    const auto is = [id] (const char* name) { return std::strcmp (id, name) == 0; };
    if (is (CLAP_EXT_AUDIO_PORTS))
        return &audioPorts;
    if (is (CLAP_EXT_AUDIO_PORTS_CONFIG))
        return &audioPortsConfig;
    if (is (CLAP_EXT_NOTE_PORTS))
        return &notePorts;
    if (is (CLAP_EXT_PARAMS))
        return &params;
    if (is (CLAP_EXT_STATE))
        return &state;
    if (is (CLAP_EXT_LATENCY))
        return &latencyExtension;
    if (is (CLAP_EXT_RENDER))
        return &render;
    if (is (CLAP_EXT_GUI))
        return &guiExtension;
    if (is (CLAP_EXT_POSIX_FD_SUPPORT))
        return &posixFdSupport;
    if (is (CLAP_EXT_TIMER_SUPPORT))
        return &timerSupport;
    return nullptr;
}
} // namespace vesk::clap
