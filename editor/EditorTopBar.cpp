// The editor's top bar: what its keys do, how its texts follow the plug-in's state, and the
// keyboard shortcuts.

#include "editor/TorvelEditor.h"

void TorvelEditor::connectTopBar() {}

void TorvelEditor::refreshTopBar() {}

bool TorvelEditor::keyPressed (const juce::KeyPress&)
{
    // No shortcut is taken yet: every key goes on to the host.
    return false;
}
