#include "editor/TorvelPanel.h"

#include "processor/TorvelProcessor.h"

// What the keys reach beyond the parameters: the automatic gain search and reference matching, the
// snapshot slots and the undo history.
namespace skarvel::ui
{
bool TorvelPanel::isSearchRunning() const
{
    return false;
}

void TorvelPanel::learnClicked()
{
    matching = false;
}

void TorvelPanel::matchClicked()
{
    if (processor.getReference() == nullptr)
        chooseReference (true);
}

int TorvelPanel::currentSlot() const
{
    return processor.platform.getIdentity().slot;
}

void TorvelPanel::selectSlot (int) {}

void TorvelPanel::undoStep (bool) {}
} // namespace skarvel::ui
