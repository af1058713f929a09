#pragma once

#include "support/MessageLoop.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <vector>

namespace torvel_test
{
// The first modal window of that kind, or null when none is open.
template <typename Window>
Window* openModalWindow()
{
    auto* manager = juce::ModalComponentManager::getInstance();
    for (int i = 0; i < manager->getNumModalComponents(); ++i)
        if (auto* w = dynamic_cast<Window*> (manager->getModalComponent (i)))
            return w;
    return nullptr;
}

// The open message box or question, or null when none is open.
inline juce::AlertWindow* openAlert()
{
    return openModalWindow<juce::AlertWindow>();
}

// The open file chooser dialog, or null when none is open.
inline juce::FileChooserDialogBox* openChooserDialog()
{
    return openModalWindow<juce::FileChooserDialogBox>();
}

// The keys of an alert window, in the order of its children.
inline std::vector<juce::Button*> alertButtons (juce::AlertWindow& window)
{
    std::vector<juce::Button*> found;
    for (auto* child : window.getChildren())
        if (auto* button = dynamic_cast<juce::Button*> (child))
            found.push_back (button);
    return found;
}

inline juce::StringArray alertButtonTexts (juce::AlertWindow& window)
{
    juce::StringArray texts;
    for (auto* button : alertButtons (window))
        texts.add (button->getButtonText());
    return texts;
}

// Clicks the key with that text on the open alert window and waits until the window has gone.
inline void answer (const juce::String& buttonText)
{
    auto* window = openAlert();
    ASSERT_NE (window, nullptr) << buttonText;
    juce::Button* chosen = nullptr;
    for (auto* button : alertButtons (*window))
        if (button->getButtonText() == buttonText)
            chosen = button;
    ASSERT_NE (chosen, nullptr) << buttonText;
    chosen->triggerClick();
    EXPECT_TRUE (runMessageLoopUntil ([] { return openAlert() == nullptr; }));
}
} // namespace torvel_test
