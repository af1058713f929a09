/*
 * Tests the about card, which builds its rows and three keys from an AboutInfo record. The
 * CardRecord helper fills that record with callbacks that point back into itself, so each test can
 * change the update state and count checks, manual opens and opened links. The rows read the
 * update state again on each refreshRows call. The check key hands checkForUpdates a receiver, and
 * the test calls that receiver later to deliver a result. The manual and website keys go through
 * isOpenableLink and openLink, and layout tests pin the pixel positions of rows, keys and credits.
 */
#include "kit/AboutCard.h"
#include "kit/BrandFonts.h"
#include "kit/GlassOverlay.h"
#include "kit/KitTestSupport.h"
#include "kit/Palette.h"
#include "kit/TextRuns.h"
#include "services/WebLinks.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// The separator the card puts between the version and "64-bit", built with fromUTF8 so that its
// non-ASCII character comes through as one character.
const juce::String dot = juce::String::fromUTF8 (" \xc2\xb7 ");

// The card's record with the given update state and a check that only records its receiver.
struct CardRecord
{
    // info().update returns this field each time it is called, so a test can assign a new state
    // and call refreshRows to see the row change.
    vesk::AboutUpdate update;
    // Holds the receiver from the latest check; calling it delivers the check's result message to
    // the card.
    std::function<void (const juce::String&)> receiver;
    int checksStarted = 0;
    int manualsOpened = 0;
    juce::StringArray linksOpened;

    // Every lambda here captures this, so the record must outlive each card built from it; every
    // test declares the record before its cards. A build of 0 drops the build from the version
    // row, and withCheck false leaves checkForUpdates empty.
    vesk::AboutInfo info (int build = 19, bool withCheck = true)
    {
        vesk::AboutInfo i;
        i.productName = "TORVEL";
        i.subtitle = "TRUE PEAK LIMITER";
        i.version = "1.0.1";
        i.build = build;
        i.trademark = "TORVEL is a trademark.";
        i.websiteUrl = "https://vesk-dsp.example";
        i.manualUrl = "https://vesk-dsp.example/torvel/manual";
        i.accent = juce::Colour (0xff00a3a1);
        i.update = [this] { return update; };
        i.openManual = [this] { ++manualsOpened; };
        i.openLink = [this] (const juce::String& link) { linksOpened.add (link); };
        i.isOpenableLink = [] (const juce::String& link) { return vesk::isOpenableWebLink (link); };
        if (withCheck)
            i.checkForUpdates = [this] (std::function<void (const juce::String&)> r)
            {
                ++checksStarted;
                // The receiver is kept, not called, so the test decides when the result arrives; a
                // second check would replace it.
                receiver = std::move (r);
            };
        return i;
    }
};

juce::Point<float> centreOf (const juce::Component& c)
{
    return c.getBounds().getCentre().toFloat();
}
} // namespace

TEST (AboutCard, VersionRowWithAndWithoutBuild)
{
    CardRecord record;
    vesk::AboutCard withBuild (record.info (19));
    ASSERT_EQ (withBuild.getRows().size(), 2u);
    EXPECT_EQ (withBuild.getRows()[0].label, "Version");
    // With build 19 the value is "1.0.1 (build 19)", the separator, then "64-bit"; with build 0
    // the bracketed part is left out.
    EXPECT_EQ (withBuild.getRows()[0].value, "1.0.1 (build 19)" + dot + "64-bit");
    EXPECT_FALSE (withBuild.getRows()[0].highlight);

    vesk::AboutCard noBuild (record.info (0));
    EXPECT_EQ (noBuild.getRows()[0].value, "1.0.1" + dot + "64-bit");
}

TEST (AboutCard, UpdateRowFollowsTheState)
{
    struct Case
    {
        int status;
        const char* value;
        bool highlight;
    };
    // Status 2 is the only highlighted state and the only one that carries a version string, which
    // the row text includes.
    const Case cases[] = {{0, "Not checked", false},
                          {1, "Up to date", false},
                          {2, "Version 1.1.0 available", true},
                          {3, "Could not check", false}};
    CardRecord record;
    vesk::AboutCard card (record.info());
    for (const auto& c : cases)
    {
        record.update = {c.status, c.status == 2 ? "1.1.0" : ""};
        card.refreshRows();
        EXPECT_EQ (card.getRows()[1].label, "Updates");
        EXPECT_EQ (card.getRows()[1].value, c.value);
        EXPECT_EQ (card.getRows()[1].highlight, c.highlight);
    }

    auto info = record.info();
    // Without an update function the card still builds its second row and shows it as never
    // checked.
    info.update = nullptr;
    vesk::AboutCard withoutState (std::move (info));
    EXPECT_EQ (withoutState.getRows()[1].value, "Not checked");
}

