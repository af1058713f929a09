/*
 * Implements a modal card for editing a preset's name, category, tags and description, drawn over
 * a blurred snapshot of its parent. openPresetMetaPlate builds that backdrop, sizes the plate
 * through a scale transform and gives it focus. After that the plate owns itself: it is deleted
 * asynchronously after close, or at once when its watched parent is deleted. The static helpers
 * layoutChips, parseTagsPlainly, suggestTag and cardOrigin hold the layout and text rules. The
 * geometry methods offset fixed card coordinates by cardOrigin, so painting, hit testing and child
 * bounds agree. Text in the tag field is committed into tags on a comma, Return, Tab with a
 * suggestion, or focus loss, and save passes currentValues to onSave.
 */
#include "kit/PresetMetaPlate.h"

#include "kit/BrandFonts.h"
#include "kit/MenuRows.h"
#include "kit/Palette.h"
#include "kit/TextRuns.h"

#include <cmath>

namespace vesk
{
namespace
{
// The card is a fixed 480 by 296 area, centred in the plate by cardOrigin; all other coordinates
// here are relative to its top-left corner.
constexpr int cardWidth = 480;
constexpr int cardHeight = 296;
// Chips sit 5 px inside the tags field (34, 139, 412, 30): y 144 with a height of 20 centres them
// in the 30 px field, and the row spans x 39 to 441.
constexpr float chipRowY = 144.0f;
constexpr float chipRowLeft = 39.0f;
constexpr float chipRowRight = 441.0f;
constexpr float chipHeight = 20.0f;
// Width of the trailing slot while the tag field is open; when closed, the slot is sized to the
// add-tag text instead.
constexpr float tagFieldWidth = 120.0f;
// The overflow badge is 34 px wide but advances the row by 40, which leaves the same 6 px gap that
// follows each chip.
constexpr float badgeWidth = 34.0f;

const juce::String addTagText ("+ ADD TAG");

juce::Font chipFont()
{
    return makeBrandFont (1, 11.0f, 0.12f);
}

juce::Font keyFont()
{
    return makeBrandFont (2, 10.0f, 0.2f);
}

// Width of the text as drawn: characters the font lacks come from the symbol face.
float widthOf (const juce::Font& font, const juce::String& text)
{
    // Rounded up so a chip or button is never narrower than its text.
    return std::ceil (textRunsWidth (text, font));
}

juce::Colour withAlphaByte (juce::Colour colour, int alpha)
{
    // The alpha is a byte from 0 to 255, so for example 0x8c gives an opacity of 140/255, about
    // 0.55.
    return colour.withAlpha ((juce::uint8) alpha);
}

juce::Rectangle<int> roundedEven (juce::Rectangle<float> r)
{
    // std::nearbyint uses the current rounding mode, which by default rounds halves to even, so
    // 2.5 becomes 2 and 3.5 becomes 4.
    const auto even = [] (float v) { return (int) std::nearbyint (v); };
    return {even (r.getX()), even (r.getY()), even (r.getWidth()), even (r.getHeight())};
}
} // namespace

// ---- Box -------------------------------------------------------------------------------------

void PresetMetaPlate::Box::focusGained (FocusChangeType cause)
{
    // The parent is repainted because its paint highlights a field according to whether that
    // field's box has keyboard focus.
    TextField::focusGained (cause);
    if (auto* parent = getParentComponent())
        parent->repaint();
}

void PresetMetaPlate::Box::focusLost (FocusChangeType cause)
{
    juce::TextEditor::focusLost (cause);
    if (auto* parent = getParentComponent())
        parent->repaint();
}

// ---- Pure logic --------------------------------------------------------------------------------

PresetMetaPlate::ChipRow PresetMetaPlate::layoutChips (const juce::StringArray& tags, bool tagFieldOpen)
{
    const auto font = chipFont();
    // The trailing rectangle is reserved before any chip is placed, so the add-tag slot or the
    // open tag field always fits at the end of the row.
    const float trailing = tagFieldOpen ? tagFieldWidth : widthOf (font, addTagText) + 16.0f;

    ChipRow row;
    float x = chipRowLeft;
    for (int i = 0; i < tags.size(); ++i)
    {
        const float width = widthOf (font, tags[i].toUpperCase()) + 26.0f;
        // Every tag except the last also reserves 40 px for a possible overflow badge, because if
        // a later tag fails to fit, the badge must still fit after this chip.
        const float room = i == tags.size() - 1 ? 0.0f : 40.0f;
        // Worked case with the field open (trailing 120) and two chips each 76 wide: the first
        // checks 39+76+6+120+40 = 281, which is at most 441, so x becomes 121. The second, being
        // last, checks 121+76+6+120+0 = 323, so x becomes 203 and the field starts there.
        if (x + width + 6.0f + trailing + room > chipRowRight)
            break;
        row.rectangles.add ({x, chipRowY, width, chipHeight});
        x += width + 6.0f;
        ++row.placed;
    }
    // Rectangles are ordered as placed chips, then the badge if any, then the trailing slot. The
    // badge is therefore at index placed and the trailing slot is always last.
    if (row.placed < tags.size())
    {
        row.rectangles.add ({x, chipRowY, badgeWidth, chipHeight});
        row.hasBadge = true;
        x += 40.0f;
    }
    row.rectangles.add ({x, chipRowY, trailing, chipHeight});
    return row;
}

// Splits on commas, then trims each piece and strips any run of leading '#'. It trims again,
// lowercases, and drops empty and repeated pieces, so " #Foo, foo,,##bar " yields "foo" and "bar".
juce::StringArray PresetMetaPlate::parseTagsPlainly (const juce::String& text)
{
    juce::StringArray result;
    for (const auto& piece : juce::StringArray::fromTokens (text, ",", ""))
    {
        auto tag = piece.trim();
        while (tag.startsWithChar ('#'))
            tag = tag.substring (1);
        tag = tag.trim().toLowerCase();
        if (tag.isNotEmpty() && !result.contains (tag))
            result.add (tag);
    }
    return result;
}

juce::String PresetMetaPlate::suggestTag (const juce::String& fieldText, const juce::StringArray& knownTags,
                                          const juce::StringArray& tags)
{
    // The typed text is trimmed and lowercased; known tags are compared as stored. The first known
    // tag in list order that extends the typed text and is not already present wins, so typing
    // "dr" with known "drums" and "drone" suggests "drums" unless it is already a tag.
    const auto typed = fieldText.trim().toLowerCase();
    if (typed.isEmpty())
        return {};
    for (const auto& known : knownTags)
        if (known.startsWith (typed) && known != typed && !tags.contains (known))
            return known;
    return {};
}

// Centres the card: an 800 by 600 plate gives (400-240, 300-148) = (160, 152). A plate smaller
// than the card gives a negative origin.
juce::Point<int> PresetMetaPlate::cardOrigin (int width, int height)
{
    return {(int) std::round (width / 2.0 - cardWidth / 2.0),
            (int) std::round (height / 2.0 - cardHeight / 2.0)};
}

// ---- Construction --------------------------------------------------------------------------------

PresetMetaPlate::PresetMetaPlate (juce::Image backgroundImage, juce::String titleText, bool newPreset,
                                  const Values& values, Options plateOptions,
                                  std::function<void (const Values&)> saveFunction)
    : background (std::move (backgroundImage)), title (std::move (titleText)), isNew (newPreset),
      options (std::move (plateOptions)), onSave (std::move (saveFunction))
{
    // The plate takes key focus so that keyPressed can handle Return, Escape and Tab when no text
    // box has focus.
    setWantsKeyboardFocus (true);
    // Guarantees at least one category, so options.categories[categoryIndex] is always valid once
    // categoryIndex is clamped.
    if (options.categories.isEmpty())
        options.categories.add ("User");

    // An existing preset's name is dimmed and, below, made read-only without a caret; only a new
    // preset's name is editable.
    styleBox (nameBox, makeBrandFont (2, 15.0f, 0.02f),
              isNew ? palette::text : withAlphaByte (palette::text, 0x8c));
    styleBox (descriptionBox, makeBrandFont (4, 13.0f, 0.0f), palette::textStrong);
    styleBox (tagBox, chipFont(), palette::textStrong);

    nameBox.setText (values.name, false);
    nameBox.fitFontToText();
    nameBox.setReadOnly (!isNew);
    nameBox.setCaretVisible (isNew);

    descriptionBox.setInputRestrictions (maxDescriptionCharacters);
    descriptionBox.setText (values.description, false);
    descriptionBox.fitFontToText();
    descriptionBox.setTextToShowWhenEmpty ("One line, optional", withAlphaByte (palette::textSoft, 0x99));

    tagBox.setIndents (6, 0);
    tagBox.setTextToShowWhenEmpty ("tag", withAlphaByte (palette::textSoft, 0x99));
    tagBox.setInputRestrictions (maxTagCharacters);

    for (auto* box : {&nameBox, &descriptionBox, &tagBox})
    {
        box->addListener (this);
        // The boxes are added hidden; the name and description boxes are shown next, while the tag
        // box stays hidden until openTagField.
        addChildComponent (*box);
    }
    nameBox.setVisible (true);
    descriptionBox.setVisible (true);

    // The incoming tags pass through the same parser as typed text, so they are normalised and
    // deduplicated, and a tag containing a comma is split.
    tags = parseTagText (values.tags.joinIntoString (","));
    // indexOf returns -1 for an unknown category, and jmax turns that into the first category.
    categoryIndex = juce::jmax (0, options.categories.indexOf (values.category));
}

PresetMetaPlate::~PresetMetaPlate()
{
    // The listener is removed from the parent only if it still exists; componentBeingDeleted
    // clears watched before deleting the plate.
    if (auto* component = watched.get())
        component->removeComponentListener (this);
    for (auto* box : {&nameBox, &descriptionBox, &tagBox})
        box->removeListener (this);
}

void PresetMetaPlate::styleBox (Box& box, const juce::Font& font, juce::Colour colour)
{
    box.setBrandFont (font);
    box.setJustification (juce::Justification::centredLeft);
    box.setIndents (10, 0);
    box.setBorder ({});
    box.setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    box.setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    box.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    box.setColour (juce::TextEditor::shadowColourId, juce::Colours::transparentBlack);
    box.setColour (juce::TextEditor::textColourId, colour);
    box.setColour (juce::TextEditor::highlightedTextColourId, colour);
    box.setColour (juce::TextEditor::highlightColourId, withAlphaByte (palette::accent, 0x4c));
    box.setColour (juce::CaretComponent::caretColourId, palette::accentDeep);
}

// ---- Geometry ------------------------------------------------------------------------------------

juce::Rectangle<int> PresetMetaPlate::nameBounds() const
{
    // Field frames in card coordinates; the matching text boxes in resized sit 1 px inside them,
    // for example 35, 82, 248, 28 for the name.
    return juce::Rectangle<int> (34, 81, 250, 30) + cardOrigin (getWidth(), getHeight());
}

juce::Rectangle<int> PresetMetaPlate::categoryBoxBounds() const
{
    return juce::Rectangle<int> (298, 81, 148, 30) + cardOrigin (getWidth(), getHeight());
}

juce::Rectangle<int> PresetMetaPlate::tagsBounds() const
{
    return juce::Rectangle<int> (34, 139, 412, 30) + cardOrigin (getWidth(), getHeight());
}

juce::Rectangle<int> PresetMetaPlate::descriptionBounds() const
{
    return juce::Rectangle<int> (34, 197, 412, 30) + cardOrigin (getWidth(), getHeight());
}

juce::Rectangle<int> PresetMetaPlate::saveBounds() const
{
    // The SAVE key is its text width plus 28 and is right-aligned to x 446, the right edge of the
    // fields.
    const int s = (int) widthOf (keyFont(), "SAVE") + 28;
    return juce::Rectangle<int> (446 - s, 248, s, 26) + cardOrigin (getWidth(), getHeight());
}

juce::Rectangle<int> PresetMetaPlate::cancelBounds() const
{
    const int c = (int) widthOf (keyFont(), "CANCEL") + 28;
    const auto saveArea = saveBounds();
    // CANCEL sits 8 px to the left of SAVE on the same row.
    return {saveArea.getX() - 8 - c, saveArea.getY(), c, 26};
}

PresetMetaPlate::ChipRow PresetMetaPlate::chipLayout() const
{
    // layoutChips works in card coordinates and is shifted here into plate coordinates, so hit
    // testing, painting and resized share one layout.
    auto row = layoutChips (tags, tagFieldOpen);
    const auto origin = cardOrigin (getWidth(), getHeight()).toFloat();
    for (auto& r : row.rectangles)
        r += origin;
    return row;
}

void PresetMetaPlate::resized()
{
    const auto origin = cardOrigin (getWidth(), getHeight());
    nameBox.setBounds (juce::Rectangle<int> (35, 82, 248, 28) + origin);
    descriptionBox.setBounds (juce::Rectangle<int> (35, 198, 410, 28) + origin);
    // The tag box occupies the trailing slot of the chip row. Its bounds therefore move whenever
    // tags change or the field opens or closes, which is why those paths call resized.
    tagBox.setBounds (roundedEven (chipLayout().rectangles.getLast()));
}

void PresetMetaPlate::relayout()
{
    resized();
    repaint();
}

// ---- Values --------------------------------------------------------------------------------------

juce::StringArray PresetMetaPlate::parseTagText (const juce::String& text) const
{
    // A parser supplied in options replaces the plain comma parser for every tag path, including
    // the constructor, commits and currentValues.
    if (options.parseTags)
        return options.parseTags (text);
    return parseTagsPlainly (text);
}

juce::String PresetMetaPlate::tagSuggestion() const
{
    return suggestTag (tagBox.getText(), options.knownTags, tags);
}

// Text still in the tag field is included without being committed, so Save keeps a tag that was
// typed but not yet confirmed.
PresetMetaPlate::Values PresetMetaPlate::currentValues() const
{
    Values values;
    values.name = nameBox.getText().trim();
    values.category = options.categories[categoryIndex];
    values.tags = tags;
    if (tagBox.getText().trim().isNotEmpty())
        for (const auto& tag : parseTagText (tagBox.getText()))
            values.tags.addIfNotAlreadyThere (tag);
    values.description = descriptionBox.getText().trim();
    return values;
}

void PresetMetaPlate::commitTag()
{
    // Each parsed piece is parsed again before adding, which matters only when options.parseTags
    // returns pieces it would split further.
    for (const auto& piece : parseTagText (tagBox.getText()))
    {
        for (const auto& tag : parseTagText (piece))
            tags.addIfNotAlreadyThere (tag);
        relayout();
    }
    // After clearing, resized moves the box to the new trailing slot, since the added chips shift
    // it right.
    tagBox.clear(); // also empties its undo history
    tagBox.fitFontToText();
    resized();
    tagBox.repaint();
    repaint();
}

void PresetMetaPlate::setCategoryIndex (int index)
{
    // Clamped into range: with three categories, an index of 7 becomes 2 and -1 becomes 0.
    categoryIndex = juce::jlimit (0, options.categories.size() - 1, index);
    repaint();
}

void PresetMetaPlate::removeTag (int index)
{
    if (juce::isPositiveAndBelow (index, tags.size()))
        tags.remove (index);
    // The hover code is reset because the remaining chips shift under the pointer after a removal.
    hover = 0;
    relayout();
}

void PresetMetaPlate::addTags (const juce::String& text)
{
    for (const auto& tag : parseTagText (text))
        tags.addIfNotAlreadyThere (tag);
    relayout();
}

void PresetMetaPlate::save()
{
    // The closing guard stops a second save, for example Return arriving after the plate has
    // started closing.
    if (closing)
        return;
    const auto values = currentValues();
    // A new preset needs a name; instead of saving, focus moves to the name box.
    if (isNew && values.name.isEmpty())
    {
        if (nameBox.isShowing())
            nameBox.grabKeyboardFocus();
        return;
    }
    // saveRefused is cleared before onSave runs; if it is set by the time onSave returns, the
    // plate stays open and the flag is cleared again.
    saveRefused = false;
    if (onSave)
        onSave (values);
    if (saveRefused)
    {
        saveRefused = false;
        return;
    }
    close();
}

void PresetMetaPlate::close()
{
    if (closing)
        return;
    closing = true;
    // The plate hides at once, but deletion waits for the message loop so the current call stack
    // can finish using it. If the plate is already gone, the SafePointer yields null and deleting
    // null does nothing.
    setVisible (false);
    juce::MessageManager::callAsync ([self = juce::Component::SafePointer<PresetMetaPlate> (this)]
                                     { delete self.getComponent(); });
}

// The watched parent is being deleted, so the plate, which that parent holds as a child, deletes
// itself. The listener is detached and watched cleared first, so the destructor does not touch the
// dying parent.
void PresetMetaPlate::componentBeingDeleted (juce::Component& component)
{
    component.removeComponentListener (this);
    watched = nullptr;
    delete this;
}

juce::PopupMenu PresetMetaPlate::buildCategoryMenu()
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (&getLookAndFeel());
    // Each item's callback holds a SafePointer because the menu can report a choice after the
    // plate has been deleted; the current category is shown ticked.
    for (int i = 0; i < options.categories.size(); ++i)
        menu.addItem (options.categories[i], true, i == categoryIndex,
                      [self = juce::Component::SafePointer<PresetMetaPlate> (this), i]
                      {
                          if (self != nullptr)
                              self->setCategoryIndex (i);
                      });
    return menu;
}

