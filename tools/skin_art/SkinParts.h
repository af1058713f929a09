#pragma once

#include "SkinArtStyle.h"

// Painters of the panel's pieces. Every painter draws in logical panel pixels; the caller scales.
namespace skinart
{
// How a key or lamp looks.
enum class KeyKind
{
    lightKey, // a choice key on the light faceplate
    darkKey,  // a choice key on the dark screen housing
    lamp,     // a small key with an LED window on the faceplate
    power     // the round power lamp
};

struct KeyLook
{
    KeyKind kind = KeyKind::lightKey;
    juce::String text;      // face text of a key
    juce::String label;     // legend above a lamp
    juce::Colour litColour; // colour of the lit state
};

// Look of a part of the layout by its name ("mode0", "bypass", ...).
KeyLook keyLookFor (const juce::String& partName);

// Key or lamp inside its layout box; lit or unlit. The box is in the current coordinate space.
void paintKey (juce::Graphics& g, const Faces& faces, juce::Rectangle<float> box, const KeyLook& look,
               bool lit);

// LED colour of a level LED lighting at the given dB.
juce::Colour levelLedColour (float db);

// One LED core rectangle inside its box (level LEDs are horizontal bars, width LEDs vertical bars).
juce::Rectangle<float> ledCore (juce::Rectangle<float> box, bool widthStrip);

// A lit LED in its box.
void paintLitLed (juce::Graphics& g, juce::Rectangle<float> box, juce::Rectangle<float> core,
                  juce::Colour colour);

// The knob's cap, drawn once per radius and pixel scale (pixels per logical pixel).
juce::Image makeCapTexture (float radius, float pixelScale);

// One film-strip frame: the knob of the given radius at position 0..1, centred at the origin. The
// origin must sit on a whole pixel so the cap texture lands pixel for pixel.
void paintKnob (juce::Graphics& g, float radius, float position, const juce::Image& capTexture,
                float pixelScale);

// The mask of a knob's cast shadow, centred at the origin.
void paintKnobShadowMask (juce::Graphics& g, float radius);

// Sweep of the knobs: angle in radians (0 = up, clockwise) of a position 0..1.
float knobAngle (float position);
} // namespace skinart
