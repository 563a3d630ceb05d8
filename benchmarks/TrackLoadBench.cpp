#include "support/TestSupport.h"

#include <benchmark/benchmark.h>

// Decoding all eight recordings of the start-up kit, as a kit change or state restore does.
static void BM_LoadAllTrackSoundsStartUpKit (benchmark::State& state)
{
    ProcessorFixture bench;

    for (auto _ : state)
        bench.processor->loadAllTrackSounds();
}
BENCHMARK (BM_LoadAllTrackSoundsStartUpKit)->Unit (benchmark::kMicrosecond);

// One load of the longest recording ("Crash", 3.2 s at 48 kHz).
static void BM_LoadTrackSoundLongestRecording (benchmark::State& state)
{
    ProcessorFixture bench;
    auto& p = *bench.processor;
    p.applyInstrumentChoice (1, menuIdOf ("Crash"));

    for (auto _ : state)
        p.loadTrackSound (0);
}
BENCHMARK (BM_LoadTrackSoundLongestRecording)->Unit (benchmark::kMicrosecond);

// Building a whole processor: what a host pays for each new instance.
static void BM_ConstructProcessor (benchmark::State& state)
{
    for (auto _ : state)
    {
        ProcessorFixture bench;
        benchmark::DoNotOptimize (bench.processor.get());
    }
}
BENCHMARK (BM_ConstructProcessor)->Unit (benchmark::kMillisecond);
