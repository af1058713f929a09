#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The look-and-feels that give JUCE's stock widgets, popup menus and tooltip window the brand
// colours and fonts.
namespace vesk
{
// Brand colour scheme on LookAndFeel_V4, with slider, toggle and tooltip colours. Base of MenuLook.
class VeskLookAndFeel : public juce::LookAndFeel_V4
{
public:
    VeskLookAndFeel();
};

// The editor's own look: the brand scheme plus translucent glass menus with brand rows.
class MenuLook : public VeskLookAndFeel
{
public:
    MenuLook();

    void drawPopupMenuBackgroundWithOptions (juce::Graphics& g, int width, int height,
                                             const juce::PopupMenu::Options& options) override;
    void drawPopupMenuItemWithOptions (juce::Graphics& g, const juce::Rectangle<int>& area,
                                       bool isHighlighted, const juce::PopupMenu::Item& item,
                                       const juce::PopupMenu::Options& options) override;
    void drawPopupMenuSectionHeaderWithOptions (juce::Graphics& g, const juce::Rectangle<int>& area,
                                                const juce::String& sectionName,
                                                const juce::PopupMenu::Options& options) override;
    juce::Font getPopupMenuFont() override;
    void getIdealPopupMenuItemSizeWithOptions (const juce::String& text, bool isSeparator,
                                               int standardMenuItemHeight, int& idealWidth, int& idealHeight,
                                               const juce::PopupMenu::Options& options) override;
    int getPopupMenuBorderSizeWithOptions (const juce::PopupMenu::Options& options) override;

    // Message boxes and questions: the framework's box, with its icon drawn whole and in proportion
    // inside the column the window keeps for it at its left (alertIconArea), level with the title.
    void drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>& textArea,
                       juce::TextLayout& textLayout) override;
    static juce::Rectangle<float> alertIconArea();
    // Keys (a box's answers among them): LookAndFeel_V4's, and the key that has the keyboard focus,
    // the one Return presses and Tab moves on from, ringed in the accent colour (focusRingWidth wide,
    // in the key's own units, so it grows with the window's scale).
    void drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    static constexpr float focusRingWidth = 2.0f;
    // The framework's own message boxes and questions (a file chooser's "File already exists") are
    // shown inside the component that holds the alerts near the one they belong to (OwnedAlerts).
    juce::AlertWindow* createAlertWindow (const juce::String& title, const juce::String& message,
                                          const juce::String& button1, const juce::String& button2,
                                          const juce::String& button3, juce::MessageBoxIconType iconType,
                                          int numButtons, juce::Component* associatedComponent) override;

    // True when menu windows come out opaque: X11 without a compositor cannot show translucent
    // windows, and JUCE then makes every menu window opaque. The menu background then fills its
    // rounded corners instead of leaving them to show as black squares.
    static bool menuWindowsAreOpaque();
};

// The tooltip window's look: LookAndFeel_V4 with the tooltip colours.
class TooltipLook : public juce::LookAndFeel_V4
{
public:
    TooltipLook();
};

// The menu font: Barlow Condensed Bold 11.5 with tracking 0.12.
juce::Font menuFont();

// The menu panel: rounded translucent gradient, scan lines, sheen and a double outline.
void drawMenuPanel (juce::Graphics& g, juce::Rectangle<float> area);

// Menu text with a faint dark copy one pixel above it, shortened with an ellipsis when too long.
void drawMenuText (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                   juce::Justification justification, juce::Colour colour, float size);
} // namespace vesk
