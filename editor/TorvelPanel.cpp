/*
 * Builds the skinned panel from the embedded layout and the processor's parameters. The
 * constructor caches every part's box, adds the knob controls sized and skinned from their layout
 * entries, then the keys, and finally groups the LED parts into meters before the meter timer
 * starts. Each key's isActive and onClick lambdas capture this and look their parameter up by ID
 * on every call, through the value helpers here. The helpers convert between plain and normalised
 * values through each parameter's range, snapping to legal values.
 */
#include "editor/TorvelPanel.h"

#include "editor/PanelKey.h"
#include "editor/PanelKnob.h"
#include "editor/SkinLayout.h"
#include "processor/TorvelProcessor.h"

#include <algorithm>
#include <cmath>

namespace skarvel::ui
{
TorvelPanel::TorvelPanel (TorvelProcessor& owner, std::function<juce::String (const juce::String&)> tooltips)
    : processor (owner), tooltipProvider (std::move (tooltips))
{
    setOpaque (true);
    setSize (panelWidth, panelHeight);

    // Part boxes are cached by name so partBox answers without walking the layout again; a layout
    // without a parts object leaves the map empty.
    if (auto* parts = getUiLayout()["parts"].getDynamicObject())
        for (const auto& part : parts->getProperties())
            partBoxes[part.name.toString()] = jsonRect (part.value["box"]);

    // The ten knobs are added with 0 steps, and their order here fixes their index in both
    // controls and knobSkins, which later code pairs by index.
    for (const auto* name :
         {"gain", "input", "drive", "colour", "density", "release", "punch", "lift", "ceiling", "mix"})
        addKnob (name, 0);
    addKnob ("target", 0);
    // controls.back() is the target knob just pushed, so the breakpoints apply only to it.
    controls.back()->breakpoints = {-16.0f, -14.0f, -12.0f, -10.0f, -9.0f, -8.0f, -7.0f, -6.0f};
    addKnob ("style", 5);

    addKeys();
    buildLedTable();
    // The timer starts only after the LED table exists, since each meter step animates those LEDs.
    startTimer (meterIntervalMs);
}

TorvelPanel::~TorvelPanel()
{
    // Stops ticks before the members are destroyed, so no meter step runs on a panel being torn
    // down.
    stopTimer();
}

juce::RangedAudioParameter* TorvelPanel::parameter (const juce::String& id) const
{
    return processor.apvts.getParameter (id);
}

float TorvelPanel::plainValue (const juce::String& id) const
{
    // An unknown ID yields 0, which isOn reads as off and choiceIndex as index 0.
    if (const auto* raw = processor.apvts.getRawParameterValue (id))
        return raw->load();
    return 0.0f;
}

bool TorvelPanel::isOn (const juce::String& id) const
{
    return plainValue (id) >= 0.5f;
}

int TorvelPanel::choiceIndex (const juce::String& id) const
{
    // Rounds to the nearest index, e.g. a stored 1.6 gives choice 2.
    return (int) std::nearbyint (plainValue (id));
}

void TorvelPanel::setParameterPlainValue (juce::RangedAudioParameter* p, float plain)
{
    if (p == nullptr)
        return;
    const auto& range = p->getNormalisableRange();
    p->beginChangeGesture();
    // The plain value is snapped by the range before normalising, so callers may pass any number;
    // the gesture brackets make the host see one complete change.
    p->setValueNotifyingHost (range.convertTo0to1 (range.snapToLegalValue (plain)));
    p->endChangeGesture();
}

float TorvelPanel::getParameterPlainValue (const juce::RangedAudioParameter* p)
{
    if (p == nullptr)
        return 0.0f;
    const auto& range = p->getNormalisableRange();
    // The normalised value is clamped to 0..1 first, so the result always lies inside the range.
    return range.snapToLegalValue (range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, p->getValue())));
}

void TorvelPanel::toggle (const juce::String& id)
{
    if (auto* p = parameter (id))
        setParameterPlainValue (p, p->getValue() >= 0.5f ? 0.0f : 1.0f);
}

