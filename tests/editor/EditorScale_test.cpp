#include "editor/EditorScale.h"

#include <gtest/gtest.h>

using namespace skarvel::ui;

TEST (EditorScale, RequestedScalesAreClamped)
{
    const struct
    {
        float requested, expected;
    } cases[] = {{0.0f, 1.0f},   {-1.0f, 1.0f}, {0.5f, 0.75f}, {0.75f, 0.75f},
                 {1.37f, 1.37f}, {2.0f, 2.0f},  {3.5f, 2.0f},  {std::nanf (""), 1.0f}};
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (clampEditorScale (c.requested), c.expected) << c.requested;
}

TEST (EditorScale, MenuSizesGiveWindowSizes)
{
    const struct
    {
        float scale;
        int width, height;
    } cases[] = {{0.75f, 750, 480}, {1.0f, 1000, 640},  {1.25f, 1250, 800},
                 {1.5f, 1500, 960}, {2.0f, 2000, 1280}, {1.37f, 1370, 877}};
    ASSERT_EQ (editorScaleSet.size(), 5u);
    for (const auto& c : cases)
    {
        const auto size = editorSizeAt (c.scale);
        EXPECT_EQ (size.x, c.width) << c.scale;
        EXPECT_EQ (size.y, c.height) << c.scale;
    }
}

TEST (EditorScale, StoredScaleIsFittedToTheUserArea)
{
    const struct
    {
        float stored;
        int areaWidth, areaHeight;
        float expected;
    } cases[] = {
        {2.0f, 1920, 1040, 1.25f},  // 1250 x 800 fits 1880 x 920; 1.5 needs 960 px of height
        {0.75f, 1920, 1040, 0.75f}, // never fitted below 1
        {1.0f, 800, 600, 1.0f},     // 1 is kept even where it does not fit
        {1.5f, 800, 600, 1.0f},     // fitting never goes below 1
        {1.75f, 1790, 1240, 1.75f}, // fits exactly
        {1.75f, 1789, 1240, 1.5f},  // one pixel too narrow
        {1.75f, 1790, 1239, 1.5f},  // one pixel too low
        {1.75f, 1600, 1000, 1.25f}, {2.0f, 2040, 1400, 2.0f},
        {2.0f, 0, 0, 1.25f},     // no display: as 1920 x 1040
        {1.1f, 1000, 700, 1.0f}, // a scale between the steps falls to a step
        {1.1f, 1200, 900, 1.1f},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (fitEditorScale (c.stored, c.areaWidth, c.areaHeight), c.expected)
            << c.stored << " on " << c.areaWidth << " x " << c.areaHeight;
}

// Ardour's VST3 window never gets smaller than the editor was when it was first shown while the
// host may resize the editor; there the window follows the editor's own sizes (UI size, corner grip).
TEST (EditorScale, OnlyHostsThatFollowTheEditorBothWaysMayResizeIt)
{
    using Host = juce::PluginHostType;
    using Wrapper = juce::AudioProcessor::WrapperType;
    const struct
    {
        Wrapper wrapper;
        Host::HostType host;
        bool mayResize;
    } cases[] = {{Wrapper::wrapperType_VST3, Host::Ardour, false},
                 {Wrapper::wrapperType_VST3, Host::Reaper, true},
                 {Wrapper::wrapperType_VST3, Host::BitwigStudio, true},
                 {Wrapper::wrapperType_VST3, Host::UnknownHost, true},
                 {Wrapper::wrapperType_Standalone, Host::Ardour, true},
                 {Wrapper::wrapperType_Undefined, Host::UnknownHost, true}};
    for (const auto& c : cases)
        EXPECT_EQ (hostMayResizeEditor (c.wrapper, c.host), c.mayResize)
            << static_cast<int> (c.wrapper) << " in " << static_cast<int> (c.host);
}
