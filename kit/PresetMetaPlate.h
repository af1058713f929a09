#pragma once

#include "kit/KitDrawing.h"
#include "kit/TextField.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace vesk
{
// The card on which the user names a new preset or edits the category, tags and description of an
// existing one. It lies over a component on a blurred snapshot of it, owns itself and deletes itself
// when it is closed or when that component goes away. It knows nothing of preset files: the values
// go to the onSave function.
class PresetMetaPlate : public juce::Component,
                        public juce::TextEditor::Listener,
                        public juce::ComponentListener
{
public:
    struct Values
    {
        juce::String name;
        juce::String category;
        juce::StringArray tags;
        juce::String description;
    };

    // The most characters the tag field and the description field take.
    static constexpr int maxTagCharacters = 32;
    static constexpr int maxDescriptionCharacters = 2000;

    struct Options
    {
        // The choices of the category menu, in menu order.
        juce::StringArray categories;
        // Turns typed text into tags; when empty the plate's own parser is used.
        std::function<juce::StringArray (const juce::String&)> parseTags;
        // The tags offered as completions.
        juce::StringArray knownTags;
    };

    // A text field that repaints its parent (which draws the focus ring) when its focus changes.
    // A field whose font follows its text (no character draws as a box).
    class Box : public TextField
    {
    public:
        void focusGained (FocusChangeType cause) override;
        void focusLost (FocusChangeType cause) override;
    };

    // The chips, then the overflow badge when not every tag got a chip, then the trailing element
    // (the tag field or the "+ ADD TAG" key).
    struct ChipRow
    {
        juce::Array<juce::Rectangle<float>> rectangles;
        int placed = 0;
        bool hasBadge = false;
    };

    PresetMetaPlate (juce::Image background, juce::String title, bool isNew, const Values& values,
                     Options options, std::function<void (const Values&)> onSave);
    ~PresetMetaPlate() override;

    void mouseMove (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;

    void textEditorTextChanged (juce::TextEditor& editor) override;
    void textEditorReturnKeyPressed (juce::TextEditor& editor) override;
    void textEditorEscapeKeyPressed (juce::TextEditor& editor) override;
    void textEditorFocusLost (juce::TextEditor& editor) override;

    void componentBeingDeleted (juce::Component& component) override;

    void save();
    void close();
    // Called from inside onSave when the values could not be stored: the plate stays open.
    void keepOpenAfterSave() noexcept { saveRefused = true; }
    Values currentValues() const;
    void commitTag();
    void showCategoryMenu();
    // The category menu as showCategoryMenu shows it.
    juce::PopupMenu buildCategoryMenu();
    // The chip row in the plate's coordinates.
    ChipRow chipLayout() const;
    juce::String tagSuggestion() const;
    juce::StringArray parseTagText (const juce::String& text) const;

    void setCategoryIndex (int index);
    void removeTag (int index);
    void addTags (const juce::String& text);

    // ---- Pure logic -----------------------------------------------------------------------------
    // The chip row relative to the card's top left corner.
    static ChipRow layoutChips (const juce::StringArray& tags, bool tagFieldOpen);
    // Split at commas; each piece trimmed, leading '#' stripped, trimmed again, lower case; blanks
    // and repeats dropped.
    static juce::StringArray parseTagsPlainly (const juce::String& text);
    // The first known tag that starts with the trimmed, lower-cased field text, is not that text
    // and is not a chip yet; empty when none.
    static juce::String suggestTag (const juce::String& fieldText, const juce::StringArray& knownTags,
                                    const juce::StringArray& tags);
    // The card's top left corner in a plate of that size (halves rounded away from zero).
    static juce::Point<int> cardOrigin (int width, int height);

    // Where the plate sits on the component it covers (empty until opened over one).
    juce::Component* getWatched() const { return watched.get(); }
    bool isNewPreset() const noexcept { return isNew; }
    bool isClosing() const noexcept { return closing; }
    bool isTagFieldOpen() const noexcept { return tagFieldOpen; }
    int getCategoryIndex() const noexcept { return categoryIndex; }
    int getHover() const noexcept { return hover; }
    const juce::StringArray& getTags() const noexcept { return tags; }
    const juce::Image& getBackground() const noexcept { return background; }
    Box& getNameBox() noexcept { return nameBox; }
    Box& getDescriptionBox() noexcept { return descriptionBox; }
    Box& getTagBox() noexcept { return tagBox; }

    // Element rectangles in the plate's coordinates.
    juce::Rectangle<int> nameBounds() const;
    juce::Rectangle<int> categoryBoxBounds() const;
    juce::Rectangle<int> tagsBounds() const;
    juce::Rectangle<int> descriptionBounds() const;
    juce::Rectangle<int> saveBounds() const;
    juce::Rectangle<int> cancelBounds() const;

private:
    friend PresetMetaPlate* openPresetMetaPlate (juce::Component&, const juce::String&, bool, const Values&,
                                                 Options, std::function<void (const Values&)>, float);

    void styleBox (Box& box, const juce::Font& font, juce::Colour colour);
    void drawField (juce::Graphics& g, juce::Rectangle<float> area, bool highlighted);
    void drawPlateKey (juce::Graphics& g, juce::Rectangle<float> area, const juce::String& text, bool hovered,
                       bool primary);
    void drawBead (juce::Graphics& g, juce::Point<float> centre);
    void openTagField();
    void relayout();
    int hoverAt (juce::Point<int> position) const;

    juce::WeakReference<juce::Component> watched;
    juce::Image background;
    juce::String title;
    bool isNew = false;
    Options options;
    std::function<void (const Values&)> onSave;
    Box nameBox, descriptionBox, tagBox;
    juce::StringArray tags;
    int categoryIndex = 0;
    bool tagFieldOpen = false;
    int hover = 0;
    bool closing = false;
    bool saveRefused = false;
    ShadowCache shadows;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetMetaPlate)
};

// Snapshots and blurs the component, covers it with a new plate (scaled by scale) and focuses the
// name field (new preset) or the description field. The plate owns itself.
PresetMetaPlate* openPresetMetaPlate (juce::Component& parent, const juce::String& title, bool isNew,
                                      const PresetMetaPlate::Values& values, PresetMetaPlate::Options options,
                                      std::function<void (const PresetMetaPlate::Values&)> onSave,
                                      float scale);
} // namespace vesk
