// Renders the kit's surfaces and checks that every glyph drawn comes from a face that has it: the
// brand faces lack arrows, stars, triangles and the menu bars, which must come from the symbol face.
#include "KitTestSupport.h"
#include "kit/BrandFonts.h"
#include "kit/GlassOverlay.h"
#include "kit/MenuRows.h"
#include "kit/PresetBrowser.h"
#include "kit/PresetMetaPlate.h"
#include "kit/Resources.h"
#include "kit/TopBar.h"
#include "kit/VeskLookAndFeel.h"

#include <gtest/gtest.h>

namespace
{
// Reads the literal as UTF-8 bytes, since the plain const char* constructor expects ASCII.
juce::String utf8 (const char* text)
{
    return juce::String (juce::CharPointer_UTF8 (text));
}

// Returns null when the embedded file is missing, so the top bar may be given no logo.
std::unique_ptr<juce::Drawable> embeddedLogo (const char* fileName)
{
    int size = 0;
    const char* data = vesk::resources::findEmbeddedFile (fileName, size);
    return data != nullptr ? juce::Drawable::createFromImageData (data, (size_t) size) : nullptr;
}
} // namespace

// Checks the checker itself. A symbol drawn from brand face 2 must be reported as exactly one
// entry, the face name with the code point, so an empty report elsewhere means something.
TEST (KitRender, TheCheckSeesASymbolDrawnFromABrandFace)
{
    juce::Image image (juce::Image::ARGB, 200, 30, true);
    kit_test::GlyphRecorder recorder (image);
    {
        juce::Graphics g (recorder);
        g.setFont (vesk::makeBrandFont (2, 14.0f, 0.0f));
        g.drawText (utf8 ("A \xe2\x86\x92 B"), image.getBounds(), juce::Justification::centred, false);
    }
    EXPECT_EQ (kit_test::glyphsMissingFromTheirFace (recorder),
               juce::StringArray ("Barlow Condensed U+2192"));
}

TEST (KitRender, TopBarDrawsEverySymbolFromAFaceThatHasIt)
{
    // The bar is painted twice, without logos and with the embedded monogram and wordmark.
    for (bool logos : {false, true})
    {
        vesk::TopBar bar ("TORVEL");
        bar.setSize (1200, 40);
        bar.setStatusChip ("UPDATE 2.0.0");
        bar.setPreset (utf8 ("\xe2\x98\x85 Loud \xe2\x86\x92 Clear"), "USER");
        bar.setSlot (1, utf8 ("B \xe2\x86\x92 A"));
        // Undo is enabled and redo disabled, so both buttons are drawn in different states.
        bar.setUndoRedoEnabled (true, false);
        if (logos)
            bar.setLogos (embeddedLogo ("monogram-dark.svg"), embeddedLogo ("wordmark-dark.svg"));

        juce::Image image (juce::Image::ARGB, 1200, 40, true);
        kit_test::GlyphRecorder recorder (image);
        kit_test::paintThrough (recorder, bar);
        EXPECT_TRUE (kit_test::glyphsMissingFromTheirFace (recorder).isEmpty())
            << kit_test::glyphsMissingFromTheirFace (recorder).joinIntoString (", ");

        const auto drawn = kit_test::drawnText (recorder);
        // Two of these sequences appear in the preset and slot labels set above. The rest come
        // only from the bar's own controls.
        for (const char* symbol : {"\xe2\x80\xb9", "\xe2\x80\xba", "\xe2\x9f\xb2", "\xe2\x86\xb6",
                                   "\xe2\x86\xb7", "\xe2\x98\xb0", "\xe2\x86\x92", "\xe2\x98\x85"})
            EXPECT_TRUE (drawn.contains (utf8 (symbol))) << symbol;
        // drawnText drops spaces, so labels such as "UPDATE 2.0.0" are matched as "UPDATE2.0.0".
        for (const char* text : {"UPDATE2.0.0", "USER", "SAVEAS", "SAVE", "B"})
            EXPECT_TRUE (drawn.contains (text)) << text;
        // The product name is drawn as text only when no wordmark is given.
        EXPECT_EQ (drawn.contains ("TORVEL"), !logos) << "the product name stands in for a missing wordmark";
    }
}