void PresetMetaPlate::showCategoryMenu()
{
    // The menu closes with the plate.
    showMenuOf (*this, buildCategoryMenu(),
                juce::PopupMenu::Options()
                    .withParentComponent (this)
                    .withTargetScreenArea (localAreaToGlobal (categoryBoxBounds()))
                    .withMinimumWidth (148));
}

// ---- Mouse and keys ------------------------------------------------------------------------------

int PresetMetaPlate::hoverAt (juce::Point<int> position) const
{
    // Hover codes: 1 is SAVE, 2 is CANCEL, 4 is the category box, 10 plus i is chip i, 3 is the
    // closed add-tag slot and 0 is nothing. paint reads these same values.
    if (saveBounds().contains (position))
        return 1;
    if (cancelBounds().contains (position))
        return 2;
    if (categoryBoxBounds().contains (position))
        return 4;
    const auto row = chipLayout();
    const auto point = position.toFloat();
    for (int i = 0; i < row.placed; ++i)
        if (row.rectangles[i].contains (point))
            return 10 + i;
    // The trailing slot counts as a hover target only while it shows the add-tag text, not while
    // the tag field covers it.
    if (!tagFieldOpen && row.rectangles.getLast().contains (point))
        return 3;
    return 0;
}

void PresetMetaPlate::mouseMove (const juce::MouseEvent& e)
{
    const int next = hoverAt (e.getPosition());
    if (next != hover)
    {
        hover = next;
        repaint();
    }
}

