#include "editor/TorvelPanel.h"

#include "processor/TorvelProcessor.h"

// What the keys reach beyond the parameters: the automatic gain search and reference matching, the
// snapshot slots and the undo history.
namespace skarvel::ui
{
bool TorvelPanel::isSearchRunning() const
{
    return processor.autoGainRunning;
}

void TorvelPanel::learnClicked()
{
    matching = false;
    if (processor.autoGainRunning)
        processor.stopAutoGain();
    else
        processor.startAutoGain();
}

void TorvelPanel::matchClicked()
{
    if (processor.autoGainRunning)
    {
        processor.stopAutoGain();
        matching = false;
    }
    else if (processor.getReference() == nullptr)
        chooseReference (true);
    else
        matching = processor.matchTargetToReference();
}

int TorvelPanel::currentSlot() const
{
    return processor.platform.getIdentity().slot;
}

void TorvelPanel::selectSlot (int) {}

void TorvelPanel::undoStep (bool) {}
} // namespace skarvel::ui
