// The editor's top bar: what its keys do, how its texts follow the plug-in's state, and the
// keyboard shortcuts.

#include "editor/TorvelEditor.h"

void TorvelEditor::connectTopBar()
{
    auto& platform = processor.platform;
    topBar.onPrevious = [&platform] { platform.step (-1); };
    topBar.onNext = [&platform] { platform.step (1); };
    topBar.onLoadDefault = [&platform] { platform.loadFactoryPreset (0, false); };
}

void TorvelEditor::refreshTopBar()
{
    const auto identity = processor.platform.getIdentity();
    const juce::String bank = identity.bank == skarvel::Platform::user   ? "USER"
                              : identity.bank == skarvel::Platform::file ? "FILE"
                                                                         : "FACTORY";
    topBar.setPreset (identity.name, bank);
    topBar.setUndoRedoEnabled (processor.undoManager.canUndo(), processor.undoManager.canRedo());

    const int slot = identity.slot;
    const auto letter = [] (int s)
    { return juce::String::charToString (static_cast<juce::juce_wchar> ('A' + s)); };
    topBar.setSlot (slot,
                    letter (slot) + " " + juce::String::charToString (0x2192) + " " + letter (slot ^ 1));
}

bool TorvelEditor::keyPressed (const juce::KeyPress&)
{
    // No shortcut is taken yet: every key goes on to the host.
    return false;
}
