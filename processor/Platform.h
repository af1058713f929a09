#pragma once

#include "dsp/SwitchFader.h"
#include "processor/MidiLearn.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <utility>

class TorvelProcessor;

namespace skarvel
{
// The preset and state manager of one plug-in instance. Every change that swaps many parameter
// values at once goes through one queue (applyChange); while audio runs such a change waits until
// the switch fader has faded the output to silence, is then applied on the message thread, and the
// fader holds the silence briefly and fades back in.
//
// Threads: applyChange, flushPendingChanges and the timer belong to the message thread (calls from
// other threads are handed to it); beginBlock runs on the audio thread and takes no lock.
class Platform : public juce::AudioProcessorListener, public juce::Timer, public juce::AsyncUpdater
{
public:
    enum Bank
    {
        factory = 0,
        user = 1,
        file = 2
    };

    // The current preset: name, bank and A/B slot.
    struct Identity
    {
        juce::String name;
        int bank = factory;
        int slot = 0;
    };

    // What a load applies: parameter ID to plain value, name and bank.
    struct Target
    {
        juce::NamedValueSet values;
        juce::String name;
        int bank = factory;
    };

    // One A/B snapshot slot.
    struct Slot
    {
        bool used = false;
        juce::NamedValueSet values;
        juce::String name;
        int bank = factory;
    };

    // Milliseconds on a monotonic clock.
    using Clock = std::function<double ()>;

    static constexpr int idleTimerMs = 33;
    static constexpr int fadeTimerMs = 2;
    static constexpr int undoActionCap = 256;

    Platform (TorvelProcessor& owner, juce::AudioProcessorValueTreeState& tree, juce::UndoManager& undo);
    ~Platform () override;

    // Runs the change now, or queues it (with a fade while audio runs) behind earlier changes.
    void applyChange (std::function<void ()> change, bool fadeIfRunning);
    // Runs every queued change in order, then releases a pending fade.
    void flushPendingChanges ();
    // Whether a change should wait for a fade now: audio runs in real time and is not bypassed.
    bool shouldFade () const;

    // Audio thread, first in every block: MIDI-learn capture, the block's timing and bypass state,
    // and the fader's snapshot (or, for a bypassed block, the fade settled at once).
    void beginBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, bool bypassed) noexcept;

    // 33 ms, 2 ms while a fade is awaited: MIDI values, the undo cap and the pending fade.
    void timerCallback () override;

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int parameterIndex) override;
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int parameterIndex) override;

    void handleAsyncUpdate () override;

    // The editor scale to persist: 0 when not greater than 0, else clamped to 0.75 .. 2.
    void setUiSize (float scale);

    // Message thread only (does nothing elsewhere): writes pending parameter values into the
    // parameter tree and starts a new unnamed undo transaction.
    void startNewUndoTransaction ();

    // Replaces the clock; call before audio runs (the audio thread reads it in beginBlock).
    void setClock (Clock newClock);
    double now () const { return clock (); }

    bool isFadePending () const noexcept { return fadePending; }
    int getActiveGestures () const noexcept { return activeGestures.load (); }
    bool isApplying () const noexcept { return applying.load (std::memory_order_relaxed); }
    Identity getIdentity () const;

    juce::ChangeBroadcaster changeBroadcaster;

private:
    TorvelProcessor& processor;
    juce::AudioProcessorValueTreeState& apvts;
    juce::UndoManager& undoManager;
    juce::Identifier stateType;

public:
    MidiLearn midiLearn;
    SwitchFader fader;

private:
    juce::CriticalSection lock;
    Identity identity{"Default", factory, 0};
    std::array<Slot, 4> slots;
    juce::ValueTree lastRestoredState;
    std::deque<std::function<void ()>> pendingChanges;

    std::atomic<int> currentProgram{0};
    std::atomic<int> pendingProgram{-1};

public:
    std::atomic<float> uiSize{0.0f};

private:
    std::atomic<bool> applying{false};
    std::atomic<int> activeGestures{0};
    bool fadePending = false;
    std::int32_t pendingFadeId = 0;
    double fadeRequestMs = 0.0;
    std::atomic<double> lastBlockMs{-1.0e12};
    std::atomic<double> blockMs{0.0};
    std::atomic<bool> blockBypassed{false};

    // Work that arrived on another thread and waits for the message thread, guarded by lock.
    std::deque<std::pair<std::function<void ()>, bool>> handedOverChanges;
    std::atomic<bool> flushRequested{false};
    Clock clock;

    static bool onMessageThread ();
    void requestFade ();
    void capUndoTransaction ();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Platform)
};
} // namespace skarvel
