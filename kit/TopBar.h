#pragma once

#include "kit/KitDrawing.h"
#include "kit/ToolKeys.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>

namespace vesk
{
// The 40-pixel strip above the panel: logo, preset-name box with bank label and update chip, preset
// keys, undo and redo, slots A and B with the copy key, and the menu key. It owns no logic: every key
// calls one of the function members (an empty one switches its key off, checked whenever the bar
// paints), and its owner pushes the state in through the setters.
class TopBar : public juce::Component, public juce::TooltipClient
{
public:
    explicit TopBar (const juce::String& productName);
    ~TopBar() override;

    std::function<void()> onPrevious, onNext, onLoadDefault, onSave, onSaveAs, onUndo, onRedo, onCopySlot,
        onMenu, onPresetName, onStatusChip;
    std::function<void (int)> onSelectSlot;

    // The keys, in the order they are children of the bar.
    enum Key
    {
        previousKey,
        nextKey,
        loadDefaultKey,
        saveKey,
        saveAsKey,
        undoKey,
        redoKey,
        slotAKey,
        slotBKey,
        copyKey,
        menuKey,
        keyCount
    };
    parts::ToolKey& getKey (Key key) noexcept { return *keys[(size_t) key]; }
    juce::Component& getMenuKey() noexcept { return getKey (menuKey); }

    // Slot 0 lights A, slot 1 lights B; the copy key shows copyText (after a running COPIED flash).
    void setSlot (int slot, const juce::String& copyText);
    // The copy key reads "COPIED" for 900 ms.
    void showCopied();
    void setPreset (const juce::String& name, const juce::String& bankLabel);
    void setStatusChip (const juce::String& text);
    void setUndoRedoEnabled (bool undoEnabled, bool redoEnabled);
    // Either may be null: the bar then draws its own mark or the product name.
    void setLogos (std::unique_ptr<juce::Drawable> monogram, std::unique_ptr<juce::Drawable> wordmark);

    juce::String getTooltip() override;

    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void resized() override;
    void paint (juce::Graphics& g) override;
    void visibilityChanged() override;

    // Geometry of the name box and its texts, in bar pixels.
    static juce::Rectangle<float> nameBoxBounds() noexcept { return {141.9f, 6.5f, 276.0f, 26.0f}; }
    // Empty when there is no chip text.
    juce::Rectangle<float> chipBounds() const;
    juce::Rectangle<float> bankLabelBounds() const;
    juce::Rectangle<float> presetNameBounds() const;

    juce::String getPresetName() const { return presetName; }
    juce::String getBankLabel() const { return bankLabel; }
    juce::String getStatusChipText() const { return chipText; }
    int getSlot() const noexcept { return slot; }
    bool isNameBoxHovered() const noexcept { return nameBoxHover; }
    // The cached background and the display scale it was made for.
    const juce::Image& getCachedBackground() const noexcept { return background; }
    float getCachedBackgroundScale() const noexcept { return backgroundScale; }

    // The gloss of the bar: two soft bright bands to the right, a rise towards the right edge and a
    // slight darkening towards the left, over the first rows of the image (all rows when rows < 0).
    static void applySheen (juce::Image& image, int rows);

private:
    void setNameBoxHover (juce::Point<float> position);
    void rebuildBackground (float scale);
    void repaintNameBox();
    void call (const std::function<void()>& f) const;
    // A key whose function is empty is switched off; undo and redo also follow setUndoRedoEnabled.
    void updateKeyEnablement();

    juce::String productName, presetName{"Default"}, bankLabel{"FACTORY"}, chipText, copyText;
    int slot = 0;
    bool nameBoxHover = false;
    bool undoAllowed = true, redoAllowed = true;
    std::unique_ptr<juce::Drawable> monogram, wordmark;
    juce::Image background;
    float backgroundScale = 0.0f;
    ShadowCache shadows;
    std::array<std::unique_ptr<parts::ToolKey>, keyCount> keys;
};
} // namespace vesk
