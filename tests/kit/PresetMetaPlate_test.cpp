/*
 * Tests the preset metadata plate at two levels. Its static helpers (tag parsing, tag completion,
 * card centring and chip-row layout) are checked against tables of cases. A live plate is opened
 * over a desktop-attached parent and driven by synthetic mouse clicks, direct key presses and
 * inserted text. The fixture owns the parent and holds the plate through a SafePointer, so the
 * plate's deletion shows up as null, and it records every value set passed to the save callback.
 * Tag tests open the plate, then call openTagField before typing.
 */
#include "kit/BrandFonts.h"
#include "kit/PresetMetaPlate.h"
#include "support/MenuWindows.h"
#include "support/MessageLoop.h"
#include "support/SyntheticMouse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <vector>

using vesk::PresetMetaPlate;
using Values = PresetMetaPlate::Values;
using torvel_test::settle;

namespace
{
// Measures text with makeBrandFont (1, 11, 0.12) and rounds up to whole pixels; the expected chip
// rows below are built only from these widths.
float chipTextWidth (const juce::String& text)
{
    return std::ceil (vesk::makeBrandFont (1, 11.0f, 0.12f).getStringWidthFloat (text));
}

float chipWidth (const juce::String& tag)
{
    // A chip is measured on its upper-cased text plus a fixed 26, so "warm" is sized as "WARM".
    return chipTextWidth (tag.toUpperCase()) + 26.0f;
}

float addTagWidth()
{
    // Width of the "+ ADD TAG" element, which trails the chips whenever the tag field is closed.
    return chipTextWidth ("+ ADD TAG") + 16.0f;
}
} // namespace

// ---- Pure logic ----------------------------------------------------------------------------------

TEST (PresetMetaPlateLogic, PlainTagParserTrimsStripsHashesAndDropsRepeats)
{
    // Each case pairs raw text with the chips it must yield. For example, " ##Loud , loud, ,Punch
    // " splits on commas into "##Loud", "loud", "" and "Punch". Leading hashes are stripped,
    // everything is lower-cased, and the empty piece and the repeated "loud" are dropped. "#
    // spaced #" shows that only leading hashes go, and "a;b" shows that only commas split.
    const struct
    {
        const char* text;
        juce::StringArray expected;
    } cases[] = {
        {"warm,", {"warm"}},
        {"#Bass", {"bass"}},
        {" ##Loud , loud, ,Punch ", {"loud", "punch"}},
        {"# spaced #", {"spaced #"}},
        {"a;b", {"a;b"}},
        {"", {}},
        {",,,", {}},
    };
    // Streaming the input text makes a failing case name itself.
    for (const auto& c : cases)
        EXPECT_EQ (PresetMetaPlate::parseTagsPlainly (c.text), c.expected) << c.text;
}

