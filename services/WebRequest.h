#pragma once

#include <juce_core/juce_core.h>

// The one blocking HTTP request of the online services, on the framework's URL streams (libcurl on
// Linux). Called on the background job threads (services/OnlineJobs.h), never on the message or
// audio thread.
namespace vesk::online
{
// Largest response body taken; a longer one fails the request.
inline constexpr int maxResponseBytes = 256 * 1024;
// Redirects followed at most.
inline constexpr int maxRedirects = 5;

// "TORVEL/" + the running version (installedVersion) + " (" + the operating system's name + ")".
juce::String userAgent();

// The whole request, with every redirect and the body, must end within this time (the connection
// time-out alone bounds only the wait for a connection and for each next byte).
int requestDeadlineMs (int timeoutMs);

// Whether a redirect from one address to another may be followed: only to http or https, and never
// from https down to http.
bool redirectAllowed (const juce::URL& from, const juce::URL& to);

// Sends an HTTP GET (empty body) or POST (the body as UTF-8 JSON) to an http or https address with
// the product's User-Agent, following at most maxRedirects redirects, and returns the response body
// as text. Any failure gives an empty text: no connection within timeoutMs, a status other than 200,
// a body longer than maxResponseBytes, a transfer cut short, the deadline passed, or the request
// cancelled because the calling job thread was told to stop.
juce::String webRequest (const juce::URL& url, const juce::String& body, int timeoutMs);

// Cancels at once the requests running on thread (every request when thread is null); they return an
// empty text. A job thread that was told to stop starts no new request.
void cancelRequests (const juce::Thread* thread);
} // namespace vesk::online
