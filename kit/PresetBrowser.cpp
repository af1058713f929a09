#include "kit/PresetBrowser.h"

namespace vesk
{
PresetBrowser::PresetBrowser (Callbacks callbacksToUse) : callbacks (std::move (callbacksToUse))
{
    addAndMakeVisible (searchField);
    if (callbacks.currentName)
        selectedKey = callbacks.currentName();
    refresh();
}

PresetBrowser::~PresetBrowser() = default;
} // namespace vesk