TEST (KitRender, GlassCardWithKeysAndTextFieldsDrawsEveryGlyphFromItsFace)
{
    // One button is primary and the other selected. One text field is left empty, so its
    // placeholder is drawn, and the other holds text.
    struct Card : juce::Component
    {
        Card()
        {
            keep.primary = true;
            favourites.selected = true;
            vesk::styleTextField (search, "Search presets, tags, descriptions...", true);
            vesk::styleTextField (name, "Name", false);
            name.setText ("Loud master 2");
            for (juce::Component* c : {(juce::Component*) &keep, (juce::Component*) &favourites,
                                       (juce::Component*) &search, (juce::Component*) &name})
                addAndMakeVisible (c);
            keep.setBounds (20, 20, 120, 32);
            favourites.setBounds (160, 20, 160, 32);
            search.setBounds (20, 80, 300, 34);
            name.setBounds (20, 130, 300, 34);
        }
        // Draws the inset field behind the search editor, under the child components.
        void paint (juce::Graphics& g) override { vesk::drawInsetField (g, search.getBounds().toFloat()); }

        vesk::GlassButton keep{"KEEP OPEN"};
        vesk::GlassButton favourites{utf8 ("\xe2\x98\x85 FAVOURITES \xe2\x96\xbe")};
        juce::TextEditor search, name;
    };

    juce::Component parent;
    parent.setSize (800, 500);
    // The overlay hosts the card at 360 by 200 over the parent. Its callback does nothing.
    vesk::GlassOverlay overlay (parent, std::make_unique<Card>(), {360, 200}, [] {});
    overlay.setBounds (parent.getLocalBounds());

    juce::Image image (juce::Image::ARGB, 800, 500, true);
    kit_test::GlyphRecorder recorder (image);
    kit_test::paintThrough (recorder, overlay);
    EXPECT_TRUE (kit_test::glyphsMissingFromTheirFace (recorder).isEmpty())
        << kit_test::glyphsMissingFromTheirFace (recorder).joinIntoString (", ");
    const auto drawn = kit_test::drawnText (recorder);
    // Each expected text has its spaces removed to match drawnText, including the placeholder.
    for (const char* text : {"KEEPOPEN", "\xe2\x98\x85", "FAVOURITES", "\xe2\x96\xbe",
                             "Searchpresets,tags,descriptions...", "Loudmaster2"})
        EXPECT_TRUE (drawn.contains (utf8 (text))) << text << " in " << drawn;
}

