#pragma once

#include "dsp/SwitchFader.h"
#include "processor/MidiLearn.h"
#include "processor/PresetFiles.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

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
class Platform : public juce::AudioProcessorListener,
                 public juce::Timer,
                 public juce::AsyncUpdater,
                 private juce::ChangeListener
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

    // One entry of the preset step order.
    struct StepEntry
    {
        bool isUser = false;
        juce::String name;
    };

    // Milliseconds on a monotonic clock.
    using Clock = std::function<double()>;

    static constexpr int idleTimerMs = 33;
    static constexpr int fadeTimerMs = 2;
    static constexpr int undoActionCap = 256;

    Platform (TorvelProcessor& owner, juce::AudioProcessorValueTreeState& tree, juce::UndoManager& undo);
    ~Platform() override;

    // Runs the change now, or queues it (with a fade while audio runs) behind earlier changes.
    // Returns true when the change was queued (or handed to the message thread) rather than run.
    bool applyChange (std::function<void()> change, bool fadeIfRunning);
    // Runs every queued change in order, then releases a pending fade.
    void flushPendingChanges();
    // Whether a change should wait for a fade now: audio runs in real time and is not bypassed.
    bool shouldFade() const;

    // Audio thread, first in every block: MIDI-learn capture, the block's timing and bypass state,
    // and the fader's snapshot (or, for a bypassed block, the fade settled at once).
    void beginBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, bool bypassed) noexcept;

    // 2 ms while a fade is awaited, else 33 ms while MIDI learn has work (the audio thread
    // captures controller values that only a look from here applies); stopped otherwise. MIDI
    // values, the undo cap and the pending fade.
    void timerCallback() override;

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int parameterIndex) override;
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int parameterIndex) override;

    void handleAsyncUpdate() override;

    // The editor scale to persist: 0 when not greater than 0, else clamped to 0.75 .. 2.
    void setUiSize (float scale);

    // Message thread only (does nothing elsewhere): writes pending parameter values into the
    // parameter tree and starts a new unnamed undo transaction.
    void startNewUndoTransaction();

    // Replaces the clock; call before audio runs (the audio thread reads it in beginBlock).
    void setClock (Clock newClock);
    double now() const { return clock(); }

    bool isFadePending() const noexcept { return fadePending; }
    int getActiveGestures() const noexcept { return activeGestures.load(); }
    bool isApplying() const noexcept { return applying.load (std::memory_order_relaxed); }

    // Preset identity. The bank's text form is "factory", "user" or "file" (case-sensitive).
    static juce::String bankToString (int bank);
    static int bankFromString (const juce::String& text);
    Identity getIdentity() const;
    juce::String getPresetName() const;
    int getPresetBank() const;
    // Stores the identity, updates the program index, broadcasts, and tells the host when the
    // program index changed and notifyHost is true.
    void setIdentity (const Identity& newIdentity, bool notifyHost);

    // Loads (message thread). Each is one named undo transaction through the change queue.
    bool loadFactoryPreset (int index, bool addToRecent);
    bool loadFactoryPresetByName (const juce::String& name);
    bool resetToDefault();
    bool loadPresetFile (const juce::File& file);
    bool loadUserPreset (const juce::String& name);
    // Previous (-1) or next (+1) preset of the step order, wrapping.
    void step (int delta);
    std::optional<Target> findStepTarget (int delta) const;

    // Host programs: the factory presets.
    int getNumPrograms() const;
    int getCurrentProgram() const { return currentProgram.load(); }
    // Any thread; off the message thread the load is handed to it.
    void setCurrentProgram (int index);

    // Values and identity as one named undo transaction (message thread).
    void applyTransaction (const juce::NamedValueSet& values, const Identity& newIdentity,
                           const juce::String& transactionName);
    static bool isPresetTransactionName (const juce::String& name);

    // Undo and redo of one transaction (message thread), through the change queue; preset loads
    // and slot switches fade while audio runs.
    void undo();
    void redo();
    bool canUndo() const;
    bool canRedo() const;
    // Writes each parameter's snapped plain value into its tree entry where the two differ, without
    // recording an undo action.
    void syncTreeFromParameters();

    // Snapshot slots A to D (0 to 3); a slot's partner is its index xor 1 (A with B, C with D).
    void selectSlot (int index);
    void switchToSlot (int index);
    void copySlotToOther();
    Slot captureSlot() const;
    int getCurrentSlot() const;
    // The copy key's text: the current slot's letter, an arrow (U+2192) and its partner's letter.
    juce::String getCopySlotLabel() const;

    // User preset files (message thread). Each first runs the queued changes.
    presets::Preset makeCurrentPreset() const;
    int saveUserPreset (const juce::String& name, const presets::PresetMeta& meta, bool overwrite);
    int saveCurrentUserPreset();
    bool setUserPresetMeta (const juce::String& name, const presets::PresetMeta& meta);
    bool renameUserPreset (const juce::String& oldName, const juce::String& newName);
    bool deleteUserPreset (const juce::String& name);
    bool exportPresetFile (const juce::File& file);

    // The plug-in state (any thread). A restore sets the parameters, identity, program, MIDI
    // mappings and editor size before it returns, on whatever thread calls it; off the message
    // thread the parameter tree's contents, the undo history and the fade follow there, without
    // moving any parameter.
    void saveState (juce::MemoryBlock& destination);
    // False, with nothing changed, when the bytes are not a TORVEL state.
    bool restoreState (const void* data, int sizeInBytes);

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
    std::deque<std::function<void()>> pendingChanges;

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
    // Undo steps minus redo steps queued and not yet run, guarded by lock; 0 whenever the queue is
    // empty.
    int queuedSteps = 0;
    // The parameter values the last undo or redo step left (before it put back newer edits).
    std::vector<float> valuesAfterStep;

    // A decoded and cleaned plug-in state.
    struct RestoredState
    {
        Identity identity;
        float uiSize = 0.0f;
        juce::ValueTree midi;
        juce::ValueTree tree;
    };

    // Work that arrived on another thread and waits for the message thread, guarded by lock.
    std::deque<std::pair<std::function<void()>, bool>> handedOverChanges;
    // A restore made on another thread whose message-thread part has not run yet.
    bool restoreHandedOver = false;
    std::atomic<bool> flushRequested{false};
    Clock clock;

    class IdentityAction;

    // The transaction an undo or redo names when it is asked. A press while earlier undo or redo
    // steps still wait in the queue names the transaction those steps leave at the undo (redo)
    // position, so that every press moves one step. The transaction is known by its name and its
    // place in the history: for an undo the number of transactions at and below it, for a redo the
    // number at and after it; the time it was made is known only for the one at the position now.
    struct NamedTransaction
    {
        juce::String name;
        int place = 0;
        bool madeKnown = false;
        juce::Time made;
        juce::Time asked;
        // Values of the parameters when it was asked; empty when earlier steps wait, which then
        // hand over the values they leave.
        std::vector<float> valuesWhenAsked;
    };
    // Where a press lands when the steps already queued have run: the transaction it names.
    std::optional<NamedTransaction> nameStep (bool isUndo) const;
    void queueStep (bool isUndo);
    std::vector<float> parameterValues() const;
    bool isUndoPosition (const NamedTransaction& named) const;
    void undoNamed (const NamedTransaction& named);
    void redoNamed (const NamedTransaction& named);

    static bool onMessageThread();
    // Runs the timer at the idle period while MIDI learn has work, stops it when nothing waits
    // (a pending fade keeps its own period).
    void updateIdleTimer();
    // The undo history grew (the cap) or MIDI learn's mapping changed (the timer).
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void requestFade();
    void capUndoTransaction();
    void releasePendingFade();
    std::deque<std::function<void()>> takeQueuedChanges();
    void load (const Target& target);
    void applyTarget (const Target& target);
    std::optional<RestoredState> decodeState (const void* data, int sizeInBytes) const;
    void applyRestoredState (RestoredState restored);
    void setRestoredValues (const juce::ValueTree& tree);
    void setRestoredIdentity (const Identity& restoredIdentity);
    void completeHandedOverRestore();
    void carryIntoParameterTree (const juce::ValueTree& restoredTree);
    void servePendingProgram();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Platform)
};
} // namespace skarvel
