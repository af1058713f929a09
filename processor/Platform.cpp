/*
 * Decides for each Platform change whether it runs at once or waits in a queue behind a fade.
 * applyChange queues while audio is live, requestFade numbers a fade for the audio thread, and the
 * timer flushes the queue once the audio side reports the fade reached or a wait limit passes.
 * Work from other threads goes into a locked hand-over queue, which handleAsyncUpdate replays in
 * order on the message thread. Gesture callbacks and undo change messages open and cap undo
 * transactions, and the applying flag keeps internal value writes from opening new ones.
 */
#include "processor/Platform.h"

#include "processor/TorvelProcessor.h"

#include <algorithm>
#include <cmath>

namespace skarvel
{
Platform::Platform (TorvelProcessor& owner, juce::AudioProcessorValueTreeState& tree, juce::UndoManager& undo)
    : processor (owner), apvts (tree), undoManager (undo), stateType (tree.state.getType()),
      midiLearn (owner), clock ([] { return juce::Time::getMillisecondCounterHiRes(); })
{
    processor.addListener (this);
    undoManager.clearUndoHistory();
    undoManager.addChangeListener (this);
    midiLearn.addChangeListener (this);
    updateIdleTimer();
}

Platform::~Platform()
{
    // Callbacks stop before the listeners go, and the undo history is cleared because its
    // IdentityAction entries refer to this object.
    stopTimer();
    cancelPendingUpdate();
    midiLearn.removeChangeListener (this);
    undoManager.removeChangeListener (this);
    processor.removeListener (this);
    undoManager.clearUndoHistory();

    std::deque<std::function<void()>> dropped;
    std::deque<std::pair<std::function<void()>, bool>> droppedHandOvers;
    {
        const juce::ScopedLock sl (lock);
        dropped.swap (pendingChanges);
        droppedHandOvers.swap (handedOverChanges);
    }
}

bool Platform::onMessageThread()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    // Without a message manager every thread counts as the message thread, so changes run directly
    // on the caller.
    return mm == nullptr || mm->isThisTheMessageThread();
}

void Platform::setClock (Clock newClock)
{
    if (newClock)
        clock = std::move (newClock);
}

Platform::Identity Platform::getIdentity() const
{
    const juce::ScopedLock sl (lock);
    return identity;
}

bool Platform::applyChange (std::function<void()> change, bool fadeIfRunning)
{
    if (!change)
        return false;

    // Queued changes, the undo manager and the fade belong to the message thread: a call from any
    // other thread is handed over and runs there in arrival order.
    if (!onMessageThread())
    {
        {
            const juce::ScopedLock sl (lock);
            handedOverChanges.emplace_back (std::move (change), fadeIfRunning);
        }
        triggerAsyncUpdate();
        return true;
    }

    const bool fade = fadeIfRunning && shouldFade();
    bool queued = false;
    {
        const juce::ScopedLock sl (lock);
        // A change queues behind any already queued one even when it needs no fade, which keeps
        // arrival order.
        if (!pendingChanges.empty() || fade)
        {
            pendingChanges.push_back (std::move (change));
            queued = true;
        }
    }

    if (!queued)
    {
        change();
        return false;
    }

    // A fade that is already awaited covers this change too: the flush that ends the fade runs the
    // whole queue.
    if (fadePending)
        return true;

    // shouldFade is asked again, so a change queued only for order still fades while audio runs;
    // otherwise the queue runs now.
    if (shouldFade())
    {
        requestFade();
        return true;
    }

    flushPendingChanges();
    return true;
}

void Platform::requestFade()
{
    pendingFadeId = fader.requestedId.fetch_add (1) + 1;
    fadePending = true;
    fadeRequestMs = now();
    startTimer (fadeTimerMs);
}

void Platform::flushPendingChanges()
{
    if (!onMessageThread())
    {
        flushRequested.store (true);
        triggerAsyncUpdate();
        return;
    }

    // Each change is taken under the lock and run outside it, so any changes it queues in turn are
    // run by this same loop.
    for (;;)
    {
        std::function<void()> change;
        {
            const juce::ScopedLock sl (lock);
            if (pendingChanges.empty())
            {
                queuedSteps = 0;
                break;
            }
            change = std::move (pendingChanges.front());
            pendingChanges.pop_front();
        }
        change();
    }

    releasePendingFade();
}

void Platform::releasePendingFade()
{
    if (fadePending)
    {
        // Publishing the id as appliedId tells the audio thread that the queued changes are in
        // place.
        fader.appliedId.store (pendingFadeId);
        fadePending = false;
        updateIdleTimer();
    }
}

void Platform::updateIdleTimer()
{
    if (fadePending)
        return;
    if (!midiLearn.hasWork())
        stopTimer();
    else if (getTimerInterval() != idleTimerMs)
        startTimer (idleTimerMs);
}

void Platform::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &undoManager)
    {
        // While a fade waits or a gesture is open, the transaction stays open, so the cap splits
        // neither a queued load nor a drag.
        if (!fadePending && activeGestures.load() == 0)
            capUndoTransaction();
        return;
    }
    updateIdleTimer();
}

std::deque<std::function<void()>> Platform::takeQueuedChanges()
{
    std::deque<std::function<void()>> taken;
    const juce::ScopedLock sl (lock);
    taken.swap (pendingChanges);
    queuedSteps = 0;
    return taken;
}

