#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <memory>

// The skin of the main panel: the parsed layout document ui_layout.json and the process-wide cache of
// decoded skin pictures. Pictures come in two sets, name_1x.ext and name_2x.ext, the 2x set with twice
// the width and height. Coordinates in the layout are logical pixels of the 1000 x 600 panel.
namespace skarvel::ui
{
// The parsed layout: an object, or void when the document is missing or not valid JSON. Parsed once.
const juce::var& getUiLayout();

// File name ("knob_big_2x.png") to decoded picture; a null picture marks a file that is missing or
// cannot be decoded, so it is searched for once only. Message thread only.
std::map<juce::String, juce::Image>& skinImageCache();

// The picture name + "_1x." + extension, or "_2x." with twoX, decoded once and then served from the
// cache; a null image when it is missing, empty or undecodable.
juce::Image loadSkinImage (const juce::String& name, const juce::String& extension, bool twoX);

// An embedded SVG drawing (a logo) by its file name; null when it is missing or unreadable.
std::unique_ptr<juce::Drawable> embeddedDrawable (const juce::String& fileName);

// Releases every cached picture (when the last processor of the module goes).
void clearSkinImageCache();

// Layout values: [x, y] as a point; [x1, y1, x2, y2] as a rectangle; a relative [x1, y1, x2, y2]
// scaled and placed around a centre. A missing key or element reads as 0.
juce::Point<float> jsonPoint (const juce::var& value);
juce::Rectangle<float> jsonRect (const juce::var& value);
juce::Rectangle<float> jsonRectAround (const juce::var& value, juce::Point<float> centre, float scale);
} // namespace skarvel::ui
