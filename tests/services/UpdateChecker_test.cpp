/*
 * Tests the update checker against a loopback HTTP server whose reply each test sets, with the
 * settings kept in a per-test folder. FeedServer points the "updateUrl" setting at that server, so
 * every checker made afterwards fetches from it. A test serves a feed, runs check(true) to force a
 * fetch or check(false) to pass through the 24-hour gate, and then reads state(), info(), the
 * stored settings and the server's request log. Version comparison and link checking are tested as
 * plain tables of cases.
 */
#include "services/FeedFiles.h"
#include "services/LoopbackHttpServer.h"
#include "services/OnlineJobs.h"
#include "services/SettingsTestFolder.h"
#include "services/UpdateChecker.h"
#include "services/WebLinks.h"
#include "services/WebRequest.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

using namespace torvel_test;
using vesk::online::UpdateChecker;
using vesk::online::UpdateInfo;

namespace
{
// Serves whatever reply is set, on the feed's path, and points the settings key "updateUrl" at it.
struct FeedServer
{
    // The handler ignores the request and returns a copy of the current reply. The lock stops
    // serve() from replacing the reply while the handler copies it.
    FeedServer()
        : server (
              [this] (const auto&)
              {
                  std::lock_guard<std::mutex> lock (mutex);
                  return next;
              })
    {
        // From here on, feedUrl() reads this setting in place of the built-in address, so every
        // check in the test reaches the loopback server.
        vesk::settings::setValue ("updateUrl", server.url ("/updates/torvel.json"));
    }

    // The reply is a whole HTTP response in bytes. This lets a test serve a bad status, a short
    // body or a malformed header as easily as a good feed, and the reply stays in place for every
    // later request.
    void serve (const juce::MemoryBlock& reply)
    {
        std::lock_guard<std::mutex> lock (mutex);
        next = reply;
    }
    void serveFeed (const juce::String& text) { serve (LoopbackHttpServer::reply (200, text)); }

    // Declared before server, so both are built before the server that reads them and are
    // destroyed after it.
    std::mutex mutex;
    juce::MemoryBlock next;
    LoopbackHttpServer server;
};

// A missing key reads as "0". A value such as "yesterday" also reads as 0, because
// getLargeIntValue finds no leading digits.
juce::int64 lastCheck()
{
    return vesk::settings::file()->getValue ("lastUpdateCheck", "0").getLargeIntValue();
}
} // namespace

