#pragma once

#include "processor/TorvelProcessor.h"
#include "tests/support/MessageLoop.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace torvel_test
{
// Loads a reference through the processor's job and serves the message loop until the load is
// done: the loader's error text, empty on success, or "still loading" when it did not end within
// the bound (far above any load here).
inline juce::String loadReferenceAndWait (TorvelProcessor& p, const juce::File& file, int timeoutMs = 120000)
{
    auto outcome = std::make_shared<juce::String> ("still loading");
    auto done = std::make_shared<bool> (false);
    p.loadReference (file,
                     [outcome, done] (const juce::String& error)
                     {
                         *outcome = error;
                         *done = true;
                     });
    runMessageLoopUntil ([done] { return *done; }, timeoutMs);
    return *outcome;
}

// Stands in for the file reader of the reference jobs made while it lives: a load that says it
// runs and then waits until it is released. Stuck, it does not look at the stop request (as a
// reading step that never checks it); else it ends, empty, when asked to stop. A stuck load ends
// anyway after giveUpMs, so that a wait without a bound ends too (and shows). Released, it
// returns a short track. Its state outlives it, for a thread left to finish on its own.
class StandInLoader
{
public:
    enum class Stop
    {
        ignored,
        honoured
    };

    explicit StandInLoader (Stop stop, int giveUpMs = 30000) : state (std::make_shared<State>())
    {
        ReferenceLoadJob::useLoader (
            [s = state, stop,
             giveUpMs] (const juce::File&, double hostRate, juce::String&, double,
                        const reference_loader::Interruption& interruption) -> std::unique_ptr<ReferenceTrack>
            {
                std::unique_lock<std::mutex> guard (s->lock);
                s->running = true;
                s->changed.notify_all();
                const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (giveUpMs);
                while (!s->released && std::chrono::steady_clock::now() < end)
                {
                    s->changed.wait_for (guard, std::chrono::milliseconds (2));
                    if (interruption.stop != nullptr && interruption.stop->load())
                    {
                        s->stopSeen = true;
                        s->changed.notify_all();
                        if (stop == Stop::honoured)
                            break;
                    }
                }
                s->returned = true;
                s->changed.notify_all();
                if (stop == Stop::honoured && s->stopSeen)
                    return nullptr;
                auto track = std::make_unique<ReferenceTrack>();
                track->name = "stand-in";
                track->sampleRate = hostRate;
                track->audio.setSize (2, 4800);
                track->audio.clear();
                return track;
            });
    }

    ~StandInLoader()
    {
        release();
        ReferenceLoadJob::useLoader ({});
    }

    // True once a load runs, within the bound.
    bool waitUntilRunning (int timeoutMs)
    {
        return waitFor ([this] { return state->running; }, timeoutMs);
    }
    // True once a load has returned, within the bound.
    bool waitUntilReturned (int timeoutMs)
    {
        return waitFor ([this] { return state->returned; }, timeoutMs);
    }

    bool stopSeen() const
    {
        std::lock_guard<std::mutex> guard (state->lock);
        return state->stopSeen;
    }

    bool returned() const
    {
        std::lock_guard<std::mutex> guard (state->lock);
        return state->returned;
    }

    void release()
    {
        std::lock_guard<std::mutex> guard (state->lock);
        state->released = true;
        state->changed.notify_all();
    }

private:
    struct State
    {
        std::mutex lock;
        std::condition_variable changed;
        bool running = false, released = false, returned = false, stopSeen = false;
    };

    template <typename Condition>
    bool waitFor (Condition condition, int timeoutMs)
    {
        std::unique_lock<std::mutex> guard (state->lock);
        return state->changed.wait_for (guard, std::chrono::milliseconds (timeoutMs), condition);
    }

    std::shared_ptr<State> state;
};
} // namespace torvel_test
