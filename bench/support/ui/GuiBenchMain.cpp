#include "bench/workspace/PageBenchSupport.h"

#include <benchmark/benchmark.h>

// JUCE is started here, before any benchmark, and shut down when main returns:
// started from a static inside a benchmark, its shutdown ran after the exit
// handlers had already destroyed the list of objects JUCE deletes at shutdown,
// and the process aborted on a corrupted heap as it exited.
int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    quillmere::bench::endPageSession();
    return 0;
}