// Every row is drawn onto the same 260 by 21 strip. Overlap does not matter because only glyphs
// are checked.
TEST (KitRender, MenuRowsDrawEverySymbolFromAFaceThatHasIt)
{
    vesk::MenuLook look;
    juce::PopupMenu sizes;
    sizes.addItem (vesk::menuItem (
        "100 %", {}, [] {}, true, true));
    juce::PopupMenu menu;
    menu.addSectionHeader ("PRESETS");
    menu.addItem (vesk::withTooltip (vesk::menuItem (utf8 ("Update available: 2.0.0\xe2\x80\xa6"), {}, [] {}),
                                     utf8 ("UPDATE \xc2\xb7 what is new, and the download link")));
    menu.addItem (vesk::menuItem (utf8 ("Copy A \xe2\x86\x92 B"), "Ctrl+Shift+C", [] {}));
    menu.addSeparator();
    menu.addItem (vesk::withTooltip (vesk::subMenuItem ("UI size", sizes), "SIZE"));
    menu.addItem (vesk::subMenuItem ("Learn", sizes, "CC 7"));
    menu.addItem (vesk::withTooltip (vesk::menuItem (
                                         "Tooltips", "ON", [] {}, true, true),
                                     utf8 ("TOOLTIPS \xc2\xb7 show or hide these help balloons")));
    menu.addItem (vesk::menuItem (utf8 ("\xe2\x98\x86 Favourites only"), "OFF", nullptr, false));

    juce::Image image (juce::Image::ARGB, 260, 21, true);
    kit_test::GlyphRecorder recorder (image);
    juce::Component itemArea;
    itemArea.setLookAndFeel (&look);
    itemArea.setSize (260, 21);
    int rows = 0;
    // The menu holds eight top-level items: the header, update, copy, separator, UI size, Learn,
    // Tooltips and Favourites.
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next(); ++rows)
    {
        const auto& item = it.getItem();
        juce::Graphics g (recorder);
        // Rows are drawn in three ways: headers through the look, rows made by withTooltip as
        // TipRow components, and all others through the look's item drawing.
        if (item.isSectionHeader)
            look.drawPopupMenuSectionHeaderWithOptions (g, {0, 0, 260, 21}, item.text, {});
        else if (auto* row = dynamic_cast<vesk::TipRow*> (item.customComponent.get()))
        {
            // Each row is parented to itemArea only while it paints, so it picks up the look, and
            // is then removed again.
            itemArea.addAndMakeVisible (row);
            row->paintEntireComponent (g, false);
            itemArea.removeChildComponent (row);
        }
        else
            look.drawPopupMenuItemWithOptions (g, {0, 0, 260, 21}, false, item, {});
    }
    // Detaches the look from itemArea before the locals go away.
    itemArea.setLookAndFeel (nullptr);
    EXPECT_EQ (rows, 8);
    EXPECT_TRUE (kit_test::glyphsMissingFromTheirFace (recorder).isEmpty())
        << kit_test::glyphsMissingFromTheirFace (recorder).joinIntoString (", ");
    const auto drawn = kit_test::drawnText (recorder);
    // With spaces dropped, the shortcut text "CC 7" runs straight into the submenu marker that
    // follows it.
    for (const char* text :
         {"PRESETS", "\xe2\x80\xa6", "\xe2\x86\x92", "\xe2\x96\xb8", "CC7\xe2\x96\xb8", "ON", "\xe2\x98\x86"})
        EXPECT_TRUE (drawn.contains (utf8 (text))) << text << " in " << drawn;
}

TEST (KitRender, TooltipsDrawEveryCharacterFromAFaceThatHasIt)
{
    vesk::TooltipLook look;
    const auto tip = utf8 ("COPY \xc2\xb7 Copy the current settings to the other slot (A \xe2\x86\x92 B).");
    // The bounds are sized from the tooltip text, placed at (100, 100) on a 1200 by 800 screen.
    // The image matches them exactly.
    const auto bounds = look.getTooltipBounds (tip, {100, 100}, {0, 0, 1200, 800});
    juce::Image image (juce::Image::ARGB, bounds.getWidth(), bounds.getHeight(), true);
    kit_test::GlyphRecorder recorder (image);
    {
        juce::Graphics g (recorder);
        look.drawTooltip (g, tip, bounds.getWidth(), bounds.getHeight());
    }
    EXPECT_TRUE (kit_test::glyphsMissingFromTheirFace (recorder).isEmpty())
        << kit_test::glyphsMissingFromTheirFace (recorder).joinIntoString (", ");
    // Every non-space character of the tip must be drawn, in order.
    EXPECT_EQ (kit_test::drawnText (recorder), tip.removeCharacters (" "));
}

