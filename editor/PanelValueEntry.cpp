#include "editor/TorvelPanel.h"

// Typing a value over a control, the click on the product logo and choosing a reference track.
namespace skarvel::ui
{
void TorvelPanel::showValueEditor (const juce::String&) {}

void TorvelPanel::chooseReference (bool) {}

void TorvelPanel::mouseUp (const juce::MouseEvent&) {}
} // namespace skarvel::ui
