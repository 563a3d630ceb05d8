#include "catalogue/Grooves.h"
#include "engine/GroovePlayer.h"
#include "render/OfflineRenderer.h"
#include "support/TestSupport.h"

#include <benchmark/benchmark.h>

namespace
{
    constexpr double rate = 44100.0;
    constexpr int notes[] { 36, 38, 40, 41, 43, 45, 47, 48 };

    enum class Load
    {
        idle,
        voices,
        voicesAndEffects
    };

    // processBlock at a given block size. With voices, every track plays the 3.2 s
    // crash three times over (all 24 voices sounding), retriggered before they end.
    void processBlockBench (benchmark::State& state, Load load)
    {
        const auto blockSize = (int) state.range (0);
        ProcessorFixture bench;
        auto& p = *bench.processor;
        p.prepareToPlay (rate, blockSize);

        if (load != Load::idle)
            for (int track = 1; track <= 8; ++track)
                p.session.applyInstrumentChoice (track, menuIdOf ("Crash"));

        if (load == Load::voicesAndEffects)
        {
            for (auto id : { "ef3", "ef4", "ef5", "ef6", "hpf", "lpf", "rev" })
                setParameter (p, id, 1.0f);
            setParameter (p, "high", 200.0f);
            setParameter (p, "notch", 6000.0f);
            setParameter (p, "reverb", 0.2f);
        }

        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer trigger, none;
        for (int hit = 0; hit < 3; ++hit)
            for (auto note : notes)
                trigger.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), hit);

        const auto retriggerEvery = (int) (2.5 * rate) / blockSize;
        int block = 0;

        for (auto _ : state)
        {
            juce::MidiBuffer midi;
            if (load != Load::idle && block++ % retriggerEvery == 0)
                midi = trigger;

            p.processBlock (buffer, midi);
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
        }

        state.counters["x_realtime"] = benchmark::Counter ((double) blockSize / rate, benchmark::Counter::kIsIterationInvariantRate);
    }
} // namespace

static void BM_ProcessBlockIdle (benchmark::State& s) { processBlockBench (s, Load::idle); }
static void BM_ProcessBlock24Voices (benchmark::State& s) { processBlockBench (s, Load::voices); }
static void BM_ProcessBlock24VoicesAllEffects (benchmark::State& s) { processBlockBench (s, Load::voicesAndEffects); }
BENCHMARK (BM_ProcessBlockIdle)->Arg (64)->Arg (512)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_ProcessBlock24Voices)->Arg (64)->Arg (512)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_ProcessBlock24VoicesAllEffects)->Arg (64)->Arg (512)->Unit (benchmark::kMicrosecond);

// A dense minute: sixteenths at 120 BPM on all eight default notes with varied
// velocities, rendered offline in 512-sample blocks; reported as a realtime factor.
// Arg 0 is the single-output plug-in; arg 1 the per-track one with all nine outputs
// enabled and every track on its own output. Each iteration is one render, so that
// scripts/bench-engine.sh can count one of each under valgrind.
static void renderDenseMinute (benchmark::State& state, bool everyOutput, bool groove)
{
    constexpr double seconds = 60.0;

    juce::MidiBuffer events;
    const auto sixteenth = rate * 60.0 / 120.0 / 4.0;
    for (int step = 0; step * sixteenth < seconds * rate; ++step)
        for (int i = 0; i < 8; ++i)
            events.addEvent (juce::MidiMessage::noteOn (1, notes[i], (juce::uint8) (40 + (step * 7 + i * 13) % 87)), (int) (step * sixteenth));

    for (auto _ : state)
    {
        TempSettingsFolder settings;
        ZembatrixProcessor p (settings.folder, everyOutput ? ZembatrixProcessor::Outputs::perTrack : ZembatrixProcessor::Outputs::single);

        if (everyOutput)
            for (int track = 1; track <= 8; ++track)
                p.session.setOwnOutput (track, true);

        // A groove playing free on top, on the same eight notes.
        if (groove)
        {
            p.chooseGroove (zembatrix::grooves::indexOf ("Samba/Main"));
            p.setGrooveFree (true);
            p.groovePlayer.play();
        }

        OfflineRenderer renderer (p, rate, 512);
        renderer.setEvents (events);
        juce::AudioBuffer<float> out (2, 512);

        for (int done = 0; done < (int) (seconds * rate); done += 512)
            renderer.render (out, 0, 512);

        benchmark::DoNotOptimize (out.getReadPointer (0));
    }

    state.counters["x_realtime"] = benchmark::Counter (seconds, benchmark::Counter::kIsIterationInvariantRate);
}
static void BM_RenderDenseMinute (benchmark::State& state) { renderDenseMinute (state, state.range (0) == 1, false); }
BENCHMARK (BM_RenderDenseMinute)->ArgName ("every_output")->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->UseRealTime();

// The dense minute with a groove playing free on top (the Samba's main groove).
static void BM_RenderDenseMinuteWithGroove (benchmark::State& state) { renderDenseMinute (state, false, true); }
BENCHMARK (BM_RenderDenseMinuteWithGroove)->Unit (benchmark::kMillisecond)->UseRealTime();

// The groove player's own work for a minute of 512-sample blocks: the events of the
// Samba's main groove at 120 BPM, free, into a block's MIDI that is then cleared. Its
// instructions against the dense minute's say what a playing groove adds besides the
// hits themselves.
static void BM_GroovePlayerMinute (benchmark::State& state)
{
    // Arg 1: at full intensity and full humanise, with twice the style's feel: every hit
    // placed one by one.
    const auto shaped = state.range (0) == 1;
    const zembatrix::grooves::Playing playing = shaped ? zembatrix::grooves::Playing { 100.0f, 100.0f, 200.0f } : zembatrix::grooves::Playing {};
    constexpr double seconds = 60.0;
    std::array<std::atomic<int>, zembatrix::numTracks> trackNotes;
    for (size_t t = 0; t < trackNotes.size(); ++t)
        trackNotes[t] = notes[t];

    juce::MidiBuffer midi;
    midi.ensureSize (64 * 1024);

    for (auto _ : state)
    {
        GroovePlayer player;
        player.choose (zembatrix::grooves::indexOf ("Samba/Main"));
        player.setFree (true);
        player.play();

        for (int done = 0; done < (int) (seconds * rate); done += 512)
        {
            midi.clear();
            player.addEvents (midi, 512, rate, std::nullopt, trackNotes, 64 * 1024, playing);
            benchmark::DoNotOptimize (midi.data.begin());
        }
    }

    state.counters["x_realtime"] = benchmark::Counter (seconds, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK (BM_GroovePlayerMinute)->ArgName ("shaped")->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->UseRealTime();
