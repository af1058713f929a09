#pragma once

#include "services/SignedJson.h"

// Signs an update feed for the update checker: the signature of a feed object is its signed digest
// (services/SignedJson.h) raised to the private exponent modulo the modulus, written as hexadecimal
// text into the member "sig". Used by the torvel_sign_feed tool and by the tests.
namespace vesk::online::signing
{
// A copy of feed with "sig" set to its signature under privateKey (an existing "sig" is replaced);
// a void value when feed is not an object or the key is not valid.
inline juce::var signFeed (const juce::var& feed, const juce::RSAKey& privateKey)
{
    if (feed.getDynamicObject() == nullptr || !privateKey.isValid())
        return {};

    auto value = signedDigest (feed);
    if (!privateKey.applyToValue (value))
        return {};

    juce::var signedFeed (new juce::DynamicObject());
    for (const auto& member : feed.getDynamicObject()->getProperties())
        if (member.name.toString() != "sig")
            signedFeed.getDynamicObject()->setProperty (member.name, member.value);
    signedFeed.getDynamicObject()->setProperty ("sig", value.toString (16));
    return signedFeed;
}

// The signed feed's text: the canonical form, so that nothing in the signed values changes on the
// way to the reader.
inline juce::String signFeedText (const juce::String& feedJson, const juce::RSAKey& privateKey)
{
    juce::var feed;
    if (!juce::JSON::parse (feedJson, feed).wasOk())
        return {};
    const auto signedFeed = signFeed (feed, privateKey);
    return signedFeed.getDynamicObject() != nullptr ? canonicalJson (signedFeed) + "\n" : juce::String();
}
} // namespace vesk::online::signing
