// One frame of the open editor while audio runs: the panel's 33 ms meter step and the editor's own
// tick, and the repaint they cause, painted by the software renderer into the editor's window on
// the X display (DISPLAY must name one; a virtual display will do). The audio of the frame is run
// between frames and not timed. The "core_percent_at_30fps" counter is the share of one core that
// thirty such frames a second take.

#include "editor/TorvelEditor.h"
#include "processor/TorvelProcessor.h"
#include "tests/support/TemporarySettings.h"
#include "tests/support/X11Errors.h"

#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdlib>
#include <memory>

#include <time.h>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 400;
constexpr int kBlocksPerFrame = 4; // 1600 samples: 33.3 ms

double threadCpuSeconds()
{
    timespec t{};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double> (t.tv_sec) + static_cast<double> (t.tv_nsec) * 1.0e-9;
}

// A processor playing a swelling, limited signal, with its editor open on the display.
class OpenEditor
{
public:
    explicit OpenEditor (float scale) : buffer (2, kBlock)
    {
        processor.prepareToPlay (kRate, kBlock);
        editor.reset (dynamic_cast<TorvelEditor*> (processor.createEditorIfNeeded()));
        // The frames are stepped by hand, not by the timers.
        editor->stopTimer();
        editor->getPanel().stopTimer();
        editor->applyScale (scale, false);
        editor->addToDesktop (0);
        editor->setVisible (true);
        for (int i = 0; i < 30; ++i)
        {
            playFrame();
            frame();
        }
        settleDisplay();
    }

    ~OpenEditor()
    {
        editor->removeFromDesktop();
        editor.reset();
        processor.releaseResources();
    }

    bool isOnDisplay() const { return editor->getPeer() != nullptr; }

    // Restores a state that names the current preset with the text, as a project could carry it.
    void restoreWithPresetName (const juce::String& name)
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
        xml->setAttribute ("presetName", name);
        juce::AudioProcessor::copyXmlToBinary (*xml, block);
        processor.setStateInformation (block.getData(), (int) block.getSize());
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }

    // Marks the whole window for painting, as a resize or an overlay closing does.
    void repaintAll() { editor->repaint(); }

    void playFrame()
    {
        for (int b = 0; b < kBlocksPerFrame; ++b)
        {
            for (int c = 0; c < 2; ++c)
            {
                auto* out = buffer.getWritePointer (c);
                for (int i = 0; i < kBlock; ++i)
                {
                    const double t = static_cast<double> (position + i) / kRate;
                    const double swell =
                        0.75 + 0.25 * std::sin (2.0 * juce::MathConstants<double>::pi * 0.4 * t);
                    out[i] = static_cast<float> (
                        swell *
                        (0.6 * std::sin (2.0 * juce::MathConstants<double>::pi * (82.0 + 27.0 * c) * t) +
                         0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * 2210.0 * t)));
                }
            }
            processor.processBlock (buffer, midi);
            position += kBlock;
        }
    }

    // Lets the display report the last frame's picture as shown (the window paints again only then)
    // and handles its other events, as the message loop between two frames does.
    void settleDisplay() { juce::MessageManager::getInstance()->runDispatchLoopUntil (2); }

    // The editor's work of one 33 ms frame and the painting it asks for.
    void frame()
    {
        editor->getPanel().advanceMeters (static_cast<double> (kBlock * kBlocksPerFrame) / kRate);
        editor->timerCallback();
        if (auto* peer = editor->getPeer())
            peer->performAnyPendingRepaintsNow();
    }

private:
    TorvelProcessor processor;
    std::unique_ptr<TorvelEditor> editor;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    juce::int64 position = 0;
};

template <typename Setup, typename EachFrame>
void runEditorFrames (benchmark::State& state, float scale, Setup&& setup, EachFrame&& eachFrame)
{
    if (std::getenv ("DISPLAY") == nullptr)
    {
        state.SkipWithError ("needs an X display (DISPLAY)");
        return;
    }
    // A window on a display without a window manager reports X errors a host would ignore; so does
    // this program. The settings of the run live in a temporary folder, with update checks off.
    torvel_test::ignoreX11Errors();
    const torvel_test::TemporarySettings settings ("torvel-bench");
    const juce::ScopedJuceInitialiser_GUI framework;
    {
        OpenEditor open (scale);
        if (!open.isOnDisplay())
        {
            state.SkipWithError ("the editor found no window on the display");
            return;
        }
        setup (open);
        double frameSeconds = 0.0;
        for (auto _ : state)
        {
            state.PauseTiming();
            open.playFrame();
            open.settleDisplay();
            state.ResumeTiming();
            const double start = threadCpuSeconds();
            eachFrame (open);
            open.frame();
            frameSeconds += threadCpuSeconds() - start;
        }
        // Processor time of a frame, times 30 frames a second, in percent of one core.
        state.counters["core_percent_at_30fps"] =
            benchmark::Counter (frameSeconds * 30.0 * 100.0, benchmark::Counter::kAvgIterations);
    }
}

void editorFrame (benchmark::State& state)
{
    runEditorFrames (
        state, static_cast<float> (state.range (0)) / 100.0f, [] (OpenEditor&) {}, [] (OpenEditor&) {});
}

// Frames that repaint the whole window while a project has named the preset with state.range (0)
// characters.
void editorFrameWithPresetName (benchmark::State& state)
{
    const auto name = juce::String::repeatedString ("Long name ", (int) state.range (0) / 10 + 1)
                          .substring (0, (int) state.range (0));
    runEditorFrames (
        state, 1.0f, [&] (OpenEditor& open) { open.restoreWithPresetName (name); },
        [] (OpenEditor& open) { open.repaintAll(); });
}
} // namespace

BENCHMARK (editorFrameWithPresetName)->Arg (16)->Arg (100000)->Unit (benchmark::kMicrosecond);
BENCHMARK (editorFrame)->Arg (100)->Arg (200)->Unit (benchmark::kMicrosecond);
