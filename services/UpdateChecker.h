#pragma once

#include "services/ProductVersion.h"

#include <juce_core/juce_core.h>
#include <juce_cryptography/juce_cryptography.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>

// Finds out whether a newer version of the plug-in exists: downloads the update feed, accepts it only
// when its signature verifies against the product's public key and it names this product, compares
// its latest version with the running one and keeps the result for the editor. It checks
// automatically at most once in 24 hours and at once when the user asks; the network work runs on
// job slot 0 and listeners hear of every finished check on the message thread.
namespace vesk::online
{
// The maker's server for the update feed: the one place to change it. No feed is published there
// yet; the settings key "updateUrl" points the checker at another address (see README.md).
inline constexpr const char* builtInFeedHost = "https://updates.vesk-dsp.example";
// The maker's web site: the About card's website key, and the product's manual page below it.
inline constexpr const char* makerWebsite = "https://vesk-dsp.example";
inline constexpr const char* builtInFeedPath = "/updates/torvel.json";
// Time between automatic checks.
inline constexpr juce::int64 autoCheckIntervalMs = 86400000;
inline constexpr int feedTimeoutMs = 5000;

// The built-in feed address: builtInFeedHost followed by builtInFeedPath.
juce::String builtInFeedUrl();

// The product's RSA public key, against which feeds are verified.
juce::RSAKey productPublicKey();

struct UpdateInfo
{
    juce::String latest;
    juce::String released;
    juce::String download;
    juce::StringArray notes;
    bool critical = false;

    // The download link may be opened: it passes isOpenableWebLink (services/WebLinks.h).
    bool hasDownloadUrl() const;
};

// -1, 0 or 1 as version a is older than, the same as or newer than version b: dotted numbers
// compared part by part, a missing part counting 0 and a part reading as its leading number
// ("2.0-beta" is 2.0).
int compareVersions (const juce::String& a, const juce::String& b);

class UpdateChecker : public juce::ChangeBroadcaster
{
public:
    enum State : int
    {
        notChecked = 0,
        upToDate = 1,
        updateAvailable = 2,
        checkFailed = 3
    };

    using Fetch = std::function<juce::String (const juce::URL&, const juce::String& body, int timeoutMs)>;

    // The module's checker uses webRequest and the product key; tests give their own.
    UpdateChecker (Fetch fetch, juce::RSAKey publicKey);
    // Returns at once: a check of this checker that is still running owns what it uses (the fetch
    // function, the key, the results) and no longer reports to the checker once it is gone.
    ~UpdateChecker() override;

    static UpdateChecker& instance();

    // Starts a check now on job slot 0. When a check is already running, its report answers instead,
    // and when that check was an automatic one that the 24-hour gate cut short, a full check follows
    // it first. Message thread.
    void checkNow();

    // Starts the automatic check of this process, once, when checking is switched on and the last
    // check is 24 hours old. Message thread.
    void checkIfDue();

    // The check itself (job thread); returns whether an update is available. Unless force, nothing is
    // fetched within 24 hours of the last check (a last check in the future counts as due).
    bool check (bool force);

    // True once per user for each critical version that is available; records that it was shown.
    bool shouldShowCriticalPrompt();

    UpdateInfo info() const;
    bool isUpdateAvailable() const;
    State state() const noexcept;
    bool autoCheckWasStarted() const noexcept { return autoCheckStarted.load(); }
    // Whether a check of this checker is under way (its report is still to come).
    bool isCheckRunning() const;

    static bool checkForUpdatesEnabled();
    static void setCheckForUpdates (bool enabled);
    // The settings key "updateUrl" when set, else the built-in feed address.
    static juce::URL feedUrl();

private:
    void startJob (bool force);

    // Everything a check uses, shared between the checker and its running job.
    struct Shared;
    const std::shared_ptr<Shared> shared;
    std::atomic<bool> autoCheckStarted{false};

    JUCE_DECLARE_NON_COPYABLE (UpdateChecker)
};
} // namespace vesk::online
