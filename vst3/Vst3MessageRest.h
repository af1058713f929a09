#pragma once

#include <juce_core/juce_core.h>

#include <memory>

#if JUCE_LINUX
namespace juce
{
class MessageThread;
}
#endif

namespace skarvel
{
// Lets the VST3 module's own message thread sleep until there is work.
//
// On Linux the framework's VST3 wrapper runs the framework's messages (timers, asynchronous
// updates, X11 events) on a thread of its own until a host's run loop takes them over, which it
// does only while an editor is attached to a host that offers one; that thread looks for work
// every millisecond. While one of these exists, a descriptor of ours among the framework's is
// ready whenever that thread runs: its handler, called on that thread, sleeps in poll() on the
// framework's other descriptors until one is ready (a message posted, a timer due, an X11 event),
// the thread is asked to stop (a host's run loop takes over), or a second has passed. Called on a
// host's thread (the host's run loop drives the framework), the handler makes the descriptor not
// ready, so that the host is not woken by it; rearm makes it ready again, for the wrapper's thread
// when it runs once more (after the last editor has gone).
//
// It holds the framework's message thread object for as long as it lives, so that it always speaks
// to the thread it was made with and never brings a new one up on its way out.
//
// Linux VST3 module only; create and destroy on the thread the host makes its instances on. One per module is
// enough: the instances share it through a SharedResourcePointer.
class Vst3MessageRest
{
public:
    Vst3MessageRest();
    ~Vst3MessageRest();

    // Makes the descriptor ready again; any thread.
    void rearm();

private:
    struct State;
#if JUCE_LINUX
    std::unique_ptr<juce::SharedResourcePointer<juce::MessageThread>> wrapperThread;
#endif
    std::shared_ptr<State> state;
};
} // namespace skarvel
