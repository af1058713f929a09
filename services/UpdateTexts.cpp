/*
 * Turns checker results into the editor's texts: the answer to a check, the update message with
 * one line per release note, and the status chip, whose kind is read back from its text;
 * currentStatusChip reads the module's shared checker.
 */
#include "services/UpdateTexts.h"

namespace vesk::online
{
juce::String updateResultMessage (UpdateChecker::State state)
{
    switch (state)
    {
    case UpdateChecker::upToDate:
        return juce::String ("You're up to date: ") + "TORVEL" + " " + installedVersion +
               " is the latest version.";
    case UpdateChecker::updateAvailable:
        return {};
    // notChecked shares the failure text, so asking for an answer before any check has run reads
    // as a failure.
    case UpdateChecker::notChecked:
    case UpdateChecker::checkFailed:
    default:
        return "Could not check for updates. Check the connection and try again later.";
    }
}

juce::String updateAvailableMessage (const UpdateInfo& info)
{
    auto text = juce::String ("TORVEL") + " " + info.latest;
    if (info.released.isNotEmpty())
        text << " (" << info.released << ")";
    text << " is available.";
    for (const auto& note : info.notes)
        text << "\n" << juce::String (juce::CharPointer_UTF8 ("\xc2\xb7 ")) << note;
    return text;
}

juce::String updateAvailableTitle()
{
    return "Update available";
}

juce::String statusChipText (bool updateAvailable, const juce::String& latest)
{
    // For example, (true, "1.3.0") gives "UPDATE 1.3.0", while (true, "") gives an empty chip.
    return updateAvailable && latest.isNotEmpty() ? "UPDATE " + latest : juce::String();
}

int statusChipKind (const juce::String& chipText)
{
    // The kind is decided by the text's prefix, so changing the prefix in statusChipText means
    // changing it here too.
    return chipText.startsWith ("UPDATE") ? 3 : 0;
}

juce::String currentStatusChip()
{
    auto& checker = UpdateChecker::instance();
    return statusChipText (checker.isUpdateAvailable(), checker.info().latest);
}
} // namespace vesk::online
