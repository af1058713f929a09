/*
 * Accepts a link only when it starts with https, has more after that, and uses only address
 * characters.
 */
#include "services/WebLinks.h"

namespace vesk
{
bool isOpenableWebLink (const juce::String& link)
{
    static const juce::String allowed ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                                       "-._~:/?#[]@!&()*+,;=%");
    return link.startsWith ("https://") && link.length() > 8 && link.containsOnly (allowed);
}
} // namespace vesk
