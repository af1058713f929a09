#pragma once

#include "services/UntrustedXml.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

// Shared by the fuzz tests of the checks of outside XML; they need nothing but the framework's core,
// so that they are also built on their own under AddressSanitizer (scripts/test.sh).
namespace xml_test
{
// Ends the program when one case runs longer than the bound: a parser that loops or recurses
// without end shows as a failure, not as a test run that never ends.
class Watchdog
{
public:
    Watchdog()
        : thread (
              [this]
              {
                  while (!stopping.load())
                  {
                      std::this_thread::sleep_for (std::chrono::milliseconds (50));
                      const auto started = caseStart.load();
                      if (started != 0 && nowMs() - started > boundMs)
                      {
                          std::fprintf (stderr, "a case took longer than %d ms: %s\n", boundMs,
                                        current.c_str());
                          std::abort();
                      }
                  }
              })
    {
    }

    ~Watchdog()
    {
        stopping.store (true);
        thread.join();
    }

    template <typename Fn>
    auto run (const std::string& description, Fn&& fn)
    {
        current = description;
        caseStart.store (nowMs());
        struct End
        {
            std::atomic<juce::int64>& start;
            ~End() { start.store (0); }
        } end{caseStart};
        return fn();
    }

private:
    static juce::int64 nowMs() { return juce::Time::currentTimeMillis(); }

    static constexpr int boundMs = 20000;
    std::atomic<bool> stopping{false};
    std::atomic<juce::int64> caseStart{0};
    std::string current;
    std::thread thread;
};

inline std::string rep (const std::string& s, size_t n)
{
    std::string out;
    out.reserve (s.size() * n);
    for (size_t i = 0; i < n; ++i)
        out += s;
    return out;
}

inline std::unique_ptr<juce::XmlElement> parseBytes (const std::string& bytes,
                                                     const vesk::xml::XmlLimits& limits)
{
    return vesk::xml::parseUntrustedXml (bytes.data(), bytes.size(), limits);
}

inline int fuzzRounds()
{
    const auto text = juce::SystemStats::getEnvironmentVariable ("TORVEL_FUZZ_ROUNDS", {});
    return text.isNotEmpty() ? std::max (1, text.getIntValue()) : 30000;
}
} // namespace xml_test
