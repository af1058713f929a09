// Save As and Edit on the preset metadata plate, the replace question, and the two file choosers
// that write and read ".torvel" preset files anywhere on disk.

#include "editor/PresetFileDialogs.h"

#include "editor/EditorFileChooser.h"
#include "editor/TorvelEditor.h"
#include "processor/FactoryPresets.h"
#include "processor/PresetFiles.h"
#include "services/UpdateDialogs.h"

#include <memory>

namespace skarvel::ui
{
// "User" is the first category and the factory categories follow it. The known tags are every
// factory preset tag taken once and sorted with case ignored.
vesk::PresetMetaPlate::Options plateOptions()
{
    vesk::PresetMetaPlate::Options options;
    options.categories.add ("User");
    options.categories.addArray (presets::getFactoryCategories());
    options.parseTags = [] (const juce::String& text) { return presets::parsePresetTags (text); };
    for (const auto& preset : presets::getFactoryPresets())
        for (const auto& tag : preset.tags)
            options.knownTags.addIfNotAlreadyThere (tag);
    options.knownTags.sort (true);
    return options;
}

// The start folder is the user presets folder, then the documents folder, then the home folder;
// the empty-path checks skip a location the system cannot name.
juce::File presetChooserStartFolder()
{
    const auto presetsFolder = presets::getUserPresetsFolder();
    if (presetsFolder.getFullPathName().isNotEmpty() && presetsFolder.isDirectory())
        return presetsFolder;
    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    if (documents.getFullPathName().isNotEmpty() && documents.isDirectory())
        return documents;
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}

// The launcher is a function-local static returned by reference, so assigning through that
// reference changes how every later preset chooser is launched.
PresetChooserLauncher& presetChooserLauncher()
{
    static PresetChooserLauncher launcher = [] (juce::FileChooser& chooser,
                                                const PresetChooserRequest& request,
                                                std::function<void (const juce::File&)> onChosen)
    {
        // The default launcher passes only the chosen file on; cancelling gives an empty File.
        launchEditorFileChooser (chooser, request.flags,
                                 [onChosen = std::move (onChosen)] (const juce::FileChooser& done)
                                 { onChosen (done.getResult()); });
    };
    return launcher;
}
} // namespace skarvel::ui

namespace
{
// The plate's name comes from the argument, while category, tags and description come from the
// meta.
vesk::PresetMetaPlate::Values plateValues (const juce::String& name, const skarvel::presets::PresetMeta& meta)
{
    return {name, meta.category, meta.tags, meta.description};
}

// The name is dropped here, so editing metadata never renames the preset.
skarvel::presets::PresetMeta presetMeta (const vesk::PresetMetaPlate::Values& values)
{
    skarvel::presets::PresetMeta meta;
    meta.category = values.category;
    meta.tags = values.tags;
    meta.description = values.description;
    return meta;
}

// Makes the chooser of the request the editor's one and launches it through the seam.
void launchPresetChooser (std::unique_ptr<juce::FileChooser>& holder, juce::Component* view,
                          const skarvel::ui::PresetChooserRequest& request,
                          std::function<void (const juce::File&)> onChosen)
{
    // Assigning to the holder destroys any chooser it held before, so each holder has at most one
    // chooser open.
    holder = skarvel::ui::makeEditorFileChooser (view, request.title, request.start, request.pattern);
    skarvel::ui::presetChooserLauncher() (*holder, request, std::move (onChosen));
}
} // namespace

void TorvelEditor::showSaveAs()
{
    // The plate opens filled with the current preset's name and metadata.
    const auto preset = processor.platform.makeCurrentPreset();
    juce::Component::SafePointer<TorvelEditor> self (this);
    vesk::openPresetMetaPlate (
        view, "Save preset", true, plateValues (preset.name, preset.meta), skarvel::ui::plateOptions(),
        [self] (const vesk::PresetMetaPlate::Values& values)
        {
            // The editor can close while the plate is open, so the save runs only if the editor
            // still exists.
            if (self != nullptr)
                self->saveAsWith (values.name, values.category, values.tags, values.description, false);
        },
        skarvel::ui::presetPlateScale);
}

void TorvelEditor::saveAsWith (const juce::String& name, const juce::String& category,
                               const juce::StringArray& tags, const juce::String& description, bool replace)
{
    skarvel::presets::PresetMeta meta;
    meta.category = category;
    meta.tags = tags;
    meta.description = description;

    // The first try always passes replace as false, so an existing preset always leads to the
    // question below.
    switch (processor.platform.saveUserPreset (name, meta, replace))
    {
    case skarvel::presets::saved:
        // The browser is refreshed so the new file shows up in its list.
        if (presetBrowser != nullptr)
            presetBrowser->refresh();
        break;
    case skarvel::presets::presetExists:
    {
        juce::Component::SafePointer<TorvelEditor> self (this);
        // The question captures the values by copy and calls this method again with replace set to
        // true when the user agrees.
        showAlert (vesk::makeYesNoQuestion (
            alertParent(), &menuLook, "Save preset",
            "A preset named \"" + skarvel::presets::sanitisePresetName (name) + "\" exists. Replace it?",
            "REPLACE", "CANCEL",
            [self, name, category, tags, description]
            {
                if (self != nullptr)
                    self->saveAsWith (name, category, tags, description, true);
            }));
        break;
    }
    case skarvel::presets::invalidName:
        showMessage ("Please give the preset a name a file can have.");
        break;
    // Every other result from saveUserPreset gets the folder message.
    default:
        showMessage ("The preset could not be saved: the presets folder is not writable.");
        break;
    }
}