void PresetMetaPlate::openTagField()
{
    // The flag is set before resized so the trailing slot takes the open-field width before the
    // box is shown there.
    tagFieldOpen = true;
    resized();
    tagBox.setVisible (true);
    if (tagBox.isShowing())
        tagBox.grabKeyboardFocus();
    repaint();
}

void PresetMetaPlate::mouseDown (const juce::MouseEvent& e)
{
    const auto position = e.getPosition();
    // Hit tests run in a fixed order: keys, then the category box, then chips. A click on a chip
    // removes that tag.
    if (saveBounds().contains (position))
        return save();
    if (cancelBounds().contains (position))
        return close();
    if (categoryBoxBounds().contains (position))
        return showCategoryMenu();

    const auto row = chipLayout();
    for (int i = 0; i < row.placed; ++i)
        if (row.rectangles[i].contains (position.toFloat()))
            return removeTag (i);

    if (tagFieldOpen)
    {
        const auto field = tagBox.getBounds();
        // The area to the right of the open field on the same row is where paint draws the
        // suggestion, so a click there accepts it.
        if (position.y >= field.getY() && position.y <= field.getBottom() && position.x > field.getRight())
        {
            const auto suggestion = tagSuggestion();
            if (suggestion.isNotEmpty())
            {
                tagBox.setText (suggestion, false);
                tagBox.fitFontToText();
                commitTag();
            }
            return;
        }
        // A click on the card takes the focus from the tag field, which commits its text.
        if (tagBox.hasKeyboardFocus (true) && isShowing())
            grabKeyboardFocus();
        return;
    }

    // With the field closed, a click anywhere in the tags field that missed every chip opens it.
    if (row.rectangles.getLast().contains (position.toFloat()) || tagsBounds().contains (position))
        openTagField();
}

