#pragma once

#include "clap/ClapAbi.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace vesk::clap
{
// The CLAP gui extension of one instance: the processor's editor embedded into an X11 window of
// the host. The editor keeps a 25:16 shape from 750 x 480 to 2000 x 1280 px; the host's scale is
// refused, as the editor scales itself. While the editor exists, the host's main thread runs the
// framework's message loop when the host offers posix-fd or timer support.
class ClapGui final : private juce::ComponentListener
{
public:
    ClapGui (juce::AudioProcessor& processor, const clap_plugin_t& plugin, const clap_host_t& host);
    ~ClapGui() override;

    static bool isApiSupported (const char* api, bool isFloating);
    bool create (const char* api, bool isFloating);
    void destroy();
    bool getSize (uint32_t& width, uint32_t& height) const;
    static bool getResizeHints (clap_gui_resize_hints_t& hints);
    static bool adjustSize (uint32_t& width, uint32_t& height);
    bool setSize (uint32_t width, uint32_t height);
    bool setParent (const clap_window_t& window);
    bool show();
    bool hide();

private:
    // The editor changed its own size (its menu, its corner, the fit to the display): the host is
    // asked to follow.
    void componentMovedOrResized (juce::Component& component, bool wasMoved, bool wasResized) override;

    juce::AudioProcessor& processor;
    const clap_plugin_t& plugin;
    const clap_host_t& host;
    const clap_host_gui_t* hostGui = nullptr;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    bool settingSize = false;

    JUCE_DECLARE_NON_COPYABLE (ClapGui)
};
} // namespace vesk::clap
