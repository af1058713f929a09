#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace torvel_test
{
// Runs the message loop until the condition holds or the time runs out; true when it held.
inline bool runMessageLoopUntil (const std::function<bool()>& condition, int timeoutMs = 2000)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);
    while (!condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}

// Runs the message loop for that many milliseconds, so that posted calls arrive.
inline void settle (int ms = 60)
{
    runMessageLoopUntil ([] { return false; }, ms);
}
} // namespace torvel_test