// Names, tags, descriptions and searches in any script: the rows, the footer, the search field, the
// plate's fields and its chips draw every character from a face that has it.
TEST (KitRender, TextInOtherScriptsDrawsFromAFaceThatHasIt)
{
    const auto warm = utf8 ("\xd1\x82\xd1\x91\xd0\xbf\xd0\xbb\xd1\x8b\xd0\xb9"); // Cyrillic
    const auto arrow = utf8 ("a\xe2\x86\x92"
                             "b"); // a, arrow, b
    const auto greek = utf8 ("\xce\xb5\xce\xbb\xce\xbb\xce\xb7\xce\xbd\xce\xb9\xce\xba\xce\xac");

    vesk::PresetBrowser::Item row;
    row.isUser = true;
    row.name = warm;
    row.category = "User";
    row.description = greek + " " + arrow;
    row.tags = {warm, "bass"};
    row.summary = arrow;
    vesk::PresetBrowser::Item other = row;
    other.name = arrow;
    other.description = {};
    other.tags = {"bass"};

    vesk::PresetBrowser::Callbacks callbacks;
    callbacks.items = [&] { return std::vector<vesk::PresetBrowser::Item>{row, other}; };
    callbacks.currentName = [&] { return "U:" + warm; };
    vesk::PresetBrowser browser (callbacks);
    browser.setBounds (0, 0, 1560, 560);
    // Typed into the search field as the keyboard types: the first letter, then the rest.
    const auto search = warm.substring (0, 3) + " " + arrow;
    browser.getSearchField().insertTextAtCaret (search.substring (0, 1));
    browser.getSearchField().insertTextAtCaret (search.substring (1));
    // Lets queued work run before the filtered list is read.
    torvel_test::settle();
    ASSERT_EQ (browser.visibleItems().size(), 1u);

    juce::Image fieldImage (juce::Image::ARGB, 1560, 560, true);
    kit_test::GlyphRecorder fieldRecorder (fieldImage);
    // The search field is painted on its own first. Its text must come out exactly, minus spaces.
    kit_test::paintThrough (fieldRecorder, browser.getSearchField());
    EXPECT_TRUE (kit_test::glyphsMissingFromTheirFace (fieldRecorder).isEmpty())
        << kit_test::glyphsMissingFromTheirFace (fieldRecorder).joinIntoString (", ");
    EXPECT_EQ (kit_test::drawnText (fieldRecorder), search.removeCharacters (" "));

    juce::Image image (juce::Image::ARGB, 1560, 560, true);
    kit_test::GlyphRecorder recorder (image);
    kit_test::paintThrough (recorder, browser);
    EXPECT_TRUE (kit_test::glyphsMissingFromTheirFace (recorder).isEmpty())
        << kit_test::glyphsMissingFromTheirFace (recorder).joinIntoString (", ");
    auto drawn = kit_test::drawnText (recorder);
    // The tag appears with a leading "#", and the Greek description meets arrow once the space is
    // dropped.
    for (const auto& text : {warm, greek + arrow, "#" + warm})
        EXPECT_TRUE (drawn.contains (text)) << text << " in " << drawn;

    // With the search cleared again, the field is back in its brand face.
    browser.getSearchField().setText ({}, true);
    torvel_test::settle();
    // Once the text is cleared, the field's font must equal the brand font at 17 with kerning
    // 0.02.
    EXPECT_EQ (browser.getSearchField().getFont(), vesk::makeBrandFont (1, 17.0f, 0.02f));

    // The plate gets an empty image, a title, and values holding warm as name and tag, Greek as a
    // second tag, and a mixed description.
    vesk::PresetMetaPlate plate ({}, "Save preset", true, {warm, "User", {warm, greek}, greek + " " + arrow},
                                 {{"User"}, {}, {}}, {});
    plate.setSize (1000, 640);
    plate.getTagBox().setVisible (true);
    // Makes the tag box visible and types arrow into it, so the box's own text is painted too.
    plate.getTagBox().insertTextAtCaret (arrow);
    torvel_test::settle();

    juce::Image plateImage (juce::Image::ARGB, 1000, 640, true);
    kit_test::GlyphRecorder plateRecorder (plateImage);
    kit_test::paintThrough (plateRecorder, plate);
    EXPECT_TRUE (kit_test::glyphsMissingFromTheirFace (plateRecorder).isEmpty())
        << kit_test::glyphsMissingFromTheirFace (plateRecorder).joinIntoString (", ");
    drawn = kit_test::drawnText (plateRecorder);
    // "SAVE" must also be drawn on the plate.
    for (const auto& text : {warm, greek + arrow, arrow, juce::String ("SAVE")})
        EXPECT_TRUE (drawn.contains (text)) << text << " in " << drawn;
}