TEST (UpdateChecker, CompareVersions)
{
    const struct
    {
        const char* a;
        const char* b;
        int result;
    } cases[] = {
        {"1.0.10", "1.0.1", 1}, {"1.0.1", "1.0.10", -1}, {"1.0", "1.0.0", 0},   {"2.0-beta", "2.0", 0},
        {" 1.1 ", "1.1", 0},    {"1.0.0", "1.0.1", -1},  {"1.2.0", "1.0.1", 1}, {"1.0.1", "1.0.1", 0},
        {"", "0", 0},           {"x.1", "0.1", 0},       {"10", "9.9.9", 1},    {"1.0.0.1", "1.0", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ (vesk::online::compareVersions (c.a, c.b), c.result) << c.a << " vs " << c.b;
}

TEST (UpdateChecker, DownloadLinksThatMayBeOpened)
{
    const struct
    {
        const char* link;
        bool valid;
    } cases[] = {
        {"https://downloads.vesk-dsp.example/torvel.exe", true},
        {"https://a", true},
        {"https://", false},
        {"", false},
        {"http://downloads.vesk-dsp.example/torvel.exe", false},
        {"HTTPS://downloads.vesk-dsp.example/torvel.exe", false},
        {"file:///etc/passwd", false},
        {"https://a.example/x y", false},
        {"https://a.example/x\"; rm -rf ~; \"", false},
        {"https://a.example/x'$(reboot)'", false},
        {"https://a.example/`id`", false},
        {"https://a.example/x\ny", false},
        {"https://a.example/x\ty", false},
        {"https://a.example/x\\y", false},
        {"https://a.example/$HOME", false},
        {"https://a.example/<x>", false},
        {"https://a.example/a|b", false},
        {"https://a.example/q?a=1&b=%20#top", true},
    };
    for (const auto& c : cases)
    {
        UpdateInfo info;
        info.download = c.link;
        EXPECT_EQ (info.hasDownloadUrl(), c.valid) << c.link;
        // The About card's keys and the browser launch ask the same check.
        EXPECT_EQ (vesk::isOpenableWebLink (c.link), c.valid) << c.link;
    }
}

// The first expectation is the default with no setting. The setting then overrides it, and
// removing and saving the setting brings back builtInFeedUrl().
TEST (UpdateChecker, FeedUrlComesFromTheSettingsElseTheBuiltInAddress)
{
    SettingsTestFolder folder;
    EXPECT_EQ (UpdateChecker::feedUrl().toString (false),
               "https://updates.vesk-dsp.example/updates/torvel.json");
    vesk::settings::setValue ("updateUrl", "http://127.0.0.1:9/feed.json");
    EXPECT_EQ (UpdateChecker::feedUrl().toString (false), "http://127.0.0.1:9/feed.json");
    vesk::settings::file()->removeValue ("updateUrl");
    vesk::settings::save();
    EXPECT_EQ (UpdateChecker::feedUrl().toString (false), vesk::online::builtInFeedUrl());
}

// A forced check that finds a newer version returns true and fills in every field of info(). It
// makes exactly one GET on the feed path, with a User-Agent that carries the installed version,
// 1.0.1.
TEST (UpdateChecker, SignedFeedWithANewerVersionGivesTheUpdate)
{
    SettingsTestFolder folder;
    FeedServer feed;
    feed.serveFeed (feedText ("update-1.2.0"));
    UpdateChecker checker (vesk::online::webRequest, testPublicKey());
    EXPECT_EQ (checker.state(), UpdateChecker::notChecked);

    EXPECT_TRUE (checker.check (true));
    EXPECT_EQ (checker.state(), UpdateChecker::updateAvailable);
    EXPECT_TRUE (checker.isUpdateAvailable());
    const auto info = checker.info();
    EXPECT_EQ (info.latest, "1.2.0");
    EXPECT_EQ (info.released, "March 2026");
    EXPECT_EQ (info.download, "https://downloads.vesk-dsp.example/torvel-1.2.0-setup.exe");
    EXPECT_EQ (info.notes, juce::StringArray ({"Faster true-peak stages", "New factory presets"}));
    EXPECT_FALSE (info.critical);

    const auto requests = feed.server.requests();
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].requestLine, "GET /updates/torvel.json HTTP/1.1");
    EXPECT_EQ (requests[0].headers["User-Agent"], "TORVEL/1.0.1 (Linux)");
}

// An earlier update is found first, so this test shows that a feed naming the installed version
// replaces that result. The check returns false, the state becomes upToDate and info().latest is
// cleared.
TEST (UpdateChecker, SignedFeedOfTheInstalledVersionIsUpToDate)
{
    SettingsTestFolder folder;
    FeedServer feed;
    UpdateChecker checker (vesk::online::webRequest, testPublicKey());
    feed.serveFeed (feedText ("update-1.2.0"));
    ASSERT_TRUE (checker.check (true));

    feed.serveFeed (feedText ("current-1.0.1"));
    EXPECT_FALSE (checker.check (true));
    EXPECT_EQ (checker.state(), UpdateChecker::upToDate);
    EXPECT_FALSE (checker.isUpdateAvailable());
    EXPECT_EQ (checker.info().latest, "");
}

// The request is still made, because the count is 1. The signature is refused after the fetch, so
// the state is checkFailed.
TEST (UpdateChecker, ProductKeyRefusesAFeedSignedWithTheTestKey)
{
    SettingsTestFolder folder;
    FeedServer feed;
    feed.serveFeed (feedText ("update-1.2.0"));
    UpdateChecker checker (vesk::online::webRequest, vesk::online::productPublicKey());
    EXPECT_FALSE (checker.check (true));
    EXPECT_EQ (checker.state(), UpdateChecker::checkFailed);
    EXPECT_EQ (feed.server.requestCount(), 1);
}

