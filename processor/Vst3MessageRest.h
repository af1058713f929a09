#pragma once

#include <memory>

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
// Linux VST3 module only; create and destroy on the message thread. One per module is enough: the
// instances share it through a SharedResourcePointer.
class Vst3MessageRest
{
public:
    Vst3MessageRest();
    ~Vst3MessageRest();

    // Makes the descriptor ready again; any thread.
    void rearm();

    // Whether the wrapper's thread rests in the handler now (for tests).
    bool isResting() const;

private:
    struct State;
    std::shared_ptr<State> state;
};
} // namespace skarvel
