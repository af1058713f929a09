// The framework's X11 declarations are needed to open its display connection on the loop's thread
// and to see events the client library already holds.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "clap/ClapEventLoop.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <vector>

namespace juce
{
// The framework's own step of its Linux message loop: runs the callbacks of every descriptor that
// is ready now; false when none was.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace vesk::clap
{
namespace
{
// How often the host's timer lets the framework look at every descriptor, in milliseconds.
constexpr uint32_t idlePeriodMs = 20;

bool offersLoop (const HostLoopSupport& s)
{
    return s.host != nullptr && s.fds != nullptr && s.fds->register_fd != nullptr &&
           s.fds->unregister_fd != nullptr && s.timers != nullptr && s.timers->register_timer != nullptr &&
           s.timers->unregister_timer != nullptr;
}

void takeMessageThread()
{
    auto* manager = juce::MessageManager::getInstance();
    if (!manager->isThisTheMessageThread())
        manager->setCurrentThreadAsMessageThread();
}

// Each descriptor's handler reads only what is there: the message queue's pending messages, and
// X11 events that an earlier call already took off the connection (the client library reads
// ahead while it waits for replies, and no descriptor shows what it holds).
void serviceEveryDescriptor()
{
    for (const int fd : juce::LinuxEventLoopInternal::getRegisteredFds())
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd);
}

// X11 events the client library holds already.
bool displayEventsWaiting()
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    if (display == nullptr)
        return false;
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    return juce::X11Symbols::getInstance()->xEventsQueued (display, QueuedAlready) > 0;
}

// The module's own message thread for hosts that do not run the loop: it sleeps in poll() on the
// framework's descriptors (and a pipe that wakes it to stop or to watch a changed set) until one
// is ready. The framework's timers post to its message queue, so they wake it too.
class OwnMessageThread final : public juce::Thread
{
public:
    OwnMessageThread() : juce::Thread ("TORVEL messages")
    {
        if (::pipe2 (wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
            wakePipe[0] = wakePipe[1] = -1;
    }

    ~OwnMessageThread() override
    {
        halt();
        for (const int fd : wakePipe)
            if (fd >= 0)
                ::close (fd);
    }

    // Starts the thread, which makes itself the framework's message thread.
    void begin()
    {
        if (isThreadRunning())
            return;
        initialised.reset();
        startThread (juce::Thread::Priority::high);
        initialised.wait (10000);
    }

    void halt()
    {
        if (!isThreadRunning())
            return;
        signalThreadShouldExit();
        wake();
        stopThread (-1);
    }

    void wake()
    {
        if (wakePipe[1] < 0)
            return;
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write (wakePipe[1], &byte, 1);
    }

private:
    void run() override
    {
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        juce::XWindowSystem::getInstance();
        initialised.signal();

        std::vector<pollfd> watched;
        while (!threadShouldExit())
        {
            while (!threadShouldExit() && juce::dispatchNextMessageOnSystemQueue (true))
            {
            }
            serviceEveryDescriptor();
            if (threadShouldExit())
                break;

            watched.clear();
            if (wakePipe[0] >= 0)
                watched.push_back ({wakePipe[0], POLLIN, 0});
            for (const int fd : juce::LinuxEventLoopInternal::getRegisteredFds())
                watched.push_back ({fd, POLLIN, 0});
            // Without a wake pipe the thread could not be stopped while it waits: it looks again
            // every 100 ms instead.
            const int timeoutMs = displayEventsWaiting() ? 0 : (wakePipe[0] >= 0 ? -1 : 100);
            ::poll (watched.data(), static_cast<nfds_t> (watched.size()), timeoutMs);

            char drain[64];
            while (wakePipe[0] >= 0 && ::read (wakePipe[0], drain, sizeof (drain)) > 0)
            {
            }
        }
    }

    int wakePipe[2]{-1, -1};
    juce::WaitableEvent initialised;
};
} // namespace

struct MessageLoop::Impl final : private juce::LinuxEventLoopInternal::Listener
{
    struct Member
    {
        const clap_plugin_t* plugin;
        HostLoopSupport support;
    };

    Impl() { juce::LinuxEventLoopInternal::registerLinuxEventLoopListener (*this); }

    ~Impl() override
    {
        juce::LinuxEventLoopInternal::deregisterLinuxEventLoopListener (*this);
        releaseHost();
        ownThread.halt();
    }

    void join (const clap_plugin_t* plugin, const HostLoopSupport& support)
    {
        members.push_back ({plugin, support});
        if (driver == nullptr && !driveFromHost (members.back()))
            ownThread.begin();
    }

