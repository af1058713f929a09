#pragma once

#include "clap/ClapAbi.h"

#include <memory>

namespace vesk::clap
{
// The host's posix-fd and timer support of one plug-in instance; either may be null.
struct HostLoopSupport
{
    const clap_host_t* host = nullptr;
    const clap_host_posix_fd_support_t* fds = nullptr;
    const clap_host_timer_support_t* timers = nullptr;
};

// The framework's message loop (processor timers, asynchronous updates, the editor's drawing and
// input) for every instance of the module, whether or not an editor is open.
//
// When a host offers both posix-fd and timer support and accepts every registration, its main
// thread runs the loop: every file descriptor the framework watches (its message queue, the X11
// connection) is registered with the host, and a timer makes sure that nothing already read from
// a descriptor waits. Otherwise (either extension missing, or any registration refused, then or
// later) a thread of the module's own runs the loop; it sleeps in poll() on the same descriptors
// until there is work, and ends with the last instance.
//
// One instance drives the host's loop at a time; when it leaves, another takes over, or the
// module's own thread does. join, leave, onFd and onTimer come from the host's main thread.
class MessageLoop
{
public:
    MessageLoop();
    ~MessageLoop();

    // An initialised instance offers its host's support (from clap_plugin.init).
    void join (const clap_plugin_t* plugin, const HostLoopSupport& support);

    // The instance goes (nothing when it never joined).
    void leave (const clap_plugin_t* plugin);

    // The host reports a ready descriptor or a timer tick to the instance.
    void onFd (const clap_plugin_t* plugin, int fd);
    void onTimer (const clap_plugin_t* plugin, clap_id timerId);

    // Whether a host's main thread runs the loop now (else the module's own thread does, or no
    // instance has joined yet).
    bool isHostDriven() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace vesk::clap
