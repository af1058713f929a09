/*
 * Checks what the about card is given: the product record with its texts, images, links and
 * callbacks, the loading of embedded SVG drawables by exact name, the search for an installed
 * manual across an ordered folder list, and the mapping of an update checker's state to a numeric
 * status. Each test builds its inputs itself, and the manual and update tests work inside a
 * scratch settings folder.
 */
#include "editor/AboutInfo.h"
#include "services/FeedFiles.h"
#include "services/SettingsTestFolder.h"
#include "services/WebLinks.h"

#include <gtest/gtest.h>

using namespace skarvel::ui;

// The record carries callbacks as well as texts: update and openManual are set, while
// checkForUpdates is left null.
TEST (AboutInfo, TheProductRecord)
{
    const auto info = aboutInfo();
    EXPECT_EQ (info.productName, "TORVEL");
    EXPECT_EQ (info.subtitle, "TRUE PEAK LIMITER");
    EXPECT_NE (info.monogram, nullptr);
    EXPECT_NE (info.wordmark, nullptr);
    EXPECT_NE (info.makerLogo, nullptr);
    EXPECT_EQ (info.version, "1.0.1");
    EXPECT_EQ (info.build, 19);
    EXPECT_TRUE (info.trademark.contains ("TORVEL") && info.trademark.contains ("Vesk DSP"));
    EXPECT_EQ (info.websiteUrl, vesk::online::makerWebsite);
    EXPECT_EQ (info.manualUrl, juce::String (vesk::online::makerWebsite) + "/torvel/manual");
    EXPECT_EQ (info.accent, juce::Colour (0xff00a3a1));
    EXPECT_TRUE (info.update != nullptr);
    EXPECT_TRUE (info.openManual != nullptr);
    EXPECT_TRUE (info.checkForUpdates == nullptr);
    EXPECT_TRUE (vesk::isOpenableWebLink (info.manualUrl));
    EXPECT_TRUE (vesk::isOpenableWebLink (info.websiteUrl));
    // The card gets the services' link check.
    ASSERT_TRUE (info.isOpenableLink != nullptr);
    EXPECT_TRUE (info.isOpenableLink (info.websiteUrl));
    EXPECT_FALSE (info.isOpenableLink ("https://a.example/$(id)"));
}

// Lookup is by exact, case-sensitive name: a capitalised variant of an existing file and a name
// without the .svg ending both give null.
TEST (AboutInfo, EmbeddedDrawablesOnlyFromSvgFiles)
{
    EXPECT_NE (loadEmbeddedDrawable ("wordmark-dark.svg"), nullptr);
    EXPECT_NE (loadEmbeddedDrawable ("vesk-horizontal.svg"), nullptr);
    EXPECT_EQ (loadEmbeddedDrawable ("missing.svg"), nullptr);
    EXPECT_EQ (loadEmbeddedDrawable ("Wordmark-dark.svg"), nullptr);
    EXPECT_EQ (loadEmbeddedDrawable ("ui_layout.json"), nullptr);
}

// The manual is looked for in each folder in order; without one the page in the browser is used.
TEST (AboutInfo, InstalledManualIsFoundInOrder)
{
    torvel_test::SettingsTestFolder folder;
    const auto first = folder.scratch().getChildFile ("docs");
    const auto second = folder.scratch().getChildFile ("share");
    const juce::String sub ("Vesk DSP/TORVEL/TORVEL-User-Manual.pdf");
    // With neither folder holding the file, the result is a default-constructed File, which the
    // card treats as having no local manual.
    EXPECT_EQ (findInstalledManual ({first, second}), juce::File());

    // A folder of that name is no manual.
    ASSERT_TRUE (first.getChildFile (sub).createDirectory().wasOk());
    // The search must test for a regular file, not for mere existence, or this directory would be
    // returned.
    EXPECT_EQ (findInstalledManual ({first, second}), juce::File());

    ASSERT_TRUE (second.getChildFile (sub).create().wasOk());
    EXPECT_EQ (findInstalledManual ({first, second}), second.getChildFile (sub));

    ASSERT_TRUE (first.getChildFile (sub).deleteRecursively());
    ASSERT_TRUE (first.getChildFile (sub).create().wasOk());
    // Once both folders hold the file, the first in the list wins, so the list order decides the
    // result.
    EXPECT_EQ (findInstalledManual ({first, second}), first.getChildFile (sub));

    // The real list has two folders, and the user's documents folder is searched first.
    EXPECT_EQ (manualFolders().size(), 2);
    EXPECT_EQ (manualFolders()[0], juce::File::getSpecialLocation (juce::File::userDocumentsDirectory));
}

// Before a check status 0; after a failed one 3; with a newer version 2 and that version; up to date 1.
TEST (AboutInfo, UpdateStatusFromTheChecker)
{
    torvel_test::SettingsTestFolder folder;
    juce::String served;
    // The fetch lambda captures served by reference, so each later assignment to served changes
    // what the next check receives.
    vesk::online::UpdateChecker checker ([&served] (const juce::URL&, const juce::String&, int)
                                         { return served; },
                                         torvel_test::testPublicKey());
    auto update = aboutUpdateFrom (checker);
    EXPECT_EQ (update.status, 0);
    EXPECT_EQ (update.latestVersion, "");

    // With served still empty the check fails; its result is ignored here, and the status becomes
    // 3.
    checker.check (true);
    EXPECT_EQ (aboutUpdateFrom (checker).status, 3);

    served = torvel_test::feedText ("update-1.2.0");
    ASSERT_TRUE (checker.check (true));
    update = aboutUpdateFrom (checker);
    EXPECT_EQ (update.status, 2);
    EXPECT_EQ (update.latestVersion, "1.2.0");

    // A feed at the current version gives status 1 and clears latestVersion, even though 1.2.0 was
    // reported before.
    served = torvel_test::feedText ("current-1.0.1");
    checker.check (true);
    update = aboutUpdateFrom (checker);
    EXPECT_EQ (update.status, 1);
    EXPECT_EQ (update.latestVersion, "");
}
