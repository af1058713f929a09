// The editor's overlays and its plain message box.

#include "editor/EditorScale.h"
#include "editor/TorvelEditor.h"

#include <algorithm>

void TorvelEditor::openStartupOverlays() {}

void TorvelEditor::openOverlay (std::unique_ptr<juce::Component> content, juce::Point<int> size)
{
    closeOverlay();

    overlay = std::make_unique<vesk::GlassOverlay> (view, std::move (content), size,
                                                    [this]
                                                    {
                                                        postToEditor (*this,
                                                                      [] (TorvelEditor& editor)
                                                                      {
                                                                          editor.closeOverlay();
                                                                          if (editor.isShowing())
                                                                              editor.grabKeyboardFocus();
                                                                      });
                                                    });

    // The card, drawn at the content's own size, fits 976 x 628 view pixels; the overlay covers
    // the whole view.
    const float scale = std::min ({976.0f / static_cast<float> (std::max (1, size.x)),
                                   628.0f / static_cast<float> (std::max (1, size.y)), 0.8228571f});
    view.addAndMakeVisible (*overlay);
    overlay->setBounds (0, 0, juce::roundToInt (skarvel::ui::logicalEditorWidth / scale),
                        juce::roundToInt (skarvel::ui::logicalEditorHeight / scale));
    overlay->setTransform (juce::AffineTransform::scale (scale));
    overlay->toFront (isShowing());
}

void TorvelEditor::closeOverlay()
{
    if (overlay != nullptr)
    {
        view.removeChildComponent (overlay.get());
        overlay.reset();
    }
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
