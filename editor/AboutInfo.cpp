/*
 * Fills the About card's record with names, embedded SVG logos, version, build, links and
 * callbacks. The manual opens from an installed PDF under the user's documents or the shared data
 * folder, with the web page as the fallback. The update status is mapped from the update checker's
 * state each time the card calls its update callback. Links pass through the web-link check before
 * they are opened.
 */
#include "editor/AboutInfo.h"

#include "editor/OpenFolder.h"
#include "editor/SupportSummary.h"
#include "services/BrowserLaunch.h"
#include "services/WebLinks.h"

#include <BinaryData.h>

namespace skarvel::ui
{
juce::String manualPageUrl()
{
    // The product name is lowercased at run time to form the path segment between the maker's site
    // and "/manual".
    return juce::String (vesk::online::makerWebsite) + "/" + juce::String ("TORVEL").toLowerCase() +
           "/manual";
}

std::shared_ptr<juce::Drawable> loadEmbeddedDrawable (const juce::String& fileName)
{
    // A linear search by original file name. A match whose data is missing or whose text is not
    // valid SVG is skipped, not returned, so the search goes on and ends with an empty pointer if
    // no entry parses.
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        if (fileName != BinaryData::originalFilenames[i])
            continue;
        int size = 0;
        const auto* data = BinaryData::getNamedResource (BinaryData::namedResourceList[i], size);
        if (data == nullptr || size <= 0)
            continue;
        const auto text = juce::String::fromUTF8 (data, size);
        if (auto xml = juce::parseXML (text))
            if (auto drawable = juce::Drawable::createFromSVG (*xml))
                return std::shared_ptr<juce::Drawable> (std::move (drawable));
    }
    return {};
}

juce::File findInstalledManual (const juce::Array<juce::File>& folders)
{
    for (const auto& folder : folders)
    {
        const auto file =
            folder.getChildFile ("Vesk DSP").getChildFile ("TORVEL").getChildFile ("TORVEL-User-Manual.pdf");
        // A folder equal to the empty File is never taken, even when the relative child path
        // happens to exist.
        if (folder != juce::File() && file.existsAsFile())
            return file;
    }
    return {};
}

juce::Array<juce::File> manualFolders()
{
#if JUCE_LINUX || JUCE_BSD
    const juce::File shared ("/usr/share");
#else
    const auto shared = juce::File::getSpecialLocation (juce::File::globalApplicationsDirectory);
#endif
    return {juce::File::getSpecialLocation (juce::File::userDocumentsDirectory), shared};
}

void openManual()
{
    const auto manual = findInstalledManual (manualFolders());
    // The browser is also the fallback when the manual is found but openDocument returns false.
    if (manual != juce::File() && openDocument (manual))
        return;
    vesk::openLinkInBrowser (manualPageUrl());
}

vesk::AboutUpdate aboutUpdateFrom (const vesk::online::UpdateChecker& checker)
{
    using State = vesk::online::UpdateChecker::State;
    vesk::AboutUpdate update;
    // An available update wins over the state, so status 2 returns before the state is read. The
    // state updateAvailable, reached without isUpdateAvailable being true, shows as up to date
    // (1).
    if (checker.isUpdateAvailable())
    {
        update.status = 2;
        update.latestVersion = checker.info().latest;
        return update;
    }
    switch (checker.state())
    {
    case State::upToDate:
    case State::updateAvailable:
        update.status = 1;
        break;
    case State::checkFailed:
        update.status = 3;
        break;
    case State::notChecked:
    default:
        update.status = 0;
        break;
    }
    return update;
}

vesk::AboutInfo aboutInfo()
{
    vesk::AboutInfo info;
    info.productName = "TORVEL";
    info.subtitle = "TRUE PEAK LIMITER";
    info.monogram = loadEmbeddedDrawable ("monogram-dark.svg");
    info.wordmark = loadEmbeddedDrawable ("wordmark-dark.svg");
    info.makerLogo = loadEmbeddedDrawable ("vesk-horizontal.svg");
    info.version = vesk::online::installedVersion;
    info.build = productBuildNumber;
    info.trademark = "TORVEL is a trademark of Vesk DSP.";
    info.manualUrl = manualPageUrl();
    info.websiteUrl = vesk::online::makerWebsite;
    info.accent = juce::Colour (0xff00a3a1);
    // The callbacks capture nothing and reach only the checker's instance and free functions, so
    // the record stays usable after this function returns.
    info.update = [] { return aboutUpdateFrom (vesk::online::UpdateChecker::instance()); };
    info.openManual = [] { openManual(); };
    // Links go to xdg-open as one argument of a started and reaped process, never through a shell.
    info.openLink = [] (const juce::String& link) { vesk::openLinkInBrowser (link); };
    info.isOpenableLink = [] (const juce::String& link) { return vesk::isOpenableWebLink (link); };
    return info;
}
} // namespace skarvel::ui