void TorvelEditor::showEditMeta (const juce::String& name)
{
    // The file is read only to fill in the plate; if it is missing or unreadable, no plate opens.
    const auto file = skarvel::presets::readPresetFile (skarvel::presets::userPresetFileFor (name));
    if (!file.has_value())
        return;

    // The plate stays open with a message when its details cannot be written.
    auto plate = std::make_shared<juce::Component::SafePointer<vesk::PresetMetaPlate>>();
    juce::Component::SafePointer<TorvelEditor> self (this);
    *plate = vesk::openPresetMetaPlate (
        view, "Edit preset", false, plateValues (name, file->meta), skarvel::ui::plateOptions(),
        [self, name, plate] (const vesk::PresetMetaPlate::Values& values)
        {
            if (self == nullptr)
                return;
            // Only the metadata is written to the preset under its old name; any name typed in the
            // plate is not used.
            if (!self->processor.platform.setUserPresetMeta (name, presetMeta (values)))
            {
                // The holder is filled once openPresetMetaPlate returns, before any save can run;
                // a plate that has already closed gives null.
                if (auto* open = plate->getComponent())
                    open->keepOpenAfterSave();
                self->showMessage ("The preset could not be saved: the presets folder is not writable.");
                return;
            }
            if (self->presetBrowser != nullptr)
                self->presetBrowser->refresh();
        },
        skarvel::ui::presetPlateScale);
}

void TorvelEditor::savePresetFile()
{
    const auto start = skarvel::ui::presetChooserStartFolder();
    // The suggested file is the preset name turned into a legal file name, with the preset
    // extension, inside the start folder.
    const auto initial =
        start.getChildFile (juce::File::createLegalFileName (processor.platform.getPresetName()) +
                            skarvel::presets::presetFileExtension);
    juce::Component::SafePointer<TorvelEditor> self (this);
    launchPresetChooser (fileChooser, alertParent(),
                         {"Save preset file", initial,
                          juce::String ("*") + skarvel::presets::presetFileExtension,
                          juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles |
                              juce::FileBrowserComponent::warnAboutOverwriting},
                         [self] (const juce::File& chosen)
                         {
                             if (self != nullptr)
                                 self->writeChosenPresetFile (chosen);
                         });
}

void TorvelEditor::writeChosenPresetFile (const juce::File& chosen)
{
    // An empty File means the user cancelled the chooser.
    if (chosen == juce::File())
        return;

    // The chooser warned about the file the user picked; the name with the preset extension is
    // another file, which is replaced only after the user says so.
    const auto target = skarvel::presets::presetExportTarget (chosen);
    // The lambda is only called further down in this same call, so capturing this is enough.
    auto write = [this, target]
    {
        // The browser is refreshed even when the write fails.
        if (!processor.platform.exportPresetFile (target))
            showMessage ("The preset file could not be written.");
        if (presetBrowser != nullptr)
            presetBrowser->refresh();
    };
    if (skarvel::presets::exportReplacesAnotherFile (chosen))
    {
        juce::Component::SafePointer<TorvelEditor> self (this);
        // Agreeing calls this method again with the target file as the chosen file.
        showAlert (vesk::makeYesNoQuestion (
            alertParent(), &menuLook, "Save preset file",
            "A file named \"" + target.getFileName() + "\" exists. Replace it?", "REPLACE", "CANCEL",
            [self, target]
            {
                if (self != nullptr)
                    self->writeChosenPresetFile (target);
            }));
        return;
    }
    write();
}

void TorvelEditor::loadPresetFile()
{
    juce::Component::SafePointer<TorvelEditor> self (this);
    launchPresetChooser (fileChooser, alertParent(),
                         {"Load preset file", skarvel::ui::presetChooserStartFolder(),
                          juce::String ("*") + skarvel::presets::presetFileExtension,
                          juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles},
                         [self] (const juce::File& chosen)
                         {
                             if (self != nullptr)
                                 self->readChosenPresetFile (chosen);
                         });
}

void TorvelEditor::readChosenPresetFile (const juce::File& chosen)
{
    // An empty File means the user cancelled the chooser.
    if (chosen == juce::File())
        return;
    // The same message is shown whatever made the load fail.
    if (!processor.platform.loadPresetFile (chosen))
        showMessage ("This is not a TORVEL preset file.");
}
