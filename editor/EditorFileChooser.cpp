#include "editor/EditorFileChooser.h"

#include "editor/TorvelEditor.h"

#include <vector>

namespace skarvel::ui
{
namespace
{
// Escape anywhere in a chooser's dialog (its list, its keys, the dialog itself) closes it unchosen,
// as its Cancel key does; the framework's own shortcut acts only on keys the windowing system
// reports held down.
struct EscapeClosesDialog final : juce::KeyListener
{
    bool keyPressed (const juce::KeyPress& key, juce::Component* dialog) override
    {
        if (dialog == nullptr || !key.isKeyCode (juce::KeyPress::escapeKey))
            return false;
        dialog->exitModalState (0);
        return true;
    }
};
EscapeClosesDialog escapeClosesDialog;

// The file name field's Return: a typed path to a file takes the browser to the file's folder and
// leaves its name in the field; the browser's Return on a bare name then chooses the file as a
// double click does. A path to a folder leaves the field empty (the browser opens the folder).
std::function<void()> chooseTypedPathAtOnce (juce::TextEditor& field, std::function<void()> browserReturn)
{
    juce::Component::SafePointer<juce::TextEditor> safeField (&field);
    return [safeField, browserReturn = std::move (browserReturn)]
    {
        if (browserReturn == nullptr || safeField == nullptr)
            return;
        const bool typedPath = safeField->getText().containsChar (juce::File::getSeparatorChar());
        browserReturn();
        if (!typedPath || safeField == nullptr)
            return;
        const auto name = safeField->getText();
        if (name.isNotEmpty() && !name.containsChar (juce::File::getSeparatorChar()))
            browserReturn();
    };
}
} // namespace

std::unique_ptr<juce::FileChooser> makeEditorFileChooser (juce::Component* view, const juce::String& title,
                                                          const juce::File& start,
                                                          const juce::String& patterns)
{
    return std::make_unique<juce::FileChooser> (title, start, patterns, false, false, view);
}

void launchEditorFileChooser (juce::FileChooser& chooser, int flags,
                              std::function<void (const juce::FileChooser&)> callback)
{
    chooser.launchAsync (flags, std::move (callback));
    // The framework's dialog is the modal component now.
    auto* dialog = dynamic_cast<juce::FileChooserDialogBox*> (juce::Component::getCurrentlyModalComponent());
    if (dialog == nullptr)
        return;
    dialog->addKeyListener (&escapeClosesDialog);
    juce::Component::SafePointer<juce::Component> shown (dialog);
    std::vector<juce::Component*> pending{dialog};
    while (!pending.empty())
    {
        auto* component = pending.back();
        pending.pop_back();
        if (auto* field = dynamic_cast<juce::TextEditor*> (component))
        {
            field->onEscapeKey = [shown]
            {
                if (shown != nullptr)
                    shown->exitModalState (0);
            };
            if (dynamic_cast<juce::FileBrowserComponent*> (field->getParentComponent()) != nullptr)
                field->onReturnKey = chooseTypedPathAtOnce (*field, std::move (field->onReturnKey));
        }
        for (auto* child : component->getChildren())
            pending.push_back (child);
    }
}

juce::File referenceChooserStartFolder (const juce::File& lastReference)
{
    if (lastReference != juce::File())
    {
        const auto folder = lastReference.getParentDirectory();
        if (folder.isDirectory())
            return folder;
    }
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory);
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
