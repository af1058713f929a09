#include "kit/GlassOverlay.h"
#include "kit/KitDrawing.h"
#include "kit/PresetBrowser.h"
#include "kit/TopBar.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <benchmark/benchmark.h>

#include <time.h>

namespace
{
struct Striped : juce::Component
{
    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colours::white);
        g.setColour (juce::Colours::darkblue);
        for (int x = 0; x < getWidth(); x += 20)
            g.fillRect (x, 0, 10, getHeight());
    }
};

juce::Path cardPath()
{
    juce::Path card;
    card.addRoundedRectangle (200.0f, 120.0f, 600.0f, 400.0f, 16.0f);
    return card;
}

// One repaint of a 1000 x 640 glass overlay with its 600 x 400 card, as under hover; "frames_per_s"
// is repaints per second.
void overlayRepaint (benchmark::State& state)
{
    Striped parent;
    parent.setSize (1000, 640);
    vesk::GlassOverlay overlay (parent, std::make_unique<juce::Component>(), {600, 400}, [] {});
    overlay.setBounds (parent.getLocalBounds());
    juce::Image image (juce::Image::ARGB, 1000, 640, true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        overlay.paint (g);
        benchmark::DoNotOptimize (image.getPixelData());
    }
    state.counters["frames_per_s"] =
        benchmark::Counter ((double) state.iterations(), benchmark::Counter::kIsRate);
}

// The card's shadow alone, rendered and blurred anew on every paint (JUCE's drop shadow), against the
// shadow cache's blit of the same shadow.
void cardShadowUncached (benchmark::State& state)
{
    juce::Image image (juce::Image::ARGB, 1000, 640, true);
    const auto path = cardPath();
    for (auto _ : state)
    {
        juce::Graphics g (image);
        vesk::drawPathShadow (g, path, juce::Colour (0x73000000), 0.0f, 8.0f, 30.0f);
        benchmark::DoNotOptimize (image.getPixelData());
    }
    state.counters["frames_per_s"] =
        benchmark::Counter ((double) state.iterations(), benchmark::Counter::kIsRate);
}

void cardShadowCached (benchmark::State& state)
{
    juce::Image image (juce::Image::ARGB, 1000, 640, true);
    const auto path = cardPath();
    vesk::ShadowCache cache;
    for (auto _ : state)
    {
        juce::Graphics g (image);
        cache.drawPathShadow (g, path, juce::Colour (0x73000000), 0.0f, 8.0f, 30.0f);
        benchmark::DoNotOptimize (image.getPixelData());
    }
    state.counters["frames_per_s"] =
        benchmark::Counter ((double) state.iterations(), benchmark::Counter::kIsRate);
}

// One full repaint of the 1000 x 40 top bar with its keys (cached background, logos absent).
void topBarRepaint (benchmark::State& state)
{
    vesk::TopBar bar ("TORVEL");
    bar.setStatusChip ("UPDATE 2.0.0");
    juce::Image image (juce::Image::ARGB, 1000, 40, true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        bar.paintEntireComponent (g, false);
        benchmark::DoNotOptimize (image.getPixelData());
    }
    state.counters["frames_per_s"] =
        benchmark::Counter ((double) state.iterations(), benchmark::Counter::kIsRate);
}

double threadCpuSeconds()
{
    timespec t{};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double> (t.tv_sec) + static_cast<double> (t.tv_nsec) * 1.0e-9;
}

juce::String longName (int characters)
{
    return juce::String::repeatedString ("Long name ", characters / 10 + 1).substring (0, characters);
}

// Repaints of the top bar and of the preset browser while a preset name of state.range (0)
// characters is on screen. The name box shortens the name to what fits on every repaint;
// "core_percent_at_30fps" is the share of one core that thirty such repaints a second take (the
// message thread is busy all the time at 100 %).
void topBarRepaintWithName (benchmark::State& state)
{
    vesk::TopBar bar ("TORVEL");
    bar.setPreset (longName ((int) state.range (0)), "FILE");
    juce::Image image (juce::Image::ARGB, 1000, 40, true);
    double seconds = 0.0;
    for (auto _ : state)
    {
        const double start = threadCpuSeconds();
        juce::Graphics g (image);
        bar.paintEntireComponent (g, false);
        benchmark::DoNotOptimize (image.getPixelData());
        seconds += threadCpuSeconds() - start;
    }
    state.counters["core_percent_at_30fps"] =
        benchmark::Counter (seconds * 30.0 * 100.0, benchmark::Counter::kAvgIterations);
}

void browserRepaintWithName (benchmark::State& state)
{
    const auto name = longName ((int) state.range (0));
    vesk::PresetBrowser::Item row;
    row.isUser = true;
    row.name = name;
    row.category = "Pop";
    row.description = name;
    row.tags = {"loud"};
    vesk::PresetBrowser::Callbacks callbacks;
    callbacks.items = [row] { return std::vector<vesk::PresetBrowser::Item>{row}; };
    callbacks.categories = {"Pop"};
    callbacks.currentName = [name] { return name; };
    vesk::PresetBrowser browser (callbacks);
    browser.setSize (1560, 560);
    juce::Image image (juce::Image::ARGB, 1560, 560, true);
    double seconds = 0.0;
    for (auto _ : state)
    {
        const double start = threadCpuSeconds();
        juce::Graphics g (image);
        browser.paintEntireComponent (g, false);
        benchmark::DoNotOptimize (image.getPixelData());
        seconds += threadCpuSeconds() - start;
    }
    state.counters["core_percent_at_30fps"] =
        benchmark::Counter (seconds * 30.0 * 100.0, benchmark::Counter::kAvgIterations);
}
} // namespace

BENCHMARK (topBarRepaintWithName)
    ->Arg (16)
    ->Arg (3000)
    ->Arg (10000)
    ->Arg (100000)
    ->Unit (benchmark::kMillisecond);
BENCHMARK (browserRepaintWithName)
    ->Arg (16)
    ->Arg (3000)
    ->Arg (10000)
    ->Arg (100000)
    ->Unit (benchmark::kMillisecond);
BENCHMARK (overlayRepaint)->Unit (benchmark::kMillisecond);
BENCHMARK (cardShadowUncached)->Unit (benchmark::kMillisecond);
BENCHMARK (cardShadowCached)->Unit (benchmark::kMillisecond);
BENCHMARK (topBarRepaint)->Unit (benchmark::kMillisecond);