bool PresetMetaPlate::keyPressed (const juce::KeyPress& key)
{
    const auto modifiers = key.getModifiers();
    // Only unmodified keys act; Return saves, Escape closes and Tab accepts a suggestion while the
    // tag field is open.
    const bool plain = !modifiers.isShiftDown() && !modifiers.isCtrlDown() && !modifiers.isAltDown();
    if (plain && key.getKeyCode() == juce::KeyPress::returnKey)
        save();
    else if (plain && key.getKeyCode() == juce::KeyPress::escapeKey)
        close();
    else if (plain && key.getKeyCode() == juce::KeyPress::tabKey && tagFieldOpen)
    {
        const auto suggestion = tagSuggestion();
        if (suggestion.isNotEmpty())
        {
            tagBox.setText (suggestion, false);
            tagBox.fitFontToText();
            commitTag();
        }
    }
    // Every key is reported as handled, so none reaches the parent while the plate has focus.
    return true;
}

// ---- Text fields ---------------------------------------------------------------------------------

void PresetMetaPlate::textEditorTextChanged (juce::TextEditor& editor)
{
    // Typing or pasting a comma commits at once; the repaint also refreshes the suggestion hint
    // drawn beside the tag field.
    if (&editor == &tagBox && tagBox.getText().containsChar (','))
        commitTag();
    repaint();
}

