/*
 * Checks the update chip text and the update menu row against an update checker fed from signed
 * test feeds. A feed naming the current version gives an empty chip and no row. A newer one gives
 * a chip, a row with a tooltip, and a callback with the new version when the row is chosen.
 */
#include "editor/MenuParts.h"
#include "services/FeedFiles.h"
#include "services/OnlineJobs.h"
#include "services/SettingsTestFolder.h"

#include "MenuTestSupport.h"

using namespace torvel_test;
using vesk::online::UpdateChecker;
using vesk::online::UpdateInfo;

namespace
{
// A checker whose feed is one of the signed test feeds.
struct FeedChecker
{
    // feed is declared before checker, so it is set before the fetch lambda exists. The lambda
    // ignores its URL and arguments and always returns that text.
    explicit FeedChecker (const juce::String& feedName)
        : feed (feedText (feedName)),
          checker ([this] (const juce::URL&, const juce::String&, int) { return feed; }, testPublicKey())
    {
    }
    // Runs in the destructor body, before checker and feed are destroyed.
    ~FeedChecker() { vesk::online::stopAllJobs(); }

    juce::String feed;
    UpdateChecker checker;
};
} // namespace

TEST (UpdateRows, ChipAndMenuRowFollowTheChecker)
{
    SettingsTestFolder settings;
    const struct
    {
        const char* feed;
        const char* chip;
        juce::StringArray rows;
    } cases[] = {{"current-1.0.1", "", {}},
                 {"update-1.2.0", "UPDATE 1.2.0", {utf8 ("Update available: 1.2.0\xe2\x80\xa6")}}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.feed);
        FeedChecker feed (c.feed);
        feed.checker.check (true);
        EXPECT_EQ (skarvel::ui::updateChipText (feed.checker), c.chip);

        juce::StringArray shown;
        juce::PopupMenu menu;
        skarvel::ui::addUpdateAvailableItem (menu, feed.checker,
                                             [&shown] (const UpdateInfo& info) { shown.add (info.latest); });
        EXPECT_EQ (menuTexts (menu), c.rows);
        // With no row there is nothing to choose, so the tooltip and callback checks apply only to
        // the newer feed.
        if (c.rows.isEmpty())
            continue;
        EXPECT_EQ (menuRow (menu, c.rows[0]).tooltip,
                   utf8 ("UPDATE \xc2\xb7 what is new, and the download link"));
        // Choosing the row passes its UpdateInfo to the callback, which records the latest
        // version.
        choose (menu, c.rows[0]);
        EXPECT_EQ (shown, juce::StringArray ("1.2.0"));
    }
}
