/*
 * Checks webRequest against a LoopbackHttpServer on this machine. Each test builds a server from a
 * handler that turns a recorded request into reply bytes, calls webRequest, and then reads back
 * the requests the server saw. A good GET or POST gives the body with the product User-Agent.
 * Error statuses, cut-short or oversized bodies, refused redirects, other schemes and an
 * unreachable port each give empty text. Redirects are followed up to a limit, and redirectAllowed
 * is checked on its own against a table of scheme pairs.
 */
#include "services/LoopbackHttpServer.h"
#include "services/WebRequest.h"

#include <gtest/gtest.h>

using torvel_test::LoopbackHttpServer;
using vesk::online::webRequest;

namespace
{
// The reply body used by most tests, compared byte for byte with what webRequest returns.
const juce::String feedBody = "{\"product\":\"TORVEL\",\"latest\":\"1.2.0\"}";

// An empty second argument sends no body, so this is a GET; the POST test below passes a body
// instead.
juce::String get (const LoopbackHttpServer& server, const juce::String& path = "/updates/torvel.json")
{
    return webRequest (juce::URL (server.url (path)), {}, 5000);
}
} // namespace

TEST (WebRequest, GetSendsOneRequestWithTheProductUserAgentAndReturnsTheBody)
{
    // The handler ignores the request and gives every caller the same 200 reply.
    LoopbackHttpServer server ([] (const auto&) { return LoopbackHttpServer::reply (200, feedBody); });
    ASSERT_TRUE (server.isListening());

    EXPECT_EQ (get (server), feedBody);

    EXPECT_EQ (vesk::online::userAgent(), "TORVEL/1.0.1 (Linux)");
    const auto requests = server.requests();
    // Exactly one request means a successful transfer is never repeated.
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].requestLine, "GET /updates/torvel.json HTTP/1.1");
    EXPECT_EQ (requests[0].headers["User-Agent"], "TORVEL/1.0.1 (Linux)");
}

TEST (WebRequest, PostSendsTheBodyAsJson)
{
    LoopbackHttpServer server ([] (const auto&) { return LoopbackHttpServer::reply (200, "ok"); });
    // A non-empty second argument turns the request into a POST that carries that text as its
    // body.
    EXPECT_EQ (webRequest (juce::URL (server.url ("/report")), "{\"a\":1}", 5000), "ok");

    const auto requests = server.requests();
    ASSERT_EQ (requests.size(), 1u);
    // Only the method and path are pinned; the protocol version after them may vary.
    EXPECT_TRUE (requests[0].requestLine.startsWith ("POST /report "));
    EXPECT_EQ (requests[0].headers["Content-Type"], "application/json");
    EXPECT_EQ (requests[0].headers["User-Agent"], "TORVEL/1.0.1 (Linux)");
    EXPECT_EQ (requests[0].body, "{\"a\":1}");
}

