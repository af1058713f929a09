// The editor's overlays and its plain message box.

#include "editor/TorvelEditor.h"

void TorvelEditor::openStartupOverlays() {}

void TorvelEditor::closeOverlay()
{
    pendingMessageReceiver = nullptr;
}

void TorvelEditor::showMessage (const juce::String& text)
{
    auto* window = new juce::AlertWindow ("TORVEL", text, juce::MessageBoxIconType::NoIcon, this);
    window->setLookAndFeel (&menuLook);
    window->addButton ("OK", 0, juce::KeyPress (juce::KeyPress::escapeKey),
                       juce::KeyPress (juce::KeyPress::returnKey));
    window->enterModalState (true, nullptr, true);
}
