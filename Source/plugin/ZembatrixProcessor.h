#pragma once

#include "Tracks.h"
#include "engine/GroovePlayer.h"
#include "engine/PreviewQueue.h"
#include "engine/TrackEngine.h"
#include "kitimport/KitImporter.h"
#include "model/TrackSetup.h"
#include "parameters/PluginParameters.h"
#include "state/KitStore.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

// Threads, and what each may touch:
//  - the message thread: construction, the editor and its menus, every track, kit and
//    preference operation below. Sounds are decoded here (Source/model) and handed to
//    the engine finished.
//  - the audio thread: processBlock and the engine (Source/engine). It allocates,
//    decodes and reads nothing, and never waits for a lock that another thread can
//    hold: sounds and preview hits reach it through atomics.
//  - host threads that set parameters (automation, on any thread, the audio thread
//    included): APVTS calls the parameter listeners there; each is one atomic store
//    into PluginParameters and takes no lock.
//  - a host's thread that saves or restores the state (getStateInformation,
//    setStateInformation): hosts and validators call these from background threads
//    too. They work under modelLock like every operation below and touch no Component.
//  - the decode helper: setStateInformation starts one std::thread to share the
//    decoding of own samples. It touches only the samples it decodes and is joined
//    before anything else happens.
//  - the kit-import thread: reads a kit of another program and decodes its takes
//    (Source/model/KitImporter), touching nothing of the processor but its own job;
//  - the housekeeping timer (message thread): frees sounds no voice plays any more,
//    closes the parameter tree's undo transactions, and applies a finished import.
//
// Locks, by name:
//  - modelLock: held by every operation that reads or changes the track set-up (tracks),
//    the kit store (kits) or what the editor shows, whether on the message thread or on a
//    host's state thread. Never taken on the audio thread.
//  - shownLock: around the shown values alone, so that the editor reads them without
//    waiting for a restore that holds modelLock.
//  - each track synthesiser's lock (juce::Synthesiser): taken by the audio thread alone
//    (the engine counts any wait for it, and there should be none). A new sound is
//    handed over through an atomic pointer (TrackSynthesiser::setSound).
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

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    // True when the bytes hold a state document this processor accepts.
    bool isAcceptedStateDocument (const void* data, int sizeInBytes) const;

    // The own samples of the last document restored that could not be used (damaged,
    // or not what their hash says): the track number, the file name and the reason.
    struct SampleProblem
    {
        int trackNumber;
        juce::String fileName, reason;
    };

    std::vector<SampleProblem> lastRestoreProblems() const;

    //==============================================================================
    // The parts, by room.
    const Outputs outputs;
    juce::UndoManager undoManager;
    juce::AudioProcessorValueTreeState valueTreeState;
    PluginParameters pluginParameters; // the atomic mirror the engine reads
    TrackEngine engine;                // audio thread
    GroovePlayer groovePlayer;         // audio thread; asked through atomics
    TrackSetup tracks;                 // the model: what each track plays
    KitStore kits;                     // the settings file: user kits and preferences
    PreviewQueue previews;             // the editor's preview hits, for the audio thread

    // Serialises the operations below and the state restore (see the note above).
    juce::CriticalSection modelLock;

    //==============================================================================
    // What the editor shows besides the parameters, as plain values. They are set on
    // whatever thread an operation runs, and announced to listeners on the message
    // thread, coalesced.
    struct Shown
    {
        juce::String kitName;                                       // the kit on show
        juce::String trackMessage;                                  // the "Track Name:" line: what went wrong, or empty
        std::array<juce::String, zembatrix::numTracks> trackLabels; // each instrument button's text
        std::array<juce::String, zembatrix::numTracks> routes;      // under each number: "c2 own"
        bool expressive = false;
    };

    Shown shown() const;

    struct ShownListener
    {
        virtual ~ShownListener() = default;
        virtual void shownChanged() = 0; // message thread
    };

    void addShownListener (ShownListener*);    // message thread
    void removeShownListener (ShownListener*); // message thread

    // Puts a one-line message on the track line ("Track Name:"), replacing what it said,
    // and announces it.
    void showTrackMessage (const juce::String&);

    // The name typed for a kit to be saved, kept while the editor is closed.
    juce::String kitNameDraft() const;
    void setKitNameDraft (const juce::String&);

    //==============================================================================
    // Track operations, message thread. Tracks are numbered 1 to 8; menu item ids are
    // the catalogue's and the note menu's.

    // Queues a preview hit of a track (index 0 to 7) for the next block: channel 1, the
    // track's current note, velocity 0.2. At most PreviewQueue::capacity wait; more are
    // dropped.
    void previewTrack (int trackIndex);

    void applyInstrumentChoice (int trackNumber, int itemId);
    void applyNoteMenuChoice (int trackNumber, int itemId);

    // Reloads all eight tracks from their instrument names (an own sample stays only
    // where its name is not the catalogue's) and notes.
    void loadAllTrackSounds();

    // Loads an audio file as a track's own sample; false, with the reason on the track
    // line, when the file cannot be a sample. The track keeps its note, volume, pitch,
    // pan and mute.
    bool loadCustomSample (int trackNumber, const juce::File&);

    // A track's choke group (0 to numChokeGroups) and output (the per-track plug-in):
    // a hit on a track in a group fades out the other tracks of the group; a track on
    // its own output plays there when the host has that output enabled.
    void setChokeGroup (int trackNumber, int group);
    void setOwnOutput (int trackNumber, bool own);

    // The track menu's item ids (zembatrix::trackmenu): chokeItemBase + group (0 to 4),
    // outputItemBase + 0 (main) or 1 (own).
    static constexpr int chokeItemBase = zembatrix::trackmenu::chokeItemBase, outputItemBase = zembatrix::trackmenu::outputItemBase;
    void applyTrackMenuChoice (int trackNumber, int itemId);

    // "Expressive hits", for the whole instance; switching rebuilds the eight sounds.
    bool expressiveHits() const;
    void setExpressiveHits (bool);

    // Makes the backward takes of tracks switched to reverse that have none yet. The
    // housekeeping timer does it within a tick of the switch; callers without a message
    // loop (the offline renderer) call it after setting parameters.
    void prepareReversedSounds();

    // The sound a track (index 0 to 7) plays now, for drawing it.
    TrackSound::Ptr soundOf (int trackIndex);

    // A track's shaping (start, length, decay, fine tune, reverse) as text that user kits
    // keep, "" when all five are at their defaults, and back: a text that is not five
    // numbers sets the defaults. Tracks 1 to 8.
    juce::String shapeTextOf (int trackNumber);
    void applyShapeText (int trackNumber, const juce::String& text);

    //==============================================================================
    // Kits, message thread.
    using KitResult = KitStore::Result;

    void applyFactoryKitChoice (int itemId); // 1 to 16

    // Stores the tracks as a user kit named by the draft.
    KitResult storeUserKit();

    // The "User Kit" and "Delete" flows: prepareUserKitMenu reads the stored kits (the
    // names to list are kits.shownKitNames()); a chosen item id is then applied.
    void prepareUserKitMenu();
    KitResult applyUserKitChoice (int itemId);
    KitResult applyDeleteChoice (int itemId);

    // Sets the eight tracks from the kit kits.selectedUserKit.
    void applyUserKit();

    //==============================================================================
    // Kits of other programs (message thread): a Hydrogen drumkit (its drumkit.xml or
    // folder, or a .h2drumkit archive) or an SFZ file. The tracks take the kit's
    // instruments, with their layers, takes and choke groups, and with the kit's volume
    // and pan when `withMixerSettings`; the kit is kept as a user kit when a slot is
    // free. What was left out is said on the track line.

    // Reads and decodes on the import thread; the result applies itself on the message
    // thread when it is ready. A second import stops the first.
    void startKitImport (const juce::File& path, bool withMixerSettings);
    bool isImportingKit() const noexcept { return importJob != nullptr; }
    float kitImportProgress() const noexcept;

    // The same at once, on the calling thread (the renderer and tests), with the tracks'
    // choice of instruments given or automatic. False when nothing could be imported.
    bool importKitNow (const juce::File& path, bool withMixerSettings, std::optional<zembatrix::kitimporter::TrackChoice> choice = {});

    // The last kit imported (its instruments, for the track menu), and another of its
    // instruments for a track (1 to 8).
    const zembatrix::kitimport::Kit& importedKit() const noexcept { return lastImport; }
    void chooseImportedInstrument (int trackNumber, int instrumentIndex);

    //==============================================================================
    // Grooves (any thread): the chosen groove (an index of zembatrix::grooves, -1 for
    // none), following the host or free with its own tempo, Play and Stop. They are kept
    // in the state.
    void chooseGroove (int grooveIndex) { groovePlayer.choose (grooveIndex); }
    void setGrooveFree (bool free) { groovePlayer.setFree (free); }
    void setGrooveTempo (double bpm) { groovePlayer.setFreeTempo (bpm); }

    // How many bars a groove dragged out of the editor or exported holds (message thread).
    int grooveExportBars = 4;

    //==============================================================================
    // Stems, for the offline renderer: see TrackEngine::captureStems.
    void captureStems (juce::AudioBuffer<float>* stems) noexcept { engine.captureStems (stems); }

    // The audio files a sample can come from.
    static juce::String sampleFilePatterns();
    static bool isSampleFile (const juce::File&);

