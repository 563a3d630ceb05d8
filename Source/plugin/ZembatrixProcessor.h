#pragma once

#include "Tracks.h"
#include "engine/GroovePlayer.h"
#include "engine/PreviewQueue.h"
#include "engine/TrackEngine.h"
#include "model/Session.h"
#include "parameters/PluginParameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

// The plug-in: the JUCE interface, the output buses, and the road of a note through a
// block. Everything else about an instance is the model's (Session).
//
// Threads, and what each may touch (said once, here; each room's entry points check it
// in debug builds):
//  - the message thread: construction, the editor and its menus, and the model's
//    requests (Session). Sounds are decoded there (Source/model, Source/state) and handed
//    to the engine finished.
//  - the audio thread: processBlock and the engine (Source/engine). It allocates,
//    decodes and reads nothing, and never waits for a lock that another thread can
//    hold: sounds and preview hits reach it through atomics.
//  - host threads that set parameters (automation, on any thread, the audio thread
//    included): APVTS calls the parameter listeners there; each is one atomic store
//    into PluginParameters and takes no lock.
//  - a host's thread that saves or restores the state (getStateInformation,
//    setStateInformation): hosts and validators call these from background threads
//    too. They run under the model's modelLock like every request and touch no
//    Component.
//  - the decode helper: a restore starts one std::thread to share the decoding of own
//    samples. It touches only the samples it decodes and is joined before anything else
//    happens.
//  - the kit-import threads (Session::ImportJob): each reads a kit of another program
//    and decodes its takes, touching nothing but its own job. A replaced one winds down
//    on its own and is freed by the housekeeping timer.
//  - the disk streamer's reader (DiskStreamer, one for the process, while any take
//    streams): reads streamed takes' chunks into the rings of the voices that play them.
//    It touches nothing but the streamer; voices and the reader meet only through its
//    atomics, and offline a block may wait for it.
//  - the housekeeping timer (message thread): frees sounds no voice plays any more,
//    closes the parameter tree's undo transactions, and applies a finished import.
//
// Locks, by name (each method that takes one says so where it is declared):
//  - Session::modelLock: taken by every model request and by the state's save and
//    restore, on the message thread or a host's state thread. Never on the audio thread.
//  - Session::shownLock: around the shown values alone, so that the editor reads them
//    without waiting for a restore that holds modelLock.
//  - each track synthesiser's lock (juce::Synthesiser): the audio thread takes it with a
//    try; a block that finds it held skips the track and is counted
//    (TrackEngine::lockWaits), and nothing else takes it while blocks run.
//  - the preview queue's writer lock: previewTrack's callers only; the audio thread
//    reads the queue through its atomic indices.
//  - TrackSetup's soundPoolLock: the model and the housekeeping timer, around the pool
//    of sounds that may still be playing, and around handing a sound to the engine, so
//    that a sound is freed only once the audio thread can no longer be taking it.
//  - the parameter tree's lock, inside copyState and replaceState.
//  - each juce::IIRFilter's spin lock, taken by the audio thread alone.
//  - the host's callback lock around processBlock, which this code never takes.
class ZembatrixProcessor : public juce::AudioProcessor
{
public:
    // One stereo output ("Zembatrix"), or also one per track ("Zembatrix Multi").
    enum class Outputs
    {
        single,
        perTrack
    };

    // `settingsFolder` is where the user-kit settings file lives; empty means the
    // "Zembatrix" folder of the user's application-data directory.
    explicit ZembatrixProcessor (const juce::File& settingsFolder = {}, Outputs = Outputs::single);
    ~ZembatrixProcessor() override;

    //==============================================================================
    // The JUCE interface.
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    using juce::AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;

    bool canAddBus (bool isInput) const override;
    bool canRemoveBus (bool isInput) const override;
    bool isBusesLayoutSupported (const BusesLayout&) const override;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int) override;
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override;

    // Any thread; the model's modelLock (Session::writeState, Session::readState).
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    //==============================================================================
    // The parts, by room.
    const Outputs outputs;
    juce::UndoManager undoManager;
    juce::AudioProcessorValueTreeState valueTreeState;
    PluginParameters pluginParameters; // the atomic mirror the engine reads
    TrackEngine engine;                // audio thread
    GroovePlayer groovePlayer;         // audio thread; asked through atomics
    PreviewQueue previews;             // the editor's preview hits, for the audio thread
    Session session;                   // the model: tracks, kits, imports, the state, what the editor shows

    // The constants of the track menu's items, for callers that name them here.
    static constexpr int chokeItemBase = zembatrix::trackmenu::chokeItemBase, outputItemBase = zembatrix::trackmenu::outputItemBase;

    //==============================================================================
    // The road of a note, asked from outside.

    // Queues a preview hit of a track (index 0 to 7) for the next block: channel 1, the
    // track's current note, velocity 0.2, where the time of the request falls. At most
    // PreviewQueue::capacity wait; more are dropped. Any thread; the queue's writer lock.
    void previewTrack (int trackIndex);

    // Grooves (any thread): the chosen groove (an index of zembatrix::grooves, -1 for
    // none), following the host or free with its own tempo, Play and Stop. They are kept
    // in the state.
    // Message thread: the Groove parameter follows the choice, so that the host sees it.
    void chooseGroove (int grooveIndex);
    void setGrooveFree (bool free) { groovePlayer.setFree (free); }
    void setGrooveTempo (double bpm) { groovePlayer.setFreeTempo (bpm); }

    // Stems, for the offline renderer: see TrackEngine::captureStems.
    void captureStems (juce::AudioBuffer<float>* stems) noexcept { engine.captureStems (stems); }

private:
    static BusesProperties busesFor (Outputs);

    // The steps of processBlock that are the processor's own (audio thread).
    void mergeIncomingMidi (const juce::MidiBuffer& hostMidi, int numSamples) noexcept;
    void addGrooveEvents (int numSamples) noexcept;
    void followGrooveParameters() noexcept;

    // The groove parameters' values as the audio thread last acted on them.
    int seenGrooveChoice = 0;
    bool seenGroovePlay = true, seenGrooveFill = false;
    void findTrackOutputs (const juce::AudioBuffer<float>& output) noexcept;

    // Per block: the host's events merged with the preview notes.
    juce::MidiBuffer mergedMidi;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZembatrixProcessor)
};
