#pragma once

// The CLAP headers of this system (CLAP 1.1) plus the few extensions they do not carry, declared
// here after the public CLAP ABI, and the lookup of a host's extensions.

#include "clap/entry.h"
#include "clap/ext/audio-ports.h"
#include "clap/ext/gui.h"
#include "clap/ext/latency.h"
#include "clap/ext/note-ports.h"
#include "clap/ext/params.h"
#include "clap/ext/state.h"
#include "clap/ext/thread-check.h"
#include "clap/ext/timer-support.h"
#include "clap/plugin-factory.h"

extern "C"
{
    // Render mode: the host tells the plug-in whether it renders in real time or offline.
    static constexpr const char CLAP_EXT_RENDER[] = "clap.render";

    enum
    {
        CLAP_RENDER_REALTIME = 0,
        CLAP_RENDER_OFFLINE = 1,
    };
    typedef int32_t clap_plugin_render_mode;

    typedef struct clap_plugin_render
    {
        bool (*has_hard_realtime_requirement) (const clap_plugin_t* plugin);
        bool (*set) (const clap_plugin_t* plugin, clap_plugin_render_mode mode);
    } clap_plugin_render_t;

    // Audio port configurations: the sets of port widths the host may choose between.
    static constexpr const char CLAP_EXT_AUDIO_PORTS_CONFIG[] = "clap.audio-ports-config";

    typedef struct clap_audio_ports_config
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
    } clap_audio_ports_config_t;

    typedef struct clap_plugin_audio_ports_config
    {
        uint32_t (*count) (const clap_plugin_t* plugin);
        bool (*get) (const clap_plugin_t* plugin, uint32_t index, clap_audio_ports_config_t* config);
        bool (*select) (const clap_plugin_t* plugin, clap_id config_id);
    } clap_plugin_audio_ports_config_t;

    typedef struct clap_host_audio_ports_config
    {
        void (*rescan) (const clap_host_t* host);
    } clap_host_audio_ports_config_t;

    // File descriptors that the host watches for the plug-in (used to drive an editor's event loop).
    static constexpr const char CLAP_EXT_POSIX_FD_SUPPORT[] = "clap.posix-fd-support";

    enum
    {
        CLAP_POSIX_FD_READ = 1 << 0,
        CLAP_POSIX_FD_WRITE = 1 << 1,
        CLAP_POSIX_FD_ERROR = 1 << 2,
    };
    typedef uint32_t clap_posix_fd_flags_t;

    typedef struct clap_plugin_posix_fd_support
    {
        void (*on_fd) (const clap_plugin_t* plugin, int fd, clap_posix_fd_flags_t flags);
    } clap_plugin_posix_fd_support_t;

    typedef struct clap_host_posix_fd_support
    {
        bool (*register_fd) (const clap_host_t* host, int fd, clap_posix_fd_flags_t flags);
        bool (*modify_fd) (const clap_host_t* host, int fd, clap_posix_fd_flags_t flags);
        bool (*unregister_fd) (const clap_host_t* host, int fd);
    } clap_host_posix_fd_support_t;
}

namespace vesk::clap
{
// The host's extension of that ID, or null when the host does not offer it.
template <typename Extension>
const Extension* hostExtension (const clap_host_t& host, const char* id)
{
    return host.get_extension != nullptr ? static_cast<const Extension*> (host.get_extension (&host, id))
                                         : nullptr;
}
} // namespace vesk::clap