void PresetMetaPlate::textEditorReturnKeyPressed (juce::TextEditor& editor)
{
    // Return in a non-empty tag field commits the tag; Return in any other box, or in an empty tag
    // field, saves.
    if (&editor == &tagBox && tagBox.getText().trim().isNotEmpty())
        commitTag();
    else
        save();
}

void PresetMetaPlate::textEditorEscapeKeyPressed (juce::TextEditor& editor)
{
    // Escape in a tag field with text only clears that text; a second Escape closes the plate.
    if (&editor == &tagBox && tagBox.getText().isNotEmpty())
    {
        tagBox.clear(); // also empties its undo history
        tagBox.fitFontToText();
        tagBox.repaint();
        return;
    }
    close();
}

void PresetMetaPlate::textEditorFocusLost (juce::TextEditor& editor)
{
    // Focus changes while closing are ignored, so hiding the plate does not commit or relayout.
    if (&editor != &tagBox || closing)
        return;
    if (tagBox.getText().trim().isNotEmpty())
        commitTag();
    // Leaving the tag field commits any remaining text, then collapses the slot back to the
    // add-tag button.
    tagFieldOpen = false;
    tagBox.setVisible (false);
    relayout();
}

// ---- Painting ------------------------------------------------------------------------------------

void PresetMetaPlate::drawField (juce::Graphics& g, juce::Rectangle<float> area, bool highlighted)
{
    juce::Path shape;
    shape.addRoundedRectangle (area, 5.0f);
    g.setColour (withAlphaByte (palette::field, 0x8c));
    g.fillPath (shape);
    shadows.drawInnerShadow (g, shape, withAlphaByte (juce::Colours::black, 0x73), 0.0f, 1.0f, 3.0f);
    // A highlighted field gets a faint 2 px accent halo 1 px outside it and a stronger accent
    // border; otherwise the border is a faint ink line.
    if (highlighted)
    {
        g.setColour (withAlphaByte (palette::accent, 0x1f));
        g.drawRoundedRectangle (area.expanded (1.0f), 6.0f, 2.0f);
        g.setColour (withAlphaByte (palette::accent, 0x8c));
    }
    else
    {
        g.setColour (withAlphaByte (palette::ink, 0x17));
    }
    g.drawRoundedRectangle (area.reduced (0.5f), 5.0f, 1.0f);
}

