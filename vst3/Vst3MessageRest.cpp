// The framework's X11 declarations: its VST3 wrapper's message thread opens the display connection.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "vst3/Vst3MessageRest.h"

#include <juce_gui_basics/juce_gui_basics.h>

#if JUCE_LINUX
#include <juce_audio_plugin_client/utility/juce_LinuxMessageThread.h>
#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include <atomic>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>
#endif

namespace skarvel
{
#if JUCE_LINUX
namespace
{
// The longest rest: the thread looks at least this often even when nothing woke it.
constexpr int restLimitMs = 1000;
} // namespace

// Shared with the handler the framework calls, which may run once more after the rest has gone.
struct Vst3MessageRest::State final : juce::Thread::Listener
{
    explicit State (const juce::Thread* thread) : wrapperThread (thread)
    {
        readyFd = ::eventfd (1, EFD_CLOEXEC | EFD_NONBLOCK);
        if (::pipe2 (wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
            wakePipe[0] = wakePipe[1] = -1;
    }

    ~State() override
    {
        for (const int fd : {readyFd, wakePipe[0], wakePipe[1]})
            if (fd >= 0)
                ::close (fd);
    }

    bool usable() const { return readyFd >= 0 && wakePipe[0] >= 0; }

    void exitSignalSent() override { wake(); }

    void wake()
    {
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write (wakePipe[1], &byte, 1);
    }

    void arm()
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write (readyFd, &one, sizeof (one));
    }

    void disarm()
    {
        std::uint64_t count = 0;
        [[maybe_unused]] const auto read = ::read (readyFd, &count, sizeof (count));
    }

    // The framework found the descriptor ready.
    void handle()
    {
        auto* thread = juce::Thread::getCurrentThread();
        if (closing.load() || thread == nullptr || thread != wrapperThread)
        {
            // A host's thread runs the framework's loop: it is not to be woken for this.
            disarm();
            return;
        }
        if (thread->threadShouldExit())
            return;

        // What is ready now runs first, with the X11 events the client library has already read
        // off its connection (no descriptor shows those).
        for (const int fd : juce::LinuxEventLoopInternal::getRegisteredFds())
            if (fd != readyFd)
                juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd);
        if (thread->threadShouldExit() || closing.load())
            return;

        watched.clear();
        watched.push_back ({wakePipe[0], POLLIN, 0});
        for (const int fd : juce::LinuxEventLoopInternal::getRegisteredFds())
            if (fd != readyFd)
                watched.push_back ({fd, POLLIN, 0});
        ::poll (watched.data(), static_cast<nfds_t> (watched.size()), restLimitMs);

        char drain[64];
        while (::read (wakePipe[0], drain, sizeof (drain)) > 0)
        {
        }
    }

    const juce::Thread* const wrapperThread;
    int readyFd = -1;
    int wakePipe[2]{-1, -1};
    std::atomic<bool> closing{false};
    std::vector<pollfd> watched;
};

Vst3MessageRest::Vst3MessageRest()
    : wrapperThread (std::make_unique<juce::SharedResourcePointer<juce::MessageThread>>())
{
    state = std::make_shared<State> (&wrapperThread->get());
    if (!state->usable())
    {
        state.reset();
        return;
    }
    (*wrapperThread)->addListener (state.get());
    juce::LinuxEventLoop::registerFdCallback (state->readyFd, [s = state] (int) { s->handle(); });
}

Vst3MessageRest::~Vst3MessageRest()
{
    if (state == nullptr)
        return;
    state->closing = true;
    juce::LinuxEventLoop::unregisterFdCallback (state->readyFd);
    (*wrapperThread)->removeListener (state.get());
    state->wake();
}

void Vst3MessageRest::rearm()
{
    if (state != nullptr)
        state->arm();
}
#else
struct Vst3MessageRest::State
{
};

Vst3MessageRest::Vst3MessageRest() = default;
Vst3MessageRest::~Vst3MessageRest() = default;
void Vst3MessageRest::rearm() {}
#endif
} // namespace skarvel
