// The editor's top bar: what its keys do, how its texts follow the plug-in's state, and the
// keyboard shortcuts.

#include "editor/MenuParts.h"
#include "editor/TorvelEditor.h"
#include "processor/PresetFiles.h"
#include "services/UpdateDialogs.h"

// Connects each top bar key and panel callback to the platform or to an editor method. The
// platform lambdas keep a reference to processor.platform, and the others keep a reference to this
// editor.
void TorvelEditor::connectTopBar()
{
    auto& platform = processor.platform;
    topBar.onPrevious = [&platform] { platform.step (-1); };
    topBar.onNext = [&platform] { platform.step (1); };
    // Loads factory preset 0.
    topBar.onLoadDefault = [&platform] { platform.loadFactoryPreset (0, false); };
    topBar.onSave = [this] { savePreset(); };
    topBar.onSaveAs = [this] { showSaveAs(); };
    topBar.onUndo = [&platform] { platform.undo(); };
    topBar.onRedo = [&platform] { platform.redo(); };
    topBar.onSelectSlot = [&platform] (int slot) { platform.selectSlot (slot); };
    topBar.onCopySlot = [this] { copySlot(); };
    topBar.onMenu = [this] { showMainMenu(); };
    // The preset name toggles the browser: it opens it when it is closed and closes it when it is
    // open.
    topBar.onPresetName = [this] { showPresetBrowser (presetBrowser == nullptr); };
    topBar.onStatusChip = [this] { statusChipClicked(); };
    panel.onLogoClick = [this] { showQuickStart (true); };

    panel.onControlMenu = [this] (const juce::String& parameterId) { showControlMenu (parameterId); };
}

void TorvelEditor::refreshTopBar()
{
    auto& platform = processor.platform;
    const int bank = platform.getPresetBank();
    // Any bank that is not user or file is shown as "FACTORY".
    topBar.setPreset (platform.getPresetName(), bank == skarvel::Platform::user   ? "USER"
                                                : bank == skarvel::Platform::file ? "FILE"
                                                                                  : "FACTORY");
    topBar.setUndoRedoEnabled (platform.canUndo(), platform.canRedo());
    topBar.setSlot (platform.getCurrentSlot(), platform.getCopySlotLabel());
    // The chip text comes from the shared update checker, so every editor shows the same state.
    topBar.setStatusChip (skarvel::ui::updateChipText (vesk::online::UpdateChecker::instance()));
}

void TorvelEditor::statusChipClicked()
{
    // The chip does something only while its text begins with "UPDATE"; in any other state a click
    // is ignored.
    if (topBar.getStatusChipText().startsWith ("UPDATE"))
        showAlert (
            vesk::makeUpdateAlert (alertParent(), &menuLook, vesk::online::UpdateChecker::instance().info()));
}

void TorvelEditor::copySlot()
{
    processor.platform.copySlotToOther();
    topBar.showCopied();
}

bool TorvelEditor::keyPressed (const juce::KeyPress& key)
{
    // Only Ctrl (the command key) combinations are shortcuts; every other key goes on to the host.
    const auto modifiers = key.getModifiers();
    if (!modifiers.isCommandDown())
        return false;

    // The key code is turned to upper case, so Ctrl+Z matches whether or not the letter arrives in
    // lower case.
    const auto code =
        juce::CharacterFunctions::toUpperCase (static_cast<juce::juce_wchar> (key.getKeyCode()));
    const bool shift = modifiers.isShiftDown();
    auto& platform = processor.platform;
    // The shortcuts are Ctrl+Z for undo, Ctrl+Shift+Z and Ctrl+Y for redo, and Ctrl+Shift+C to
    // copy the slot. Ctrl+Shift+Y falls through, so the host receives it.
    if (code == 'Z')
    {
        if (shift)
            platform.redo();
        else
            platform.undo();
        return true;
    }
    if (code == 'Y' && !shift)
    {
        platform.redo();
        return true;
    }
    if (code == 'C' && shift)
    {
        copySlot();
        return true;
    }
    return false;
}

void TorvelEditor::savePreset()
{
    auto& platform = processor.platform;
    const auto identity = platform.getIdentity();
    // Factory and file presets have no user file to overwrite, so saving opens Save As instead.
    if (identity.bank != skarvel::Platform::user)
        return showSaveAs();

    // A user preset whose file went away is not written anew here.
    const auto existing =
        skarvel::presets::readPresetFile (skarvel::presets::userPresetFileFor (identity.name));
    if (!existing.has_value())
        return showSaveAs();

    // The existing meta is written back, so an overwrite keeps the preset's stored details.
    const int result = platform.saveUserPreset (identity.name, existing->meta, true);
    // The browser is refreshed only on success. Any result not handled here gets no feedback.
    if (result == skarvel::presets::saved && presetBrowser != nullptr)
        presetBrowser->refresh();
    else if (result == skarvel::presets::invalidName)
        showSaveAs();
    else if (result == skarvel::presets::writeFailed)
        showMessage ("The preset could not be saved: the presets folder is not writable.");
}