void PresetMetaPlate::drawPlateKey (juce::Graphics& g, juce::Rectangle<float> area, const juce::String& text,
                                    bool hovered, bool primary)
{
    juce::Path shape;
    shape.addRoundedRectangle (area, 5.0f);
    shadows.drawPathShadow (g, shape, withAlphaByte (juce::Colours::black, 0x73), 0.0f, 2.0f, 6.0f);
    // Hovering raises both gradient stops by 0.06, so the top goes from 0.16 to 0.22 and the
    // bottom from 0.04 to 0.10. The primary key uses accent colours for its border and text.
    const float h = hovered ? 0.06f : 0.0f;
    g.setGradientFill (juce::ColourGradient (inkWithAlpha (0.16f + h), area.getX(), area.getY(),
                                             inkWithAlpha (0.04f + h), area.getX(), area.getBottom(), false));
    g.fillPath (shape);
    shadows.drawInnerShadow (g, shape, withAlphaByte (palette::ink, 0x40), 0.0f, 1.0f, 0.0f);
    g.setColour (primary ? withAlphaByte (palette::accent, 0x73) : withAlphaByte (palette::ink, 0x2e));
    g.drawRoundedRectangle (area.reduced (0.5f), 5.0f, 1.0f);
    drawTextAt (g, text, area.getCentreX(), area.getY(), area.getHeight(), 1, keyFont(),
                primary ? palette::accentDeep : palette::text);
}

void PresetMetaPlate::drawBead (juce::Graphics& g, juce::Point<float> centre)
{
    // Layers a soft halo, a dark shadow shifted down, a radial gradient ball and a dark rim.
    const float x = centre.x, y = centre.y;
    g.setColour (withAlphaByte (palette::ink, 0x0f));
    g.fillEllipse (x - 9.0f, y - 9.0f, 18.0f, 18.0f);
    g.setColour (withAlphaByte (juce::Colours::black, 0x99));
    g.fillEllipse (x - 6.5f, y - 4.5f, 13.0f, 13.0f);
    juce::ColourGradient ball (palette::beadLight, x - 1.8f, y - 2.4f, palette::beadRim, x - 1.8f + 9.6f,
                               y - 2.4f, true);
    ball.addColour (0.5625, palette::beadMid);
    g.setGradientFill (ball);
    g.fillEllipse (x - 6.0f, y - 6.0f, 12.0f, 12.0f);
    g.setColour (withAlphaByte (juce::Colours::black, 0x73));
    g.drawEllipse (x - 5.5f, y - 5.5f, 11.0f, 11.0f, 1.0f);
}

