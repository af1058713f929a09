#pragma once

#include <juce_core/juce_core.h>
#include <juce_cryptography/juce_cryptography.h>

namespace torvel_test
{
// The committed update feeds of the tests, signed with the TEST-ONLY key (tests/services/feeds).
inline juce::File feedFolder()
{
    return juce::File (TORVEL_SOURCE_DIR).getChildFile ("tests/services/feeds");
}

inline juce::String feedText (const juce::String& name)
{
    return feedFolder().getChildFile (name + ".json").loadFileAsString().trim();
}

inline juce::RSAKey testPublicKey()
{
    return juce::RSAKey (feedFolder().getChildFile ("TEST-ONLY-feed-key.public").loadFileAsString().trim());
}

inline juce::RSAKey testPrivateKey()
{
    return juce::RSAKey (feedFolder().getChildFile ("TEST-ONLY-feed-key.private").loadFileAsString().trim());
}
} // namespace torvel_test
