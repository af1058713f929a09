#pragma once

#include <juce_core/juce_core.h>

struct gaicb;
struct timespec;

// The one blocking HTTP request of the online services, on libcurl. Called on the background job
// threads (services/OnlineJobs.h), never on the message or audio thread. Every step has a limit: the
// name lookup runs asynchronously (glibc's getaddrinfo_a) and is given up at the connection time-out
// or when the request is cancelled, its address is handed to curl (which then looks nothing up
// itself), and the transfer runs in a loop of its own that a cancel wakes at once.
namespace vesk::online
{
// Largest response body taken; a longer one fails the request.
inline constexpr int maxResponseBytes = 256 * 1024;
// Redirects followed at most.
inline constexpr int maxRedirects = 5;
// Longest sleep of a request between looks at its cancel flag while a name lookup runs.
inline constexpr int lookupPollMs = 20;

// "TORVEL/" + the running version (installedVersion) + " (" + the operating system's name + ")".
juce::String userAgent();

// The whole request, with every redirect and the body, must end within this time (the connection
// time-out alone bounds only the name lookup with the wait for a connection, and each wait for a
// next byte).
int requestDeadlineMs (int timeoutMs);

// Whether a redirect from one address to another may be followed: only to http or https, and never
// from https down to http.
bool redirectAllowed (const juce::URL& from, const juce::URL& to);

// Sends an HTTP GET (empty body) or POST (the body as UTF-8 JSON) to an http or https address with
// the product's User-Agent, following at most maxRedirects redirects (the target as curl reads it from
// the Location header, wherever that header stands), and returns the response body as text. Any
// failure gives an empty text: no name or no connection within timeoutMs, a status other than 200, a
// body longer than maxResponseBytes, a transfer cut short, the deadline passed, or the request
// cancelled because the calling job thread was told to stop.
juce::String webRequest (const juce::URL& url, const juce::String& body, int timeoutMs);

// Cancels at once the requests running on thread (every request when thread is null); they return an
// empty text within moments. A job thread that was told to stop starts no new request.
void cancelRequests (const juce::Thread* thread);

// The asynchronous name lookup of the requests, in the shape of glibc's getaddrinfo_a family: start
// one lookup without waiting, wait for it at most a given time, read its state (EAI_INPROGRESS while
// it runs), cancel it (EAI_NOTCANCELED when it is under way). A lookup that is given up while it runs
// is left to the resolver with its request block, which is freed by a later lookup once the resolver
// is done with it; no thread of ours waits for it.
struct NameLookup
{
    int (*start) (gaicb* request);
    int (*wait) (const gaicb* request, const timespec* timeout);
    int (*state) (gaicb* request);
    int (*cancel) (gaicb* request);
};

// glibc's lookup, which the product uses.
const NameLookup& systemNameLookup();

// Tests put a stand-in in place of the system's lookup (a resolver that takes its time); nullptr puts
// the system's back. Not while a request runs.
void setNameLookupForTests (const NameLookup* lookup);

// Lookups given up while running whose request blocks are still held for the resolver.
int abandonedNameLookups();
} // namespace vesk::online
