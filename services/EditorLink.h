#pragma once

#include "services/UpdateChecker.h"

#include <functional>

// Connects one open editor to the update checker: starts the automatic check when the editor opens,
// marks checks that the user asked for, and when the checker reports decides what the editor shows:
// nothing, a short result text, or the available update. The editor fills the hooks (empty ones are
// skipped), calls opened() at the end of its constructor and checkNow() from its "check for updates"
// actions. Message thread only; a link lives exactly as long as its editor.
namespace vesk::online
{
class EditorLink : public juce::ChangeListener
{
public:
    // The editor's link uses the module's checker; tests give their own.
    explicit EditorLink (UpdateChecker& checker = UpdateChecker::instance());
    ~EditorLink() override;

    // Called on every report of the checker (the top bar's chip follows it).
    std::function<void()> onUpdateStateChanged;
    // Called with the checker's information when an update is to be shown.
    std::function<void (const UpdateInfo&)> onUpdateAvailable;
    // Called with a result text after a check the user asked for.
    std::function<void (const juce::String&)> onCheckMessage;

    // Starts the automatic check of this process (once per process, when checking is on and due).
    void opened();

    // A check the user asked for; its report always answers, with the update or with a text.
    void checkNow();

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

private:
    UpdateChecker& checker;
    bool userAsked = false;

    JUCE_DECLARE_NON_COPYABLE (EditorLink)
};
} // namespace vesk::online