bool Platform::shouldFade() const
{
    if (processor.isNonRealtime() || blockBypassed.load (std::memory_order_relaxed))
        return false;
    if (auto* bypass = apvts.getRawParameterValue ("bypass"))
        if (bypass->load (std::memory_order_relaxed) >= 0.5f)
            return false;
    const double block = blockMs.load (std::memory_order_relaxed);
    // Audio counts as running while the last block is recent: 512 samples at 48 kHz make 10.7 ms
    // blocks, so the window is max(42.7, 100) = 100 ms. The initial lastBlockMs keeps this false
    // before any block.
    return now() - lastBlockMs.load (std::memory_order_relaxed) < std::max (4.0 * block, 100.0);
}

void Platform::beginBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, bool bypassed) noexcept
{
    midiLearn.processMidi (midi);

    blockBypassed.store (bypassed, std::memory_order_relaxed);
    const double rate = processor.getSampleRate();
    blockMs.store (rate > 0.0 ? buffer.getNumSamples() * 1000.0 / rate : 0.0, std::memory_order_relaxed);
    lastBlockMs.store (now(), std::memory_order_relaxed);

    const auto requested = fader.requestedId.load (std::memory_order_acquire);
    const auto appliedNow = fader.appliedId.load (std::memory_order_acquire);
    if (!bypassed)
    {
        fader.snapshotRequested = requested;
        fader.snapshotApplied = appliedNow;
        fader.snapshotValid = true;
        return;
    }

    // A bypassed block gets no fade: it counts as having faded out at once.
    fader.snapshotValid = false;
    // When the request is already applied or latched, the gain stays 1; otherwise the output is
    // silenced and the request is marked reached, so the timer flushes without waiting.
    if (requested == appliedNow || requested == fader.latchedId)
    {
        fader.gain = 1.0f;
    }
    else
    {
        fader.gain = 0.0f;
        fader.reachedId.store (requested, std::memory_order_release);
    }
    fader.silentSamples = 0;
}

void Platform::timerCallback()
{
    {
        // applying is set while MIDI-learned values are written, so the gestures they cause open
        // no undo transaction; the old value is put back afterwards.
        const bool wasApplying = applying.exchange (true, std::memory_order_relaxed);
        midiLearn.applyPendingValues();
        applying.store (wasApplying, std::memory_order_relaxed);
    }

    if (!fadePending)
    {
        if (activeGestures.load() == 0)
            capUndoTransaction();
        updateIdleTimer();
        return;
    }

    const auto reached = fader.reachedId.load (std::memory_order_acquire);
    // The wrapped 32-bit difference stays right across counter overflow: reached 0x7fffffff
    // against pending 0x80000000 gives -1, which means not reached.
    const bool notReached = static_cast<std::int32_t> (static_cast<std::uint32_t> (reached) -
                                                       static_cast<std::uint32_t> (pendingFadeId)) < 0;
    // With 10.7 ms blocks the limit is max(37, 200) = 200 ms; once it passes, or audio stops or is
    // bypassed, the queue is flushed anyway.
    const double waitLimit = std::max (3.0 * blockMs.load (std::memory_order_relaxed) + 5.0, 200.0);
    if (notReached && shouldFade() && now() - fadeRequestMs <= waitLimit)
        return;

    flushPendingChanges();
}

void Platform::capUndoTransaction()
{
    // Changes without gestures (host automation) pile into one transaction; it is closed once it
    // holds the cap, so that one undo never reverts an unbounded run of automation.
    if (undoManager.getNumActionsInCurrentTransaction() >= undoActionCap)
        undoManager.beginNewTransaction();
}

void Platform::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int)
{
    activeGestures.fetch_add (1);
    // Each gesture gets its own transaction unless applying marks the change as internal.
    if (!applying.load (std::memory_order_relaxed))
        startNewUndoTransaction();
}

void Platform::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int)
{
    int open = activeGestures.load();
    // The count never goes below 0, so an unmatched end leaves it at 0.
    while (open > 0 && !activeGestures.compare_exchange_weak (open, open - 1))
    {
    }
    if (!applying.load (std::memory_order_relaxed))
        startNewUndoTransaction();
}

void Platform::startNewUndoTransaction()
{
    if (!onMessageThread() || juce::MessageManager::getInstanceWithoutCreating() == nullptr)
        return;
    apvts.copyState();
    undoManager.beginNewTransaction();
}

void Platform::handleAsyncUpdate()
{
    // A restore made on another thread comes first: work handed over before it was dropped when
    // it arrived, work handed over since runs after it.
    completeHandedOverRestore();

    for (;;)
    {
        std::pair<std::function<void()>, bool> next;
        {
            const juce::ScopedLock sl (lock);
            if (handedOverChanges.empty())
                break;
            next = std::move (handedOverChanges.front());
            handedOverChanges.pop_front();
        }
        // Replayed through applyChange, so each handed-over change queues or fades like a local
        // one; popping one at a time also picks up changes handed over in the meantime.
        applyChange (std::move (next.first), next.second);
    }

    if (flushRequested.exchange (false))
        flushPendingChanges();

    servePendingProgram();
}

void Platform::setUiSize (float scale)
{
    uiSize.store (scale > 0.0f ? juce::jlimit (0.75f, 2.0f, scale) : 0.0f);
}
} // namespace skarvel
