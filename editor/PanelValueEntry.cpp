#include "editor/EditorFileChooser.h"
#include "editor/PanelKey.h"
#include "editor/PanelKnob.h"
#include "editor/TorvelPanel.h"
#include "kit/BrandFonts.h"
#include "kit/OwnedAlerts.h"
#include "kit/TextField.h"
#include "processor/TorvelProcessor.h"

// Typing a value over a control, the click on the product logo and choosing a reference track.
namespace skarvel::ui
{
namespace
{
constexpr int fieldWidth = 80;
constexpr int fieldHeight = 22;
// The product logo printed on the background picture, in panel pixels.
const juce::Rectangle<int> logoArea{70, 262, 120, 52};

// The value field: a text field that also closes when the mouse goes down anywhere else in the
// application. It starts watching one message-loop turn after it opens, so the click that opened
// it never closes it. Whatever is typed into it draws from a face that has the characters.
class ValueField : public vesk::TextField
{
public:
    ValueField()
    {
        juce::Desktop::getInstance().addGlobalMouseListener (&watcher);
        juce::Component::SafePointer<ValueField> self (this);
        juce::MessageManager::callAsync (
            [self]
            {
                if (self != nullptr)
                    self->watcher.armed = true;
            });
    }
    ~ValueField() override { juce::Desktop::getInstance().removeGlobalMouseListener (&watcher); }

    std::function<void()> onClickElsewhere;

    // Return closes the field whatever modifier keys the framework believes held (a window
    // manager's Alt+Tab leaves it believing Alt down, and the framework's field takes only a plain
    // Return).
    bool keyPressed (const juce::KeyPress& key) override
    {
        if (key.isKeyCode (juce::KeyPress::returnKey))
        {
            if (onReturnKey)
                onReturnKey();
            return true;
        }
        return vesk::TextField::keyPressed (key);
    }

private:
    struct Watcher : juce::MouseListener
    {
        explicit Watcher (ValueField& f) : field (f) {}
        void mouseDown (const juce::MouseEvent& e) override
        {
            if (armed && e.eventComponent != &field && !field.isParentOf (e.eventComponent) &&
                field.onClickElsewhere)
                field.onClickElsewhere();
        }
        ValueField& field;
        bool armed = false;
    };
    Watcher watcher{*this};
};
} // namespace

void TorvelPanel::showValueEditor (const juce::String& parameterId)
{
    juce::Component* anchor = findControl (parameterId);
    if (anchor == nullptr)
        for (const auto& key : keys)
            if (key->tooltipKey == parameterId)
            {
                anchor = key.get();
                break;
            }
    auto* target = parameter (parameterId);
    if (anchor == nullptr || target == nullptr)
        return;

    valueEditor.reset();
    auto field = std::make_unique<ValueField>();
    field->setBrandFont (vesk::makeBrandFont (1, 14.0f, 0.04f));
    field->setJustification (juce::Justification::centred);
    field->setText (target->getCurrentValueAsText(), false);
    field->fitFontToText();
    field->selectAll();
    const auto bounds = anchor->getBounds();
    field->setBounds (bounds.getX() + bounds.getWidth() / 2 - fieldWidth / 2,
                      bounds.getY() + bounds.getHeight() / 2 - fieldHeight / 2, fieldWidth, fieldHeight);

    auto* raw = field.get();
    field->onReturnKey = [this, parameterId] { applyValueEditorText (parameterId); };
    field->onEscapeKey = [this, raw] { closeValueEditorLater (raw); };
    field->onFocusLost = [this, raw]
    {
        // A window manager that focuses the host's window on every click takes the focus from the
        // plug-in's window for a moment when the field itself is clicked, and the editor gives it
        // back to the field (HostKeyboard) on the focus change already queued: the field closes
        // only when the focus has not come back to it once that change is handled.
        juce::Component::SafePointer<TorvelPanel> self (this);
        juce::Component::SafePointer<juce::TextEditor> lost (raw);
        juce::MessageManager::callAsync (
            [self, lost]
            {
                if (self != nullptr && lost != nullptr && !lost->hasKeyboardFocus (true))
                    self->closeValueEditorLater (lost.getComponent());
            });
    };
    field->onClickElsewhere = [this, raw] { closeValueEditorLater (raw); };

    valueEditor = std::move (field);
    addAndMakeVisible (*valueEditor);
    valueEditor->toFront (false);
    valueEditor->grabKeyboardFocus();
}

void TorvelPanel::applyValueEditorText (const juce::String& parameterId)
{
    auto* field = valueEditor.get();
    const auto text = field != nullptr ? field->getText() : juce::String();
    if (auto* target = parameter (parameterId); target != nullptr && text.trim().isNotEmpty())
    {
        target->beginChangeGesture();
        target->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, target->getValueForText (text)));
        target->endChangeGesture();
        repaint();
    }
    closeValueEditorLater (field);
}

void TorvelPanel::closeValueEditorLater (juce::TextEditor* field)
{
    juce::Component::SafePointer<TorvelPanel> self (this);
    juce::Component::SafePointer<juce::TextEditor> posted (field);
    juce::MessageManager::callAsync (
        [self, posted]
        {
            if (self != nullptr && posted != nullptr && self->valueEditor.get() == posted.getComponent())
                self->valueEditor.reset();
        });
}

void TorvelPanel::mouseUp (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown() || e.mouseWasDraggedSinceMouseDown() ||
        e.getMouseDownPosition() != e.getPosition())
        return;
    if (logoArea.contains (e.getMouseDownPosition()) && logoArea.contains (e.getPosition()) && onLogoClick)
        onLogoClick();
}

void TorvelPanel::chooseReference (bool thenMatch)
{
    referenceChooser = makeEditorFileChooser (editorViewOf (*this), "Load a reference track",
                                              referenceChooserStartFolder (processor.getReferenceFile()),
                                              "*.wav;*.aif;*.aiff;*.flac;*.mp3;*.ogg");
    juce::Component::SafePointer<TorvelPanel> self (this);
    launchEditorFileChooser (
        *referenceChooser, juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
        [self, thenMatch] (const juce::FileChooser& chooser)
        {
            if (self != nullptr)
                self->loadReferenceFile (chooser.getResult(), thenMatch);
        });
}

void TorvelPanel::closeReferenceChooser()
{
    referenceChooser.reset();
}

void TorvelPanel::loadReferenceFile (const juce::File& file, bool thenMatch)
{
    if (file == juce::File())
        return;
    // The file is read on the reference job's thread; the panel answers meanwhile and the reference
    // key blinks. A panel gone by then has nothing to show.
    juce::Component::SafePointer<TorvelPanel> self (this);
    processor.loadReference (file,
                             [self, thenMatch] (const juce::String& error)
                             {
                                 if (self != nullptr)
                                     self->referenceLoaded (error, thenMatch);
                             });
    repaint();
}

void TorvelPanel::referenceLoaded (const juce::String& error, bool thenMatch)
{
    if (error.isNotEmpty())
    {
        // The panel's own box: at the panel's scale (the editor's), closed with the editor.
        auto window = std::make_unique<juce::AlertWindow> ("TORVEL", error,
                                                           juce::MessageBoxIconType::WarningIcon, this);
        window->addButton ("OK", 0, juce::KeyPress (juce::KeyPress::escapeKey),
                           juce::KeyPress (juce::KeyPress::returnKey));
        vesk::showAlertOf (*this, std::move (window));
        return;
    }
    if (thenMatch)
        matching = processor.matchTargetToReference();
    repaint();
}
} // namespace skarvel::ui
