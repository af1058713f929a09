#include "services/EditorLink.h"

#include "services/UpdateTexts.h"

namespace vesk::online
{
EditorLink::EditorLink (UpdateChecker& c) : checker (c)
{
    checker.addChangeListener (this);
}

EditorLink::~EditorLink()
{
    checker.removeChangeListener (this);
}

void EditorLink::opened()
{
    // The checker keeps the once-per-process flag itself, so the automatic check runs exactly once.
    checker.checkIfDue();
}

void EditorLink::checkNow()
{
    userAsked = true;
    checker.checkNow();
}

void EditorLink::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source != &checker)
        return;

    if (onUpdateStateChanged)
        onUpdateStateChanged();

    // A report that arrives while the check the user asked for is still under way (the report of an
    // earlier check) leaves the question open for that check's own report.
    if (userAsked && checker.isCheckRunning())
        return;

    const bool asked = userAsked;
    userAsked = false;

    if (!checker.shouldShowCriticalPrompt())
    {
        if (!asked)
            return;
        if (checker.state() != UpdateChecker::updateAvailable)
        {
            if (onCheckMessage)
                onCheckMessage (updateResultMessage (checker.state()));
            return;
        }
    }

    if (onUpdateAvailable)
        onUpdateAvailable (checker.info());
}
} // namespace vesk::online
