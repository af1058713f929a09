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
constexpr const char* holderProperty = "veskHoldsAlerts";

bool holdsAlerts (const juce::Component& c)
{
    return c.getProperties().contains (holderProperty);
}

juce::Component* holderNear (juce::Component* near)
{
    for (auto* c = near; c != nullptr; c = c->getParentComponent())
        if (holdsAlerts (*c))
            return c;
    if (near != nullptr)
        for (auto* child : near->getChildren())
            if (holdsAlerts (*child))
                return child;
    return nullptr;
}

// Deletes an alert window shown inside a holder when the holder goes, and itself with the window.
// Tab and Shift+Tab move the keyboard focus round the window's keys and fields, never out of it.
// When the window goes, the keyboard focus goes back to the component of the holder's window that
// had it when the window came (a field or panel still open there, such as a browser asking before
// it deletes), if that one is still shown.
class HeldAlert : private juce::ComponentListener, private juce::KeyListener
{
public:
    HeldAlert (juce::Component& holderToWatch, juce::AlertWindow& shown)
        : holder (&holderToWatch), window (&shown), windowAddress (&shown)
    {
        if (auto* focused = juce::Component::getCurrentlyFocusedComponent();
            focused != nullptr && holderToWatch.getTopLevelComponent()->isParentOf (focused) &&
            !shown.isParentOf (focused))
            focusedBefore = focused;
        holderToWatch.addComponentListener (this);
        shown.addComponentListener (this);
        shown.addKeyListener (this);
    }

private:
    ~HeldAlert() override
    {
        if (auto* h = holder.getComponent())
            h->removeComponentListener (this);
        if (auto* w = window.getComponent())
        {
            w->removeComponentListener (this);
            w->removeKeyListener (this);
        }
    }

    bool keyPressed (const juce::KeyPress& key, juce::Component*) override
    {
        auto* w = window.getComponent();
        const auto mods = key.getModifiers();
        if (w == nullptr || !key.isKeyCode (juce::KeyPress::tabKey) || mods.isCommandDown() ||
            mods.isAltDown())
            return false;
        std::vector<juce::Component*> stops;
        for (auto* child : w->getChildren())
            if (child->getWantsKeyboardFocus() && child->isShowing() && child->isEnabled())
                stops.push_back (child);
        if (stops.empty())
            return true;
        const auto count = static_cast<int> (stops.size());
        auto at = -1;
        for (int i = 0; i < count; ++i)
            if (stops[static_cast<size_t> (i)]->hasKeyboardFocus (true))
                at = i;
        // With no key focused (the focus moved away while the window opened), the first key, the
        // default one, counts as focused: Tab leaves it, as the user expects, rather than landing on it.
        const auto from = at < 0 ? 0 : at;
        const auto next = (from + (mods.isShiftDown() ? count - 1 : 1)) % count;
        stops[static_cast<size_t> (next)]->grabKeyboardFocus();
        return true;
    }

    void componentBeingDeleted (juce::Component& c) override
    {
        // The window's safe pointer is already cleared while its listeners hear of its deletion.
        if (&c == windowAddress)
        {
            c.removeComponentListener (this);
            c.removeKeyListener (this);
            if (auto* before = focusedBefore.getComponent(); before != nullptr && before->isShowing())
                before->grabKeyboardFocus();
            delete this;
            return;
        }
        // The holder goes: the window goes first (and this watch with it).
        c.removeComponentListener (this);
        holder = nullptr;
        if (auto* w = window.getComponent())
            delete w;
    }

    juce::Component::SafePointer<juce::Component> holder;
    juce::Component::SafePointer<juce::AlertWindow> window;
    const juce::Component* const windowAddress;
    juce::Component::SafePointer<juce::Component> focusedBefore;
};
} // namespace

void holdAlertsIn (juce::Component& holder)
{
    holder.getProperties().set (holderProperty, true);
}

void placeAlertNear (juce::AlertWindow& window, juce::Component* near)
{
    auto* holder = holderNear (near);
    if (holder == nullptr || window.getParentComponent() == holder)
        return;
    if (window.isOnDesktop())
        window.removeFromDesktop();
    holder->addChildComponent (window);
    window.setCentrePosition (holder->getLocalBounds().getCentre());
    window.toFront (false);
    new HeldAlert (*holder, window);
}

void showAlertOf (juce::Component& owner, std::unique_ptr<juce::AlertWindow> window,
                  std::function<void (int)> onResult)
{
    if (window == nullptr)
        return;
    if (&window->getLookAndFeel() != &owner.getLookAndFeel() &&
        &window->getLookAndFeel() == &juce::LookAndFeel::getDefaultLookAndFeel())
        window->setLookAndFeel (&owner.getLookAndFeel());
    auto* shown = window.release();
    placeAlertNear (*shown, &owner);
    auto* watch = new AlertWatch (owner, *shown, std::move (onResult));
    shown->enterModalState (true, watch, true);
}

namespace
{
// The alert windows shown inside the holders within the component (or the holder itself).
void collectHeldAlerts (const juce::Component& component,
                        std::vector<juce::Component::SafePointer<juce::AlertWindow>>& found)
{
    for (auto* child : component.getChildren())
    {
        if (auto* alert = dynamic_cast<juce::AlertWindow*> (child);
            alert != nullptr && holdsAlerts (component))
            found.emplace_back (alert);
        else
            collectHeldAlerts (*child, found);
    }
}
} // namespace

void dismissAlertsOf (const juce::Component& component)
{
    // A copy: closing a window may end other watches.
    const auto watches = AlertWatch::all();
    for (auto* watch : watches)
        if (std::find (AlertWatch::all().begin(), AlertWatch::all().end(), watch) !=
                AlertWatch::all().end() &&
            watch->isWithin (component))
            watch->close();
    // The framework's own boxes shown inside a holder there have no watch.
    std::vector<juce::Component::SafePointer<juce::AlertWindow>> held;
    collectHeldAlerts (component, held);
    for (auto& alert : held)
        if (auto* w = alert.getComponent())
            delete w;
}

int openAlertsOf (const juce::Component& component)
{
    return static_cast<int> (std::count_if (AlertWatch::all().begin(), AlertWatch::all().end(),
                                            [&component] (const AlertWatch* watch)
                                            { return watch->isWithin (component); }));
}
} // namespace vesk
