#pragma once

#include "clap/entry.h"
#include "clap/ext/audio-ports.h"
#include "clap/ext/gui.h"
#include "clap/ext/latency.h"
#include "clap/ext/note-ports.h"
#include "clap/ext/params.h"
#include "clap/ext/state.h"
#include "clap/ext/timer-support.h"
#include "clap/plugin-factory.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// The render and port-configuration extensions are not part of the system's CLAP headers; the
// test host declares what it calls of them after the public CLAP ABI.
namespace clap_test_abi
{
inline constexpr const char renderExtension[] = "clap.render";
inline constexpr int32_t renderRealtime = 0;
inline constexpr int32_t renderOffline = 1;

struct PluginRender
{
    bool (*has_hard_realtime_requirement) (const clap_plugin_t*);
    bool (*set) (const clap_plugin_t*, int32_t mode);
};

inline constexpr const char audioPortsConfigExtension[] = "clap.audio-ports-config";

struct AudioPortsConfig
{
    clap_id id;
    char name[CLAP_NAME_SIZE];
    uint32_t input_port_count;
    uint32_t output_port_count;
    bool has_main_input;
    uint32_t main_input_channel_count;
    const char* main_input_port_type;
    bool has_main_output;
    uint32_t main_output_channel_count;
    const char* main_output_port_type;
};

struct PluginAudioPortsConfig
{
    uint32_t (*count) (const clap_plugin_t*);
    bool (*get) (const clap_plugin_t*, uint32_t index, AudioPortsConfig* config);
    bool (*select) (const clap_plugin_t*, clap_id id);
};

// File descriptors the host watches for the plug-in.
inline constexpr const char posixFdSupportExtension[] = "clap.posix-fd-support";
inline constexpr uint32_t posixFdRead = 1u << 0;
inline constexpr uint32_t posixFdWrite = 1u << 1;
inline constexpr uint32_t posixFdError = 1u << 2;

struct PluginPosixFdSupport
{
    void (*on_fd) (const clap_plugin_t*, int fd, uint32_t flags);
};

struct HostPosixFdSupport
{
    bool (*register_fd) (const clap_host_t*, int fd, uint32_t flags);
    bool (*modify_fd) (const clap_host_t*, int fd, uint32_t flags);
    bool (*unregister_fd) (const clap_host_t*, int fd);
};
} // namespace clap_test_abi

namespace torvel_host_test
{
// A list of events handed to the plug-in in one process or flush call.
class InputEvents
{
public:
    void addParameterValue (clap_id id, double value, uint32_t time = 0);
    void addMidi (uint8_t status, uint8_t data1, uint8_t data2, uint32_t time = 0);
    void clear() { events.clear(); }
    const clap_input_events_t* list() const { return &interface; }

private:
    std::vector<std::vector<uint8_t>> events;
    clap_input_events_t interface {
        const_cast<InputEvents*> (this), &sizeOf, &getAt
    };
    static uint32_t sizeOf (const clap_input_events_t* list);
    static const clap_event_header_t* getAt (const clap_input_events_t* list, uint32_t index);
};

// The events the plug-in hands back.
class OutputEvents
{
public:
    struct Event
    {
        uint16_t type;
        clap_id id;
        double value;
    };

    const clap_output_events_t* list() const { return &interface; }
    std::vector<Event> events;

private:
    clap_output_events_t interface {
        const_cast<OutputEvents*> (this), &tryPush
    };
    static bool tryPush (const clap_output_events_t* list, const clap_event_header_t* event);
};

// A minimal CLAP host: loads a module through clap_entry, creates its one plug-in, offers the host
// extensions a plug-in may ask for and records what the plug-in asks of it.
class ClapTestHost
{
public:
    ClapTestHost();
    ~ClapTestHost();

    // Loads the module and reads its factory; false with a reason in error on failure.
    bool load (const std::string& modulePath);
    const clap_plugin_factory_t* factory() const { return pluginFactory; }

    // Creates and initialises the plug-in of this id (the factory's first when empty).
    bool createPlugin (const std::string& pluginId = {});
    void destroyPlugin();
    const clap_plugin_t* plugin() const { return instance; }

