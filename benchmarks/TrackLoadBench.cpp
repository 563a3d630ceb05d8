#include "LongSamples.h"
#include "support/TestSupport.h"

#include <benchmark/benchmark.h>

// Decoding all eight recordings of the start-up kit, as a kit change or state restore
// does; with expressive hits on, every layer and take of them (about seven each).
static void BM_LoadAllTrackSoundsStartUpKit (benchmark::State& state)
{
    ProcessorFixture bench;
    bench.processor->session.setExpressiveHits (state.range (0) != 0);

    for (auto _ : state)
        bench.processor->session.tracks.loadAllTrackSounds();
}
BENCHMARK (BM_LoadAllTrackSoundsStartUpKit)->ArgName ("expressive")->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);

// One load of the longest recording ("Crash", 3.2 s at 48 kHz); expressive, its seven
// takes.
static void BM_LoadTrackSoundLongestRecording (benchmark::State& state)
{
    ProcessorFixture bench;
    auto& p = *bench.processor;
    p.session.setExpressiveHits (state.range (0) != 0);
    p.session.applyInstrumentChoice (1, menuIdOf ("Crash"));

    for (auto _ : state)
        p.session.tracks.loadTrackSound (0);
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
    using zembatrix::bench::writeLongestSample;

    struct EightOwnSamples
    {
        // Eight different recordings, so that nothing is shared.
        EightOwnSamples()
        {
            for (int track = 1; track <= 8; ++track)
                fixture.processor->session.loadCustomSample (track, writeLongestSample (fixture.settings.folder, track));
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
        bench.processor->session.loadCustomSample (1, file);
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

namespace
{
    // An SFZ kit of 100 samples: eight keys, each with four velocity layers of three
    // round-robin takes, and four more; 16-bit stereo at 44.1 kHz, 1.7 s each, about
    // 60 MB once decoded. Decaying noise, so that it compresses as real drums do.
    juce::File writeHundredSampleKit (const juce::File& folder)
    {
        juce::Random random (7);
        juce::WavAudioFormat wav;
        juce::String sfz;
        int written = 0;

        const auto writeSample = [&] (const juce::String& name) {
            juce::AudioBuffer<float> audio (2, 75000);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < audio.getNumSamples(); ++i)
                    audio.setSample (ch, i, 0.5f * (random.nextFloat() * 2.0f - 1.0f) * std::exp (-i / 20000.0f));

            const auto file = folder.getChildFile (name);
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (file.createOutputStream().release(), 44100.0, 2, 16, {}, 0));
            writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
            ++written;
        };

        folder.createDirectory();

        for (int key = 0; key < 8; ++key)
            for (int layer = 0; layer < 4; ++layer)
            {
                sfz << "<group> key=" << (36 + key) << " lovel=" << (1 + layer * 32) << " hivel=" << juce::jmin (127, 32 + layer * 32)
                    << " seq_length=3\n";
                for (int take = 0; take < 3 + (key < 4 && layer == 3 ? 1 : 0); ++take)
                {
                    const auto name = "k" + juce::String (key) + "l" + juce::String (layer) + "t" + juce::String (take) + ".wav";
                    writeSample (name);
                    sfz << "<region> sample=" << name << " seq_position=" << (take + 1) << "\n";
                }
            }

        jassert (written == 100);
        const auto file = folder.getChildFile ("hundred.sfz");
        file.replaceWithText (sfz);
        return file;
    }
} // namespace

// Importing a kit of 100 samples (about 60 MB decoded): reading it, decoding every take of
// the eight instruments the tracks take, and storing them as own samples.
static void BM_ImportHundredSampleKit (benchmark::State& state)
{
    TempSettingsFolder files;
    const auto kit = writeHundredSampleKit (files.folder.getChildFile ("kit"));

    for (auto _ : state)
    {
        ProcessorFixture bench;
        benchmark::DoNotOptimize (bench.processor->session.importKitNow (kit, false));
    }
}
BENCHMARK (BM_ImportHundredSampleKit)->Unit (benchmark::kMillisecond)->Iterations (1);

// Restoring a state that holds that kit into a new processor, as a host opening the session.
static void BM_RestoreStateWithImportedKit (benchmark::State& state)
{
    TempSettingsFolder files;
    const auto kit = writeHundredSampleKit (files.folder.getChildFile ("kit"));
    juce::MemoryBlock saved;
    {
        ProcessorFixture source;
        source.processor->session.importKitNow (kit, false);
        source.processor->getStateInformation (saved);
    }

    state.counters["state_MB"] = (double) saved.getSize() / (1024.0 * 1024.0);

    for (auto _ : state)
    {
        ProcessorFixture bench;
        bench.processor->setStateInformation (saved.getData(), (int) saved.getSize());
    }
}
BENCHMARK (BM_RestoreStateWithImportedKit)->Unit (benchmark::kMillisecond)->Iterations (1);
