#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace skarvel::ui
{
// The editor's file choosers (reference track, preset files) are the framework's own dialog shown
// as a child of the editor's view: it carries its title, comes at the editor's scale, stays on top
// of the editor whatever the host raises, and goes with the editor. A dialog program of the desktop
// would be a window of another process with no parent that every click on the host hides, and the
// framework starts one by changing the host process's working folder and environment.
//
// Makes such a chooser; view is the component its dialog is shown in (null: a window of its own,
// as outside an editor).
std::unique_ptr<juce::FileChooser> makeEditorFileChooser (juce::Component* view, const juce::String& title,
                                                          const juce::File& start,
                                                          const juce::String& patterns);

// Launches the chooser asynchronously (flags of juce::FileBrowserComponent) and lets Escape close
// its dialog from anywhere in it, its file name field included (the framework's text fields keep
// Escape to themselves). Closing hands the callback no file. One Return on a path typed into the
// file name field chooses the file it names (the framework's field only opens the file's folder on
// the first Return and chooses on a second); a path to a folder opens the folder.
void launchEditorFileChooser (juce::FileChooser& chooser, int flags,
                              std::function<void (const juce::FileChooser&)> callback);

// The folder the reference chooser opens in: the folder of the last reference when it still exists,
// else the home folder (never the host's working folder).
juce::File referenceChooserStartFolder (const juce::File& lastReference);

// The editor's view that holds the component (null when the component is not inside an editor).
juce::Component* editorViewOf (juce::Component& component);

// True for a component inside a chooser dialog shown in the editor (it reads keys: the file name,
// the list's arrows, Return and Escape).
bool isInsideFileChooserDialog (const juce::Component& component);
} // namespace skarvel::ui