// None of these replies may be accepted. Besides broken transport and wrong content, the
// expectations require that changes which leave the values alike, such as an added space or
// swapped members, also fail. A single-quoted string that holds a double quote, followed by 200000
// "[", must fail too, and so must a body of maxResponseBytes spaces beyond the good feed.
TEST (UpdateChecker, FailedChecksKeepThePreviousInformation)
{
    SettingsTestFolder folder;
    FeedServer feed;
    UpdateChecker checker (vesk::online::webRequest, testPublicKey());

    const auto good = feedText ("update-1.2.0");
    const auto sig = juce::JSON::parse (good)["sig"].toString();
    const struct
    {
        const char* what;
        juce::MemoryBlock reply;
    } cases[] = {
        {"one changed value", LoopbackHttpServer::reply (200, good.replace ("\"1.2.0\"", "\"1.3.0\""))},
        {"a space added in a string",
         LoopbackHttpServer::reply (200, good.replace ("New factory", "New  factory"))},
        {"two members swapped",
         LoopbackHttpServer::reply (200, good.replace ("\"product\": \"TORVEL\", \"latest\": \"1.2.0\"",
                                                       "\"latest\": \"1.2.0\", \"product\": \"TORVEL\""))},
        {"nesting hidden by a single-quoted string",
         LoopbackHttpServer::reply (200, "{\"x\":['\"'," + juce::String::repeatedString ("[", 200000))},
        {"empty signature", LoopbackHttpServer::reply (200, good.replace (sig, ""))},
        {"non-hex signature", LoopbackHttpServer::reply (200, good.replace (sig, sig.substring (1) + "g"))},
        {"another product", LoopbackHttpServer::reply (200, feedText ("other-product"))},
        {"top-level array", LoopbackHttpServer::reply (200, "[" + good + "]")},
        {"404", LoopbackHttpServer::reply (404, good)},
        {"500", LoopbackHttpServer::reply (500, good)},
        {"truncated body",
         LoopbackHttpServer::raw ("HTTP/1.1 200 OK\r\nContent-Length: " + juce::String (good.length() + 50) +
                                  "\r\nConnection: close\r\n\r\n" + good)},
        {"oversized body", LoopbackHttpServer::reply (200, good + juce::String::repeatedString (
                                                                      " ", vesk::online::maxResponseBytes))},
    };

    // Each case makes one good request and one bad one. The final count of 2 per case shows that a
    // failed check does not retry.
    int expectedRequests = 0;
    for (const auto& c : cases)
    {
        // Restoring a good result first means that every failure is checked against a known
        // updateAvailable state.
        feed.serveFeed (good);
        ASSERT_TRUE (checker.check (true)) << c.what;
        feed.serve (c.reply);
        // After a failed check, check() and isUpdateAvailable() still report the last good result,
        // and info() keeps its values. Only state() shows the failure.
        EXPECT_TRUE (checker.check (true)) << c.what; // still the previous availability
        expectedRequests += 2;
        EXPECT_EQ (checker.state(), UpdateChecker::checkFailed) << c.what;
        EXPECT_TRUE (checker.isUpdateAvailable()) << c.what;
        EXPECT_EQ (checker.info().latest, "1.2.0") << c.what;
        EXPECT_EQ (checker.info().notes.size(), 2) << c.what;
    }
    EXPECT_EQ (feed.server.requestCount(), expectedRequests);
}

