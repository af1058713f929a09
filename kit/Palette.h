#pragma once

#include <juce_graphics/juce_graphics.h>

// The interface kit's one colour palette. Components take their colours only from here, often with a
// changed alpha. Entries that are defined as another entry always carry their source's value.
namespace vesk::palette
{
extern const juce::Colour navy;
extern const juce::Colour accent;
extern const juce::Colour accentDeep;
extern const juce::Colour ink;
extern const juce::Colour tooltipBackground;
extern const juce::Colour tooltipText;
extern const juce::Colour barTop;
extern const juce::Colour barBottom;
extern const juce::Colour keyText;
extern const juce::Colour keyOn;
extern const juce::Colour white;
extern const juce::Colour keyOutline;
extern const juce::Colour barField;
extern const juce::Colour outline;
extern const juce::Colour fill;
extern const juce::Colour barText;
extern const juce::Colour barLabel;
extern const juce::Colour windowBackground;
extern const juce::Colour text;
extern const juce::Colour textSoft;
extern const juce::Colour textMuted;
extern const juce::Colour textStrong;
extern const juce::Colour field;
extern const juce::Colour card;
extern const juce::Colour amber;
extern const juce::Colour beadLight;
extern const juce::Colour beadMid;
extern const juce::Colour beadRim;
extern const juce::Colour surface;
extern const juce::Colour menuTop;
extern const juce::Colour menuBottom;
extern const juce::Colour menuOutline;
extern const juce::Colour menuText;
extern const juce::Colour menuHeader;
extern const juce::Colour menuHighlightText;
extern const juce::Colour menuTick;
extern const juce::Colour glassBase;
extern const juce::Colour cardText;
extern const juce::Colour cardTextSoft;
extern const juce::Colour cardTextMuted;
extern const juce::Colour cardHeading;
extern const juce::Colour cardField;
extern const juce::Colour favourite;

// Number of named colours above.
inline constexpr int colourCount = 43;
} // namespace vesk::palette