TorvelPanel::Control* TorvelPanel::findControl (const juce::String& parameterId) const
{
    for (const auto& control : controls)
        if (control->parameterId == parameterId)
            return control.get();
    return nullptr;
}

TorvelPanel::Key* TorvelPanel::findKey (const juce::String& partName) const
{
    for (const auto& key : keys)
        if (key->partName == partName)
            return key.get();
    return nullptr;
}

void TorvelPanel::addKnob (const juce::String& name, int steps)
{
    // With no layout entry the control keeps its default bounds but is still added, so controls
    // and knobSkins stay aligned.
    const auto& knob = getUiLayout()["knobs"][juce::Identifier (name)];
    auto control = std::make_unique<Control> (*this, parameter (name), name, steps);
    if (tooltipProvider)
        control->setTooltip (tooltipProvider (name));
    if (knob.isObject())
    {
        const auto centre = jsonPoint (knob["centre"]);
        // The mouse area is 15% wider than the drawn radius; e.g. radius 40 gives a 92 px square
        // centred on the knob.
        const float r = 1.15f * (float) knob["radius"];
        control->setBounds (juce::Rectangle<float> (centre.x - r, centre.y - r, 2.0f * r, 2.0f * r)
                                .getSmallestIntegerContainer());
    }
    addAndMakeVisible (*control);
    controls.push_back (std::move (control));
    knobSkins.push_back (knobSkinFor (name));
}

TorvelPanel::KnobSkin TorvelPanel::knobSkinFor (const juce::String& name) const
{
    const auto& layout = getUiLayout();
    const auto& knob = layout["knobs"][juce::Identifier (name)];
    KnobSkin skin;
    if (!knob.isObject())
        return skin;
    skin.type = knob["type"].toString();
    const auto& type = layout["types"][juce::Identifier (skin.type.isNotEmpty() ? skin.type : "-")];
    const int frames = (int) type["frames"];
    // A frame count below 2, including a missing value read as 0, becomes a single frame.
    skin.frames = frames < 2 ? 1 : frames;
    const float typeRadius = (float) type["radius"];
    // E.g. a type drawn at radius 50 used for a knob of radius 25 scales its shadow and frame
    // rectangles by 0.5; a zero type radius keeps scale 1.
    const float scale = typeRadius != 0.0f ? (float) knob["radius"] / typeRadius : 1.0f;
    const auto centre = jsonPoint (knob["centre"]);
    skin.shadow = jsonRectAround (type["shadowRel"], centre, scale);
    skin.frame = jsonRectAround (type["tightRel"], centre, scale);
    return skin;
}

juce::Rectangle<float> TorvelPanel::partBox (const juce::String& partName) const
{
    const auto found = partBoxes.find (partName);
    return found != partBoxes.end() ? found->second : juce::Rectangle<float>();
}

TorvelPanel::Key* TorvelPanel::addKey (const juce::String& partName, const juce::String& tooltipKey,
                                       std::function<bool()> isActive, std::function<void()> onClick,
                                       bool momentary)
{
    const auto& part = getUiLayout()["parts"][juce::Identifier (partName)];
    // A part missing from the layout adds no key and returns null; addKeys ignores the result, so
    // such keys simply do not exist.
    if (!part.isObject())
        return nullptr;

    auto key = std::make_unique<Key> (*this, partName, tooltipKey, std::move (isActive), std::move (onClick),
                                      momentary);
    if (tooltipProvider)
        key->setTooltip (tooltipProvider (tooltipKey.isNotEmpty() ? tooltipKey : partName));
    const auto box = jsonRect (part["box"]);
    // Insets 2 px on each side without going negative; e.g. a 3 px wide box gives width 0.
    const auto inner =
        juce::Rectangle<float> (box.getX() + 2.0f, box.getY() + 2.0f, std::max (0.0f, box.getWidth() - 4.0f),
                                std::max (0.0f, box.getHeight() - 4.0f));
    key->setBounds (inner.getSmallestIntegerContainer());
    addAndMakeVisible (*key);
    keys.push_back (std::move (key));
    return keys.back().get();
}

