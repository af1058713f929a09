#include "services/WebRequest.h"

#include "services/ModuleLifetime.h"
#include "services/ProductVersion.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

namespace vesk::online
{
namespace
{
using Clock = std::chrono::steady_clock;

int millisecondsUntil (Clock::time_point when)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (when - Clock::now()).count();
    return static_cast<int> (std::clamp<long long> (left, 0, 1000000));
}

// One running request: its cancel flag and, while a transfer runs, the curl handle that a cancel
// wakes. The handle is only touched under the mutex, and the request thread takes it out of reach
// before it deletes it.
struct ActiveRequest
{
    explicit ActiveRequest (const juce::Thread* t) : owner (t) {}

    void setMulti (CURLM* m)
    {
        std::lock_guard<std::mutex> lock (mutex);
        multi = m;
    }

    void cancel()
    {
        std::lock_guard<std::mutex> lock (mutex);
        cancelled = true;
        if (multi != nullptr)
            curl_multi_wakeup (multi);
    }

    bool wasCancelled() const { return cancelled.load(); }

    const juce::Thread* const owner;
    std::mutex mutex;
    CURLM* multi = nullptr;
    std::atomic<bool> cancelled{false};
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

bool isRedirect (long status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

//==============================================================================
// Name lookups.

int systemStart (gaicb* request)
{
    gaicb* list[] = {request};
    return getaddrinfo_a (GAI_NOWAIT, list, 1, nullptr);
}

int systemWait (const gaicb* request, const timespec* timeout)
{
    const gaicb* const list[] = {request};
    return gai_suspend (list, 1, timeout);
}

const NameLookup systemLookup{systemStart, systemWait, gai_error, gai_cancel};
std::atomic<const NameLookup*> lookupForTests{nullptr};

// A lookup's request block, with everything the resolver reads or writes until it is done.
struct LookupBlock
{
    const NameLookup* functions = nullptr;
    std::string name, service;
    addrinfo hints{};
    gaicb request{};
};

void freeLookup (LookupBlock* block)
{
    if (block->request.ar_result != nullptr)
        freeaddrinfo (block->request.ar_result);
    delete block;
}

// Blocks of lookups given up while the resolver still works on them.
std::mutex abandonedMutex;
std::vector<LookupBlock*> abandoned;

void freeFinishedAbandonedLookups()
{
    std::lock_guard<std::mutex> lock (abandonedMutex);
    abandoned.erase (std::remove_if (abandoned.begin(), abandoned.end(),
                                     [] (LookupBlock* block)
                                     {
                                         if (block->functions->state (&block->request) == EAI_INPROGRESS)
                                             return false;
                                         freeLookup (block);
                                         return true;
                                     }),
                     abandoned.end());
}

// The numeric addresses of host (as curl's resolve list writes them, IPv6 in brackets), or none when
// the name is unknown, the deadline passed or the request was cancelled first. Waits in short steps
// so that a cancel is seen within lookupPollMs; a lookup still running then is left to the resolver.
std::vector<std::string> lookUp (const std::string& host, int port, Clock::time_point deadline,
                                 const ActiveRequest& request)
{
    freeFinishedAbandonedLookups();
    const auto* override = lookupForTests.load();
    auto block = std::make_unique<LookupBlock>();
    block->functions = override != nullptr ? override : &systemLookup;
    block->name = host;
    block->service = std::to_string (port);
    block->hints.ai_family = AF_UNSPEC;
    block->hints.ai_socktype = SOCK_STREAM;
    block->request.ar_name = block->name.c_str();
    block->request.ar_service = block->service.c_str();
    block->request.ar_request = &block->hints;
    const auto& functions = *block->functions;
    if (functions.start (&block->request) != 0)
        return {};

    while (functions.state (&block->request) == EAI_INPROGRESS)
    {
        const auto left = millisecondsUntil (deadline);
        if (request.wasCancelled() || left <= 0)
        {
            if (functions.cancel (&block->request) == EAI_NOTCANCELED)
            {
                std::lock_guard<std::mutex> lock (abandonedMutex);
                abandoned.push_back (block.release());
            }
            else
                freeLookup (block.release());
            return {};
        }
        const auto step = std::min (left, lookupPollMs);
        const timespec timeout{step / 1000, (step % 1000) * 1000000L};
        functions.wait (&block->request, &timeout);
    }

    std::vector<std::string> addresses;
    if (functions.state (&block->request) == 0)
        for (auto* info = block->request.ar_result; info != nullptr && addresses.size() < 16;
             info = info->ai_next)
        {
            char text[INET6_ADDRSTRLEN] = {};
            std::string address;
            if (info->ai_family == AF_INET &&
                inet_ntop (AF_INET, &reinterpret_cast<sockaddr_in*> (info->ai_addr)->sin_addr, text,
                           sizeof (text)))
                address = text;
            else if (info->ai_family == AF_INET6 &&
                     inet_ntop (AF_INET6, &reinterpret_cast<sockaddr_in6*> (info->ai_addr)->sin6_addr, text,
                                sizeof (text)))
                address.append ("[").append (text).append ("]");
            if (!address.empty() &&
                std::find (addresses.begin(), addresses.end(), address) == addresses.end())
                addresses.push_back (address);
        }
    freeLookup (block.release());
    return addresses;
}

bool isNumericAddress (const std::string& host)
{
    unsigned char buffer[sizeof (in6_addr)];
    auto bare = host;
    if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']')
        bare = bare.substr (1, bare.size() - 2);
    return inet_pton (AF_INET, bare.c_str(), buffer) == 1 || inet_pton (AF_INET6, bare.c_str(), buffer) == 1;
}

//==============================================================================
// Transfers.

void initialiseCurlOnce()
{
    static std::once_flag once;
    std::call_once (once, [] { curl_global_init (CURL_GLOBAL_DEFAULT); });
}

struct ResponseBody
{
    juce::MemoryBlock data;