    template <typename Extension>
    const Extension* extension (const char* id) const
    {
        return instance != nullptr ? static_cast<const Extension*> (instance->get_extension (instance, id))
                                   : nullptr;
    }

    const clap_plugin_params_t* params() const { return extension<clap_plugin_params_t> (CLAP_EXT_PARAMS); }

    // The index and id of the parameter with this name; CLAP_INVALID_ID when missing.
    clap_id parameterId (const std::string& name) const;
    double parameterValue (clap_id id) const;
    std::string valueText (clap_id id, double value) const;

    bool activate (double rate, uint32_t maxFrames);
    void deactivate();

    // Runs one block: in place when input and output are the same channels.
    bool process (const std::vector<float*>& inputs, const std::vector<float*>& outputs, uint32_t frames,
                  const InputEvents* events = nullptr, OutputEvents* out = nullptr,
                  const std::vector<float*>& sidechain = {});

    // Hands events to the plug-in outside processing.
    void flush (const InputEvents& events, OutputEvents* out = nullptr);

    std::vector<uint8_t> saveState() const;
    bool loadState (const std::vector<uint8_t>& data) const;

    // Calls the plug-in on the main thread when it has asked for it; true when it had.
    bool serviceMainThreadRequests();

    // The host's event loop: waits on the descriptors the plug-in registered and runs its timers,
    // calling the plug-in for each, until the condition holds or the time runs out; true when it
    // held. Main-thread requests are served on the way. runEventLoopFor sleeps between events as
    // a host does.
    bool runEventLoopUntil (const std::function<bool()>& condition, int timeoutMs = 3000);
    void runEventLoopFor (int milliseconds);

    // Whether the host offers the plug-in posix-fd and timer support, and whether it accepts the
    // registrations (set before createPlugin).
    bool offerFds = true;
    bool offerTimers = true;
    bool refuseFds = false;
    bool refuseTimers = false;
    void offerEventLoop (bool offered) { offerFds = offerTimers = offered; }

    // The name the host gives itself (set before createPlugin).
    std::string name = "TORVEL test host";

    // Whether the host gives the plug-in's editor the size it asks for.
    bool acceptResizeRequests = true;

    const clap_plugin_gui_t* gui() const { return extension<clap_plugin_gui_t> (CLAP_EXT_GUI); }

    // What the plug-in asked of the host's gui support.
    std::vector<std::pair<uint32_t, uint32_t>> resizeRequests;
    int guiClosedCalls = 0;

    // The descriptors and timers the plug-in has registered now, and how often each was served.
    std::map<int, uint32_t> watchedFds;
    struct Timer
    {
        uint32_t periodMs;
        std::chrono::steady_clock::time_point due;
    };
    std::map<clap_id, Timer> timers;
    int fdCallbacks = 0;
    int timerCallbacks = 0;

    std::string error;
    std::atomic<int> restartRequests{0};
    std::atomic<int> processRequests{0};
    std::atomic<int> callbackRequests{0};
    std::atomic<int> flushRequests{0};
    int latencyChangedCalls = 0;
    int rescanCalls = 0;
    int dirtyMarks = 0;

private:
    bool runEventLoop (const std::function<bool()>& condition, int timeoutMs, bool lookOften);
    static const void* getHostExtension (const clap_host_t* host, const char* id);
    static ClapTestHost& from (const clap_host_t* host)
    {
        return *static_cast<ClapTestHost*> (host->host_data);
    }

    clap_host_t hostInterface{};
    clap_host_params_t hostParams{};
    clap_host_latency_t hostLatency{};
    clap_host_state_t hostState{};
    clap_host_gui_t hostGui{};
    clap_test_abi::HostPosixFdSupport hostFds{};
    clap_host_timer_support_t hostTimers{};
    clap_id nextTimerId = 1;

    void* library = nullptr;
    const clap_plugin_entry_t* entry = nullptr;
    const clap_plugin_factory_t* pluginFactory = nullptr;
    const clap_plugin_t* instance = nullptr;
    bool processing = false;
    int64_t steadyTime = 0;
    std::atomic<bool> callbackPending{false};
};
} // namespace torvel_host_test