    void leave (const clap_plugin_t* plugin)
    {
        const auto it = std::find_if (members.begin(), members.end(),
                                      [plugin] (const Member& m) { return m.plugin == plugin; });
        if (it == members.end())
            return;
        const bool wasDriver = driver == plugin;
        if (wasDriver)
            releaseHost();
        members.erase (it);
        if (!wasDriver || members.empty())
            return;
        for (const auto& m : members)
            if (driveFromHost (m))
                return;
        ownThread.begin();
    }

    void onFd (const clap_plugin_t* plugin, int fd)
    {
        if (!isDriver (plugin) || fellBack())
            return;
        takeMessageThread();
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd);
    }

    void onTimer (const clap_plugin_t* plugin, clap_id id)
    {
        if (!isDriver (plugin) || id != timerId || fellBack())
            return;
        takeMessageThread();
        serviceEveryDescriptor();
    }

    bool isDriver (const clap_plugin_t* plugin) const { return hostDriven.load() && plugin == driver; }

    // Registers every descriptor and the timer with the member's host; on any refusal nothing
    // stays registered and the loop stays where it was.
    bool driveFromHost (const Member& m)
    {
        if (!offersLoop (m.support))
            return false;
        // The display connection is opened first, so that its descriptor is among those the host
        // watches.
        juce::XWindowSystem::getInstance();
        driver = m.plugin;
        driverSupport = m.support;
        for (const int fd : juce::LinuxEventLoopInternal::getRegisteredFds())
        {
            if (!driverSupport.fds->register_fd (driverSupport.host, fd, CLAP_POSIX_FD_READ))
            {
                releaseHost();
                return false;
            }
            registeredFds.push_back (fd);
        }
        timerRegistered = driverSupport.timers->register_timer (driverSupport.host, idlePeriodMs, &timerId);
        if (!timerRegistered)
        {
            releaseHost();
            return false;
        }
        ownThread.halt();
        takeMessageThread();
        refused = false;
        hostDriven = true;
        // Descriptors the own thread added meanwhile are registered at the first callback.
        fdsChanged = true;
        return true;
    }

    void releaseHost()
    {
        hostDriven = false;
        if (driver == nullptr)
            return;
        const auto& s = driverSupport;
        for (const int fd : registeredFds)
            s.fds->unregister_fd (s.host, fd);
        registeredFds.clear();
        if (timerRegistered)
            s.timers->unregister_timer (s.host, timerId);
        timerRegistered = false;
        timerId = CLAP_INVALID_ID;
        driver = nullptr;
    }

    // The host watches the framework's present descriptors; true when it refused one (then the
    // module's own thread has taken over).
    bool fellBack()
    {
        if (fdsChanged.exchange (false))
        {
            const auto now = juce::LinuxEventLoopInternal::getRegisteredFds();
            const auto& s = driverSupport;
            for (auto it = registeredFds.begin(); it != registeredFds.end();)
                if (std::find (now.begin(), now.end(), *it) == now.end())
                {
                    s.fds->unregister_fd (s.host, *it);
                    it = registeredFds.erase (it);
                }
                else
                {
                    ++it;
                }
            for (const int fd : now)
                if (std::find (registeredFds.begin(), registeredFds.end(), fd) == registeredFds.end())
                {
                    if (!s.fds->register_fd (s.host, fd, CLAP_POSIX_FD_READ))
                    {
                        refused = true;
                        break;
                    }
                    registeredFds.push_back (fd);
                }
        }
        if (!refused)
            return false;
        releaseHost();
        ownThread.begin();
        return true;
    }

    // The framework started or stopped watching a descriptor (on any thread): the own thread
    // watches the new set at once, the host from its next callback on.
    void fdCallbacksChanged() override
    {
        if (hostDriven.load())
            fdsChanged = true;
        else
            ownThread.wake();
    }

    std::vector<Member> members;
    const clap_plugin_t* driver = nullptr;
    HostLoopSupport driverSupport;
    std::vector<int> registeredFds;
    clap_id timerId = CLAP_INVALID_ID;
    bool timerRegistered = false;
    bool refused = false;
    std::atomic<bool> hostDriven{false};
    std::atomic<bool> fdsChanged{false};
    OwnMessageThread ownThread;
};

MessageLoop::MessageLoop() : impl (std::make_unique<Impl>()) {}

MessageLoop::~MessageLoop() = default;

void MessageLoop::join (const clap_plugin_t* plugin, const HostLoopSupport& support)
{
    impl->join (plugin, support);
}

void MessageLoop::leave (const clap_plugin_t* plugin)
{
    impl->leave (plugin);
}

void MessageLoop::onFd (const clap_plugin_t* plugin, int fd)
{
    impl->onFd (plugin, fd);
}

void MessageLoop::onTimer (const clap_plugin_t* plugin, clap_id timerId)
{
    impl->onTimer (plugin, timerId);
}

bool MessageLoop::isHostDriven() const
{
    return impl->hostDriven.load();
}
} // namespace vesk::clap
