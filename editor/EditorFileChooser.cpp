#include "editor/EditorFileChooser.h"

#include "editor/TorvelEditor.h"

namespace skarvel::ui
{
std::unique_ptr<juce::FileChooser> makeEditorFileChooser (juce::Component* view, const juce::String& title,
                                                          const juce::File& start,
                                                          const juce::String& patterns)
{
    return std::make_unique<juce::FileChooser> (title, start, patterns, false, false, view);
}

juce::Component* editorViewOf (juce::Component& component)
{
    return component.findParentComponentOfClass<TorvelEditor::View>();
}

bool isInsideFileChooserDialog (const juce::Component& component)
{
    return dynamic_cast<const juce::FileChooserDialogBox*> (&component) != nullptr ||
           component.findParentComponentOfClass<juce::FileChooserDialogBox>() != nullptr;
}
} // namespace skarvel::ui
