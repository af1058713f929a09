#pragma once

#include "clap/ClapAbi.h"

#include <juce_core/juce_core.h>

#include <array>

namespace vesk::clap
{
// Parameter changes and gestures made by the plug-in itself (its editor, automatic gain, preset
// loads), waiting to be handed to the host in the next process or flush call. Any thread may
// push; only the thread that processes (or flushes) pops, without locking.
class ParameterEventQueue
{
public:
    struct Event
    {
        uint16_t type = CLAP_EVENT_PARAM_VALUE; // value, gesture begin or gesture end
        clap_id id = CLAP_INVALID_ID;
        void* cookie = nullptr;
        double value = 0.0;
    };

    // False when the queue is full and the event was dropped.
    bool push (const Event& event) noexcept
    {
        const juce::SpinLock::ScopedLockType lock (producerLock);
        const auto scope = fifo.write (1);
        if (scope.blockSize1 + scope.blockSize2 < 1)
            return false;
        slots[static_cast<size_t> (scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)] = event;
        return true;
    }

    // Hands every waiting event to the host's output list, in order. Events the host refuses
    // stay in the queue for the next call.
    void popInto (const clap_output_events_t* out) noexcept
    {
        if (out == nullptr || out->try_push == nullptr)
            return;
        for (;;)
        {
            const int start = fifo.getNumReady () > 0 ? peekIndex () : -1;
            if (start < 0)
                return;
            const auto& e = slots[static_cast<size_t> (start)];
            if (!pushToHost (out, e))
                return;
            fifo.finishedRead (1);
        }
    }

    bool isEmpty () const noexcept { return fifo.getNumReady () == 0; }

private:
    static constexpr int capacity = 4096;

    int peekIndex () const noexcept
    {
        int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
        fifo.prepareToRead (1, start1, size1, start2, size2);
        return size1 > 0 ? start1 : (size2 > 0 ? start2 : -1);
    }

    static bool pushToHost (const clap_output_events_t* out, const Event& e) noexcept
    {
        if (e.type == CLAP_EVENT_PARAM_VALUE)
        {
            clap_event_param_value_t v{};
            v.header.size = sizeof (v);
            v.header.time = 0;
            v.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
            v.header.type = CLAP_EVENT_PARAM_VALUE;
            v.header.flags = 0;
            v.param_id = e.id;
            v.cookie = e.cookie;
            v.note_id = -1;
            v.port_index = -1;
            v.channel = -1;
            v.key = -1;
            v.value = e.value;
            return out->try_push (out, &v.header);
        }
        clap_event_param_gesture_t g{};
        g.header.size = sizeof (g);
        g.header.time = 0;
        g.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
        g.header.type = e.type;
        g.header.flags = 0;
        g.param_id = e.id;
        return out->try_push (out, &g.header);
    }

    juce::AbstractFifo fifo{capacity};
    std::array<Event, capacity> slots{};
    juce::SpinLock producerLock;
};
} // namespace vesk::clap
