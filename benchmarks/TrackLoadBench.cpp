#include "support/TestSupport.h"

#include <benchmark/benchmark.h>

// Decoding all eight recordings of the start-up kit, as a kit change or state restore
// does; with expressive hits on, every layer and take of them (about seven each).
static void BM_LoadAllTrackSoundsStartUpKit (benchmark::State& state)
{
    ProcessorFixture bench;
    bench.processor->setExpressiveHits (state.range (0) != 0);

    for (auto _ : state)
        bench.processor->tracks.loadAllTrackSounds();
}
BENCHMARK (BM_LoadAllTrackSoundsStartUpKit)->ArgName ("expressive")->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);

// One load of the longest recording ("Crash", 3.2 s at 48 kHz); expressive, its seven
// takes.
static void BM_LoadTrackSoundLongestRecording (benchmark::State& state)
{
    ProcessorFixture bench;
    auto& p = *bench.processor;
    p.setExpressiveHits (state.range (0) != 0);
    p.applyInstrumentChoice (1, menuIdOf ("Crash"));

    for (auto _ : state)
        p.tracks.loadTrackSound (0);
}
BENCHMARK (BM_LoadTrackSoundLongestRecording)->ArgName ("expressive")->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);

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

namespace
{
    // Ten seconds of stereo noise at 48 kHz, 24-bit: the longest own sample there is,
    // and one that compresses badly.
    juce::File writeLongestSample (const juce::File& folder)
    {
        const auto file = folder.getChildFile ("longest.wav");
        juce::AudioBuffer<float> audio (2, 480000);
        juce::Random random (1);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                audio.setSample (ch, i, 0.5f * (random.nextFloat() * 2.0f - 1.0f) * std::exp (-i / 96000.0f));

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (file.createOutputStream().release(), 48000.0, 2, 24, {}, 0));
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        return file;
    }

    struct EightOwnSamples
    {
        EightOwnSamples()
        {
            const auto file = writeLongestSample (fixture.settings.folder);
            for (int track = 1; track <= 8; ++track)
                fixture.processor->loadCustomSample (track, file);
        }

        ProcessorFixture fixture;
    };
} // namespace

// Loading the longest own sample: decoding, storing as FLAC and decoding that again.
static void BM_LoadOwnSampleTenSecondsStereo48k (benchmark::State& state)
{
    ProcessorFixture bench;
    const auto file = writeLongestSample (bench.settings.folder);

    for (auto _ : state)
        bench.processor->loadCustomSample (1, file);
}
BENCHMARK (BM_LoadOwnSampleTenSecondsStereo48k)->Unit (benchmark::kMillisecond);

// A host saving a session whose eight tracks all play such a sample.
static void BM_SaveStateWithEightOwnSamples (benchmark::State& state)
{
    EightOwnSamples eight;
    juce::MemoryBlock block;

    for (auto _ : state)
    {
        eight.fixture.processor->getStateInformation (block);
        benchmark::DoNotOptimize (block.getData());
    }

    state.counters["bytes"] = (double) block.getSize();
}
BENCHMARK (BM_SaveStateWithEightOwnSamples)->Unit (benchmark::kMillisecond);

// Opening that session: a new processor, then the state.
static void BM_RestoreStateWithEightOwnSamplesInANewProcessor (benchmark::State& state)
{
    EightOwnSamples eight;
    juce::MemoryBlock block;
    eight.fixture.processor->getStateInformation (block);

    for (auto _ : state)
    {
        ProcessorFixture fresh;
        fresh.processor->setStateInformation (block.getData(), (int) block.getSize());
        benchmark::DoNotOptimize (fresh.processor.get());
    }
}
BENCHMARK (BM_RestoreStateWithEightOwnSamplesInANewProcessor)->Unit (benchmark::kMillisecond);
