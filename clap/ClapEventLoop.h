#pragma once

#include "clap/ClapAbi.h"

namespace vesk::clap
{
// While an editor is open, the framework's message loop runs on the host's main thread, driven by
// the host's posix-fd and timer support, as the framework's VST3 wrapper does with the host's run
// loop: the module's own message thread stops, every file descriptor the framework watches (its
// message queue, the X11 connection) is registered with the host, and a timer makes sure that
// nothing already read from a descriptor waits. When the last editor closes, the module's own
// message thread takes over again. Hosts without either extension keep the module's thread.
//
// All calls come from the host's main thread. Each open editor is known by its plug-in.
namespace hostEventLoop
{
// The host extensions of one plug-in instance; either may be null.
struct HostSupport
{
    const clap_host_t* host = nullptr;
    const clap_host_posix_fd_support_t* fds = nullptr;
    const clap_host_timer_support_t* timers = nullptr;
};

// Joins an instance whose editor opens; true when the host's thread now runs the message loop.
bool attach (const clap_plugin_t* plugin, const HostSupport& support);

// Leaves when the instance's editor closes (nothing when it never joined).
void detach (const clap_plugin_t* plugin);

// The host reports a ready descriptor or a timer tick to the instance.
void onFd (const clap_plugin_t* plugin, int fd);
void onTimer (const clap_plugin_t* plugin, clap_id timerId);

// Whether the host's thread runs the message loop now.
bool isHostDriven();
} // namespace hostEventLoop
} // namespace vesk::clap
