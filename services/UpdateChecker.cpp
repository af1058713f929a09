#include "services/UpdateChecker.h"

#include "services/OnlineJobs.h"
#include "services/SettingsStore.h"
#include "services/SignedJson.h"
#include "services/SupportLog.h"
#include "services/WebLinks.h"
#include "services/WebRequest.h"

namespace vesk::online
{
namespace
{
// The public half of the product's feed key, as "exponent,modulus" in hexadecimal. The private half
// stays with the maker and never enters the repository.
constexpr const char* productKeyText =
    "10001,"
    "89863dbe4e0c323f8520d4d2d14fc7606811f6a19c9904a4c93fdde7ec706dcefbd9e99e0fed50d0fe234bdd05caf278"
    "28d3201899bc2ba92c52142c2546f58413c43b325d3565a755864629ac14813e9495390526d1294826ad99e5c7db5b43"
    "d0c22e8b597783bca2dd46fa0e177e941a9f8b13467a06f5fd007573c0e192c5cea937152da62d6537d721e95d3620b6"
    "93d3a9c2735472bf6e0204dc57e11391dc5c50d0242f155fb8146538d52336f19bf34f225dec22526d56de888daf1d36"
    "47cdd16ba96c7c2afd57fd465f4491f5776087592a3a1df07727d7bdef60e219fb9215a7c1d8e9f084d59e447d630ce1"
    "8c2513ba2beda3bcdb0089b7d8e89f07";

int leadingNumber (const juce::String& part)
{
    return part.initialSectionContainingOnly ("0123456789").getIntValue();
}
} // namespace

juce::String builtInFeedUrl()
{
    return juce::String (builtInFeedHost) + builtInFeedPath;
}

juce::RSAKey productPublicKey()
{
    return juce::RSAKey (productKeyText);
}

bool UpdateInfo::hasDownloadUrl() const
{
    return isOpenableWebLink (download);
}

int compareVersions (const juce::String& a, const juce::String& b)
{
    const auto partsA = juce::StringArray::fromTokens (a.trim(), ".", "");
    const auto partsB = juce::StringArray::fromTokens (b.trim(), ".", "");
    for (int i = 0; i < juce::jmax (partsA.size(), partsB.size()); ++i)
    {
        const auto x = leadingNumber (partsA[i]);
        const auto y = leadingNumber (partsB[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

// What a check job holds: it may outlive the checker (the job then reports to no one).
struct UpdateChecker::Shared
{
    Shared (Fetch f, juce::RSAKey key) : fetch (std::move (f)), publicKey (std::move (key)) {}

    bool check (bool force);
    void runChecks (bool force);
    bool isUpdateAvailable() const
    {
        std::lock_guard<std::mutex> lock (mutex);
        return updateIsAvailable;
    }

    const Fetch fetch;
    const juce::RSAKey publicKey;
    const juce::String currentVersion{installedVersion};

    mutable std::mutex mutex;
    UpdateInfo latestInfo;
    bool updateIsAvailable = false;
    std::atomic<State> currentState{notChecked};

    // Whether a check is running, and a full check asked for meanwhile.
    mutable std::mutex jobStateMutex;
    bool checkRunning = false, forceAfterRunning = false;
    // Whether the last check was cut short by the 24-hour gate (job thread).
    std::atomic<bool> lastCheckGated{false};

    // The checker that hears the reports; null once it is gone.
    std::mutex ownerMutex;
    UpdateChecker* owner = nullptr;
};

UpdateChecker::UpdateChecker (Fetch f, juce::RSAKey key)
    : shared (std::make_shared<Shared> (std::move (f), std::move (key)))
{
    shared->owner = this;
}

UpdateChecker::~UpdateChecker()
{
    std::lock_guard<std::mutex> lock (shared->ownerMutex);
    shared->owner = nullptr;
}

UpdateChecker& UpdateChecker::instance()
{
    static UpdateChecker checker (webRequest, productPublicKey());
    return checker;
}

void UpdateChecker::checkNow()
{
    startJob (true);
}

void UpdateChecker::checkIfDue()
{
    if (!checkForUpdatesEnabled() || autoCheckStarted.exchange (true))
        return;
    startJob (false);
}

void UpdateChecker::startJob (bool force)
{
    {
        std::lock_guard<std::mutex> lock (shared->jobStateMutex);
        if (shared->checkRunning)
        {
            // The running check answers; a user's request makes sure that it is a full one.
            shared->forceAfterRunning = shared->forceAfterRunning || force;
            return;
        }
        shared->checkRunning = true;
    }

    if (!runJob (updateCheckSlot, [job = shared, force] { job->runChecks (force); }))
    {
        // The slot is busy with other work: the request is dropped and nothing will report.
        std::lock_guard<std::mutex> lock (shared->jobStateMutex);
        shared->checkRunning = false;
        shared->forceAfterRunning = false;
    }
}

void UpdateChecker::Shared::runChecks (bool force)
{
    for (;;)
    {
        check (force);
        std::lock_guard<std::mutex> lock (jobStateMutex);
        // A full check asked for while the 24-hour gate cut this one short runs now.
        const bool again = forceAfterRunning && lastCheckGated && !juce::Thread::currentThreadShouldExit();
        forceAfterRunning = false;
        if (!again)
        {
            checkRunning = false;
            break;
        }
        force = true;
    }

    // The report follows the end of the check, so that a listener that hears it finds no check running.
    // It only posts a message, so the checker's destructor waits for it no longer than that.
    std::lock_guard<std::mutex> lock (ownerMutex);
    if (owner != nullptr)
        owner->sendChangeMessage();
}

bool UpdateChecker::check (bool force)
{
    return shared->check (force);
}

bool UpdateChecker::Shared::check (bool force)
{
    const auto now = juce::Time::currentTimeMillis();
    if (!force)
    {
        const auto last = vesk::settings::file()->getValue ("lastUpdateCheck", "0").getLargeIntValue();
        // A last check in the future (a clock set back, a hand-edited file) counts as due.
        if (now >= last && now - last < autoCheckIntervalMs)
        {
            lastCheckGated = true;
            return isUpdateAvailable();
        }
    }
    lastCheckGated = false;

    vesk::settings::setValue ("lastUpdateCheck", juce::String (now));

    const auto text = fetch ? fetch (feedUrl(), {}, feedTimeoutMs) : juce::String();
    // A check stopped on the way (the last instance is going) leaves everything as it was.
    if (juce::Thread::currentThreadShouldExit())
        return isUpdateAvailable();
    const auto feed = parseSignedJson (text, publicKey);
    if (feed.getDynamicObject() == nullptr || feed["product"].toString() != "TORVEL")
    {
        currentState = checkFailed;
        vesk::support::postLog (juce::String ("Update check failed: ") +
                                (text.isEmpty() ? "no answer from the update server"
                                 : feed.getDynamicObject() == nullptr
                                     ? "the update feed is not validly signed"
                                     : "the update feed names another product"));
        return isUpdateAvailable();
    }

    UpdateInfo found;
    found.latest = feed["latest"].toString();
    found.released = feed["released"].toString();
    found.critical = static_cast<bool> (feed["critical"]);
    if (const auto download = feed["download"]; download.getDynamicObject() != nullptr)
        found.download = download["win"].toString();
    if (const auto* notes = feed["notes"].getArray())
        for (const auto& note : *notes)
            found.notes.add (note.toString());

    const bool available = found.latest.isNotEmpty() && compareVersions (found.latest, currentVersion) > 0;
    {
        std::lock_guard<std::mutex> lock (mutex);
        updateIsAvailable = available;
        latestInfo = available ? found : UpdateInfo();
    }
    currentState = available ? updateAvailable : upToDate;
    return available;
}

bool UpdateChecker::shouldShowCriticalPrompt()
{
    const auto current = info();
    if (!isUpdateAvailable() || !current.critical)
        return false;
    const auto key = "criticalShown_" + current.latest;
    if (vesk::settings::file()->getBoolValue (key, false))
        return false;
    vesk::settings::setValue (key, true);
    return true;
}

bool UpdateChecker::isCheckRunning() const
{
    std::lock_guard<std::mutex> lock (shared->jobStateMutex);
    return shared->checkRunning;
}

UpdateChecker::State UpdateChecker::state() const noexcept
{
    return shared->currentState.load();
}

UpdateInfo UpdateChecker::info() const
{
    std::lock_guard<std::mutex> lock (shared->mutex);
    return shared->latestInfo;
}

bool UpdateChecker::isUpdateAvailable() const
{
    return shared->isUpdateAvailable();
}

bool UpdateChecker::checkForUpdatesEnabled()
{
    return vesk::settings::file()->getBoolValue ("checkForUpdates", true);
}

void UpdateChecker::setCheckForUpdates (bool enabled)
{
    vesk::settings::setValue ("checkForUpdates", enabled);
}

juce::URL UpdateChecker::feedUrl()
{
    const auto configured = vesk::settings::file()->getValue ("updateUrl").trim();
    return juce::URL (configured.isNotEmpty() ? configured : builtInFeedUrl());
}
} // namespace vesk::online
