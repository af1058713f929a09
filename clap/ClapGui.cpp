/*
 * Implements the CLAP gui calls of one instance by creating the processor's editor, embedding it
 * in the host's X11 window and keeping its size in step with the host's. The host-facing calls
 * take the framework's message-manager lock before they touch the editor. A size set by the host
 * goes through adjustSize and is taken only if it already has the 25:16 shape within limits. The
 * settingSize flag marks resizes made here, so the component listener does not send them back to
 * the host. A size the editor picks itself goes to the host's request_resize, and a refusal is
 * undone asynchronously from hostSize and keptUiSize.
 */
#include "clap/ClapGui.h"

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

ClapGui::ClapGui (juce::AudioProcessor& processorIn, ProductSettings& settingsIn,
                  const clap_plugin_t& pluginIn, const clap_host_t& hostIn)
    : processor (processorIn), settings (settingsIn), plugin (pluginIn), host (hostIn),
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
    // Only one editor exists at a time, so a second create fails while one is open.
    if (!isApiSupported (api, isFloating) || editor != nullptr || !processor.hasEditor())
        return false;

    const juce::MessageManagerLock lock;
    editor.reset (processor.createEditorIfNeeded());
    if (editor == nullptr)
        return false;
    // The editor's starting size counts as the host window's size until the host sets or accepts
    // another.
    hostSize = {editor->getWidth(), editor->getHeight()};
    keptUiSize = storedUiSize();
    // From here on, resizes the editor makes itself reach componentMovedOrResized.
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
    // Zero sizes are treated as 1, so the ratio below never divides by zero.
    const double h = std::max<uint32_t> (height, 1);
    if (w / h > static_cast<double> (aspectWidth) / aspectHeight)
        w = h * aspectWidth / aspectHeight;
    // The width is fitted first and the height follows from it. For example, 1000 x 500 has a
    // ratio of 2, which is wider than 1.5625, so w = 500 * 25 / 16 = 781.25, which rounds to 781,
    // and the height is 781 * 16 / 25 = 499.84, which rounds to 500. An offer of 600 x 600 keeps w
    // = 600, is clamped to 750 and gives 750 x 480.
    const auto newWidth = std::clamp (static_cast<uint32_t> (std::lround (w)), smallestWidth, largestWidth);
    width = newWidth;
    // Deriving the height from the clamped width keeps the 25:16 shape even when the width was
    // clamped.
    height =
        static_cast<uint32_t> (std::lround (static_cast<double> (newWidth) * aspectHeight / aspectWidth));
    return true;
}

bool ClapGui::setSize (uint32_t width, uint32_t height)
{
    // Only a size the editor can take exactly is taken; any other leaves it as it is.
    uint32_t w = width, h = height;
    // If the fit changes either number, the host offered a size the editor cannot take, and the
    // call fails before the editor is touched.
    adjustSize (w, h);
    if (editor == nullptr || w != width || h != height)
        return false;
    const juce::MessageManagerLock lock;
    {
        // While this flag is set, componentMovedOrResized ignores the resize, so the host's own
        // size is not sent back to it as a request.
        const juce::ScopedValueSetter<bool> setting (settingSize, true);
        editor->setSize (static_cast<int> (w), static_cast<int> (h));
    }
    // The editor may limit its size itself, so the call fails unless the editor ended at exactly
    // this size.
    if (editor->getWidth() != static_cast<int> (w) || editor->getHeight() != static_cast<int> (h))
        return false;
    // The editor stored the host's size as its UI size, as any host resize does.
    hostSize = {editor->getWidth(), editor->getHeight()};
    // This UI size is what a later refused request restores.
    keptUiSize = storedUiSize();
    return true;
}

bool ClapGui::setParent (const clap_window_t& window)
{
    // Only an X11 parent with a nonzero window id is accepted.
    if (editor == nullptr || window.api == nullptr || std::strcmp (window.api, CLAP_WINDOW_API_X11) != 0 ||
        window.x11 == 0)
        return false;
    const juce::MessageManagerLock lock;
    editor->setOpaque (true);
    editor->addToDesktop (0, reinterpret_cast<void*> (window.x11));
    // Success depends on whether the editor actually got onto the desktop under that window.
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
    const juce::Point<int> size{component.getWidth(), component.getHeight()};
    // Moves, resizes made through settingSize, and a size equal to the host's window (such as the
    // echo of a size the host set) are not sent to the host.
    if (!wasResized || settingSize || size == hostSize)
        return;
    // A host without request_resize is treated as refusing.
    const bool accepted = hostGui != nullptr && hostGui->request_resize != nullptr &&
                          hostGui->request_resize (&host, static_cast<uint32_t> (std::max (0, size.x)),
                                                   static_cast<uint32_t> (std::max (0, size.y)));
    if (accepted)
    {
        hostSize = size;
        // The UI size is read later, once the change that caused this resize has stored it.
        keepUiSizeLater();
        return;
    }

    // Refused: the editor goes back to the size of the host's window, and the UI size stored
    // before stays. This runs once the change that caused the resize is complete (a menu stores
    // its choice after the editor has taken the new size).
    juce::MessageManager::callAsync (
        [safe = juce::Component::SafePointer<juce::Component> (editor.get()), this]
        {
            // The SafePointer is null if the editor was destroyed before this runs, and then
            // nothing happens.
            if (safe == nullptr)
                return;
            {
                const juce::ScopedValueSetter<bool> setting (settingSize, true);
                safe->setSize (hostSize.x, hostSize.y);
            }
            restoreUiSize (keptUiSize);
        });
}

float ClapGui::storedUiSize() const
{
    return settings.getUiSize();
}

void ClapGui::restoreUiSize (float size)
{
    settings.setUiSize (size);
}

void ClapGui::keepUiSizeLater()
{
    juce::MessageManager::callAsync (
        [safe = juce::Component::SafePointer<juce::Component> (editor.get()), this]
        {
            if (safe != nullptr)
                keptUiSize = storedUiSize();
        });
}

void ClapGui::stateRestored()
{
    // Without an editor nothing needs to be kept, because create reads the stored UI size when it
    // makes one.
    if (editor != nullptr)
        keepUiSizeLater();
}

} // namespace vesk::clap
