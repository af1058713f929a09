// The framework's X11 declarations are needed by its plug-in message thread.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "clap/ClapEventLoop.h"

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include <juce_audio_plugin_client/utility/juce_LinuxMessageThread.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace vesk::clap::hostEventLoop
{
namespace
{
// How often the host's timer lets the framework look at every descriptor, in milliseconds.
constexpr uint32_t idlePeriodMs = 20;

class Loop final : private juce::LinuxEventLoopInternal::Listener
{
public:
    Loop()
    {
        messageThread->stop();
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        juce::LinuxEventLoopInternal::registerLinuxEventLoopListener (*this);
    }

    ~Loop() override
    {
        juce::LinuxEventLoopInternal::deregisterLinuxEventLoopListener (*this);
        releaseHost();
        messageThread->start();
    }

    void add (const clap_plugin_t* plugin, const HostSupport& support)
    {
        members.push_back ({plugin, support});
        if (members.size() == 1)
            registerWithHost();
    }

    // False when the plug-in was not a member.
    bool remove (const clap_plugin_t* plugin)
    {
        const auto it = std::find_if (members.begin(), members.end(),
                                      [plugin] (const Member& m) { return m.plugin == plugin; });
        if (it == members.end())
            return false;
        const bool wasDriver = it == members.begin();
        if (wasDriver)
            releaseHost();
        members.erase (it);
        if (wasDriver && !members.empty())
            registerWithHost();
        return true;
    }

    bool empty() const { return members.empty(); }

    void fdReady (const clap_plugin_t* plugin, int fd)
    {
        if (!isDriver (plugin))
            return;
        takeMessageThread();
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd);
    }

    void tick (const clap_plugin_t* plugin, clap_id id)
    {
        if (!isDriver (plugin) || !timerRegistered || id != timerId)
            return;
        takeMessageThread();
        // Each descriptor's handler reads only what is there: the message queue's pending
        // messages, and X11 events that an earlier call already took off the connection.
        for (const int fd : juce::LinuxEventLoopInternal::getRegisteredFds())
            juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd);
    }

private:
    struct Member
    {
        const clap_plugin_t* plugin;
        HostSupport support;
    };

    bool isDriver (const clap_plugin_t* plugin) const
    {
        return !members.empty() && members.front().plugin == plugin;
    }

    static void takeMessageThread()
    {
        auto* manager = juce::MessageManager::getInstance();
        if (!manager->isThisTheMessageThread())
            manager->setCurrentThreadAsMessageThread();
    }

    void registerWithHost()
    {
        const auto& s = members.front().support;
        if (s.fds != nullptr && s.fds->register_fd != nullptr)
            for (const int fd : juce::LinuxEventLoopInternal::getRegisteredFds())
                if (s.fds->register_fd (s.host, fd, CLAP_POSIX_FD_READ))
                    registeredFds.push_back (fd);
        if (s.timers != nullptr && s.timers->register_timer != nullptr)
            timerRegistered = s.timers->register_timer (s.host, idlePeriodMs, &timerId);
    }

    void releaseHost()
    {
        if (members.empty())
            return;
        const auto& s = members.front().support;
        if (s.fds != nullptr && s.fds->unregister_fd != nullptr)
            for (const int fd : registeredFds)
                s.fds->unregister_fd (s.host, fd);
        registeredFds.clear();
        if (timerRegistered && s.timers->unregister_timer != nullptr)
            s.timers->unregister_timer (s.host, timerId);
        timerRegistered = false;
    }

    // The framework started or stopped watching a descriptor: the host watches the new set.
    void fdCallbacksChanged() override
    {
        if (members.empty())
            return;
        const auto& s = members.front().support;
        if (s.fds == nullptr || s.fds->register_fd == nullptr || s.fds->unregister_fd == nullptr)
            return;
        const auto now = juce::LinuxEventLoopInternal::getRegisteredFds();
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
            if (std::find (registeredFds.begin(), registeredFds.end(), fd) == registeredFds.end() &&
                s.fds->register_fd (s.host, fd, CLAP_POSIX_FD_READ))
                registeredFds.push_back (fd);
    }

    juce::SharedResourcePointer<juce::MessageThread> messageThread;
    std::vector<Member> members;
    std::vector<int> registeredFds;
    clap_id timerId = CLAP_INVALID_ID;
    bool timerRegistered = false;
};

std::unique_ptr<Loop>& loop()
{
    static std::unique_ptr<Loop> instance;
    return instance;
}
} // namespace

bool attach (const clap_plugin_t* plugin, const HostSupport& support)
{
    const bool fds = support.fds != nullptr && support.fds->register_fd != nullptr &&
                     support.fds->unregister_fd != nullptr;
    const bool timers = support.timers != nullptr && support.timers->register_timer != nullptr &&
                        support.timers->unregister_timer != nullptr;
    if (support.host == nullptr || (!fds && !timers))
        return false;
    if (loop() == nullptr)
        loop() = std::make_unique<Loop>();
    loop()->add (plugin, support);
    return true;
}

void detach (const clap_plugin_t* plugin)
{
    if (loop() != nullptr && loop()->remove (plugin) && loop()->empty())
        loop().reset();
}

void onFd (const clap_plugin_t* plugin, int fd)
{
    if (loop() != nullptr)
        loop()->fdReady (plugin, fd);
}

void onTimer (const clap_plugin_t* plugin, clap_id timerId)
{
    if (loop() != nullptr)
        loop()->tick (plugin, timerId);
}

bool isHostDriven()
{
    return loop() != nullptr;
}
} // namespace vesk::clap::hostEventLoop
