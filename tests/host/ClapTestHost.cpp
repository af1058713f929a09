/*
 * A test CLAP host that loads a module with dlopen, creates one plug-in instance, and drives it
 * through activation, process blocks, parameter flushes, state streams and a main-thread loop it
 * runs by hand. InputEvents keeps each event as a byte copy and serves them through the input-list
 * callbacks, while OutputEvents records only the parameter values and gestures the plug-in pushes.
 * host_data points at this object and each host callback reaches it through from; most callbacks
 * only count their calls, so tests can wait on the counters. Descriptor and timer registrations
 * fill maps that runEventLoop polls and dispatches before it services a pending on_main_thread
 * request. The calls must come in order: load, then createPlugin, then activate before process.
 */
#include "ClapTestHost.h"

#include <algorithm>
#include <cstring>
#include <dlfcn.h>
#include <poll.h>

namespace torvel_host_test
{
//==============================================================================
void InputEvents::addParameterValue (clap_id id, double value, uint32_t time)
{
    // Value-initialised so every field not set below stays zero; the header carries the struct
    // size, the sample time, the core space, the type and no flags.
    clap_event_param_value_t e{};
    e.header = {sizeof (e), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
    e.param_id = id;
    e.cookie = nullptr;
    // The -1 wildcards for note, port, channel and key make the value apply to the parameter as a
    // whole rather than to one voice.
    e.note_id = -1;
    e.port_index = -1;
    e.channel = -1;
    e.key = -1;
    e.value = value;
    // Stored as raw bytes so events of different struct types share one vector; getAt later hands
    // out a pointer into this copy, which stays valid only while the vector is not changed.
    const auto* bytes = reinterpret_cast<const uint8_t*> (&e);
    events.emplace_back (bytes, bytes + sizeof (e));
}

void InputEvents::addMidi (uint8_t status, uint8_t data1, uint8_t data2, uint32_t time)
{
    clap_event_midi_t e{};
    e.header = {sizeof (e), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_MIDI, 0};
    // Sent on note port 0, the only input note port.
    e.port_index = 0;
    e.data[0] = status;
    e.data[1] = data1;
    e.data[2] = data2;
    const auto* bytes = reinterpret_cast<const uint8_t*> (&e);
    events.emplace_back (bytes, bytes + sizeof (e));
}

uint32_t InputEvents::sizeOf (const clap_input_events_t* list)
{
    // ctx is taken to be the InputEvents that owns the list.
    return static_cast<uint32_t> (static_cast<const InputEvents*> (list->ctx)->events.size());
}

const clap_event_header_t* InputEvents::getAt (const clap_input_events_t* list, uint32_t index)
{
    const auto& events = static_cast<const InputEvents*> (list->ctx)->events;
    // An index past the end yields null rather than reading outside the vector.
    return index < events.size() ? reinterpret_cast<const clap_event_header_t*> (events[index].data())
                                 : nullptr;
}

bool OutputEvents::tryPush (const clap_output_events_t* list, const clap_event_header_t* event)
{
    auto& self = *static_cast<OutputEvents*> (list->ctx);
    // A missing event or one outside the core space is refused, and the false result tells the
    // plug-in the push failed.
    if (event == nullptr || event->space_id != CLAP_CORE_EVENT_SPACE_ID)
        return false;
    if (event->type == CLAP_EVENT_PARAM_VALUE)
    {
        const auto& v = *reinterpret_cast<const clap_event_param_value_t*> (event);
        self.events.push_back ({event->type, v.param_id, v.value});
        return true;
    }
    if (event->type == CLAP_EVENT_PARAM_GESTURE_BEGIN || event->type == CLAP_EVENT_PARAM_GESTURE_END)
    {
        const auto& g = *reinterpret_cast<const clap_event_param_gesture_t*> (event);
        // Gestures carry no value, so 0.0 is recorded in the value slot.
        self.events.push_back ({event->type, g.param_id, 0.0});
        return true;
    }
    // Any other event type, MIDI output for example, is refused.
    return false;
}

//==============================================================================
ClapTestHost::ClapTestHost()
{
    hostInterface.clap_version = CLAP_VERSION;
    hostInterface.host_data = this;
    hostInterface.name = "TORVEL test host";
    hostInterface.vendor = "Vesk DSP";
    hostInterface.url = "";
    hostInterface.version = "1.0";
    hostInterface.get_extension = &getHostExtension;
    hostInterface.request_restart = [] (const clap_host_t* h) { ++from (h).restartRequests; };
    hostInterface.request_process = [] (const clap_host_t* h) { ++from (h).processRequests; };
    // Several requests made before the loop runs collapse into one on_main_thread call, because
    // the flag is a boolean and not a count.
    hostInterface.request_callback = [] (const clap_host_t* h)
    {
        ++from (h).callbackRequests;
        from (h).callbackPending = true;
    };

    hostParams.rescan = [] (const clap_host_t* h, clap_param_rescan_flags) { ++from (h).rescanCalls; };
    // Clearing parameter references needs nothing here, so this is a no-op.
    hostParams.clear = [] (const clap_host_t*, clap_id, clap_param_clear_flags) {};
    hostParams.request_flush = [] (const clap_host_t* h) { ++from (h).flushRequests; };
    hostLatency.changed = [] (const clap_host_t* h) { ++from (h).latencyChangedCalls; };
    hostState.mark_dirty = [] (const clap_host_t* h) { ++from (h).dirtyMarks; };

    hostGui.resize_hints_changed = [] (const clap_host_t*) {};
    hostGui.request_resize = [] (const clap_host_t* h, uint32_t width, uint32_t height)
    {
        from (h).resizeRequests.emplace_back (width, height);
        // Each request is recorded whether or not it is accepted; acceptResizeRequests alone
        // decides the answer.
        return from (h).acceptResizeRequests;
    };
    hostGui.request_show = [] (const clap_host_t*) { return false; };
    hostGui.request_hide = [] (const clap_host_t*) { return false; };
    hostGui.closed = [] (const clap_host_t* h, bool) { ++from (h).guiClosedCalls; };

    hostFds.register_fd = [] (const clap_host_t* h, int fd, uint32_t flags)
    {
        auto& self = from (h);
        // Refused when the host is set to refuse, when the descriptor is negative, or when it is
        // already watched, so a duplicate registration fails.
        if (self.refuseFds || fd < 0 || self.watchedFds.count (fd) != 0)
            return false;
        self.watchedFds[fd] = flags;
        return true;
    };
    hostFds.modify_fd = [] (const clap_host_t* h, int fd, uint32_t flags)
    {
        auto& self = from (h);
        // Only a descriptor that is already registered can have its flags changed.
        const auto it = self.watchedFds.find (fd);
        if (it == self.watchedFds.end())
            return false;
        it->second = flags;
        return true;
    };
    // Succeeds only if the descriptor was registered.
    hostFds.unregister_fd = [] (const clap_host_t* h, int fd) { return from (h).watchedFds.erase (fd) == 1; };

    hostTimers.register_timer = [] (const clap_host_t* h, uint32_t periodMs, clap_id* id)
    {
        auto& self = from (h);
        if (self.refuseTimers || id == nullptr)
            return false;
        // A period of 0 is raised to 1 ms so the timer cannot come due on every pass; the first
        // firing is one period from now, and ids come from nextTimerId in increasing order.
        const uint32_t period = std::max<uint32_t> (periodMs, 1);
        *id = self.nextTimerId++;
        self.timers[*id] = {period, std::chrono::steady_clock::now() + std::chrono::milliseconds (period)};
        return true;
    };
    hostTimers.unregister_timer = [] (const clap_host_t* h, clap_id id)
    { return from (h).timers.erase (id) == 1; };
}

ClapTestHost::~ClapTestHost()
{
    // Teardown order: the instance is destroyed before the entry is deinitialised, and the library
    // is closed last.
    destroyPlugin();
    if (entry != nullptr)
        entry->deinit();
    if (library != nullptr)
        dlclose (library);
}

const void* ClapTestHost::getHostExtension (const clap_host_t* host, const char* id)
{
    auto& self = from (host);
    if (std::strcmp (id, CLAP_EXT_PARAMS) == 0)
        return &self.hostParams;
    if (std::strcmp (id, CLAP_EXT_LATENCY) == 0)
        return &self.hostLatency;
    if (std::strcmp (id, CLAP_EXT_STATE) == 0)
        return &self.hostState;
    if (std::strcmp (id, CLAP_EXT_GUI) == 0)
        return &self.hostGui;
    // The descriptor and timer extensions are offered only while offerFds and offerTimers are set,
    // so a test can present a host that lacks them.
    if (self.offerFds && std::strcmp (id, clap_test_abi::posixFdSupportExtension) == 0)
        return &self.hostFds;
    if (self.offerTimers && std::strcmp (id, CLAP_EXT_TIMER_SUPPORT) == 0)
        return &self.hostTimers;
    return nullptr;
}

bool ClapTestHost::load (const std::string& modulePath)
{
    // RTLD_NOW resolves every symbol at load time, so a missing symbol fails here and not during a
    // later call.
    library = dlopen (modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
    {
        error = std::string ("dlopen failed: ") + dlerror();
        return false;
    }
    entry = static_cast<const clap_plugin_entry_t*> (dlsym (library, "clap_entry"));
    if (entry == nullptr)
    {
        error = "no clap_entry";
        return false;
    }
    if (!clap_version_is_compatible (entry->clap_version) || !entry->init (modulePath.c_str()))
    {
        error = "clap_entry refused to initialise";
        // Clearing entry keeps the destructor from calling deinit on a module whose init failed;
        // the library stays open until the destructor closes it.
        entry = nullptr;
        return false;
    }
    pluginFactory = static_cast<const clap_plugin_factory_t*> (entry->get_factory (CLAP_PLUGIN_FACTORY_ID));
    if (pluginFactory == nullptr)
    {
        error = "no plug-in factory";
        return false;
    }
    return true;
}

bool ClapTestHost::createPlugin (const std::string& pluginId)
{
    if (pluginFactory == nullptr || pluginFactory->get_plugin_count (pluginFactory) < 1)
        return false;
    const std::string id =
        pluginId.empty() ? pluginFactory->get_plugin_descriptor (pluginFactory, 0)->id : pluginId;
    // The name is taken at each creation, so a test can change name and create a new instance that
    // presents itself as a different host.
    hostInterface.name = name.c_str();
    instance = pluginFactory->create_plugin (pluginFactory, &hostInterface, id.c_str());
    if (instance == nullptr)
        return false;
    if (!instance->init (instance))
    {
        // An instance whose init fails is destroyed at once, and instance is left null.
        instance->destroy (instance);
        instance = nullptr;
        return false;
    }
    return true;
}

void ClapTestHost::destroyPlugin()
{
    if (instance == nullptr)
        return;
    // A processing instance is stopped and deactivated before it is destroyed.
    deactivate();
    instance->destroy (instance);
    instance = nullptr;
}

clap_id ClapTestHost::parameterId (const std::string& name) const
{
    auto* p = params();
    if (p == nullptr)
        return CLAP_INVALID_ID;
    // Searches by display name and returns the first match, or CLAP_INVALID_ID when no parameter
    // has that name.
    for (uint32_t i = 0; i < p->count (instance); ++i)
    {
        clap_param_info_t info{};
        if (p->get_info (instance, i, &info) && name == info.name)
            return info.id;
    }
    return CLAP_INVALID_ID;
}

double ClapTestHost::parameterValue (clap_id id) const
{
    // The -12345 sentinel is what the caller sees if get_value leaves the value untouched.
    double value = -12345.0;
    params()->get_value (instance, id, &value);
    return value;
}

std::string ClapTestHost::valueText (clap_id id, double value) const
{
    char text[CLAP_NAME_SIZE]{};
    if (!params()->value_to_text (instance, id, value, text, sizeof (text)))
        return "<none>";
    return text;
}

bool ClapTestHost::activate (double rate, uint32_t maxFrames)
{
    // Activated with a minimum block size of 1; processing becomes true only if start_processing
    // also succeeds.
    if (!instance->activate (instance, rate, 1, maxFrames))
        return false;
    processing = instance->start_processing (instance);
    return processing;
}

void ClapTestHost::deactivate()
{
    // Does nothing unless processing was started, which makes a second call harmless.
    if (!processing)
        return;
    instance->stop_processing (instance);
    instance->deactivate (instance);
    processing = false;
}

bool ClapTestHost::process (const std::vector<float*>& inputs, const std::vector<float*>& outputs,
                            uint32_t frames, const InputEvents* events, OutputEvents* out,
                            const std::vector<float*>& sidechain)
{
    // in[1] is the sidechain bus; with an empty sidechain the input count below is 1, so for a
    // plain stereo call the plug-in sees only in[0].
    clap_audio_buffer_t in[2]{};
    in[0].data32 = const_cast<float**> (inputs.data());
    in[0].channel_count = static_cast<uint32_t> (inputs.size());
    in[1].data32 = const_cast<float**> (sidechain.data());
    in[1].channel_count = static_cast<uint32_t> (sidechain.size());
    clap_audio_buffer_t output{};
    output.data32 = const_cast<float**> (outputs.data());
    output.channel_count = static_cast<uint32_t> (outputs.size());

    // Empty fallbacks that outlive the call, used when the caller passes no event lists.
    InputEvents none;
    OutputEvents ignored;
    clap_process_t process{};
    process.steady_time = steadyTime;
    process.frames_count = frames;
    process.transport = nullptr;
    process.audio_inputs = in;
    process.audio_inputs_count = sidechain.empty() ? 1u : 2u;
    process.audio_outputs = &output;
    process.audio_outputs_count = 1;
    process.in_events = (events != nullptr ? *events : none).list();
    process.out_events = (out != nullptr ? *out : ignored).list();
    // steadyTime counts frames across blocks: two 256-frame blocks carry 0 and then 256.
    steadyTime += frames;
    // Only CONTINUE counts as success; any other status returns false.
    return instance->process (instance, &process) == CLAP_PROCESS_CONTINUE;
}

void ClapTestHost::flush (const InputEvents& events, OutputEvents* out)
{
    OutputEvents ignored;
    // Flush outside a block uses the same fallback as process when no output list is given.
    params()->flush (instance, events.list(), (out != nullptr ? *out : ignored).list());
}

namespace
{
// Shared by the save and load streams: save appends to bytes, and load reads from readPosition
// onward.
struct Buffer
{
    std::vector<uint8_t> bytes;
    size_t readPosition = 0;
};
} // namespace

std::vector<uint8_t> ClapTestHost::saveState() const
{
    auto* state = extension<clap_plugin_state_t> (CLAP_EXT_STATE);
    Buffer buffer;
    clap_ostream_t stream{&buffer,
                          [] (const clap_ostream_t* s, const void* data, uint64_t size) -> int64_t
                          {
                              auto& b = *static_cast<Buffer*> (s->ctx);
                              // Accept at most 1000 bytes per call, as some hosts do.
                              const auto n = std::min<uint64_t> (size, 1000);
                              const auto* p = static_cast<const uint8_t*> (data);
                              b.bytes.insert (b.bytes.end(), p, p + n);
                              return static_cast<int64_t> (n);
                          }};
    // An empty vector signals failure, whether the state extension is missing or save refused.
    if (state == nullptr || !state->save (instance, &stream))
        return {};
    return buffer.bytes;
}

bool ClapTestHost::loadState (const std::vector<uint8_t>& data) const
{
    auto* state = extension<clap_plugin_state_t> (CLAP_EXT_STATE);
    Buffer buffer{data, 0};
    clap_istream_t stream{
        &buffer,
        [] (const clap_istream_t* s, void* out, uint64_t size) -> int64_t
        {
            auto& b = *static_cast<Buffer*> (s->ctx);
            // Reads come in chunks of at most 777 bytes, so the plug-in must handle short reads;
            // at the end this returns 0.
            const auto n = std::min<uint64_t> ({size, 777, b.bytes.size() - b.readPosition});
            std::memcpy (out, b.bytes.data() + b.readPosition, n);
            b.readPosition += n;
            return static_cast<int64_t> (n);
        }};
    return state != nullptr && state->load (instance, &stream);
}

bool ClapTestHost::serviceMainThreadRequests()
{
    // The flag is cleared before on_main_thread runs, so a request made during the callback stays
    // pending for the next pass.
    if (!callbackPending.exchange (false))
        return false;
    instance->on_main_thread (instance);
    return true;
}

bool ClapTestHost::runEventLoopUntil (const std::function<bool()>& condition, int timeoutMs)
{
    // Looks often: waits no longer than 5 ms at a time, because the condition may be fulfilled by
    // another thread.
    return runEventLoop (condition, timeoutMs, true);
}

bool ClapTestHost::runEventLoop (const std::function<bool()>& condition, int timeoutMs, bool lookOften)
{
    using clock = std::chrono::steady_clock;
    const auto end = clock::now() + std::chrono::milliseconds (timeoutMs);
    while (!condition())
    {
        const auto now = clock::now();
        // The condition is checked before the deadline, so a condition met at the last moment
        // still returns true.
        if (now > end)
            return false;

        // Sleep until a descriptor is ready or the next timer is due, or (while a condition that
        // other threads may fulfil is waited for) 5 ms have passed.
        auto wake = lookOften ? std::min (end, now + std::chrono::milliseconds (5)) : end;
        for (const auto& [id, timer] : timers)
            wake = std::min (wake, timer.due);
        std::vector<pollfd> fds;
        for (const auto& [fd, flags] : watchedFds)
        {
            short events = 0;
            if ((flags & clap_test_abi::posixFdRead) != 0)
                events |= POLLIN;
            if ((flags & clap_test_abi::posixFdWrite) != 0)
                events |= POLLOUT;
            fds.push_back ({fd, events, 0});
        }
        // Negative waits are clamped to 0 when a timer is already overdue.
        const auto waitMs = std::max<long long> (
            0, std::chrono::duration_cast<std::chrono::milliseconds> (wake - clock::now()).count());
        // With no descriptors the poll works as a plain sleep; its result is ignored because
        // revents is checked below.
        poll (fds.data(), fds.size(), static_cast<int> (waitMs));

        auto* fdSupport =
            extension<clap_test_abi::PluginPosixFdSupport> (clap_test_abi::posixFdSupportExtension);
        for (const auto& p : fds)
        {
            // Skips descriptors unregistered by an earlier callback in this same pass.
            if (p.revents == 0 || watchedFds.count (p.fd) == 0 || fdSupport == nullptr)
                continue;
            uint32_t flags = 0;
            if ((p.revents & POLLIN) != 0)
                flags |= clap_test_abi::posixFdRead;
            if ((p.revents & POLLOUT) != 0)
                flags |= clap_test_abi::posixFdWrite;
            // Error, hangup and invalid-descriptor conditions are all reported as one error flag.
            if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
                flags |= clap_test_abi::posixFdError;
            ++fdCallbacks;
            fdSupport->on_fd (instance, p.fd, flags);
        }

        auto* timerSupport = extension<clap_plugin_timer_support_t> (CLAP_EXT_TIMER_SUPPORT);
        std::vector<clap_id> due;
        // Due timers are collected and rescheduled first and dispatched afterwards, so a callback
        // that unregisters timers does not disturb this loop; the count check skips any timer
        // removed in the meantime.
        for (auto& [id, timer] : timers)
            if (clock::now() >= timer.due)
            {
                due.push_back (id);
                timer.due = clock::now() + std::chrono::milliseconds (timer.periodMs);
            }
        for (const auto id : due)
            if (timerSupport != nullptr && timers.count (id) != 0)
            {
                ++timerCallbacks;
                timerSupport->on_timer (instance, id);
            }

        // At most one main-thread request is serviced on each pass.
        serviceMainThreadRequests();
    }
    return true;
}

void ClapTestHost::runEventLoopFor (int milliseconds)
{
    // The condition is never true, so the loop runs for the full time; without lookOften it sleeps
    // until a descriptor, a timer or the end.
    runEventLoop ([] { return false; }, milliseconds, false);
}
} // namespace torvel_host_test
