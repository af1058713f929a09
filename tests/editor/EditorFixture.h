#pragma once

#include "PanelTestSupport.h"

#include "editor/EditorScale.h"
#include "editor/TorvelEditor.h"
#include "kit/GlassButton.h"
#include "services/SettingsTestFolder.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace torvel_test
{
// An editor on a processor whose settings and presets live in a temporary folder, on a display of
// 1920 x 1040, with PATH holding no folder opener and no update checks. Its Platform runs no timer.
// The editor opens in SetUp, its quick start already seen, unless the fixture is made with
// openInSetUp false; then the test opens it with open().
class EditorFixture : public ::testing::Test
{
protected:
    explicit EditorFixture (bool openInSetUp = true) : openEditorInSetUp (openInSetUp) {}

    void SetUp() override
    {
        // A dialog left open by an earlier test would take every key and click.
        dismissDialogs();
        ignoreX11Errors();
        vesk::settings::setValue ("checkForUpdates", false);
        savedUserArea = skarvel::ui::userAreaFunction();
        // The editor sets the process-wide glass theme; it is put back for the tests that follow.
        savedGlassAccent = vesk::getGlassAccent();
        savedGlassOpacity = vesk::glassOpacity();
        skarvel::ui::userAreaFunction() = [] (const juce::Component&)
        { return juce::Rectangle<int> (0, 0, 1920, 1040); };
        if (const char* path = std::getenv ("PATH"))
            savedPath = path;
        setenv ("PATH", settings.scratch().getChildFile ("no-bin").getFullPathName().toRawUTF8(), 1);
        processor.platform.stopTimer();
        if (openEditorInSetUp)
        {
            open();
            ASSERT_NE (editor, nullptr);
        }
    }

    // An editor as a host opens it; with quickStartSeen the quick start counts as seen, so that no
    // overlay covers the editor, else it opens as the settings say.
    TorvelEditor& open (bool quickStartSeen = true)
    {
        if (quickStartSeen)
            vesk::settings::setValue ("quickStartShown", true);
        editor.reset (dynamic_cast<TorvelEditor*> (processor.createEditorIfNeeded()));
        EXPECT_NE (editor, nullptr);
        return *editor;
    }

    void TearDown() override
    {
        editor.reset();
        dismissDialogs();
        skarvel::ui::userAreaFunction() = savedUserArea;
        vesk::setGlassAccent (savedGlassAccent);
        vesk::setGlassOpacity (savedGlassOpacity);
        if (savedPath)
            setenv ("PATH", savedPath->c_str(), 1);
    }

    static void dismissDialogs()
    {
        auto* modal = juce::ModalComponentManager::getInstance();
        modal->cancelAllModalComponents();
        runMessageLoopUntil ([modal] { return modal->getNumModalComponents() == 0; }, 1000);
    }

    juce::RangedAudioParameter& parameter (const char* id) { return *processor.apvts.getParameter (id); }
    float plain (const char* id) { return processor.apvts.getRawParameterValue (id)->load(); }

    // One user gesture to a plain value.
    void drag (const char* id, float value)
    {
        auto& p = parameter (id);
        p.beginChangeGesture();
        p.setValueNotifyingHost (p.convertTo0to1 (value));
        p.endChangeGesture();
    }

    void mapControllers (const std::vector<std::pair<int, const char*>>& mappings)
    {
        juce::ValueTree tree ("MIDI");
        for (const auto& [cc, id] : mappings)
        {
            juce::ValueTree child ("CC");
            child.setProperty ("cc", cc, nullptr);
            child.setProperty ("param", juce::String (id), nullptr);
            tree.appendChild (child, nullptr);
        }
        processor.platform.midiLearn.restoreState (tree);
    }

    SettingsTestFolder settings;
    TorvelProcessor processor;
    std::unique_ptr<TorvelEditor> editor;
    skarvel::ui::UserAreaFunction savedUserArea = nullptr;
    std::optional<std::string> savedPath;
    juce::Colour savedGlassAccent;
    float savedGlassOpacity = 0.0f;

private:
    const bool openEditorInSetUp;
};
} // namespace torvel_test
