#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// A loaded reference: two channels at the host rate with its measured loudness and peak.
struct ReferenceTrack
{
    juce::String name;
    juce::AudioBuffer<float> audio;
    double sampleRate = 48000.0;
    double integratedLufs = -200.0;
    double truePeakDb = -200.0;
    double plr = 0.0;
    double loudnessRange = 0.0;
};
