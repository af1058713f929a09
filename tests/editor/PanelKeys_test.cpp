#include "PanelTestSupport.h"

#include <gtest/gtest.h>

using torvel_test::HostEvents;
using torvel_test::PanelFixture;

namespace
{
void clickKey (PanelFixture& f, const juce::String& part)
{
    f.pause();
    f.click (f.centreOf (f.key (part)));
}

std::vector<juce::String> litKeys (PanelFixture& f, const juce::String& prefix)
{
    std::vector<juce::String> lit;
    for (const auto& key : f.panel->getKeys())
        if (key->partName.startsWith (prefix) && key->isLit())
            lit.push_back (key->partName);
    return lit;
}
} // namespace

// Every lamp of the layout gets its key, in the order of the key table, over its box inset by 2 px.
TEST (PanelKeys, ConstructionFollowsTheKeyTable)
{
    PanelFixture f;
    const char* const order[] = {
        "mode0",   "mode1",    "render0",  "render1",  "dither0",  "dither1", "dither2", "active",
        "stereo0", "stereo1",  "key0",     "key1",     "key2",     "link0",   "link1",   "link2",
        "link3",   "unity",    "learn",    "match",    "knee0",    "knee1",   "ctype0",  "ctype1",
        "ctype2",  "basslock", "autorel",  "width",    "infra0",   "infra1",  "delta",   "bypass",
        "tp0",     "tp1",      "preview0", "preview1", "preview2", "codec0",  "codec1",  "codec2",
        "ref0",    "ref1",     "snap0",    "snap1",    "snap2",    "snap3",   "undo0",   "undo1"};
    const auto& keys = f.panel->getKeys();
    ASSERT_EQ (keys.size(), std::size (order));
    for (size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ (keys[i]->partName, order[i]);

    EXPECT_EQ (f.key ("mode0").getBounds(), juce::Rectangle<int> (95, 428, 32, 16));
    EXPECT_EQ (f.key ("active").tooltipKey, "bypass");
    EXPECT_EQ (f.key ("active").getTooltip(), "tip bypass");
    EXPECT_EQ (f.key ("snap2").tooltipKey, "snapshot");
    EXPECT_EQ (f.key ("undo1").tooltipKey, "redo");
    EXPECT_TRUE (f.key ("undo0").momentary);
    EXPECT_FALSE (f.key ("snap0").momentary);
}

// Choice and switch keys set their value with one gesture each and light the key of the value.
TEST (PanelKeys, ChoiceAndSwitchKeys)
{
    struct Case
    {
        const char* part;
        const char* id;
        float value;
        const char* prefix;
    };
    const Case cases[] = {
        {"mode0", "quality", 0.0f, "mode"},       {"render0", "renderOs", 0.0f, "render"},
        {"dither2", "dither", 2.0f, "dither"},    {"stereo1", "stmode", 1.0f, "stereo"},
        {"knee0", "knee", 0.0f, "knee"},          {"ctype2", "colourType", 2.0f, "ctype"},
        {"infra0", "infra", 0.0f, "infra"},       {"infra1", "infra", 1.0f, "infra"},
        {"tp1", "truePeak", 0.0f, "tp"},          {"tp0", "truePeak", 1.0f, "tp"},
        {"preview1", "preview", 1.0f, "preview"}, {"codec2", "codec", 2.0f, "codec"},
    };
    PanelFixture f;
    for (const auto& c : cases)
    {
        HostEvents host (*f.processor);
        clickKey (f, c.part);
        EXPECT_EQ (f.plain (c.id), c.value) << c.part;
        EXPECT_EQ (host.all(), "bse") << c.part;
        EXPECT_EQ (litKeys (f, c.prefix), std::vector<juce::String>{c.part}) << c.part;
    }
}

// Toggles flip their parameter; "active" and "bypass" are two faces of one parameter.
TEST (PanelKeys, TogglesAndThePowerKey)
{
    PanelFixture f;
    struct Case
    {
        const char* part;
        const char* id;
    };
    for (const auto& c : {Case{"basslock", "bassLock"}, Case{"autorel", "autoRelease"},
                          Case{"width", "widthGuard"}, Case{"link3", "splitLink"}, Case{"bypass", "bypass"}})
    {
        const float before = f.plain (c.id);
        HostEvents host (*f.processor);
        clickKey (f, c.part);
        EXPECT_EQ (f.plain (c.id), 1.0f - before) << c.part;
        EXPECT_EQ (f.key (c.part).isLit(), before == 0.0f) << c.part;
        clickKey (f, c.part);
        EXPECT_EQ (f.plain (c.id), before) << c.part;
        EXPECT_EQ (host.all(), "bsebse") << c.part;
    }

    EXPECT_TRUE (f.key ("active").isLit());
    clickKey (f, "active");
    EXPECT_EQ (f.plain ("bypass"), 1.0f);
    EXPECT_FALSE (f.key ("active").isLit());
    EXPECT_TRUE (f.key ("bypass").isLit());
}

// The link keys light the nearest of 0, 50 and 100 (ties to the lower) unless the link is split.
TEST (PanelKeys, LinkKeys)
{
    PanelFixture f;
    struct Case
    {
        float link;
        const char* lit;
    };
    for (const auto& c : {Case{0.0f, "link0"}, Case{25.0f, "link0"}, Case{26.0f, "link1"},
                          Case{75.0f, "link1"}, Case{76.0f, "link2"}, Case{100.0f, "link2"}})
    {
        f.setPlain ("link", c.link);
        EXPECT_EQ (litKeys (f, "link"), std::vector<juce::String>{c.lit}) << c.link;
    }
    f.setPlain ("splitLink", 1.0f);
    EXPECT_EQ (litKeys (f, "link"), std::vector<juce::String>{"link3"});

    HostEvents host (*f.processor);
    clickKey (f, "link1");
    EXPECT_EQ (f.plain ("splitLink"), 0.0f);
    EXPECT_EQ (f.plain ("link"), 50.0f);
    EXPECT_EQ (host.of ("splitLink"), "bse");
    EXPECT_EQ (host.of ("link"), "bse");
}

// The sidechain keys: key listening needs the external key and goes off when the key is chosen.
TEST (PanelKeys, SidechainKeys)
{
    PanelFixture f;
    EXPECT_EQ (litKeys (f, "key"), std::vector<juce::String>{"key0"});

    HostEvents host (*f.processor);
    clickKey (f, "key2");
    EXPECT_EQ (f.plain ("extKey"), 1.0f);
    EXPECT_EQ (f.plain ("keyListen"), 1.0f);
    EXPECT_EQ (litKeys (f, "key"), std::vector<juce::String>{"key2"});
    EXPECT_EQ (host.of ("extKey"), "bse");
    EXPECT_EQ (host.of ("keyListen"), "bse");

    host.clear();
    clickKey (f, "key1");
    EXPECT_EQ (f.plain ("keyListen"), 0.0f);
    EXPECT_EQ (f.plain ("extKey"), 1.0f);
    EXPECT_EQ (litKeys (f, "key"), std::vector<juce::String>{"key1"});
    EXPECT_EQ (host.of ("keyListen"), "bse");

    // With listening off, choosing the internal key sends nothing for the listen switch.
    host.clear();
    clickKey (f, "key0");
    EXPECT_EQ (f.plain ("extKey"), 0.0f);
    EXPECT_EQ (host.of ("keyListen"), "");
    EXPECT_EQ (host.of ("extKey"), "bse");
}

// Listen switches: delta and unity turn on and off with one gesture per change.
TEST (PanelKeys, ListenSwitches)
{
    PanelFixture f;
    for (const char* id : {"delta", "unity"})
    {
        HostEvents host (*f.processor);
        clickKey (f, id);
        EXPECT_EQ (f.plain (id), 1.0f);
        EXPECT_TRUE (f.key (id).isLit());
        clickKey (f, id);
        EXPECT_EQ (f.plain (id), 0.0f);
        EXPECT_EQ (host.of (id), "bsebse");
    }
}

// A right click asks for the control menu of the key's tooltip key and presses nothing.
TEST (PanelKeys, RightClickAsksForTheControlMenu)
{
    PanelFixture f;
    juce::StringArray asked;
    f.panel->onControlMenu = [&] (const juce::String& id) { asked.add (id); };
    HostEvents host (*f.processor);
    for (const char* part : {"active", "bypass", "undo0", "snap3", "dither1"})
    {
        f.pause();
        f.click (f.centreOf (f.key (part)), {}, juce::ModifierKeys::rightButtonModifier);
        EXPECT_FALSE (f.key (part).pressed);
    }
    EXPECT_EQ (asked, juce::StringArray ({"bypass", "bypass", "undo", "snapshot", "dither"}));
    EXPECT_EQ (host.all(), "");
}

// A momentary key is lit while held; the reference keys do nothing without a reference.
TEST (PanelKeys, MomentaryAndReferenceKeys)
{
    PanelFixture f;
    auto& undo = f.key ("undo0");
    EXPECT_FALSE (undo.isLit());
    f.pause();
    f.press (f.centreOf (undo));
    EXPECT_TRUE (undo.isLit());
    f.release (f.centreOf (undo));
    EXPECT_FALSE (undo.isLit());

    HostEvents host (*f.processor);
    clickKey (f, "ref1");
    EXPECT_FALSE (f.processor->referenceListen.load());
    EXPECT_FALSE (f.key ("ref0").isLit());
    EXPECT_EQ (host.all(), "");

    // The snapshot key of the current slot is lit.
    EXPECT_EQ (litKeys (f, "snap"), std::vector<juce::String>{"snap0"});
}

// A host change of a key's parameter marks only that key's lamp as changed.
TEST (PanelKeys, HostChangesRelightKeys)
{
    PanelFixture f;
    f.panel->takeChangedAreas();
    EXPECT_TRUE (f.panel->takeChangedAreas().isEmpty());
    f.setPlain ("dither", 1.0f);
    const auto areas = f.panel->takeChangedAreas();
    EXPECT_TRUE (areas.containsRectangle (f.key ("dither0").getBounds()));
    EXPECT_TRUE (areas.containsRectangle (f.key ("dither1").getBounds()));
    EXPECT_FALSE (areas.intersects (f.key ("mode0").getBounds()));
    EXPECT_FALSE (areas.intersects (skarvel::ui::TorvelPanel::historyArea()));
}

// "learn" starts and stops the automatic gain search; "match" matches the target to a loaded
// reference and lights while that search runs; "ref1" then switches listening to the reference.
TEST (PanelKeys, SearchMatchAndReferenceKeys)
{
    PanelFixture f;
    clickKey (f, "learn");
    EXPECT_TRUE (f.processor->autoGainRunning);
    EXPECT_TRUE (f.key ("learn").isLit());
    EXPECT_FALSE (f.key ("match").isLit());
    clickKey (f, "learn");
    EXPECT_FALSE (f.processor->autoGainRunning);
    EXPECT_FALSE (f.key ("learn").isLit());

    auto track = std::make_unique<ReferenceTrack>();
    track->name = "song";
    track->audio.setSize (2, 4800);
    track->audio.clear();
    track->integratedLufs = -12.2;
    f.processor->handOverReference (std::move (track));
    EXPECT_TRUE (f.key ("ref0").isLit());

    HostEvents host (*f.processor);
    clickKey (f, "match");
    EXPECT_TRUE (f.processor->autoGainRunning);
    EXPECT_TRUE (f.panel->isMatching());
    EXPECT_EQ (f.plain ("target"), -12.0f);
    EXPECT_EQ (host.of ("target"), "bse");
    EXPECT_TRUE (f.key ("match").isLit());
    EXPECT_FALSE (f.key ("learn").isLit());

    // When the search ends on its own, the next meter step forgets the match.
    f.processor->stopAutoGain();
    f.panel->advanceMeters (1.0 / 30.0);
    EXPECT_FALSE (f.panel->isMatching());

    clickKey (f, "ref1");
    EXPECT_TRUE (f.processor->referenceListen.load());
    EXPECT_TRUE (f.key ("ref1").isLit());
    clickKey (f, "ref1");
    EXPECT_FALSE (f.processor->referenceListen.load());
}

// The snapshot keys switch slots and light the current one; the undo keys step through the history.
TEST (PanelKeys, SnapshotAndUndoKeys)
{
    PanelFixture f;
    clickKey (f, "snap2");
    EXPECT_EQ (f.processor->platform.getCurrentSlot(), 2);
    EXPECT_EQ (litKeys (f, "snap"), std::vector<juce::String>{"snap2"});

    clickKey (f, "dither2");
    EXPECT_EQ (f.plain ("dither"), 2.0f);
    clickKey (f, "undo0");
    EXPECT_EQ (f.plain ("dither"), 0.0f);
    clickKey (f, "undo1");
    EXPECT_EQ (f.plain ("dither"), 2.0f);
}