void PresetMetaPlate::paint (juce::Graphics& g)
{
    const auto whole = getLocalBounds().toFloat();
    if (background.isValid())
        g.drawImage (background, whole);
    // The whole plate, including the blurred backdrop, is dimmed with a translucent field colour;
    // inside the card clip below, the backdrop is drawn again without that dimming.
    g.setColour (palette::field.withAlpha (alphaByte (0.6f)));
    g.fillAll();

    const auto origin = cardOrigin (getWidth(), getHeight());
    const auto cx = (float) origin.x, cy = (float) origin.y;
    const juce::Rectangle<float> cardArea (cx, cy, (float) cardWidth, (float) cardHeight);
    juce::Path card;
    card.addRoundedRectangle (cardArea, 10.0f);
    shadows.drawPathShadow (g, card, blackWithAlpha (0.73f), 0.0f, 18.0f, 40.0f);

    {
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (card);
        if (background.isValid())
            g.drawImage (background, whole);
        g.setGradientFill (juce::ColourGradient (palette::card.withAlpha (alphaByte (0.72f)), cx, cy,
                                                 palette::field.withAlpha (alphaByte (0.82f)), cx,
                                                 cy + (float) cardHeight, false));
        g.fillRect (cardArea);
        g.setGradientFill (juce::ColourGradient (inkWithAlpha (0.1f), cx, cy, inkWithAlpha (0.0f),
                                                 cx + 62.016f, cy + 105.73119f, false));
        g.fillRect (cardArea);
        g.setColour (inkWithAlpha (0.015f));
        // Faint vertical lines every 3 px across the card.
        for (float x = cx; x < cx + (float) cardWidth; x += 3.0f)
            g.fillRect (x, cy, 1.0f, (float) cardHeight);
    }

    shadows.drawInnerShadow (g, card, inkWithAlpha (0.28f), 0.0f, 1.0f, 0.0f);
    g.setColour (inkWithAlpha (0.12f));
    g.drawRoundedRectangle (cx + 1.5f, cy + 1.5f, 477.0f, 293.0f, 9.0f, 1.0f);
    g.setColour (blackWithAlpha (0.6f));
    g.drawRoundedRectangle (cx + 0.5f, cy + 0.5f, 479.0f, 295.0f, 10.0f, 1.0f);

    // Beads sit 17 px in from each card corner: 480-17 = 463 and 296-17 = 279.
    for (const auto& bead : {juce::Point<float> (17.0f, 17.0f), juce::Point<float> (463.0f, 17.0f),
                             juce::Point<float> (17.0f, 279.0f), juce::Point<float> (463.0f, 279.0f)})
        drawBead (g, bead + juce::Point<float> (cx, cy));

    drawTextAt (g, title.toUpperCase(), cx + 34.0f, cy + 24.0f, 18.0f, 0, makeBrandFont (2, 15.0f, 0.16f),
                palette::text);

    juce::ColourGradient separator (inkWithAlpha (0.0f), cx + 34.0f, 0.0f, inkWithAlpha (0.0f), cx + 446.0f,
                                    0.0f, false);
    separator.addColour (0.5, inkWithAlpha (0.22f));
    g.setGradientFill (separator);
    g.fillRect (cx + 34.0f, cy + 50.0f, 412.0f, 1.0f);

    const auto labelFont = makeBrandFont (1, 9.0f, 0.3f);
    g.setFont (labelFont);
    g.setColour (palette::textSoft);
    // Each label sits 17 px above its field, for example at 64 for the name field at 81.
    const std::pair<const char*, juce::Point<float>> labels[] = {{"NAME", {34.0f, 64.0f}},
                                                                 {"CATEGORY", {298.0f, 64.0f}},
                                                                 {"TAGS", {34.0f, 122.0f}},
                                                                 {"DESCRIPTION", {34.0f, 180.0f}}};
    for (const auto& [text, at] : labels)
        g.drawText (
            text,
            juce::Rectangle<float> (cx + at.x, cy + at.y, labelFont.getStringWidthFloat (text) + 4.0f, 12.0f),
            juce::Justification::centredLeft, false);

    // The name frame is highlighted only for a new preset, since an existing name is read-only.
    drawField (g, nameBounds().toFloat(), isNew && nameBox.hasKeyboardFocus (true));
    const auto categoryArea = categoryBoxBounds().toFloat();
    drawField (g, categoryArea, hover == 4);
    drawField (g, tagsBounds().toFloat(), tagBox.hasKeyboardFocus (true));
    drawField (g, descriptionBounds().toFloat(), descriptionBox.hasKeyboardFocus (true));

    // The category text is drawn by the plate rather than a child box; the glyph at x+136 near the
    // right edge marks the box as a menu.
    drawTextAt (g, options.categories[categoryIndex], categoryArea.getX() + 10.0f, categoryArea.getY(),
                categoryArea.getHeight(), 0, makeBrandFont (2, 15.0f, 0.02f), palette::text);
    drawTextAt (g, juce::String::fromUTF8 ("\xe2\x96\xbe"), categoryArea.getX() + 136.0f, categoryArea.getY(),
                categoryArea.getHeight(), 1, makeBrandFont (4, 13.0f, 0.0f), palette::accentDeep);

    const auto row = chipLayout();
    const auto font = chipFont();
    for (int i = 0; i < row.placed; ++i)
    {
        const auto chip = row.rectangles[i];
        const bool hovered = hover == 10 + i;
        g.setColour (withAlphaByte (juce::Colours::black, 0x4c));
        g.fillRoundedRectangle (chip, 4.0f);
        g.setColour (inkWithAlpha (hovered ? 0.24f : 0.12f));
        g.drawRoundedRectangle (chip.getX() + 0.5f, chip.getY() + 0.5f, chip.getWidth() - 1.0f,
                                chip.getHeight() - 1.0f, 4.0f, 1.0f);
        const auto text = tags[i].toUpperCase();
        g.setColour (palette::textStrong);
        drawTextRuns (
            g, text, font,
            juce::Rectangle<float> (chip.getX() + 8.0f, chip.getY(), widthOf (font, text) + 4.0f, 20.0f),
            juce::Justification::centredLeft, false);
        drawTextAt (g, juce::String::fromUTF8 ("\xc3\x97"), chip.getRight() - 9.0f, chip.getY(),
                    chip.getHeight(), 1, makeBrandFont (4, 12.0f, 0.0f),
                    hovered ? palette::accentDeep : palette::textSoft);
    }
    if (row.hasBadge)
    {
        // The badge shows how many tags did not fit: with 7 tags and 5 placed, it reads "+2".
        const auto badge = row.rectangles[row.placed];
        drawTextAt (g, "+" + juce::String (tags.size() - row.placed), badge.getCentreX(), badge.getY(),
                    badge.getHeight(), 1, font, palette::textSoft);
    }

    const auto trailing = row.rectangles.getLast();
    if (tagFieldOpen)
    {
        g.setColour (withAlphaByte (juce::Colours::black, 0x4c));
        g.fillRoundedRectangle (trailing, 4.0f);
        g.setColour (withAlphaByte (palette::accent, 0x73));
        g.drawRoundedRectangle (trailing.reduced (0.5f), 4.0f, 1.0f);
        const auto suggestion = tagSuggestion();
        // The suggestion is drawn 8 px to the right of the open field, in the area where mouseDown
        // accepts a click.
        if (suggestion.isNotEmpty())
            drawTextAt (g, juce::String::fromUTF8 ("\xe2\x87\xa5 ") + suggestion.toUpperCase(),
                        trailing.getRight() + 8.0f, trailing.getY(), trailing.getHeight(), 0, font,
                        palette::textSoft);
    }
    else
    {
        juce::Path outline;
        outline.addRoundedRectangle (trailing.reduced (0.5f), 4.0f);
        juce::Path dashed;
        const float dashes[] = {3.0f, 2.0f};
        // The closed slot is outlined with 3 px dashes and 2 px gaps, and is brightened while
        // hovered.
        juce::PathStrokeType (1.0f).createDashedStroke (dashed, outline, dashes, 2);
        g.setColour (inkWithAlpha (hover == 3 ? 0.35f : 0.2f));
        g.fillPath (dashed);
        drawTextAt (g, addTagText, trailing.getCentreX(), trailing.getY(), trailing.getHeight(), 1, font,
                    hover == 3 ? palette::textStrong : palette::textSoft);
    }

    drawPlateKey (g, cancelBounds().toFloat(), "CANCEL", hover == 2, false);
    drawPlateKey (g, saveBounds().toFloat(), "SAVE", hover == 1, true);
}