// On a 960 x 420 card with two rows: rows from 117, keys at 217 from x 380, credits from 336.
TEST (AboutCard, RowsKeysAndCreditsAtTheirPlaces)
{
    CardRecord record;
    vesk::AboutCard card (record.info());
    card.setSize (960, 420);
    EXPECT_EQ (card.rowsTop(), 117);
    EXPECT_EQ (card.creditsTop(), 336);
    // On the 960-wide card the right column is 544 wide, and the keys start at x 380.
    EXPECT_EQ (card.rightColumnWidth(), 544);

    const auto font = vesk::makeBrandFont (2, 14.0f, 0.08f);
    int x = 380;
    for (auto* key : {&card.getCheckKey(), &card.getManualKey(), &card.getWebsiteKey()})
    {
        // Each key is its rounded-up text width plus 40 wide, and the next starts 10 further on: a
        // text 150.2 wide gives a width of 191, so the next key starts at 380 + 191 + 10 = 581.
        const int width =
            static_cast<int> (std::ceil (vesk::textRunsWidth (key->getButtonText(), font))) + 40;
        EXPECT_EQ (key->getBounds(), juce::Rectangle<int> (x, 217, width, 36)) << key->getButtonText();
        EXPECT_TRUE (key->isVisible());
        x += width + 10;
    }
    EXPECT_EQ (card.getCheckKey().getButtonText(), "CHECK FOR UPDATES");
    EXPECT_EQ (card.getCheckKey().getTooltip(), "Look for a newer version now");
    EXPECT_EQ (card.getManualKey().getTooltip(), "Open the user manual");
    EXPECT_EQ (card.getWebsiteKey().getButtonText(), "VESK-DSP.EXAMPLE");
    EXPECT_EQ (card.getWebsiteKey().getTooltip(), "Open vesk-dsp.example in your browser");

    // A short card keeps the rows at 52 at least.
    card.setSize (960, 200);
    EXPECT_EQ (card.rowsTop(), 52);
    // The keys sit 100 below the rows' top (72 plus 28), so with the top held at 52 they start at
    // y 152.
    EXPECT_EQ (card.getCheckKey().getY(), 52 + 72 + 28);
}

// The texts drawn (glyphs only, so without blanks): logos' stand-in, subtitle, rows, credits, all from faces
// that have them; the available update in the deep accent.
TEST (AboutCard, PaintsRowsAndCredits)
{
    CardRecord record;
    record.update = {2, "1.1.0"};
    vesk::AboutCard card (record.info());
    card.setSize (960, 420);

    juce::Image image (juce::Image::ARGB, 960, 420, true);
    kit_test::GlyphRecorder recorder (image);
    {
        juce::Graphics g (recorder);
        card.paintEntireComponent (g, true);
    }
    // The recorder keeps only drawn glyphs, so each expected text is compared with its spaces
    // removed.
    const auto text = kit_test::drawnText (recorder);
    for (const auto& expected :
         {juce::String ("TORVEL"), juce::String ("TRUE PEAK LIMITER"), juce::String ("Version"),
          "1.0.1 (build 19)" + dot + "64-bit", juce::String ("Updates"), juce::String ("CHECK FOR UPDATES"),
          juce::String ("TORVEL is a trademark."),
          juce::String ("All other trademarks are the property of their owners.")})
        EXPECT_TRUE (text.contains (expected.removeCharacters (" "))) << expected;
    // Only the available-update value is drawn in the deep accent; the rest of the text uses other
    // colours.
    EXPECT_EQ (kit_test::drawnTextIn (recorder, vesk::palette::accentDeep), "Version1.1.0available");
    EXPECT_TRUE (kit_test::glyphsMissingFromTheirFace (recorder).isEmpty())
        << kit_test::glyphsMissingFromTheirFace (recorder).joinIntoString (", ");
}

// The first key: idle, checking (disabled, a second click does nothing), then the result text.
TEST (AboutCard, CheckGoesFromIdleToCheckingToResult)
{
    CardRecord record;
    vesk::AboutCard card (record.info());
    card.setSize (960, 420);
    // OnScreen puts the card on a real peer, so the clicks below arrive as mouse events, not
    // direct onClick calls.
    kit_test::OnScreen screen (card);

    EXPECT_TRUE (card.getCheckKey().isEnabled());
    screen.click (centreOf (card.getCheckKey()));
    EXPECT_EQ (record.checksStarted, 1);
    EXPECT_TRUE (card.isChecking());
    EXPECT_FALSE (card.getCheckKey().isEnabled());
    EXPECT_EQ (card.getRows()[1].value, "Checking...");

    // While a check is running the key is disabled, so this click starts nothing and the count
    // stays at 1.
    screen.click (centreOf (card.getCheckKey()));
    EXPECT_EQ (record.checksStarted, 1);

    ASSERT_TRUE (record.receiver);
    record.receiver ("TORVEL is up to date.");
    EXPECT_FALSE (card.isChecking());
    EXPECT_TRUE (card.getCheckKey().isEnabled());
    EXPECT_EQ (card.getRows()[1].value, "TORVEL is up to date.");

    // The checker's state wins over the message once it is known.
    record.update = {1, {}};
    card.refreshRows();
    EXPECT_EQ (card.getRows()[1].value, "Up to date");

    screen.click (centreOf (card.getManualKey()));
    EXPECT_EQ (record.manualsOpened, 1);
}