void TorvelPanel::addChoiceKeys (const juce::String& prefix, const juce::String& parameterId, int count)
{
    // Key i, named prefix followed by i, is lit while the rounded choice equals i, and a click
    // sets plain value i.
    for (int i = 0; i < count; ++i)
        addKey (
            prefix + juce::String (i), parameterId,
            [this, parameterId, i] { return choiceIndex (parameterId) == i; },
            [this, parameterId, i] { setParameterPlainValue (parameter (parameterId), (float) i); }, false);
}

void TorvelPanel::addSwitchKeys (const juce::String& prefix, const juce::String& parameterId, int onIndex)
{
    // The key at onIndex lights and sets 1 while the parameter is on, the other key lights and
    // sets 0 while it is off; "tp" passes onIndex 0, so tp0 is its on key.
    for (int i = 0; i < 2; ++i)
        addKey (
            prefix + juce::String (i), parameterId,
            [this, parameterId, i, onIndex] { return isOn (parameterId) == (i == onIndex); },
            [this, parameterId, i, onIndex]
            { setParameterPlainValue (parameter (parameterId), i == onIndex ? 1.0f : 0.0f); },
            false);
}

namespace
{
// The link value (0, 50 or 100) nearest to v; ties go to the lower value.
float nearestLinkValue (float v)
{
    // E.g. v = 25 is equally far from 0 and 50 and stays 0; v = 75 ties between 50 and 100 and
    // stays 50; v = 80 gives 100.
    const float candidate = std::abs (v - 0.0f) > std::abs (v - 50.0f) ? 50.0f : 0.0f;
    return std::abs (v - candidate) > std::abs (v - 100.0f) ? 100.0f : candidate;
}
} // namespace