// A gated check fetches when no time is stored, when the stored time is 24 hours or more old, when
// it lies in the future, or when it cannot be read. For example, now - 24h + 60000 is 23h59m ago,
// so there is no fetch.
TEST (UpdateChecker, AutomaticChecksWaitTwentyFourHours)
{
    SettingsTestFolder folder;
    FeedServer feed;
    feed.serveFeed (feedText ("update-1.2.0"));
    UpdateChecker checker (vesk::online::webRequest, testPublicKey());
    const auto now = juce::Time::currentTimeMillis();
    const juce::int64 hour = 3600000;

    const struct
    {
        const char* what;
        juce::String last;
        bool fetches;
    } cases[] = {
        {"never checked", "", true},
        {"one hour ago", juce::String (now - hour), false},
        {"just under a day ago", juce::String (now - 24 * hour + 60000), false},
        {"25 hours ago", juce::String (now - 25 * hour), true},
        {"in the future", juce::String (now + 48 * hour), true},
        {"one minute in the future", juce::String (now + 60000), true},
        {"unreadable", "yesterday", true},
    };
    for (const auto& c : cases)
    {
        vesk::settings::setValue ("lastUpdateCheck", c.last);
        const auto before = feed.server.requestCount();
        // The time is taken before the check, so a fetching check must store a time at or after
        // it. A skipped check must leave the stored text as it was.
        const auto start = juce::Time::currentTimeMillis();
        checker.check (false);
        EXPECT_EQ (feed.server.requestCount() - before, c.fetches ? 1 : 0) << c.what;
        if (c.fetches)
            EXPECT_GE (lastCheck(), start) << c.what;
        else
            EXPECT_EQ (vesk::settings::file()->getValue ("lastUpdateCheck"), c.last) << c.what;
    }

    // A forced check ignores the gate.
    vesk::settings::setValue ("lastUpdateCheck", juce::String (now));
    // The stored time is now, which would block a gated check. A forced check still makes one
    // request.
    const auto before = feed.server.requestCount();
    checker.check (true);
    EXPECT_EQ (feed.server.requestCount() - before, 1);
}

// Within the gate, check(false) makes no request and returns the previous availability with the
// previous state, even though the served feed has changed.
TEST (UpdateChecker, GatedCheckReportsThePreviousStateAndAvailability)
{
    SettingsTestFolder folder;
    FeedServer feed;
    feed.serveFeed (feedText ("update-1.2.0"));
    UpdateChecker checker (vesk::online::webRequest, testPublicKey());
    ASSERT_TRUE (checker.check (false));
    feed.serveFeed (feedText ("current-1.0.1"));
    EXPECT_TRUE (checker.check (false)); // within 24 hours: no request, the previous flag
    EXPECT_EQ (checker.state(), UpdateChecker::updateAvailable);
    EXPECT_EQ (feed.server.requestCount(), 1);

    // A new process within 24 hours stays unchecked.
    UpdateChecker nextProcess (vesk::online::webRequest, testPublicKey());
    // The gate lives in the settings, not in the checker. A fresh checker within 24 hours makes no
    // request and has no result, so it returns false and stays notChecked.
    EXPECT_FALSE (nextProcess.check (false));
    EXPECT_EQ (nextProcess.state(), UpdateChecker::notChecked);
    EXPECT_EQ (feed.server.requestCount(), 1);
}

// This checker uses an injected fetch instead of HTTP. The fetch gets the URL, an empty body and a
// 5000 ms timeout, and it records the stored time while the request is in progress.
TEST (UpdateChecker, LastCheckIsStoredBeforeTheRequestWhateverItsOutcome)
{
    SettingsTestFolder folder;
    juce::int64 seenDuringFetch = -1;
    UpdateChecker checker (
        [&] (const juce::URL&, const juce::String& body, int timeoutMs)
        {
            EXPECT_TRUE (body.isEmpty());
            EXPECT_EQ (timeoutMs, 5000);
            seenDuringFetch = lastCheck();
            return juce::String();
        },
        testPublicKey());
    const auto start = juce::Time::currentTimeMillis();
    EXPECT_FALSE (checker.check (false));
    EXPECT_GE (seenDuringFetch, start);
    EXPECT_EQ (checker.state(), UpdateChecker::checkFailed);
    // reload() rereads the settings from disk. An equal value shows that the time seen during the
    // fetch was saved and was not changed when the empty reply failed.
    SettingsTestFolder::reload();
    EXPECT_EQ (lastCheck(), seenDuringFetch);
}

