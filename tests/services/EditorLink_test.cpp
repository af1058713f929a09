/*
 * Drives EditorLink on an UpdateChecker whose network fetch is a lambda that serves a signed test
 * feed and counts its calls, and checks the texts and hooks the editor sees. Check results arrive
 * on the message loop, so tests pump it with runMessageLoopUntil, mostly until the state hook has
 * fired. The time of the last check sits in the settings under lastUpdateCheck; setting it to now
 * or to 0 decides whether an automatic check is gated. Each test works in its own
 * SettingsTestFolder.
 */
#include "services/EditorLink.h"
#include "services/FeedFiles.h"
#include "services/OnlineJobs.h"
#include "services/SettingsTestFolder.h"
#include "services/UpdateTexts.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

using namespace torvel_test;
using vesk::online::EditorLink;
using vesk::online::UpdateChecker;
using vesk::online::UpdateInfo;

namespace
{
// A checker whose fetch serves one of the signed test feeds and counts its calls.
struct TestChecker
{
    // The fetch ignores its URL and other arguments and returns feed as it is at call time, so a
    // test may change feed after construction.
    explicit TestChecker (const juce::String& feedName)
        : feed (feedText (feedName)), checker (
                                          [this] (const juce::URL&, const juce::String&, int)
                                          {
                                              ++fetches;
                                              return feed;
                                          },
                                          testPublicKey())
    {
    }
    // Jobs are stopped before the members go, because a job still running would call the fetch
    // lambda, which refers to this object.
    ~TestChecker() { vesk::online::stopAllJobs(); }

    juce::String feed;
    std::atomic<int> fetches{0};
    // Declared last, so feed and fetches exist before the checker that calls into them.
    UpdateChecker checker;
};

// What a link's hooks were called with.
struct Recorder
{
    explicit Recorder (EditorLink& link)
    {
        // reports counts every state change, which tests take as the sign that a check has ended.
        link.onUpdateStateChanged = [this] { ++reports; };
        link.onUpdateAvailable = [this] (const UpdateInfo& info) { shown.push_back (info.latest); };
        link.onCheckMessage = [this] (const juce::String& text) { messages.add (text); };
    }
    int reports = 0;
    std::vector<juce::String> shown;
    juce::StringArray messages;
};

// A link on a checker of one test feed, with a record of its hooks.
struct LinkOnFeed
{
    explicit LinkOnFeed (const juce::String& feedName) : test (feedName), link (test.checker), seen (link) {}

    // Built in this order: the checker, the link on it, then the recorder hooked into the link.
    TestChecker test;
    EditorLink link;
    Recorder seen;
};

const juce::String upToDateText = "You're up to date: TORVEL 1.0.1 is the latest version.";
const juce::String couldNotCheckText =
    "Could not check for updates. Check the connection and try again later.";

// Stores the time in milliseconds as text; 0 puts the last check far in the past, the current time
// puts it within the gate.
void setLastCheck (juce::int64 ms)
{
    vesk::settings::setValue ("lastUpdateCheck", juce::String (ms));
}
} // namespace

TEST (UpdateTexts, ResultMessagesAndChips)
{
    EXPECT_EQ (vesk::online::updateResultMessage (UpdateChecker::upToDate), upToDateText);
    EXPECT_EQ (vesk::online::updateResultMessage (UpdateChecker::updateAvailable), "");
    EXPECT_EQ (vesk::online::updateResultMessage (UpdateChecker::notChecked), couldNotCheckText);
    EXPECT_EQ (vesk::online::updateResultMessage (UpdateChecker::checkFailed), couldNotCheckText);
    EXPECT_EQ (vesk::online::updateAvailableTitle(), "Update available");

    // A chip appears only when an update is available and its version is known; kind 3 also covers
    // the text UPDATED while lower case gives 0, so the kind depends on the wording, not on a
    // version.
    const struct
    {
        bool available;
        const char* latest;
        const char* chip;
        int kind;
    } chips[] = {
        {true, "1.2.0", "UPDATE 1.2.0", 3},
        {true, "", "", 0},
        {false, "1.2.0", "", 0},
        {false, "", "", 0},
    };
    for (const auto& c : chips)
    {
        const auto chip = vesk::online::statusChipText (c.available, c.latest);
        EXPECT_EQ (chip, c.chip) << c.latest;
        EXPECT_EQ (vesk::online::statusChipKind (chip), c.kind) << c.latest;
    }
    EXPECT_EQ (vesk::online::statusChipKind ("UPDATED"), 3);
    EXPECT_EQ (vesk::online::statusChipKind ("update 1.2.0"), 0);
}

