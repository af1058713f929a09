#include "processor/TorvelProcessor.h"

// The listening switches (delta, unity, sidechain listen, reference listen), on the message
// thread; the audio thread reads them once per block.

void TorvelProcessor::setWithGesture (juce::RangedAudioParameter& parameter, float normalised)
{
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost (normalised);
    parameter.endChangeGesture();
}

void TorvelProcessor::setSwitchParameter (const juce::String& parameterId, bool on)
{
    auto* parameter = apvts.getParameter (parameterId);
    if (parameter == nullptr || (parameter->getValue() >= 0.5f) == on)
        return;
    setWithGesture (*parameter, on ? 1.0f : 0.0f);
}

void TorvelProcessor::clearAuditionModes()
{
    for (const auto* id : {"delta", "unity", "keyListen"})
        setSwitchParameter (id, false);
    referenceListen = false;
}

void TorvelProcessor::setReferenceListen (bool on)
{
    if (on && !referenceListen.load())
        referenceRestart = true;
    referenceListen = on;
}
