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

UpdateChecker::UpdateChecker (Fetch f, juce::RSAKey key) : fetch (std::move (f)), publicKey (std::move (key))
{
}

UpdateChecker::~UpdateChecker()
{
    // The job threads were stopped before (the last processor stops them, each within
    // jobStopTimeoutMs); a job still inside is given as long once more.
    std::unique_lock<std::mutex> lock (jobStateMutex);
    jobEnded.wait_for (lock, std::chrono::milliseconds (jobStopTimeoutMs),
                       [this] { return jobsInside == 0; });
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
        std::lock_guard<std::mutex> lock (jobStateMutex);
        if (checkRunning)
        {
            // The running check answers; a user's request makes sure that it is a full one.
            forceAfterRunning = forceAfterRunning || force;
            return;
        }
        checkRunning = true;
        ++jobsInside;
    }

    if (!runJob (updateCheckSlot, [this, force] { runChecks (force); }))
    {
        // The slot is busy with other work: the request is dropped and nothing will report.
        std::lock_guard<std::mutex> lock (jobStateMutex);
        checkRunning = false;
        forceAfterRunning = false;
        --jobsInside;
        jobEnded.notify_all();
    }
}

void UpdateChecker::runChecks (bool force)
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
    sendChangeMessage();

    std::lock_guard<std::mutex> lock (jobStateMutex);
    --jobsInside;
    jobEnded.notify_all();
}

bool UpdateChecker::check (bool force)
{
    const auto now = juce::Time::currentTimeMillis();
    auto* settings = vesk::settings::file();
    if (!force)
    {
        const auto last = settings->getValue ("lastUpdateCheck", "0").getLargeIntValue();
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
    std::lock_guard<std::mutex> lock (jobStateMutex);
    return checkRunning;
}

UpdateInfo UpdateChecker::info() const
{
    std::lock_guard<std::mutex> lock (mutex);
    return latestInfo;
}

bool UpdateChecker::isUpdateAvailable() const
{
    std::lock_guard<std::mutex> lock (mutex);
    return updateIsAvailable;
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
