#pragma once

#include "processor/TorvelProcessor.h"

#include <juce_core/juce_core.h>

// The system-information text that the main menu copies to the clipboard for a support request.
namespace skarvel::ui
{
// The build number the product reports.
inline constexpr int productBuildNumber = 19;

// "Setup: stereo <stmode>, style <style>, latency <quality>, render <renderOs>, dither <dither>,
// true peak <truePeak>, ext sidechain <extKey>", each the parameter's current value text ("?" when
// the parameter does not exist).
juce::String setupLine (juce::AudioProcessorValueTreeState& parameters);

// Nine lines joined with line feeds: the six system-information lines, the setup line, and the
// settings and log locations. No path in it names the user.
juce::String supportSummary (TorvelProcessor& processor);

// Puts the summary on the system clipboard.
void copySupportSummary (TorvelProcessor& processor);
} // namespace skarvel::ui
