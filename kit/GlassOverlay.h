#pragma once

#include "kit/GlassButton.h"
#include "kit/KitDrawing.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace vesk
{
// A smaller copy of the image: halved by 2 x 2 averaging while it stays at least twice the target in
// both directions, then resampled to the exact target size when needed. Always ARGB.
juce::Image downscaleImage (const juce::Image& source, int targetWidth, int targetHeight);

// One pass of a box blur of radius 4 along the rows and then the columns of an ARGB image, in place.
void blurSnapshot (juce::Image& image);

// The component whose scale the dialogs and menus of a card's content take: the component the
// card's overlay covers, so that they come out as large as the rest of the window and not at the
// card's reduced size; the content itself when it lies on no overlay.
juce::Component& overlayScaleReference (juce::Component& content);

// The full-size layer that dims its parent, shows a frosted copy of it inside a rounded glass card and
// hosts one content component on that card. It closes (calls onClose; its owner deletes it) on a
// click outside the card, on Escape and on its close key. The owner adds it to the parent, gives it
// the parent's area and keyboard focus.
class GlassOverlay : public juce::Component
{
public:
    // The round close key in the card's top right corner.
    class CloseButton : public juce::Button
    {
    public:
        CloseButton();
        void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted,
                          bool shouldDrawButtonAsDown) override;
    };

    GlassOverlay (juce::Component& parent, std::unique_ptr<juce::Component> content,
                  juce::Point<int> contentSize, std::function<void()> onClose);
    ~GlassOverlay() override;

    std::function<void()> onClose;

    juce::Component* getContent() const noexcept { return content.get(); }
    juce::Rectangle<int> getContentBounds() const noexcept { return contentBounds; }
    CloseButton& getCloseButton() noexcept { return closeButton; }
    // The frosted copy of the parent (null when the parent could not be captured).
    const juce::Image& getSnapshot() const noexcept { return snapshot; }

    void resized() override;
    void mouseDown (const juce::MouseEvent& e) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void paint (juce::Graphics& g) override;

private:
    juce::Image snapshot;
    std::unique_ptr<juce::Component> content;
    juce::Point<int> contentSize;
    juce::Rectangle<int> contentBounds;
    CloseButton closeButton;
    ShadowCache shadows;
};
} // namespace vesk