private:
    static BusesProperties busesFor (Outputs);
    void setStartUpKit();
    KitResult storeCurrentAsUserKit (const juce::String& name);
    bool applyImport (zembatrix::kitimporter::Imported&&, bool withMixerSettings);

    struct ImportJob : juce::Thread
    {
        ImportJob (const juce::File& kit, const juce::File& scratch, bool mixer);
        ~ImportJob() override;
        void run() override;

        const juce::File path, scratchFolder;
        const bool withMixerSettings;
        std::atomic<float> progress { 0.0f };
        std::atomic<bool> finished { false };
        zembatrix::kitimporter::Imported result;
    };

    // Message thread. A job that is replaced or stopped is told to stop and left to wind
    // down here, never waited for: the housekeeping timer frees it (and its unpack
    // folder) once its thread has ended. Only the processor's destructor waits, and a
    // stopped import ends before its next take.
    void retireImportJob();
    void freeWoundDownImports();

    std::unique_ptr<ImportJob> importJob;
    std::vector<std::unique_ptr<ImportJob>> windingDown;
    zembatrix::kitimport::Kit lastImport;
    juce::File importFolder; // where the last kit applied was unpacked, until the next

    // The steps of processBlock that are the processor's own (audio thread).
    void mergeIncomingMidi (const juce::MidiBuffer& hostMidi, int numSamples) noexcept;
    void addGrooveEvents (int numSamples) noexcept;
    void findTrackOutputs (const juce::AudioBuffer<float>& output) noexcept;

    // Shown values: the track labels and routes as the model has them now, or a new kit
    // name. An operation sets what it changed, then announces once, so that the editor
    // never shows half of a change. Callers hold modelLock.
    void showTracks (bool labelsToo = true);
    void showKitName (const juce::String&);
    void announce();

    mutable juce::CriticalSection shownLock;
    Shown shownValues;
    juce::String draft;
    std::vector<SampleProblem> restoreProblems;

    // Message thread: the listeners, and telling them.
    struct Announcer : juce::AsyncUpdater
    {
        void handleAsyncUpdate() override;
        std::vector<ShownListener*> listeners;
    };

    Announcer announcer;

    struct Housekeeping : juce::Timer
    {
        explicit Housekeeping (ZembatrixProcessor& p) : owner (p) {}
        void timerCallback() override;
        ZembatrixProcessor& owner;
    };

    Housekeeping housekeeping { *this };

    // Per block: the host's events merged with the preview notes.
    juce::MidiBuffer mergedMidi;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZembatrixProcessor)
};