// This feed is still accepted and reports 1.2.0. Its download comes out empty, so hasDownloadUrl()
// is false, and the test expects no notes either.
TEST (UpdateChecker, DownloadGivenAsPlainTextReadsAsNoLink)
{
    SettingsTestFolder folder;
    FeedServer feed;
    feed.serveFeed (feedText ("download-string"));
    UpdateChecker checker (vesk::online::webRequest, testPublicKey());
    EXPECT_TRUE (checker.check (true));
    EXPECT_EQ (checker.info().latest, "1.2.0");
    EXPECT_EQ (checker.info().download, "");
    EXPECT_FALSE (checker.info().hasDownloadUrl());
    EXPECT_TRUE (checker.info().notes.isEmpty());
}

// The prompt answers true only for a critical update, and only on its first call. It records
// "criticalShown_" plus the version in the settings, so the same version is not prompted again.
TEST (UpdateChecker, CriticalUpdateIsPromptedOncePerVersion)
{
    SettingsTestFolder folder;
    FeedServer feed;
    UpdateChecker checker (vesk::online::webRequest, testPublicKey());

    feed.serveFeed (feedText ("update-1.2.0"));
    ASSERT_TRUE (checker.check (true));
    EXPECT_FALSE (checker.shouldShowCriticalPrompt()); // not critical

    feed.serveFeed (feedText ("critical-1.3.0"));
    ASSERT_TRUE (checker.check (true));
    EXPECT_TRUE (checker.info().critical);
    EXPECT_TRUE (checker.shouldShowCriticalPrompt());
    EXPECT_FALSE (checker.shouldShowCriticalPrompt());
    EXPECT_TRUE (vesk::settings::file()->getBoolValue ("criticalShown_1.3.0", false));

    // Another process of the same user is not asked again.
    SettingsTestFolder::reload();
    UpdateChecker nextProcess (vesk::online::webRequest, testPublicKey());
    ASSERT_TRUE (nextProcess.check (true));
    EXPECT_FALSE (nextProcess.shouldShowCriticalPrompt());
}

// A fresh settings folder has checking on. Turning it off survives a reload, and checkIfDue() then
// starts no automatic check, so the injected fetch is never called.
TEST (UpdateChecker, CheckingCanBeSwitchedOff)
{
    SettingsTestFolder folder;
    EXPECT_TRUE (UpdateChecker::checkForUpdatesEnabled());
    UpdateChecker::setCheckForUpdates (false);
    SettingsTestFolder::reload();
    EXPECT_FALSE (UpdateChecker::checkForUpdatesEnabled());

    int fetches = 0;
    UpdateChecker checker ([&] (const juce::URL&, const juce::String&, int)
                           { return ++fetches, juce::String(); },
                           testPublicKey());
    checker.checkIfDue();
    EXPECT_FALSE (checker.autoCheckWasStarted());
    vesk::online::stopAllJobs();
    EXPECT_EQ (fetches, 0);
}

// Nesting that a check knowing only double-quoted strings would miss, served to a check started the
// user's way: the job thread refuses it before the framework's recursive parser sees it.
TEST (UpdateChecker, HostileNestingFailsTheCheckOnTheJobThread)
{
    SettingsTestFolder folder;
    FeedServer feed;
    feed.serveFeed ("{\"x\":['\"'," + juce::String::repeatedString ("[", 200000));
    UpdateChecker checker (vesk::online::webRequest, testPublicKey());
    checker.checkNow();
    // checkNow() runs the check as a job. The test runs the message loop, for at most 60 s, until
    // the job has ended before it reads the state.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return !checker.isCheckRunning(); }, 60000));
    EXPECT_EQ (checker.state(), UpdateChecker::checkFailed);
}