TEST (PresetMetaPlateLogic, CompletionOffersTheFirstLongerKnownTagNotYetAChip)
{
    // In these cases the typed text is trimmed and lower-cased ("  BAS " gives "bass"), yet the
    // capitalised "Warm" is never offered, not even for "war". A known tag equal to the typed text
    // is skipped in favour of a longer one, and tags already present as chips are skipped too.
    const juce::StringArray known{"bass", "bassline", "Warm", "warmth"};
    const struct
    {
        const char* typed;
        juce::StringArray chips;
        const char* expected;
    } cases[] = {
        {"bas", {}, "bass"},
        {"bass", {}, "bassline"},
        {"  BAS ", {}, "bass"},
        {"bas", {"bass"}, "bassline"},
        {"bas", {"bass", "bassline"}, ""},
        {"warm", {}, "warmth"},
        {"war", {}, "warmth"},
        {"", {}, ""},
        {"   ", {}, ""},
        {"x", {}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ (PresetMetaPlate::suggestTag (c.typed, known, c.chips), juce::String (c.expected))
            << c.typed;
}

TEST (PresetMetaPlateLogic, CardIsCentredWithHalvesRoundedAwayFromZero)
{
    // The card is evidently 480 by 296: 1000 x 640 gives (520/2, 344/2) = (260, 172). 1001 gives
    // 260.5, which rounds to 261, and 641 gives 172.5, which rounds to 173. 479 x 295 gives -0.5,
    // which rounds away from zero to -1.
    const struct
    {
        int width, height, x, y;
    } cases[] = {
        {1000, 640, 260, 172}, {1001, 640, 261, 172}, {999, 641, 260, 173},
        {480, 296, 0, 0},      {479, 295, -1, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ (PresetMetaPlate::cardOrigin (c.width, c.height), juce::Point<int> (c.x, c.y))
            << c.width << " x " << c.height;
}

TEST (PresetMetaPlateLogic, ChipLayoutPlacesChipsBadgeAndTrailingElement)
{
    // Expected rows computed from the rule: chip i fits when x + w + 6 + trailing + (40 unless last)
    // stays at or left of 441.
    auto expectedRow = [] (const juce::StringArray& tags, bool open)
    {
        // The trailing element is a fixed 120 wide while the tag field is open, otherwise the
        // add-tag width.
        const float trailing = open ? 120.0f : addTagWidth();
        std::vector<juce::Rectangle<float>> rects;
        float x = 39.0f;
        int placed = 0;
        for (int i = 0; i < tags.size(); ++i)
        {
            const float w = chipWidth (tags[i]);
            // The first chip that does not fit stops the row, so later, shorter tags are never
            // tried. The 40 reserved for the badge is waived only for the last tag.
            if (x + w + 6.0f + trailing + (i == tags.size() - 1 ? 0.0f : 40.0f) > 441.0f)
                break;
            rects.push_back ({x, 144.0f, w, 20.0f});
            x += w + 6.0f;
            ++placed;
        }
        // Any tag left unplaced adds a badge 34 wide and moves the trailing element 40 along.
        if (placed < tags.size())
        {
            rects.push_back ({x, 144.0f, 34.0f, 20.0f});
            x += 40.0f;
        }
        // The trailing element is always the last rectangle, even with no tags.
        rects.push_back ({x, 144.0f, trailing, 20.0f});
        return std::make_pair (rects, placed);
    };

    // Fifteen-letter tags are wide enough that, in both the open and closed cases, only two fit
    // before the badge is needed.
    const juce::String longTag ("atmosphericwide");
    const struct
    {
        juce::StringArray tags;
        bool open;
        int placed;
        bool badge;
    } cases[] = {
        {{}, false, 0, false},
        {{}, true, 0, false},
        {{"warm"}, false, 1, false},
        {{"warm", "bass", "loud"}, true, 3, false},
        {{longTag + "a", longTag + "b", longTag + "c", longTag + "d", longTag + "e"}, false, 2, true},
        {{longTag + "a", longTag + "b", longTag + "c", longTag + "d", longTag + "e"}, true, 2, true},
    };
    for (const auto& c : cases)
    {
        const auto row = PresetMetaPlate::layoutChips (c.tags, c.open);
        const auto [rects, placed] = expectedRow (c.tags, c.open);
        EXPECT_EQ (row.placed, c.placed) << c.tags.joinIntoString (",");
        EXPECT_EQ (row.placed, placed);
        EXPECT_EQ (row.hasBadge, c.badge);
        ASSERT_EQ ((size_t) row.rectangles.size(), rects.size());
        for (size_t i = 0; i < rects.size(); ++i)
            EXPECT_EQ (row.rectangles[(int) i], rects[i]) << i;
        // Whatever the tags, the row starts at 39 and ends at or before 441.
        EXPECT_EQ (row.rectangles.getFirst().getX(), 39.0f);
        EXPECT_LE (row.rectangles.getLast().getRight(), 441.0f);
    }

    // The last tag needs no room for the badge: a tag that fits only without that room is placed.
    juce::StringArray tags;
    // Grows a single tag until one more letter would overflow even without the badge reserve.
    const float trailing = addTagWidth();
    juce::String tag ("a");
    while (39.0f + chipWidth (tag + "a") + 6.0f + trailing <= 441.0f)
        tag += "a";
    // This guarantees the tag fits only because it is last; with the 40 reserve it would not.
    ASSERT_GT (39.0f + chipWidth (tag) + 6.0f + trailing + 40.0f, 441.0f);
    tags.add (tag);
    EXPECT_EQ (PresetMetaPlate::layoutChips (tags, false).placed, 1);
    tags.add ("b");
    // Adding "b" makes the long tag no longer last, so the reserve applies, the first chip fails,
    // and nothing is placed except the badge.
    const auto two = PresetMetaPlate::layoutChips (tags, false);
    EXPECT_EQ (two.placed, 0);
    EXPECT_TRUE (two.hasBadge);
}

// ---- The component -------------------------------------------------------------------------------

namespace
{
// Fixture with a real desktop parent, so focus, mouse hits and the plate's lifetime behave as in
// use.
class PresetMetaPlateTest : public ::testing::Test
{
protected:
    // The parent is 1000 x 640 on screen at (100, 100), and the synthetic mouse targets it, so
    // points are in parent coordinates.
    void SetUp() override
    {
        parent = std::make_unique<juce::Component>();
        parent->setBounds (100, 100, 1000, 640);
        parent->addToDesktop (0);
        parent->setVisible (true);
        mouse.component = parent.get();
    }

    // Destroying the parent first also removes any plate still open, as the parent-deletion test
    // shows, before pending messages are settled.
    void TearDown() override
    {
        parent.reset();
        settle (20);
    }

    // The known tags are fixed here so that the completion expectations are stable. The title
    // follows isNew, and each save appends a copy of its values to saved.
    PresetMetaPlate& open (bool isNew, Values values = {}, PresetMetaPlate::Options options = {})
    {
        options.knownTags = {"bass", "bassline", "warm"};
        plate = vesk::openPresetMetaPlate (
            *parent, isNew ? "Save preset" : "Edit preset", isNew, values, std::move (options),
            [this] (const Values& v) { saved.push_back (v); }, 1.0f);
        return *plate;
    }

    // Inserting at the caret, rather than calling setText, lets the box's own limits and change
    // handling run, which the thirty-two-character test depends on.
    void type (juce::TextEditor& box, const juce::String& text)
    {
        box.insertTextAtCaret (text);
        settle();
    }

    // Calls keyPressed directly on the given component, so the key reaches it whatever currently
    // holds focus.
    void press (juce::Component& target, int keyCode)
    {
        target.keyPressed (juce::KeyPress (keyCode));
        settle();
    }

    // Clicking the centre of the tag area is how a user opens the field; later typing assumes the
    // tag box is open.
    void openTagField()
    {
        mouse.click (plate->tagsBounds().getCentre());
        settle();
        ASSERT_TRUE (plate->isTagFieldOpen());
    }

    std::unique_ptr<juce::Component> parent;
    // Becomes null once the plate deletes itself, which is how the tests detect closing.
    juce::Component::SafePointer<PresetMetaPlate> plate;
    torvel_test::SyntheticMouse mouse;
    std::vector<Values> saved;
};
} // namespace

TEST_F (PresetMetaPlateTest, OpensOverTheParentWithBlurredSnapshotAndFocusedField)
{
    // Values fields in order: name, category, tags, description. The first Options field is the
    // category list.
    Values values{"Mix bus", "Pop", {"Warm", "#loud"}, "Smooth"};
    auto& p = open (false, values, {{"User", "Pop"}, {}, {}});
    EXPECT_EQ (p.getParentComponent(), parent.get());
    EXPECT_EQ (p.getWatched(), parent.get());
    EXPECT_EQ (p.getBounds(), parent->getLocalBounds());
    // The blurred snapshot is half the parent's 1000 x 640.
    EXPECT_EQ (p.getBackground().getWidth(), 500);
    EXPECT_EQ (p.getBackground().getHeight(), 320);
    EXPECT_TRUE (p.getDescriptionBox().hasKeyboardFocus (false));
    EXPECT_TRUE (p.getNameBox().isReadOnly());
    // Existing tags are normalised on open: "Warm" becomes "warm" and "#loud" becomes "loud".
    EXPECT_EQ (p.getTags(), juce::StringArray ("warm", "loud"));
    EXPECT_EQ (p.getCategoryIndex(), 1);
    EXPECT_EQ (p.currentValues().category, "Pop");

    // A category not in the list shows the first; an empty list offers "User".
    parent->removeChildComponent (&p);
    // The first plate is removed and deleted by hand so that a second one can be opened on the
    // same parent.
    delete plate.getComponent();
    // "Rock" is not in the default list, so index 0 ("User") is shown. A new preset focuses an
    // editable name.
    auto& q = open (true, {"", "Rock", {}, ""});
    EXPECT_EQ (q.getCategoryIndex(), 0);
    EXPECT_EQ (q.currentValues().category, "User");
    EXPECT_TRUE (q.getNameBox().hasKeyboardFocus (false));
    EXPECT_FALSE (q.getNameBox().isReadOnly());
}

TEST_F (PresetMetaPlateTest, TypingACommaMakesAChipAtOnceAndReturnCommitsTheRest)
{
    auto& p = open (true, {"Name", "", {}, ""});
    openTagField();
    EXPECT_TRUE (p.getTagBox().hasKeyboardFocus (false));

    // A comma commits at once and empties the box.
    type (p.getTagBox(), "warm,");
    EXPECT_EQ (p.getTags(), juce::StringArray ("warm"));
    EXPECT_TRUE (p.getTagBox().isEmpty());

    // Without a comma the text stays pending: getTags leaves it out, but currentValues parses it
    // in.
    type (p.getTagBox(), "#Bass");
    EXPECT_EQ (p.getTags(), juce::StringArray ("warm"));
    EXPECT_EQ (p.currentValues().tags, juce::StringArray ("warm", "bass"));
    // Return in the tag field only commits pending text; it neither saves nor closes.
    press (p.getTagBox(), juce::KeyPress::returnKey);
    EXPECT_EQ (p.getTags(), juce::StringArray ("warm", "bass"));
    EXPECT_TRUE (saved.empty());
    EXPECT_FALSE (p.isClosing());

    // A tag already present adds nothing; Tab takes the suggestion.
    type (p.getTagBox(), "WARM,");
    // "WARM," matches the existing "warm" case-insensitively, so the count stays at 2.
    EXPECT_EQ (p.getTags().size(), 2);
    // "bass" would be the first match, but it is already a chip, so "bassline" is offered, and Tab
    // on the plate accepts it.
    type (p.getTagBox(), "bas");
    EXPECT_EQ (p.tagSuggestion(), "bassline");
    press (p, juce::KeyPress::tabKey);
    EXPECT_EQ (p.getTags(), juce::StringArray ("warm", "bass", "bassline"));

    // Clicking a chip removes it.
    mouse.click (p.chipLayout().rectangles[0].getCentre().toInt());
    settle();
    EXPECT_EQ (p.getTags(), juce::StringArray ("bass", "bassline"));
}

TEST_F (PresetMetaPlateTest, EscapeFirstClearsTheTagFieldThenCloses)
{
    auto& p = open (true, {"Name", "", {}, ""});
    openTagField();
    type (p.getTagBox(), "half");
    // The first Escape discards the half-typed tag and keeps the plate open.
    press (p.getTagBox(), juce::KeyPress::escapeKey);
    ASSERT_NE (plate, nullptr);
    EXPECT_TRUE (p.getTagBox().isEmpty());
    EXPECT_FALSE (p.isClosing());
    EXPECT_TRUE (p.getTags().isEmpty());

    // The second Escape closes without saving. Deletion happens later on the message loop, so the
    // test waits for the SafePointer to clear.
    p.getTagBox().keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    torvel_test::runMessageLoopUntil ([this] { return plate == nullptr; });
    EXPECT_EQ (plate, nullptr);
    EXPECT_TRUE (saved.empty());
}

TEST_F (PresetMetaPlateTest, SaveWithAnEmptyNameKeepsThePlateAndFocusesTheName)
{
    // A name of only spaces counts as empty, so Save keeps the plate open and moves focus from the
    // description to the name.
    auto& p = open (true, {"  ", "", {}, ""});
    p.getDescriptionBox().grabKeyboardFocus();
    mouse.click (p.saveBounds().getCentre());
    settle();
    ASSERT_NE (plate, nullptr);
    EXPECT_FALSE (p.isClosing());
    EXPECT_TRUE (p.getNameBox().hasKeyboardFocus (false));
    EXPECT_TRUE (saved.empty());

    // After a name is given, the description is trimmed and the category falls back to "User".
    type (p.getNameBox(), "Master");
    p.getDescriptionBox().setText ("  one line ");
    mouse.click (p.saveBounds().getCentre());
    torvel_test::runMessageLoopUntil ([this] { return plate == nullptr; });
    EXPECT_EQ (plate, nullptr);
    ASSERT_EQ (saved.size(), 1u);
    EXPECT_EQ (saved[0].name, "Master");
    EXPECT_EQ (saved[0].description, "one line");
    EXPECT_EQ (saved[0].category, "User");
}

TEST_F (PresetMetaPlateTest, ExistingPresetSavesOnceAndCancelSavesNothing)
{
    auto& p = open (false, {"", "", {"a"}, ""});
    // The second save is ignored because the plate is already closing. It hides at once, and
    // deletion follows on the message loop.
    p.save();
    p.save();
    EXPECT_TRUE (p.isClosing());
    EXPECT_FALSE (p.isVisible());
    ASSERT_EQ (saved.size(), 1u);
    EXPECT_EQ (saved[0].tags, juce::StringArray ("a"));
    torvel_test::runMessageLoopUntil ([this] { return plate == nullptr; });
    EXPECT_EQ (plate, nullptr);

    open (false, {"X", "", {}, ""});
    // Cancel closes without calling the save callback, so saved keeps its one entry.
    mouse.click (plate->cancelBounds().getCentre());
    torvel_test::runMessageLoopUntil ([this] { return plate == nullptr; });
    EXPECT_EQ (plate, nullptr);
    EXPECT_EQ (saved.size(), 1u);
}

TEST_F (PresetMetaPlateTest, ClickingTheCardCommitsTheTagField)
{
    auto& p = open (true, {"Name", "", {}, ""});
    openTagField();
    type (p.getTagBox(), "airy");
    // A click on the card 30 below the description's centre closes the tag field and commits
    // "airy".
    mouse.click (p.descriptionBounds().getCentre() + juce::Point<int> (0, 30));
    settle();
    EXPECT_EQ (p.getTags(), juce::StringArray ("airy"));
    EXPECT_FALSE (p.isTagFieldOpen());
}

TEST_F (PresetMetaPlateTest, DeletesItselfWhenTheParentGoes)
{
    open (true, {"Name", "", {}, ""});
    ASSERT_NE (plate, nullptr);
    // Resetting the parent deletes the plate synchronously.
    parent.reset();
    EXPECT_EQ (plate, nullptr);

    // A close message that arrives after the parent went finds nothing to delete.
    SetUp();
    // SetUp rebuilds the parent. Here close() queues the deletion, the parent's destruction
    // removes the plate first, and the queued close then finds nothing.
    open (false, {"Name", "", {}, ""});
    plate->close();
    parent.reset();
    EXPECT_EQ (plate, nullptr);
    settle();
}

TEST_F (PresetMetaPlateTest, CategoryMenuTicksTheChoiceAndItsActionsSurviveTheirPlate)
{
    auto& p = open (false, {"X", "Pop", {}, ""}, {{"User", "Pop", "Rock"}, {}, {}});
    // Menu items are copied out with their actions, so the actions outlive the menu and the plate.
    auto menu = p.buildCategoryMenu();
    juce::StringArray texts;
    std::vector<std::function<void()>> actions;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        texts.add (item.text + (item.isTicked ? "*" : "") + (item.isEnabled ? "" : "-"));
        actions.push_back (item.action);
    }
    EXPECT_EQ (texts, juce::StringArray ("User", "Pop*", "Rock"));
    // Choosing "Rock" updates the plate's category directly.
    actions[2]();
    EXPECT_EQ (p.currentValues().category, "Rock");

    parent.reset();
    ASSERT_EQ (plate, nullptr);
    // With the plate gone, its copied action must do nothing.
    actions[0](); // the plate is gone: nothing happens
}

TEST_F (PresetMetaPlateTest, ShownCategoryMenuGoesWithItsPlate)
{
    auto& p = open (false, {"X", "Pop", {}, ""}, {{"User", "Pop", "Rock"}, {}, {}});
    p.showCategoryMenu();
    // A SafePointer to the open menu window shows when the window is deleted.
    juce::Component::SafePointer<juce::Component> shown (torvel_test::shownMenuWindow());
    ASSERT_NE (shown, nullptr);
    ASSERT_TRUE (shown->isShowing());

    parent.reset();
    ASSERT_EQ (plate, nullptr);
    // If the menu outlives its plate, the test records a failure and picks an item by keys, so
    // that the modal state ends and the wait below can finish.
    if (shown != nullptr && shown->isVisible())
    {
        ADD_FAILURE() << "the menu stayed after its plate went";
        torvel_test::chooseByKeys (*shown, 3);
    }
    // The window is deleted once its modal state has ended.
    EXPECT_TRUE (torvel_test::runMessageLoopUntil ([&] { return shown == nullptr; }, 30000));
    EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);
}

TEST_F (PresetMetaPlateTest, HoverFollowsTheKeysChipsAndCategoryBox)
{
    auto& p = open (true, {"X", "", {"warm"}, ""});
    // With one chip, rectangles[1] is the add-tag element (code 3) and chip 0 reports 10; a point
    // outside the card gives 0.
    const struct
    {
        juce::Point<int> at;
        int hovered;
    } cases[] = {
        {p.saveBounds().getCentre(), 1},
        {p.cancelBounds().getCentre(), 2},
        {p.categoryBoxBounds().getCentre(), 4},
        {p.chipLayout().rectangles[1].getCentre().toInt(), 3},
        {p.chipLayout().rectangles[0].getCentre().toInt(), 10},
        {{5, 5}, 0},
    };
    for (const auto& c : cases)
    {
        mouse.move (c.at);
        EXPECT_EQ (p.getHover(), c.hovered) << c.at.toString();
    }
}

TEST_F (PresetMetaPlateTest, OnlyPlainReturnAndEscapeActAndEveryKeyIsTaken)
{
    auto& p = open (false, {"X", "", {}, ""});
    // Modified Return and Escape, and Ctrl+Z, are all consumed without saving or closing.
    for (const auto& key : {juce::KeyPress (juce::KeyPress::returnKey, juce::ModifierKeys::shiftModifier, 0),
                            juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::ctrlModifier, 0),
                            juce::KeyPress ('z', juce::ModifierKeys::ctrlModifier, 0)})
        EXPECT_TRUE (p.keyPressed (key)) << key.getTextDescription();
    EXPECT_FALSE (p.isClosing());
    EXPECT_TRUE (saved.empty());

    // Plain Return on an existing preset saves once and starts closing.
    EXPECT_TRUE (p.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_TRUE (p.isClosing());
    EXPECT_EQ (saved.size(), 1u);
}

TEST_F (PresetMetaPlateTest, TagFieldTakesAtMostThirtyTwoCharacters)
{
    auto& p = open (true, {"Name", "", {}, ""});
    openTagField();
    // Forty letters are inserted, but the box keeps only 32.
    type (p.getTagBox(), juce::String::repeatedString ("a", 40));
    EXPECT_EQ (p.getTagBox().getText().length(), 32);
}