TEST (AboutCard, ResultAfterTheCardIsGoneIsDropped)
{
    CardRecord record;
    auto card = std::make_unique<vesk::AboutCard> (record.info());
    // onClick is called directly; no peer is needed just to start a check.
    card->getCheckKey().onClick();
    ASSERT_TRUE (record.receiver);
    // The card is destroyed before the result is delivered; the test passes if the late call into
    // the kept receiver completes without touching the card.
    card.reset();
    record.receiver ("late");
    SUCCEED();
}

TEST (AboutCard, WithoutACheckFunctionTheKeyDoesNothing)
{
    CardRecord record;
    vesk::AboutCard card (record.info (19, false));
    // With no checkForUpdates function, clicking neither enters the checking state nor changes the
    // row.
    card.getCheckKey().onClick();
    EXPECT_FALSE (card.isChecking());
    EXPECT_EQ (card.getRows()[1].value, "Not checked");
}

TEST (AboutCard, KeysLeaveTheKeyboardFocusWhereItIs)
{
    CardRecord record;
    vesk::AboutCard card (record.info());
    for (auto* key : {&card.getCheckKey(), &card.getManualKey(), &card.getWebsiteKey()})
    {
        EXPECT_FALSE (key->getWantsKeyboardFocus()) << key->getButtonText();
        EXPECT_FALSE (key->getMouseClickGrabsKeyboardFocus()) << key->getButtonText();
    }
    // The overlay's close button follows the same rule as the card's keys.
    vesk::GlassOverlay::CloseButton close;
    EXPECT_FALSE (close.getWantsKeyboardFocus());
    EXPECT_FALSE (close.getMouseClickGrabsKeyboardFocus());
}

TEST (AboutCard, LinksGoToTheOpenerOfTheRecord)
{
    CardRecord record;
    auto info = record.info();
    // With openManual cleared, the manual key falls back to openLink with the manual URL, which is
    // why that URL is the first link recorded.
    info.openManual = nullptr;
    vesk::AboutCard card (info);
    card.getManualKey().onClick();
    card.getWebsiteKey().onClick();
    EXPECT_EQ (record.linksOpened,
               juce::StringArray ("https://vesk-dsp.example/torvel/manual", "https://vesk-dsp.example"));

    // A link that is no plain https address never reaches the opener; without an opener nothing
    // opens.
    info.websiteUrl = "https://a.example/$(id)";
    // The website URL holds a "$(" sequence, so the openable check rejects it and openLink is
    // never called.
    vesk::AboutCard unsafe (info);
    unsafe.getWebsiteKey().onClick();
    EXPECT_EQ (record.linksOpened.size(), 2);
    info.openLink = nullptr;
    info.websiteUrl = "https://vesk-dsp.example";
    vesk::AboutCard without (info);
    without.getWebsiteKey().onClick();
    EXPECT_EQ (record.linksOpened.size(), 2);

    // Without the product's check nothing opens either.
    info = record.info();
    info.isOpenableLink = nullptr;
    vesk::AboutCard unchecked (info);
    unchecked.getWebsiteKey().onClick();
    EXPECT_EQ (record.linksOpened.size(), 2);
}

TEST (AboutCard, OnlyPlainHttpsLinksOpen)
{
    // Only https links with a host pass; plain http, an empty host, a file scheme, and links
    // holding quotes, dollar signs, backticks, spaces or backslashes are all refused.
    const std::pair<const char*, bool> cases[] = {
        {"https://vesk-dsp.example", true},        {"https://vesk-dsp.example/torvel/manual?x=1#a", true},
        {"http://vesk-dsp.example", false},        {"https://", false},
        {"https://a.example/\"; rm -rf ~", false}, {"https://a.example/$(id)", false},
        {"https://a.example/`id`", false},         {"https://a.example/a b", false},
        {"https://a.example/\\x", false},          {"file:///etc/passwd", false},
    };
    for (const auto& [link, openable] : cases)
        EXPECT_EQ (vesk::isOpenableWebLink (link), openable) << link;
}
