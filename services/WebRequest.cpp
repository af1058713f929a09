#include "services/WebRequest.h"

#include "services/ProductVersion.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace vesk::online
{
namespace
{
using Clock = std::chrono::steady_clock;

// One running request. A watchdog thread of its own cancels the request's stream when the deadline
// passes or when the request is cancelled from outside; the stream is only touched under the mutex,
// and the request thread takes it out of reach before it deletes it.
struct ActiveRequest
{
    explicit ActiveRequest (const juce::Thread* t) : owner (t) {}

    void setStream (juce::WebInputStream* s)
    {
        std::lock_guard<std::mutex> lock (mutex);
        stream = s;
        if (stream != nullptr && cancelled)
            stream->cancel();
    }

    void cancel()
    {
        std::lock_guard<std::mutex> lock (mutex);
        cancelled = true;
        if (stream != nullptr)
            stream->cancel();
        wake.notify_all();
    }

    bool wasCancelled()
    {
        std::lock_guard<std::mutex> lock (mutex);
        return cancelled;
    }

    void watch (Clock::time_point deadline)
    {
        std::unique_lock<std::mutex> lock (mutex);
        if (!wake.wait_until (lock, deadline, [this] { return finished || cancelled; }))
        {
            cancelled = true;
            if (stream != nullptr)
                stream->cancel();
        }
    }

    void finish()
    {
        std::lock_guard<std::mutex> lock (mutex);
        finished = true;
        stream = nullptr;
        wake.notify_all();
    }

    const juce::Thread* const owner;
    std::mutex mutex;
    std::condition_variable wake;
    juce::WebInputStream* stream = nullptr;
    bool cancelled = false, finished = false;
};

std::mutex registryMutex;
std::vector<ActiveRequest*> activeRequests;

// Registers a request of the calling thread; false when that thread has been told to stop (checked
// under the registry's lock, so that a stop either sees the request or the request sees the stop).
bool enter (ActiveRequest& request)
{
    std::lock_guard<std::mutex> lock (registryMutex);
    if (juce::Thread::currentThreadShouldExit())
        return false;
    activeRequests.push_back (&request);
    return true;
}

void leave (ActiveRequest& request)
{
    std::lock_guard<std::mutex> lock (registryMutex);
    activeRequests.erase (std::remove (activeRequests.begin(), activeRequests.end(), &request),
                          activeRequests.end());
}

bool isHttpScheme (const juce::String& scheme)
{
    return scheme == "http" || scheme == "https";
}

// The target of a Location header: an absolute http(s) address, or a path on the same server.
juce::URL resolveLocation (const juce::URL& base, const juce::String& location)
{
    const auto target = location.trim();
    if (target.startsWithIgnoreCase ("http://") || target.startsWithIgnoreCase ("https://"))
        return juce::URL (target);
    if (target.startsWithChar ('/') && !target.startsWith ("//"))
    {
        auto origin = base.getScheme() + "://" + base.getDomain();
        if (base.getPort() > 0)
            origin << ":" << base.getPort();
        return juce::URL (origin + target);
    }
    return {};
}

bool isRedirect (int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

enum class Outcome
{
    failed,
    body,
    redirect
};

// One hop of the request: connects, then either reads the body or reports where a redirect leads.
Outcome fetchOnce (ActiveRequest& request, const juce::URL& url, bool post, int timeoutMs,
                   juce::MemoryBlock& body, juce::String& location, int& status)
{
    juce::WebInputStream stream (url, post);
    auto headers = "User-Agent: " + userAgent();
    if (post)
        headers << "\r\nContent-Type: application/json";
    stream.withExtraHeaders (headers).withConnectionTimeout (timeoutMs).withNumRedirectsToFollow (0);

    struct Release
    {
        ActiveRequest& r;
        ~Release() { r.setStream (nullptr); }
    } release{request};
    request.setStream (&stream);

    if (request.wasCancelled() || !stream.connect (nullptr))
        return Outcome::failed;

    status = stream.getStatusCode();
    if (isRedirect (status))
    {
        location = stream.getResponseHeaders()["Location"];
        return Outcome::redirect;
    }
    if (status != 0 && status != 200)
        return Outcome::failed;

    const auto length = stream.getTotalLength();
    if (length > maxResponseBytes)
        return Outcome::failed;

    juce::MemoryOutputStream out (body, false);
    char buffer[8192];
    for (;;)
    {
        const auto n = stream.read (buffer, static_cast<int> (sizeof (buffer)));
        if (n <= 0)
            break;
        if (out.getDataSize() + static_cast<size_t> (n) > static_cast<size_t> (maxResponseBytes))
            return Outcome::failed;
        out.write (buffer, static_cast<size_t> (n));
    }
    out.flush();

    // A transfer that ended in an error (cut off, cancelled, timed out) or that delivered less than its
    // announced length is a failure, whatever the status said.
    if (request.wasCancelled() || stream.isError())
        return Outcome::failed;
    if (length >= 0 && static_cast<juce::int64> (body.getSize()) != length)
        return Outcome::failed;
    return Outcome::body;
}
} // namespace

juce::String userAgent()
{
    return juce::String ("TORVEL") + "/" + installedVersion + " (" +
           juce::SystemStats::getOperatingSystemName() + ")";
}

int requestDeadlineMs (int timeoutMs)
{
    return timeoutMs > 0 ? 3 * timeoutMs : 30000;
}

bool redirectAllowed (const juce::URL& from, const juce::URL& to)
{
    const auto target = to.getScheme().toLowerCase();
    if (!isHttpScheme (target) || to.getDomain().isEmpty())
        return false;
    return !(from.getScheme().toLowerCase() == "https" && target != "https");
}

juce::String webRequest (const juce::URL& url, const juce::String& body, int timeoutMs)
{
    if (!isHttpScheme (url.getScheme().toLowerCase()) || url.getDomain().isEmpty())
        return {};

    ActiveRequest request (juce::Thread::getCurrentThread());
    if (!enter (request))
        return {};

    std::thread watchdog (
        [&request, deadline = Clock::now() + std::chrono::milliseconds (requestDeadlineMs (timeoutMs))]
        { request.watch (deadline); });

    juce::String result;
    const bool post = body.isNotEmpty();
    auto current = post ? url.withPOSTData (body) : url;
    bool keepBody = post;
    for (int hop = 0; hop <= maxRedirects; ++hop)
    {
        juce::MemoryBlock data;
        juce::String location;
        int status = 0;
        const auto outcome = fetchOnce (request, current, keepBody, timeoutMs, data, location, status);
        if (outcome == Outcome::body)
        {
            result = juce::String::createStringFromData (data.getData(), static_cast<int> (data.getSize()));
            break;
        }
        if (outcome == Outcome::failed)
            break;

        const auto next = resolveLocation (current, location);
        if (!redirectAllowed (current, next))
            break;
        // As browsers do: 307 and 308 repeat the request as it was, the others fetch the new address.
        keepBody = keepBody && (status == 307 || status == 308);
        current = keepBody ? next.withPOSTData (body) : next;
    }

    request.finish();
    watchdog.join();
    leave (request);
    return result;
}

void cancelRequests (const juce::Thread* thread)
{
    std::lock_guard<std::mutex> lock (registryMutex);
    for (auto* request : activeRequests)
        if (thread == nullptr || request->owner == thread)
            request->cancel();
}
} // namespace vesk::online
