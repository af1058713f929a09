#pragma once

#include "kit/GlassButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace skarvel::ui
{
// The welcome card: the featured factory presets as a grid of tiles (three per row). Choosing a tile
// loads it and closes the card, BROWSE ALL opens the preset browser, and "Show at start-up" stores
// whether the card opens with every editor. Everything it does goes through its callbacks.
class QuickStartPanel : public juce::Component
{
public:
    struct Tile
    {
        juce::String title;
        juce::String description;
        juce::String summary;
        // The factory preset a tile loads; never drawn.
        juce::String presetName;
    };

    struct Callbacks
    {
        std::function<void (const juce::String& presetName)> loadPreset;
        std::function<void()> browseAll;
        std::function<void()> close;
        std::function<bool()> getShowAtStartup;
        std::function<void (bool)> setShowAtStartup;
    };

    // The tick box of "Show at start-up".
    class Check : public juce::LookAndFeel_V4
    {
    public:
        void drawTickBox (juce::Graphics& g, juce::Component& component, float x, float y, float w, float h,
                          bool ticked, bool isEnabled, bool highlighted, bool down) override;
    };

    static constexpr int panelWidth = 1100;
    static constexpr int panelHeight = 470;

    QuickStartPanel (std::vector<Tile> tiles, int selected, Callbacks callbacks,
                     std::unique_ptr<juce::Drawable> logo);
    ~QuickStartPanel() override;

    // The tile whose rectangle holds the point, or -1.
    int tileAt (juce::Point<int> point) const;
    static juce::Rectangle<int> tileBounds (int index);

    int getSelected() const noexcept { return selected; }
    juce::Button& getBrowseButton() noexcept { return browseButton; }
    juce::Button& getStartButton() noexcept { return startButton; }
    juce::ToggleButton& getShowAtStartupToggle() noexcept { return showAtStartup; }

    void mouseMove (const juce::MouseEvent& event) override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDoubleClick (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;

private:
    std::vector<Tile> tiles;
    int selected = 0;
    Callbacks callbacks;
    std::unique_ptr<juce::Drawable> logo;
    vesk::GlassButton browseButton{"BROWSE ALL"};
    vesk::GlassButton startButton{"START"};
    juce::ToggleButton showAtStartup{"Show at start-up"};
    Check checkLook;

    // Loads the selected tile's preset, then closes.
    void startSelected();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuickStartPanel)
};
} // namespace skarvel::ui
