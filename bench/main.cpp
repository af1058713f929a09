#include <juce_events/juce_events.h>

#include <benchmark/benchmark.h>

// The benchmarks' own entry: JUCE's GUI side lives for the whole run and is shut down before the
// program's statics go, as in a host. A function-static initialiser would outlive the framework's
// own list of objects to delete at shutdown and crash the program at exit.
int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI framework;
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
