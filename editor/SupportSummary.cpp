/*
 * Builds the support text and copies it to the clipboard. The text is the system-information
 * lines, one line of current parameter value texts, and the path lines.
 */
#include "editor/SupportSummary.h"

#include "services/SystemInfo.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace skarvel::ui
{
namespace
{
juce::String valueText (juce::AudioProcessorValueTreeState& parameters, const char* id)
{
    // A parameter ID that is not found shows as ? and the rest of the line is still built.
    if (auto* parameter = parameters.getParameter (id))
        return parameter->getCurrentValueAsText();
    return "?";
}
} // namespace

juce::String setupLine (juce::AudioProcessorValueTreeState& parameters)
{
    return "Setup: stereo " + valueText (parameters, "stmode") + ", style " +
           valueText (parameters, "style") + ", latency " + valueText (parameters, "quality") + ", render " +
           valueText (parameters, "renderOs") + ", dither " + valueText (parameters, "dither") +
           ", true peak " + valueText (parameters, "truePeak") + ", ext sidechain " +
           valueText (parameters, "extKey");
}

juce::String supportSummary (TorvelProcessor& processor)
{
    // The order of these calls sets the order of lines in the copied text.
    auto lines = vesk::support::systemInfoLines (processor, productBuildNumber);
    lines.add (setupLine (processor.apvts));
    lines.addArray (vesk::support::pathLines());
    return lines.joinIntoString ("\n");
}

void copySupportSummary (TorvelProcessor& processor)
{
    juce::SystemClipboard::copyTextToClipboard (supportSummary (processor));
}
} // namespace skarvel::ui
