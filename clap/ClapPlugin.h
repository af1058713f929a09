#pragma once

#include "clap/ClapAbi.h"
#include "clap/ClapParameters.h"
#include "clap/ClapProduct.h"
#include "clap/ParameterEventQueue.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <vector>

namespace vesk::clap
{
class ClapGui;
class MessageThreadUser;
class TransportPlayHead;

// One plug-in instance as a CLAP host sees it: adapts the product's juce::AudioProcessor to the
// CLAP plug-in interface (audio and note ports, parameters, state, latency, render mode, editor).
class ClapPlugin final : private juce::AudioProcessorListener
{
public:
    ClapPlugin (const clap_plugin_descriptor_t& descriptor, const clap_host_t& host);
    ~ClapPlugin() override;

    const clap_plugin_t* clapPlugin() const noexcept { return &plugin; }

private:
    // One main/sidechain width pair the host may choose.
    struct PortConfig
    {
        int mainChannels;
        int sidechainChannels;
    };

    static ClapPlugin& from (const clap_plugin_t* p) noexcept
    {
        return *static_cast<ClapPlugin*> (p->plugin_data);
    }

    // clap_plugin
    bool init();
    bool activate (double rate, uint32_t minFrames, uint32_t maxFrames);
    void deactivate();
    bool startProcessing();
    void stopProcessing();
    void reset();
    clap_process_status process (const clap_process_t& process);
    const void* getExtension (const char* id) const;
    void onMainThread();

    // Extensions.
    uint32_t audioPortCount (bool isInput) const;
    bool audioPortInfo (uint32_t index, bool isInput, clap_audio_port_info_t& info) const;
    bool portConfigInfo (uint32_t index, clap_audio_ports_config_t& config) const;
    bool selectPortConfig (clap_id id);
    uint32_t notePortCount (bool isInput) const;
    bool notePortInfo (uint32_t index, bool isInput, clap_note_port_info_t& info) const;
    bool getParameterValue (clap_id id, double& value) const;
    void flushParameters (const clap_input_events_t* in, const clap_output_events_t* out);
    bool saveState (const clap_ostream_t& stream);
    bool loadState (const clap_istream_t& stream);
    uint32_t latency() const;
    bool setRenderMode (clap_plugin_render_mode mode);

    // Host events: parameter values are applied at the start of the block, MIDI keeps its time.
    void applyEvents (const clap_input_events_t* in, juce::MidiBuffer* midi);
    void applyParameterValue (const clap_event_param_value_t& event);
    bool applyPortConfig (const PortConfig& config);

    // juce::AudioProcessorListener: changes the processor makes itself.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float newValue) override;
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override;
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override;
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override;
    void queueParameterEvent (uint16_t type, int index, float normalised);

    // Work the host is asked to let us do on its main thread.
    enum MainThreadTask : uint32_t
    {
        taskLatencyChanged = 1u << 0,
        taskRescanValues = 1u << 1,
        taskRescanTexts = 1u << 2,
        taskMarkDirty = 1u << 3,
    };
    void requestMainThreadTask (uint32_t task);

    // Asks the host to deactivate and reactivate the plug-in (to take a new latency), unless the
    // host would leave it off.
    void requestRestart();

    template <typename Extension>
    const Extension* hostExtension (const char* id) const
    {
        return clap::hostExtension<Extension> (host, id);
    }

    const clap_host_t& host;
    clap_plugin_t plugin{};

    // The framework lives while any instance does; its message loop (the host's main thread when
    // the host runs it, else the module's own thread) runs the processor's timers, asynchronous
    // updates and editor.
    std::unique_ptr<MessageThreadUser> framework;
    std::unique_ptr<juce::AudioProcessor> processor;
    std::unique_ptr<ProductSettings> productSettings;
    std::unique_ptr<ParameterMap> parameters;
    std::unique_ptr<TransportPlayHead> playHead;
    std::unique_ptr<ClapGui> gui;
    ParameterEventQueue outgoing;

    const clap_host_params_t* hostParams = nullptr;
    const clap_host_latency_t* hostLatency = nullptr;
    const clap_host_state_t* hostState = nullptr;

    std::vector<PortConfig> portConfigs;
    PortConfig activeConfig{2, 2};

    std::atomic<bool> active{false};
    std::atomic<bool> processing{false};
    std::atomic<bool> activating{false};
    std::atomic<bool> restoringState{false};
    std::atomic<uint32_t> mainThreadTasks{0};

    // Block-sized buffers made at activation: the sidechain copy and the MIDI of one block.
    juce::AudioBuffer<float> sidechainCopy;
    std::vector<float*> channelPointers;
    juce::MidiBuffer midiBuffer;
    uint32_t maxFramesCount = 0;

    JUCE_DECLARE_NON_COPYABLE (ClapPlugin)
};
} // namespace vesk::clap
