/*
 * Builds alert windows that are made but not yet shown, each paired with a callback for its
 * result. makeWindow gives both dialogs the parent's scale and an optional look. The update alert
 * adds DOWNLOAD only when the download link passes isOpenableWebLink. Result 1 is the Return
 * button and 0 the Escape button, and each callback checks for 1 before acting.
 */
#include "services/UpdateDialogs.h"

#include "services/BrowserLaunch.h"
#include "services/UpdateTexts.h"

namespace vesk
{
namespace
{
std::unique_ptr<juce::AlertWindow> makeWindow (juce::Component* parent, juce::LookAndFeel* look,
                                               const juce::String& title, const juce::String& message)
{
    auto window =
        std::make_unique<juce::AlertWindow> (title, message, juce::MessageBoxIconType::NoIcon, parent);
    // A null look, or the one the window already has, is skipped, so the window keeps its default
    // look and no change notice is sent.
    if (look != nullptr && look != &window->getLookAndFeel())
        window->setLookAndFeel (look); // tells the window that its look changed
    return window;
}
} // namespace

Alert makeUpdateAlert (juce::Component* parent, juce::LookAndFeel* look, const vesk::online::UpdateInfo& info,
                       LinkOpener openLink)
{
    auto window = makeWindow (parent, look, vesk::online::updateAvailableTitle(),
                              vesk::online::updateAvailableMessage (info));
    // Captured in the callback, so the answer acts on the same validity that decided whether
    // DOWNLOAD was added.
    const bool validLink = info.hasDownloadUrl();
    if (validLink)
        window->addButton ("DOWNLOAD", 1, juce::KeyPress (juce::KeyPress::returnKey));
    window->addButton ("LATER", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    if (!openLink)
        openLink = [] (const juce::String& link) { openLinkInBrowser (link); };

    // The link and the opener are copied into the callback, so info need not outlive this call.
    return {std::move (window),
            [link = info.download, validLink, openLink = std::move (openLink)] (int result)
            {
                if (result == 1 && validLink)
                    openLink (link);
            }};
}

Alert makeYesNoQuestion (juce::Component* parent, juce::LookAndFeel* look, const juce::String& title,
                         const juce::String& message, const juce::String& yesText, const juce::String& noText,
                         std::function<void()> onYes)
{
    auto window = makeWindow (parent, look, title, message);
    window->addButton (yesText, 1, juce::KeyPress (juce::KeyPress::returnKey));
    window->addButton (noText, 0, juce::KeyPress (juce::KeyPress::escapeKey));

    return {std::move (window), [onYes = std::move (onYes)] (int result)
            {
                // An empty onYes makes the yes key do nothing rather than throw
                // std::bad_function_call.
                if (result == 1 && onYes)
                    onYes();
            }};
}
} // namespace vesk
