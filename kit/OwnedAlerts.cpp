#include "kit/OwnedAlerts.h"

#include <algorithm>
#include <vector>

namespace vesk
{
namespace
{
// One shown alert: the window's modal state owns it and deletes it when the window has closed. It
// watches the owner and takes the window down with it.
class AlertWatch : public juce::ModalComponentManager::Callback, private juce::ComponentListener
{
public:
    AlertWatch (juce::Component& ownerToWatch, juce::AlertWindow& shown, std::function<void (int)> done)
        : owner (&ownerToWatch), window (&shown), onResult (std::move (done))
    {
        ownerToWatch.addComponentListener (this);
        all().push_back (this);
    }

    ~AlertWatch() override
    {
        std::erase (all(), this);
        if (auto* o = owner.get())
            o->removeComponentListener (this);
    }

    // The watches of the alerts shown and not yet closed (message thread only).
    static std::vector<AlertWatch*>& all()
    {
        static std::vector<AlertWatch*> watches;
        return watches;
    }

    bool isWithin (const juce::Component& component) const
    {
        auto* o = owner.get();
        return o != nullptr && (o == &component || component.isParentOf (o));
    }

    // Deletes the window now; its modal state then ends with no result delivered.
    void close()
    {
        onResult = nullptr;
        if (auto* o = owner.get())
            o->removeComponentListener (this);
        owner = nullptr;
        if (auto* w = window.getComponent())
            delete w;
    }

    void modalStateFinished (int result) override
    {
        if (owner.get() != nullptr && onResult != nullptr)
            std::exchange (onResult, nullptr) (result);
    }

private:
    void componentBeingDeleted (juce::Component&) override { close(); }

    juce::WeakReference<juce::Component> owner;
    juce::Component::SafePointer<juce::AlertWindow> window;
    std::function<void (int)> onResult;
};
} // namespace

void showAlertOf (juce::Component& owner, std::unique_ptr<juce::AlertWindow> window,
                  std::function<void (int)> onResult)
{
    if (window == nullptr)
        return;
    if (&window->getLookAndFeel() != &owner.getLookAndFeel() &&
        &window->getLookAndFeel() == &juce::LookAndFeel::getDefaultLookAndFeel())
        window->setLookAndFeel (&owner.getLookAndFeel());
    auto* shown = window.release();
    auto* watch = new AlertWatch (owner, *shown, std::move (onResult));
    shown->enterModalState (true, watch, true);
}

void dismissAlertsOf (const juce::Component& component)
{
    // A copy: closing a window may end other watches.
    const auto watches = AlertWatch::all();
    for (auto* watch : watches)
        if (std::find (AlertWatch::all().begin(), AlertWatch::all().end(), watch) !=
                AlertWatch::all().end() &&
            watch->isWithin (component))
            watch->close();
}

int openAlertsOf (const juce::Component& component)
{
    return static_cast<int> (std::count_if (AlertWatch::all().begin(), AlertWatch::all().end(),
                                            [&component] (const AlertWatch* watch)
                                            { return watch->isWithin (component); }));
}
} // namespace vesk