TEST (WebRequest, FailedTransfersGiveAnEmptyText)
{
    // One byte over the limit; the next test sends exactly the limit, so together they fix the
    // boundary at maxResponseBytes.
    const juce::String big (juce::String::repeatedString ("x", vesk::online::maxResponseBytes + 1));
    const struct
    {
        const char* what;
        juce::MemoryBlock reply;
    } cases[] = {
        {"404", LoopbackHttpServer::reply (404, feedBody)},
        {"500", LoopbackHttpServer::reply (500, feedBody)},
        {"body cut short after a 200",
         LoopbackHttpServer::raw ("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n" +
                                  feedBody)},
        {"chunked body cut short",
         LoopbackHttpServer::raw ("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                                  "10\r\n0123456789abcdef\r\n40\r\nshort")},
        {"oversized body", LoopbackHttpServer::reply (200, big)},
        {"oversized body without a length",
         LoopbackHttpServer::raw ("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + big)},
        {"redirect to a scheme other than http",
         LoopbackHttpServer::reply (302, "", "Location: file:///etc/passwd\r\n")},
    };
    for (const auto& c : cases)
    {
        // A fresh server for each case, so requestCount counts only that case; the handler holds c
        // by reference, which stays valid for the loop body.
        LoopbackHttpServer server ([&] (const auto&) { return c.reply; });
        EXPECT_EQ (get (server).length(), 0) << c.what;
        // One request in every case: failures are not retried, and the 302 to a file address is
        // never followed.
        EXPECT_EQ (server.requestCount(), 1) << c.what;
    }
}

TEST (WebRequest, BodyOfExactlyTheLimitIsTaken)
{
    const juce::String limit (juce::String::repeatedString ("y", vesk::online::maxResponseBytes));
    LoopbackHttpServer server ([&] (const auto&) { return LoopbackHttpServer::reply (200, limit); });
    EXPECT_EQ (get (server).length(), vesk::online::maxResponseBytes);
}

TEST (WebRequest, FollowsRedirectsOnTheSameServerUpToTheLimit)
{
    LoopbackHttpServer server (
        [] (const LoopbackHttpServer::Request& r)
        {
            // The path lies between the first two spaces of the request line, e.g. "GET /hop3
            // HTTP/1.1" gives "/hop3".
            const auto path = r.requestLine.fromFirstOccurrenceOf (" ", false, false)
                                  .upToFirstOccurrenceOf (" ", false, false);
            if (path.startsWith ("/hop"))
            {
                // The digits after "/hop" count down: "/hop2" redirects to "/hop1", and "/hop0"
                // redirects to "/feed".
                const int n = path.substring (4).getIntValue();
                return LoopbackHttpServer::reply (
                    302, "", "Location: " + (n > 0 ? "/hop" + juce::String (n - 1) : "/feed") + "\r\n");
            }
            return LoopbackHttpServer::reply (200, feedBody);
        });

    // "/hop0" takes a single redirect to "/feed".
    EXPECT_EQ (get (server, "/hop0"), feedBody);
    EXPECT_EQ (get (server, "/hop3"), feedBody); // four redirects, then the feed
    EXPECT_EQ (get (server, "/hop9"), "");       // more than five redirects
}

// The redirect's target is found wherever its Location header stands among the headers, first
// included, and in every form a server writes it.
TEST (WebRequest, FollowsARedirectWhateverTheOrderOfItsHeaders)
{
    const struct
    {
        const char* what;
        const char* head; // with "{}" for the target
    } cases[] = {
        {"Location first",
         "HTTP/1.1 302 Found\r\nLocation: {}\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
        {"Location only", "HTTP/1.1 301 Moved\r\nLocation: {}\r\n\r\n"},
        {"Location last",
         "HTTP/1.1 307 Temporary\r\nContent-Length: 0\r\nConnection: close\r\nLocation: {}\r\n\r\n"},
        {"Location in lower case, first",
         "HTTP/1.1 303 See Other\r\nlocation: {}\r\nContent-Length: 0\r\n\r\n"},
    };
    for (const auto& c : cases)
        for (const auto* form : {"absolute", "path", "relative"})
        {
            LoopbackHttpServer server (
                [&] (const LoopbackHttpServer::Request& r)
                {
                    // Every request except the final target gets the redirect head.
                    if (r.requestLine.startsWith ("GET /dir/feed "))
                        return LoopbackHttpServer::reply (200, feedBody);
                    // Three spellings of one target: an absolute URL built from the request's Host
                    // header, a path from the root, and the bare "feed", which resolves against
                    // "/dir/old" to "/dir/feed".
                    const juce::String target = juce::String (form) == "absolute"
                                                    ? "http://" + r.headers["Host"] + "/dir/feed"
                                                : juce::String (form) == "path" ? "/dir/feed"
                                                                                : "feed";
                    return LoopbackHttpServer::raw (juce::String (c.head).replace ("{}", target));
                });
            EXPECT_EQ (get (server, "/dir/old"), feedBody) << c.what << ", " << form;
            // Two requests: the redirected one and the feed.
            EXPECT_EQ (server.requestCount(), 2) << c.what << ", " << form;
        }
}

TEST (WebRequest, RedirectsNeverLeaveHttpsForAnotherScheme)
{
    const struct
    {
        const char* from;
        const char* to;
        bool allowed;
    } cases[] = {
        {"https://a.example/x", "https://b.example/y", true},
        {"https://a.example/x", "http://a.example/x", false},
        {"http://a.example/x", "https://a.example/x", true},
        {"http://a.example/x", "http://b.example/x", true},
        {"https://a.example/x", "file:///etc/passwd", false},
        {"http://a.example/x", "ftp://a.example/x", false},
        {"https://a.example/x", "HTTP://a.example/x", false},
    };
    // From https only https is allowed, and an upper-case "HTTP" counts as leaving it; from http
    // either http or https is allowed, and a change of host is allowed; file and ftp targets are
    // refused from both.
    for (const auto& c : cases)
        EXPECT_EQ (vesk::online::redirectAllowed (juce::URL (c.from), juce::URL (c.to)), c.allowed)
            << c.from << " -> " << c.to;
}

TEST (WebRequest, RefusesAddressesOtherThanHttp)
{
    // The file really holds the feed, so an empty result shows the address was refused, not that
    // it was empty.
    const auto file = juce::File::createTempFile (".json");
    ASSERT_TRUE (file.replaceWithText (feedBody));
    EXPECT_EQ (webRequest (juce::URL (file), {}, 1000), "");
    EXPECT_EQ (webRequest (juce::URL ("ftp://127.0.0.1/x"), {}, 1000), "");
    file.deleteFile();
}

TEST (WebRequest, NoConnectionGivesAnEmptyText)
{
    int port = 0;
    {
        // Port 0 lets the system pick a free port; the listener closes at the end of this block.
        juce::StreamingSocket probe;
        ASSERT_TRUE (probe.createListener (0, "127.0.0.1"));
        port = probe.getBoundPort();
    } // closed: nothing listens there now
    // The connection to the freed port fails, and webRequest gives empty text rather than an
    // error.
    EXPECT_EQ (webRequest (juce::URL ("http://127.0.0.1:" + juce::String (port) + "/x"), {}, 2000), "");
}