    static size_t write (char* bytes, size_t size, size_t count, void* self)
    {
        auto& body = *static_cast<ResponseBody*> (self);
        const auto n = size * count;
        if (body.data.getSize() + n > static_cast<size_t> (maxResponseBytes))
            return 0; // fails the transfer
        body.data.append (bytes, n);
        return n;
    }
};

// The curl handles of one transfer, released in the right order whatever happens.
struct CurlHandles
{
    CurlHandles() : easy (curl_easy_init()), multi (curl_multi_init()) {}
    ~CurlHandles()
    {
        if (added)
            curl_multi_remove_handle (multi, easy);
        if (easy != nullptr)
            curl_easy_cleanup (easy);
        if (multi != nullptr)
            curl_multi_cleanup (multi);
        curl_slist_free_all (headers);
        curl_slist_free_all (resolve);
    }

    CURL* const easy;
    CURLM* const multi;
    curl_slist* headers = nullptr;
    curl_slist* resolve = nullptr;
    bool added = false;
};

enum class Outcome
{
    failed,
    body,
    redirect
};

// The port of an http or https address: its own, else the scheme's.
int portOf (const juce::URL& url)
{
    return url.getPort() > 0 ? url.getPort() : (url.getScheme().toLowerCase() == "https" ? 443 : 80);
}

// Looks the address's host up within the connection time-out (and the deadline) and hands its
// addresses to curl through the resolve list, so that curl looks nothing up itself. A numeric address
// needs no lookup. False when the name is unknown, the time ran out or the request was cancelled.
bool resolveHost (ActiveRequest& request, const juce::URL& url, int timeoutMs, Clock::time_point deadline,
                  CurlHandles& curl)
{
    const std::string host = url.getDomain().toStdString();
    if (!isNumericAddress (host))
    {
        const int port = portOf (url);
        const auto lookupDeadline =
            std::min (deadline, Clock::now() + std::chrono::milliseconds (std::max (timeoutMs, 1)));
        const auto addresses = lookUp (host, port, lookupDeadline, request);
        if (addresses.empty())
            return false;
        std::string entry = host;
        entry.append (":").append (std::to_string (port)).append (":");
        for (size_t i = 0; i < addresses.size(); ++i)
            entry.append (i > 0 ? "," : "").append (addresses[i]);
        curl.resolve = curl_slist_append (nullptr, entry.c_str());
    }
    return !request.wasCancelled() && millisecondsUntil (deadline) > 0;
}

// Sets the transfer's options on the easy handle (curl copies the texts it is given): the address,
// http and https only, no redirect followed by curl, the product's User-Agent, the time limits, the
// body's cap and where it goes, the resolve list, and the POST body as JSON when there is one.
bool setTransferOptions (CurlHandles& curl, const juce::URL& url, const juce::String& postBody, int timeoutMs,
                         Clock::time_point deadline, ResponseBody& response)
{
    curl.headers = curl_slist_append (curl.headers, "Expect:");
    if (postBody.isNotEmpty())
        curl.headers = curl_slist_append (curl.headers, "Content-Type: application/json");

    const auto address = url.toString (true).toStdString();
    const auto agent = userAgent().toStdString();
    const long timeout = std::max (timeoutMs, 1);
    auto* easy = curl.easy;
    bool ok =
        curl_easy_setopt (easy, CURLOPT_URL, address.c_str()) == CURLE_OK &&
        curl_easy_setopt (easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
        curl_easy_setopt (easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
        curl_easy_setopt (easy, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
        curl_easy_setopt (easy, CURLOPT_USERAGENT, agent.c_str()) == CURLE_OK &&
        curl_easy_setopt (easy, CURLOPT_HTTPHEADER, curl.headers) == CURLE_OK &&
        curl_easy_setopt (easy, CURLOPT_CONNECTTIMEOUT_MS, timeout) == CURLE_OK &&
        curl_easy_setopt (easy, CURLOPT_TIMEOUT_MS,
                          static_cast<long> (std::max (millisecondsUntil (deadline), 1))) == CURLE_OK &&
        curl_easy_setopt (easy, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK &&
        curl_easy_setopt (easy, CURLOPT_LOW_SPEED_TIME, std::max (1L, (timeout + 999) / 1000)) == CURLE_OK &&
        curl_easy_setopt (easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t> (maxResponseBytes)) ==
            CURLE_OK &&
        curl_easy_setopt (easy, CURLOPT_WRITEFUNCTION, &ResponseBody::write) == CURLE_OK &&
        curl_easy_setopt (easy, CURLOPT_WRITEDATA, &response) == CURLE_OK;
    // A name curl still has to look up itself (a proxy's) is never waited for when the transfer ends.
    curl_easy_setopt (easy, CURLOPT_QUICK_EXIT, 1L);
    if (ok && curl.resolve != nullptr)
        ok = curl_easy_setopt (easy, CURLOPT_RESOLVE, curl.resolve) == CURLE_OK;
    if (ok && postBody.isNotEmpty())
    {
        const auto bytes = postBody.toStdString();
        ok = curl_easy_setopt (easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t> (bytes.size())) ==
                 CURLE_OK &&
             curl_easy_setopt (easy, CURLOPT_COPYPOSTFIELDS, bytes.c_str()) == CURLE_OK;
    }
    return ok;
}

// Runs the transfer to its end in a loop of its own, which a cancel wakes at once. False when it
// failed, was cancelled or passed the deadline; otherwise true with curl's result in result.
bool runTransfer (ActiveRequest& request, CurlHandles& curl, Clock::time_point deadline, CURLcode& result)
{
    if (curl_multi_add_handle (curl.multi, curl.easy) != CURLM_OK)
        return false;
    curl.added = true;

    request.setMulti (curl.multi);
    struct Unregister
    {
        ActiveRequest& r;
        ~Unregister() { r.setMulti (nullptr); }
    } unregister{request};

    for (;;)
    {
        int running = 0;
        if (curl_multi_perform (curl.multi, &running) != CURLM_OK)
            return false;
        bool done = false;
        int left = 0;
        while (auto* message = curl_multi_info_read (curl.multi, &left))
            if (message->msg == CURLMSG_DONE)
            {
                done = true;
                result = message->data.result;
            }
        if (done)
            return true;
        if (running == 0)
            return false;
        if (request.wasCancelled() || millisecondsUntil (deadline) <= 0)
        {
            // Cut short before a connection was made: curl may still be looking up a name of its own
            // (a proxy's) on a thread it leaves running, in code of a library this module holds.
            curl_off_t connectTime = 0;
            if (curl_easy_getinfo (curl.easy, CURLINFO_CONNECT_TIME_T, &connectTime) != CURLE_OK ||
                connectTime == 0)
                vesk::keepModuleLoaded();
            return false;
        }
        curl_multi_poll (curl.multi, nullptr, 0, std::clamp (millisecondsUntil (deadline), 1, 200), nullptr);
    }
}

// What an ended transfer gives: the body of a 200 response, or where a redirect leads.
Outcome resultOf (CURL* easy, ResponseBody& response, juce::MemoryBlock& body, juce::URL& location,
                  long& status)
{
    curl_easy_getinfo (easy, CURLINFO_RESPONSE_CODE, &status);
    if (isRedirect (status))
    {
        char* target = nullptr;
        if (curl_easy_getinfo (easy, CURLINFO_REDIRECT_URL, &target) != CURLE_OK || target == nullptr)
            return Outcome::failed;
        location = juce::URL (juce::String::fromUTF8 (target));
        return Outcome::redirect;
    }
    if (status != 200)
        return Outcome::failed;
    body = std::move (response.data);
    return Outcome::body;
}

// One hop of the request: looks the host up, connects, then either reads the body or reports where
// a redirect leads.
Outcome fetchOnce (ActiveRequest& request, const juce::URL& url, const juce::String& postBody, int timeoutMs,
                   Clock::time_point deadline, juce::MemoryBlock& body, juce::URL& location, long& status)
{
    CurlHandles curl;
    if (curl.easy == nullptr || curl.multi == nullptr)
        return Outcome::failed;
    if (!resolveHost (request, url, timeoutMs, deadline, curl))
        return Outcome::failed;

    ResponseBody response;
    CURLcode result = CURLE_OK;
    if (!setTransferOptions (curl, url, postBody, timeoutMs, deadline, response) ||
        !runTransfer (request, curl, deadline, result) || result != CURLE_OK)
        return Outcome::failed;
    return resultOf (curl.easy, response, body, location, status);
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

    initialiseCurlOnce();
    ActiveRequest request (juce::Thread::getCurrentThread());
    if (!enter (request))
        return {};

    const auto deadline = Clock::now() + std::chrono::milliseconds (requestDeadlineMs (timeoutMs));
    juce::String result;
    auto current = url;
    auto postBody = body;
    for (int hop = 0; hop <= maxRedirects; ++hop)
    {
        juce::MemoryBlock data;
        juce::URL next;
        long status = 0;
        const auto outcome = fetchOnce (request, current, postBody, timeoutMs, deadline, data, next, status);
        if (outcome == Outcome::body)
        {
            result = juce::String::createStringFromData (data.getData(), static_cast<int> (data.getSize()));
            break;
        }
        if (outcome == Outcome::failed || !redirectAllowed (current, next))
            break;
        // As browsers do: 307 and 308 repeat the request as it was, the others fetch the new address.
        if (status != 307 && status != 308)
            postBody = {};
        current = next;
    }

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

const NameLookup& systemNameLookup()
{
    return systemLookup;
}

void setNameLookupForTests (const NameLookup* lookup)
{
    lookupForTests = lookup;
}

int abandonedNameLookups()
{
    freeFinishedAbandonedLookups();
    std::lock_guard<std::mutex> lock (abandonedMutex);
    return static_cast<int> (abandoned.size());
}
} // namespace vesk::online
