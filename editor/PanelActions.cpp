/*
 * Thin panel methods that pass key actions on to the processor and its platform. The only state
 * they touch is the matching flag: learnClicked clears it, matchClicked sets it from the match
 * result, and the meter tick clears it once the search has stopped.
 */
#include "editor/TorvelPanel.h"

#include "processor/TorvelProcessor.h"

#include <cmath>

// What the keys reach beyond the parameters: the automatic gain search and reference matching, the
// listening switches, the snapshot slots and the undo history.
namespace skarvel::ui
{
bool TorvelPanel::isSearchRunning() const
{
    return processor.autoGainRunning;
}

void TorvelPanel::learnClicked()
{
    // Learn always clears matching, so a search it starts is never shown as a match.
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
    {
        // With no reference loaded, Match asks for one instead of matching.
        chooseReference (true);
    }
    else
    {
        matching = processor.matchTargetToReference();
    }
}

bool TorvelPanel::isReferenceKeyLit() const
{
    // While a reference loads, the key blinks: lit for the first quarter of each half second; at
    // 1.3 s, fmod gives 0.3, so it is dark.
    if (processor.isLoadingReference())
        return std::fmod (lastTickSeconds, 0.5) < 0.25;
    return processor.getReference() != nullptr;
}

void TorvelPanel::setListenSwitch (const juce::String& id, bool on)
{
    processor.setSwitchParameter (id, on);
}

int TorvelPanel::currentSlot() const
{
    return processor.platform.getCurrentSlot();
}

void TorvelPanel::selectSlot (int slot)
{
    processor.platform.selectSlot (slot);
}

void TorvelPanel::undoStep (bool redo)
{
    if (redo)
        processor.platform.redo();
    else
        processor.platform.undo();
}
} // namespace skarvel::ui
