#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <vector>

namespace skarvel
{
// Maps MIDI control-change controllers 0 to 119 onto host parameters. Controller values are
// captured on the audio thread without locks and applied on the message thread with gestures.
// Every change of the mapping is broadcast.
class MidiLearn : public juce::ChangeBroadcaster
{
public:
    // One controller mapping.
    struct Mapping
    {
        int cc = 0;
        juce::String paramID;
    };

    static constexpr int numControllers = 128;
    // Controllers from here on are channel-mode messages and never map.
    static constexpr int firstModeController = 120;

    explicit MidiLearn (juce::AudioProcessor& owner);

    // The ID of the parameter at index; empty outside the parameter list.
    juce::String getParameterId (int index) const;
    // The first parameter whose ID equals id, -1 when none.
    int indexOfParameter (const juce::String& id) const;

    std::vector<Mapping> getMappings() const;
    void clearAll();
    void clearMappingFor (const juce::String& id);
    int getControllerFor (const juce::String& id) const;

    juce::String getLearnTargetId() const;
    void startLearn (const juce::String& id);
    void cancelLearn();

    // Audio thread: captures the block's controller values (and a pending learn).
    void processMidi (const juce::MidiBuffer& midi) noexcept;

    // Message thread: applies captured values to their parameters with gestures; returns the
    // number of parameters changed.
    int applyPendingValues();

    // Whether the audio thread may capture something for applyPendingValues: a learn is armed, a
    // controller is mapped, or a captured value or mapping waits.
    bool hasWork() const noexcept;

    // The "MIDI" state element and its restore.
    juce::ValueTree createState() const;
    void restoreState (const juce::ValueTree& tree);

private:
    void mapController (int cc, int parameterIndex) noexcept;
    bool isParameterIndex (int index) const noexcept;

    juce::AudioProcessor* processor;
    std::array<std::atomic<int>, numControllers> ccToParam;
    std::array<std::atomic<float>, numControllers> pendingValue;
    std::array<std::atomic<bool>, numControllers> pending;
    std::atomic<int> learnTarget{-1};
    std::atomic<bool> mappingChanged{false};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiLearn)
};
} // namespace skarvel