void TorvelPanel::addKeys()
{
    addChoiceKeys ("mode", "quality", 2);
    addChoiceKeys ("render", "renderOs", 2);
    addChoiceKeys ("dither", "dither", 3);
    addKey (
        "active", "bypass", [this] { return !isOn ("bypass"); }, [this] { toggle ("bypass"); }, false);
    addChoiceKeys ("stereo", "stmode", 2);

    // The three key parts act as one selector over extKey and keyListen; key0 and key1 both clear
    // keyListen before setting extKey.
    addKey (
        "key0", "extKey", [this] { return !isOn ("extKey"); },
        [this]
        {
            setListenSwitch ("keyListen", false);
            setParameterPlainValue (parameter ("extKey"), 0.0f);
        },
        false);
    addKey (
        "key1", "extKey", [this] { return isOn ("extKey") && !isOn ("keyListen"); },
        [this]
        {
            setListenSwitch ("keyListen", false);
            setParameterPlainValue (parameter ("extKey"), 1.0f);
        },
        false);
    addKey (
        "key2", "keyListen", [this] { return isOn ("keyListen"); },
        [this]
        {
            // Listening turns extKey on first if it is off; turning listen off leaves extKey on,
            // which then lights key1.
            if (!isOn ("extKey"))
                setParameterPlainValue (parameter ("extKey"), 1.0f);
            setListenSwitch ("keyListen", !isOn ("keyListen"));
        },
        false);

    // link0, link1 and link2 set link to 0, 50 and 100 and clear splitLink; each lights only while
    // split is off and link is nearest its value.
    for (int i = 0; i < 3; ++i)
    {
        const float value = 50.0f * (float) i;
        addKey (
            "link" + juce::String (i), "link",
            [this, value] { return !isOn ("splitLink") && nearestLinkValue (plainValue ("link")) == value; },
            [this, value]
            {
                setParameterPlainValue (parameter ("splitLink"), 0.0f);
                setParameterPlainValue (parameter ("link"), value);
            },
            false);
    }
    addKey (
        "link3", "splitLink", [this] { return isOn ("splitLink"); }, [this] { toggle ("splitLink"); }, false);

    addKey (
        "unity", "unity", [this] { return isOn ("unity"); },
        [this] { setListenSwitch ("unity", !isOn ("unity")); }, false);
    // learn and match both need a running search; matching decides which of the two lights.
    addKey (
        "learn", "learn", [this] { return isSearchRunning() && !matching; }, [this] { learnClicked(); },
        false);
    addKey (
        "match", "match", [this] { return matching && isSearchRunning(); }, [this] { matchClicked(); },
        false);

    addChoiceKeys ("knee", "knee", 2);
    addChoiceKeys ("ctype", "colourType", 3);
    addKey (
        "basslock", "bassLock", [this] { return isOn ("bassLock"); }, [this] { toggle ("bassLock"); }, false);
    addKey (
        "autorel", "autoRelease", [this] { return isOn ("autoRelease"); }, [this] { toggle ("autoRelease"); },
        false);
    addKey (
        "width", "widthGuard", [this] { return isOn ("widthGuard"); }, [this] { toggle ("widthGuard"); },
        false);
    addSwitchKeys ("infra", "infra", 1);
    addKey (
        "delta", "delta", [this] { return isOn ("delta"); },
        [this] { setListenSwitch ("delta", !isOn ("delta")); }, false);
    addKey (
        "bypass", "bypass", [this] { return isOn ("bypass"); }, [this] { toggle ("bypass"); }, false);
    addSwitchKeys ("tp", "truePeak", 0);
    addChoiceKeys ("preview", "preview", 3);
    addChoiceKeys ("codec", "codec", 3);

    addKey (
        "ref0", "reference", [this] { return isReferenceKeyLit(); }, [this] { chooseReference (false); },
        false);
    // With no reference loaded the click does nothing.
    addKey (
        "ref1", "reference", [this] { return processor.referenceListen.load(); },
        [this]
        {
            if (processor.getReference() != nullptr)
                processor.setReferenceListen (!processor.referenceListen.load());
        },
        false);

    for (int i = 0; i < 4; ++i)
        addKey (
            "snap" + juce::String (i), "snapshot", [this, i] { return currentSlot() == i; },
            [this, i] { selectSlot (i); }, false);
    // The undo and redo keys pass no isActive and are momentary.
    addKey (
        "undo0", "undo", nullptr, [this] { undoStep (false); }, true);
    addKey (
        "undo1", "redo", nullptr, [this] { undoStep (true); }, true);
}

void TorvelPanel::buildLedTable()
{
    auto* parts = getUiLayout()["parts"].getDynamicObject();
    if (parts == nullptr)
        return;
    for (const auto& part : parts->getProperties())
    {
        const auto& meter = part.value["meter"];
        if (meter.isVoid())
            continue;
        const auto& db = part.value["db"];
        // Without a "db" value the part's "i" index is used as the threshold.
        const float threshold = (float) (db.isVoid() ? part.value["i"] : db);
        const auto area = jsonRect (part.value["box"]).getSmallestIntegerContainer();
        // Each LED starts dark, with brightness and lastDrawn at 0.
        ledMeters[meter.toString()].push_back ({part.name.toString(), threshold, 0.0f, area, 0.0f});
    }
    // LEDs are ordered by plain string comparison of part names, so with equal prefixes a name
    // ending in 10 sorts before one ending in 2.
    for (auto& [name, leds] : ledMeters)
        std::sort (leds.begin(), leds.end(),
                   [] (const LedState& a, const LedState& b) { return a.partName.compare (b.partName) < 0; });
}

void TorvelPanel::setMidiLearnState (juce::String targetId, std::vector<MidiLearn::Mapping> mappings)
{
    learnTarget = std::move (targetId);
    learnMappings = std::move (mappings);
    // Repaints the whole panel, since the highlight and CC labels may move between any knobs.
    repaint();
}
} // namespace skarvel::ui