// ---- Opening -------------------------------------------------------------------------------------

PresetMetaPlate* openPresetMetaPlate (juce::Component& parent, const juce::String& title, bool isNew,
                                      const PresetMetaPlate::Values& values, PresetMetaPlate::Options options,
                                      std::function<void (const PresetMetaPlate::Values&)> onSave,
                                      float scale)
{
    juce::Image blurred;
    // A parent with no area leaves the image invalid, and paint then skips drawing the backdrop.
    if (parent.getWidth() > 0 && parent.getHeight() > 0)
    {
        // The snapshot is taken at half scale and converted to a software ARGB image, so the
        // convolution works on directly accessible pixels.
        auto snapshot = juce::SoftwareImageType().convert (
            parent.createComponentSnapshot (parent.getLocalBounds(), true, 0.5f)
                .convertedToFormat (juce::Image::ARGB));
        blurred = juce::Image (juce::Image::ARGB, snapshot.getWidth(), snapshot.getHeight(), true,
                               juce::SoftwareImageType());
        juce::ImageConvolutionKernel kernel (13);
        kernel.createGaussianBlur (6.0f);
        // The blur writes into a separate cleared image, because the kernel reads from the
        // snapshot while writing to the destination.
        kernel.applyToImage (blurred, snapshot, blurred.getBounds());
    }

    auto* plate =
        new PresetMetaPlate (blurred, title, isNew, values, std::move (options), std::move (onSave));
    const auto even = [] (double v) { return (int) std::nearbyint (v); };
    // Bounds are divided by the scale and the transform multiplies them back, so the plate covers
    // the parent: a 1000 by 600 parent at scale 1.25 gives 800 by 480 bounds.
    plate->setBounds (0, 0, even (parent.getWidth() / (double) scale),
                      even (parent.getHeight() / (double) scale));
    plate->setTransform (juce::AffineTransform::scale (scale));
    parent.addAndMakeVisible (plate);
    // The parent is watched so that deleting it also deletes the plate. The returned pointer is
    // not owned by the caller, because the plate deletes itself.
    plate->watched = &parent;
    parent.addComponentListener (plate);
    plate->toFront (plate->isShowing());
    // Selecting a new preset's name lets the first keystroke replace it. An existing preset's name
    // is read-only, so focus goes to the description instead.
    if (isNew)
        plate->nameBox.selectAll();
    if (plate->isShowing())
        (isNew ? plate->nameBox : plate->descriptionBox).grabKeyboardFocus();
    return plate;
}
} // namespace vesk
