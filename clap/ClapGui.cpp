#include "clap/ClapGui.h"

#include "clap/ClapEventLoop.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vesk::clap
{
namespace
{
constexpr uint32_t aspectWidth = 25;
constexpr uint32_t aspectHeight = 16;
constexpr uint32_t smallestWidth = 750;
constexpr uint32_t largestWidth = 2000;
} // namespace

ClapGui::ClapGui (juce::AudioProcessor& processorIn, const clap_plugin_t& pluginIn, const clap_host_t& hostIn)
    : processor (processorIn), plugin (pluginIn), host (hostIn),
      hostGui (hostExtension<clap_host_gui_t> (hostIn, CLAP_EXT_GUI))
{
}

ClapGui::~ClapGui()
{
    destroy();
}

bool ClapGui::isApiSupported (const char* api, bool isFloating)
{
    return api != nullptr && std::strcmp (api, CLAP_WINDOW_API_X11) == 0 && !isFloating;
}

bool ClapGui::create (const char* api, bool isFloating)
{
    if (!isApiSupported (api, isFloating) || editor != nullptr || !processor.hasEditor())
        return false;

    hostEventLoop::HostSupport support;
    support.host = &host;
    support.fds = hostExtension<clap_host_posix_fd_support_t> (host, CLAP_EXT_POSIX_FD_SUPPORT);
    support.timers = hostExtension<clap_host_timer_support_t> (host, CLAP_EXT_TIMER_SUPPORT);
    hostEventLoop::attach (&plugin, support);

    const juce::MessageManagerLock lock;
    editor.reset (processor.createEditorIfNeeded());
    if (editor == nullptr)
    {
        hostEventLoop::detach (&plugin);
        return false;
    }
    editor->addComponentListener (this);
    return true;
}

void ClapGui::destroy()
{
    if (editor != nullptr)
    {
        const juce::MessageManagerLock lock;
        editor->removeComponentListener (this);
        editor.reset();
    }
    hostEventLoop::detach (&plugin);
}

bool ClapGui::getSize (uint32_t& width, uint32_t& height) const
{
    if (editor == nullptr)
        return false;
    const juce::MessageManagerLock lock;
    width = static_cast<uint32_t> (std::max (0, editor->getWidth()));
    height = static_cast<uint32_t> (std::max (0, editor->getHeight()));
    return true;
}

bool ClapGui::getResizeHints (clap_gui_resize_hints_t& hints)
{
    hints.can_resize_horizontally = true;
    hints.can_resize_vertically = true;
    hints.preserve_aspect_ratio = true;
    hints.aspect_ratio_width = aspectWidth;
    hints.aspect_ratio_height = aspectHeight;
    return true;
}

bool ClapGui::adjustSize (uint32_t& width, uint32_t& height)
{
    // The largest 25:16 area inside the offered one, within the editor's limits.
    double w = std::max<uint32_t> (width, 1);
    const double h = std::max<uint32_t> (height, 1);
    if (w / h > static_cast<double> (aspectWidth) / aspectHeight)
        w = h * aspectWidth / aspectHeight;
    const auto newWidth = std::clamp (static_cast<uint32_t> (std::lround (w)), smallestWidth, largestWidth);
    width = newWidth;
    height =
        static_cast<uint32_t> (std::lround (static_cast<double> (newWidth) * aspectHeight / aspectWidth));
    return true;
}

bool ClapGui::setSize (uint32_t width, uint32_t height)
{
    if (editor == nullptr)
        return false;
    uint32_t w = width, h = height;
    adjustSize (w, h);
    const juce::MessageManagerLock lock;
    const juce::ScopedValueSetter<bool> setting (settingSize, true);
    editor->setSize (static_cast<int> (w), static_cast<int> (h));
    return w == width && h == height;
}

bool ClapGui::setParent (const clap_window_t& window)
{
    if (editor == nullptr || window.api == nullptr || std::strcmp (window.api, CLAP_WINDOW_API_X11) != 0 ||
        window.x11 == 0)
        return false;
    const juce::MessageManagerLock lock;
    editor->setOpaque (true);
    editor->addToDesktop (0, reinterpret_cast<void*> (window.x11));
    return editor->isOnDesktop();
}

bool ClapGui::show()
{
    if (editor == nullptr)
        return false;
    const juce::MessageManagerLock lock;
    editor->setVisible (true);
    return true;
}

bool ClapGui::hide()
{
    if (editor == nullptr)
        return false;
    const juce::MessageManagerLock lock;
    editor->setVisible (false);
    return true;
}

void ClapGui::componentMovedOrResized (juce::Component& component, bool, bool wasResized)
{
    if (!wasResized || settingSize || hostGui == nullptr || hostGui->request_resize == nullptr)
        return;
    hostGui->request_resize (&host, static_cast<uint32_t> (std::max (0, component.getWidth())),
                             static_cast<uint32_t> (std::max (0, component.getHeight())));
}

} // namespace vesk::clap