TEST (UpdateTexts, UpdateMessageWithReleaseAndNotes)
{
    // Each note line starts with the character held in dot, then a space.
    const auto dot = juce::String (juce::CharPointer_UTF8 ("\xc2\xb7"));
    // The release text appears in parentheses only when not empty; each note takes its own line,
    // even an empty one, and no notes leave a single sentence.
    const struct
    {
        UpdateInfo info;
        juce::String text;
    } cases[] = {
        {{"1.2.0", "March 2026", "", {"Faster true-peak stages", "New factory presets"}, false},
         "TORVEL 1.2.0 (March 2026) is available.\n" + dot + " Faster true-peak stages\n" + dot +
             " New factory presets"},
        {{"1.2.0", "", "", {}, false}, "TORVEL 1.2.0 is available."},
        {{"2.0", "soon", "", {""}, true}, "TORVEL 2.0 (soon) is available.\n" + dot + " "},
    };
    for (const auto& c : cases)
        EXPECT_EQ (vesk::online::updateAvailableMessage (c.info), c.text);
}

// A check the user asked for answers with a text, or shows the update and says nothing more.
TEST (EditorLink, UserAskedCheckAnswersWithTheResultOrTheUpdate)
{
    const struct
    {
        const char* feed;
        bool signatureBroken;
        juce::StringArray messages;
        std::vector<juce::String> shown;
    } cases[] = {
        {"current-1.0.1", false, juce::StringArray (upToDateText), {}},
        {"update-1.2.0", false, {}, {"1.2.0"}},
        {"update-1.2.0", true, juce::StringArray (couldNotCheckText), {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.feed) + (c.signatureBroken ? ", signature broken" : ""));
        SettingsTestFolder folder;
        LinkOnFeed l (c.feed);
        // Changing the version after signing makes the feed fail verification, which the user is
        // told as could-not-check.
        if (c.signatureBroken)
            l.test.feed = l.test.feed.replace ("1.2.0", "1.2.1"); // the signature no longer fits

        l.link.checkNow();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return l.seen.reports > 0; }, 5000));
        EXPECT_EQ (l.seen.messages, c.messages);
        EXPECT_EQ (l.seen.shown, c.shown);
        EXPECT_EQ (l.test.fetches, 1);
    }
}

TEST (EditorLink, AutomaticCheckRunsOncePerProcessAndShowsOnlyTheChipForAnOrdinaryUpdate)
{
    SettingsTestFolder folder;
    TestChecker test ("update-1.2.0");
    EditorLink first (test.checker);
    Recorder seenFirst (first);
    first.opened();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return seenFirst.reports > 0; }, 5000));
    EXPECT_EQ (test.fetches, 1);
    // An ordinary update found automatically fires neither the update nor the message hook; only
    // isUpdateAvailable shows it.
    EXPECT_TRUE (seenFirst.shown.empty());
    EXPECT_TRUE (seenFirst.messages.isEmpty());
    EXPECT_TRUE (test.checker.isUpdateAvailable());

    // A second editor of the same process, even a day later, starts no second automatic check.
    setLastCheck (0);
    EditorLink second (test.checker);
    second.opened();
    // An always-false condition pumps the loop for the whole 300 ms, giving a second check time to
    // start.
    runMessageLoopUntil ([] { return false; }, 300);
    EXPECT_EQ (test.fetches, 1);
}

TEST (EditorLink, AutomaticCheckPromptsACriticalUpdateOnce)
{
    SettingsTestFolder folder;
    {
        // This link and its checker are destroyed at the end of the block, so the next one works
        // on a new checker.
        LinkOnFeed l ("critical-1.3.0");
        l.link.opened();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return l.seen.reports > 0; }, 5000));
        EXPECT_EQ (l.seen.shown, std::vector<juce::String>{"1.3.0"});
    }

    // The next process, a day later: the same critical version is not prompted again.
    setLastCheck (0);
    LinkOnFeed l ("critical-1.3.0");
    l.link.opened();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return l.seen.reports > 0; }, 5000));
    // The new checker does fetch, yet the critical version already prompted is only marked as
    // available.
    EXPECT_EQ (l.test.fetches, 1);
    EXPECT_TRUE (l.seen.shown.empty());
    EXPECT_TRUE (l.test.checker.isUpdateAvailable());
}

