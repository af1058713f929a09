#pragma once

#include "clap/ClapAbi.h"
#include "clap/ClapProduct.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace vesk::clap
{
// The CLAP gui extension of one instance: the processor's editor embedded into an X11 window of
// the host. The editor keeps a 25:16 shape from 750 x 480 to 2000 x 1280 px; the host's scale is
// refused, as the editor scales itself. The host sets only sizes the editor takes exactly; when
// the editor resizes itself, the host is asked to follow, and a refusal puts the editor back to
// the host's size with the UI size stored before.
class ClapGui final : private juce::ComponentListener
{
public:
    ClapGui (juce::AudioProcessor& processor, ProductSettings& settings, const clap_plugin_t& plugin,
             const clap_host_t& host);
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

    // The host restored a state (with its own UI size) while the editor may be open.
    void stateRestored();

private:
    // The editor changed its own size (its menu, its corner, the fit to the display): the host is
    // asked to follow.
    void componentMovedOrResized (juce::Component& component, bool wasMoved, bool wasResized) override;

    // The processor's stored UI size (0: none).
    float storedUiSize() const;
    void restoreUiSize (float size);
    // Keeps the stored UI size once the change under way is complete.
    void keepUiSizeLater();

    juce::AudioProcessor& processor;
    ProductSettings& settings;
    const clap_plugin_t& plugin;
    const clap_host_t& host;
    const clap_host_gui_t* hostGui = nullptr;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    bool settingSize = false;
    // The size of the host's window (the editor's at creation, then each size the host set or
    // accepted) and the UI size stored with it.
    juce::Point<int> hostSize;
    float keptUiSize = 0.0f;

    JUCE_DECLARE_NON_COPYABLE (ClapGui)
};
} // namespace vesk::clap
