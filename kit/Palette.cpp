/*
 * Defines each palette colour as a constant global, most from a literal value and some as a copy
 * of an earlier entry, such as keyOn from accent or the card text entries from the general text
 * ones. A copy is made when this file's globals are set up, so changing a source literal changes
 * every entry copied from it. Giving a derived entry a literal of its own breaks that link.
 */
#include "kit/Palette.h"

// Definitions in table order: every derived entry follows its source in this file, so it is
// initialised from an already set value.
namespace vesk::palette
{
const juce::Colour navy{0xff172036};
const juce::Colour accent{0xff00a3a1};
const juce::Colour accentDeep{0xff00707e};
const juce::Colour ink{0xff172036};
const juce::Colour tooltipBackground{0xfff3ead3};
const juce::Colour tooltipText{0xff1d1a10};
const juce::Colour barTop{0xfffbfbfc};
const juce::Colour barBottom{0xffeef0f3};
const juce::Colour keyText{0xff3b4661};
// Copied from accent at start-up, which works only because accent is defined above it in this
// file.
const juce::Colour keyOn{accent};
const juce::Colour white{
    0xffffffff}; // JUCE's opaque white, written out: no dependence on another file's start-up order
const juce::Colour keyOutline{0xffc6cdd6};
const juce::Colour barField{white};
const juce::Colour outline{0xffc6cdd6};
const juce::Colour fill{0xff97a0ae};
const juce::Colour barText{0xff172036};
const juce::Colour barLabel{0xff97a0ae};
const juce::Colour windowBackground{0xfff5f6f8};
const juce::Colour text{0xff172036};
const juce::Colour textSoft{0xff3b4661};
const juce::Colour textMuted{0xff677187};
const juce::Colour textStrong{0xff28334e};
const juce::Colour field{0xffeef0f3};
const juce::Colour card{0xfffbfbfc};
const juce::Colour amber{0xffe4a43c};
const juce::Colour beadLight{0xfffbfbfc};
const juce::Colour beadMid{0xffe1e6eb};
const juce::Colour beadRim{0xff97a0ae};
const juce::Colour surface{0xfffbfbfc};
const juce::Colour menuTop{0xfffbfbfc};
const juce::Colour menuBottom{0xffeef0f3};
const juce::Colour menuOutline{0xffc6cdd6};
const juce::Colour menuText{0xff172036};
const juce::Colour menuHeader{0xff677187};
const juce::Colour menuHighlightText{accentDeep};
const juce::Colour menuTick{accent};
// From here on each entry copies an earlier one, so all of them must stay below their sources.
const juce::Colour glassBase{windowBackground};
const juce::Colour cardText{text};
const juce::Colour cardTextSoft{textSoft};
const juce::Colour cardTextMuted{textMuted};
const juce::Colour cardHeading{textStrong};
const juce::Colour cardField{field};
const juce::Colour favourite{amber};
} // namespace vesk::palette