TEST (EditorLink, AutomaticCheckWithinTheDayIsSilentAndUnchecked)
{
    SettingsTestFolder folder;
    setLastCheck (juce::Time::currentTimeMillis());
    LinkOnFeed l ("update-1.2.0");
    l.link.opened();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return l.seen.reports > 0; }, 5000));
    // The gate still reports a state change, but without any fetch, so the checker stays
    // notChecked.
    EXPECT_EQ (l.test.fetches, 0);
    EXPECT_EQ (l.test.checker.state(), UpdateChecker::notChecked);
    EXPECT_TRUE (l.seen.messages.isEmpty());
}

// The user asks while the automatic check of the process, cut short by the 24-hour gate, is still
// under way: the user gets a real check's answer, not "could not check".
TEST (EditorLink, UserAskingDuringTheGatedAutomaticCheckGetsARealAnswer)
{
    // Five rounds, each with a fresh folder and link, because the overlap depends on timing.
    for (int round = 0; round < 5; ++round)
    {
        SettingsTestFolder folder;
        setLastCheck (juce::Time::currentTimeMillis());
        LinkOnFeed l ("current-1.0.1");

        l.link.opened();
        l.link.checkNow();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return !l.seen.messages.isEmpty(); }, 5000));
        // Pumps another 100 ms so that a second message, if one came, is caught below.
        runMessageLoopUntil ([] { return false; }, 100);
        EXPECT_EQ (l.seen.messages, juce::StringArray (upToDateText)) << round;
        EXPECT_EQ (l.test.fetches, 1) << round;
    }
}

TEST (EditorLink, UserAskingDuringARunningCheckGetsItsResult)
{
    SettingsTestFolder folder;
    std::atomic<bool> release{false};
    std::atomic<int> fetches{0};
    const auto feed = feedText ("update-1.2.0");
    // The fetch waits until release is set, holding the automatic check open while the user asks.
    UpdateChecker checker (
        [&] (const juce::URL&, const juce::String&, int)
        {
            ++fetches;
            while (!release)
                juce::Thread::sleep (5);
            return feed;
        },
        testPublicKey());
    {
        EditorLink link (checker);
        Recorder seen (link);
        link.opened();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return fetches == 1; }, 5000));
        link.checkNow(); // the slot is busy with the automatic check
        release = true;
        ASSERT_TRUE (runMessageLoopUntil ([&] { return !seen.shown.empty(); }, 5000));
        EXPECT_EQ (seen.shown, std::vector<juce::String>{"1.2.0"});
        // A single fetch shows that the user's request took the running check's result instead of
        // starting its own.
        EXPECT_EQ (fetches, 1);
    }
    // Runs while checker, release and fetches, which the fetch lambda uses, still exist.
    vesk::online::stopAllJobs();
}

TEST (EditorLink, ReportsOfOtherBroadcastersAreIgnored)
{
    SettingsTestFolder folder;
    LinkOnFeed l ("update-1.2.0");
    juce::ChangeBroadcaster other;
    // Called directly with a broadcaster the link was never registered with.
    l.link.changeListenerCallback (&other);
    EXPECT_EQ (l.seen.reports, 0);
}

TEST (EditorLink, EmptyHooksAreSkipped)
{
    SettingsTestFolder folder;
    TestChecker test ("current-1.0.1");
    EditorLink link (test.checker);
    // No Recorder is attached, so every hook is empty; the check must still end and settle on
    // upToDate.
    link.checkNow();
    EXPECT_TRUE (
        runMessageLoopUntil ([&] { return test.fetches == 1 && !test.checker.isCheckRunning(); }, 5000));
    runMessageLoopUntil ([] { return false; }, 100);
    EXPECT_EQ (test.checker.state(), UpdateChecker::upToDate);
}
