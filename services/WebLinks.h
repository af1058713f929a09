#pragma once

#include <juce_core/juce_core.h>

// The one check of a web link before anything opens it: the About card's keys (the editor hands it
// to the card), the update record's download link and the browser launch all ask it.
namespace vesk
{
// True for an https address ("https://" and at least one more character) made only of the characters
// a web address needs: letters, digits and - . _ ~ : / ? # [ ] @ ! & ( ) * + , ; = %. No blank, quote
// of either kind, backslash, dollar sign, backtick, control or non-ASCII character ever reaches a
// browser or a started process.
bool isOpenableWebLink (const juce::String& link);
} // namespace vesk
