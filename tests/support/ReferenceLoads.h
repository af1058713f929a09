#pragma once

#include "processor/TorvelProcessor.h"
#include "tests/support/MessageLoop.h"

#include <memory>

namespace torvel_test
{
// Loads a reference through the processor's job and serves the message loop until the load is
// done: the loader's error text, empty on success, or "still loading" when it did not end within
// the bound (far above any load here).
inline juce::String loadReferenceAndWait (TorvelProcessor& p, const juce::File& file, int timeoutMs = 120000)
{
    auto outcome = std::make_shared<juce::String> ("still loading");
    auto done = std::make_shared<bool> (false);
    p.loadReference (file,
                     [outcome, done] (const juce::String& error)
                     {
                         *outcome = error;
                         *done = true;
                     });
    runMessageLoopUntil ([done] { return *done; }, timeoutMs);
    return *outcome;
}
} // namespace torvel_test
