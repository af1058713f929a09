#include "services/BrowserLaunch.h"

#include "services/WebLinks.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

namespace vesk
{
bool openLinkInBrowser (const juce::String& httpsLink)
{
    if (!isOpenableWebLink (httpsLink))
        return false;

#if JUCE_LINUX || JUCE_BSD
    // The started openers are kept until they have ended, so that each is reaped and none lingers as
    // a zombie; the ones that have ended are dropped at the next launch.
    static std::mutex launchedMutex;
    static std::vector<std::unique_ptr<juce::ChildProcess>> launched;

    std::lock_guard<std::mutex> lock (launchedMutex);
    launched.erase (
        std::remove_if (launched.begin(), launched.end(), [] (auto& p) { return !p->isRunning(); }),
        launched.end());

    auto process = std::make_unique<juce::ChildProcess>();
    if (!process->start (juce::StringArray{"xdg-open", httpsLink}, 0))
        return false;
    launched.push_back (std::move (process));
    return true;
#else
    return juce::URL (httpsLink).launchInDefaultBrowser();
#endif
}
} // namespace vesk
