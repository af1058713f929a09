/*
 * Checks the palette in three ways: base colours against fixed ARGB literals, derived colours
 * against the colour they copy, and the palette's reported colour count. Pointer tables let one
 * loop check each entry against the namespace colours themselves.
 */
#include "kit/Palette.h"

#include <gtest/gtest.h>

namespace pal = vesk::palette;

TEST (Palette, IndependentColoursHaveTheirValues)
{
    // Several names share a literal, such as navy, ink, barText and text. They are listed apart so
    // each name stays pinned on its own.
    const std::pair<const juce::Colour*, juce::uint32> table[] = {
        {&pal::navy, 0xff172036},
        {&pal::accent, 0xff00a3a1},
        {&pal::accentDeep, 0xff00707e},
        {&pal::ink, 0xff172036},
        {&pal::tooltipBackground, 0xfff3ead3},
        {&pal::tooltipText, 0xff1d1a10},
        {&pal::barTop, 0xfffbfbfc},
        {&pal::barBottom, 0xffeef0f3},
        {&pal::keyText, 0xff3b4661},
        {&pal::keyOutline, 0xffc6cdd6},
        {&pal::outline, 0xffc6cdd6},
        {&pal::fill, 0xff97a0ae},
        {&pal::barText, 0xff172036},
        {&pal::barLabel, 0xff97a0ae},
        {&pal::windowBackground, 0xfff5f6f8},
        {&pal::text, 0xff172036},
        {&pal::textSoft, 0xff3b4661},
        {&pal::textMuted, 0xff677187},
        {&pal::textStrong, 0xff28334e},
        {&pal::field, 0xffeef0f3},
        {&pal::card, 0xfffbfbfc},
        {&pal::amber, 0xffe4a43c},
        {&pal::beadLight, 0xfffbfbfc},
        {&pal::beadMid, 0xffe1e6eb},
        {&pal::beadRim, 0xff97a0ae},
        {&pal::surface, 0xfffbfbfc},
        {&pal::menuTop, 0xfffbfbfc},
        {&pal::menuBottom, 0xffeef0f3},
        {&pal::menuOutline, 0xffc6cdd6},
        {&pal::menuText, 0xff172036},
        {&pal::menuHeader, 0xff677187},
        {&pal::white, 0xffffffff},
        {&pal::barField, 0xffffffff},
    };
    // EXPECT_EQ goes on after a mismatch, so one run reports each wrong colour rather than only
    // the first.
    for (const auto& [colour, argb] : table)
        EXPECT_EQ (colour->getARGB(), argb);
}

TEST (Palette, DerivedColoursEqualTheirSources)
{
    // These pairs pass whatever the source's value, as long as the derived colour tracks it.
    const std::pair<const juce::Colour*, const juce::Colour*> table[] = {
        {&pal::keyOn, &pal::accent},
        {&pal::menuTick, &pal::accent},
        {&pal::menuHighlightText, &pal::accentDeep},
        {&pal::glassBase, &pal::windowBackground},
        {&pal::cardText, &pal::text},
        {&pal::cardTextSoft, &pal::textSoft},
        {&pal::cardTextMuted, &pal::textMuted},
        {&pal::cardHeading, &pal::textStrong},
        {&pal::cardField, &pal::field},
        {&pal::favourite, &pal::amber},
        {&pal::white, &pal::barField},
    };
    for (const auto& [derived, source] : table)
        EXPECT_EQ (derived->getARGB(), source->getARGB());
    EXPECT_EQ (pal::white, juce::Colours::white);
    // These literals also pin a few derived colours, so a changed source shows up here even while
    // the table above passes.
    EXPECT_EQ (pal::keyOn.getARGB(), 0xff00a3a1u);
    EXPECT_EQ (pal::menuHighlightText.getARGB(), 0xff00707eu);
    EXPECT_EQ (pal::favourite.getARGB(), 0xffe4a43cu);
    // 43 is the 33 colours of the first table plus the 10 names of the second that are not in it;
    // white is already in the first.
    EXPECT_EQ (pal::colourCount, 43);
}
