#pragma once

#include "Tracks.h"
#include "engine/GroovePlayer.h"
#include "engine/TrackEngine.h"
#include "kitimport/KitImporter.h"
#include "model/TrackSetup.h"
#include "parameters/PluginParameters.h"
#include "state/KitStore.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

// The model: everything about an instance that is not the road of a note. It holds
// what the tracks play (TrackSetup), the user's kits (KitStore), kit imports, the
// state document, and what the editor shows, and it carries out what the editor asks.
//
// Threads. Every request below runs on the message thread (checked in debug builds),
// except readState and writeState, which hosts also call from a thread of their own,
// and the few marked "any thread". Every one of them takes modelLock, so a state
// restored on a host's thread never interleaves with a request. The audio thread never
// comes here: the model hands the engine finished sounds (TrackEngine::installSound)
// and reaches parameters through PluginParameters::request.
//
// What the editor reads is one value, shown(), announced to listeners on the message
// thread; it changes the model only through the named requests below.
class Session
{
public:
    Session (TrackEngine&, GroovePlayer&, PluginParameters&, juce::AudioProcessorValueTreeState&, juce::UndoManager&,
             const juce::File& settingsFolder, bool perTrackOutputs);
    ~Session();

    // Sets the start-up kit and loads its sounds; the processor calls it once its
    // parameters exist.
    void start();

    //==============================================================================
    // What the editor shows besides the parameters, as plain values, announced to
    // listeners on the message thread, coalesced. Any thread may read it.
    struct Shown
    {
        juce::String kitName;                                       // the kit on show
        juce::String trackMessage;                                  // the "Track Name:" line: what went wrong, or empty
        std::array<juce::String, zembatrix::numTracks> trackLabels; // each instrument button's text
        std::array<juce::String, zembatrix::numTracks> routes;      // under each number: "c2 own"
        std::array<int, zembatrix::numTracks> chokeGroups {};       // 0 to numChokeGroups
        std::array<bool, zembatrix::numTracks> ownOutputs {};
        std::array<int, zembatrix::numTracks> notes {}; // each track's trigger note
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
    // and announces it. Any thread.
    void showTrackMessage (const juce::String&);

    // The name typed for a kit to be saved, kept while the editor is closed. Any thread.
    juce::String kitNameDraft() const;
    void setKitNameDraft (const juce::String&);

    //==============================================================================
    // Track requests. Tracks are numbered 1 to 8; menu item ids are the catalogue's and
    // the note menu's.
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

    // The track menu's choke and output items (zembatrix::trackmenu).
    void applyTrackMenuChoice (int trackNumber, int itemId);

    // "Expressive hits", for the whole instance; switching rebuilds the eight sounds.
    bool expressiveHits() const;
    void setExpressiveHits (bool);

    // Whether this session's state keeps an imported instrument by reference (the kit's
    // file, the instrument's place in it and its takes' hashes) instead of its takes: a
    // small state, which plays only where the kit is found unchanged. Off by default.
    bool keepsKitsByReference() const;
    void setKeepKitsByReference (bool);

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
    // Kit requests.
    using KitResult = KitStore::Result;

    void applyFactoryKitChoice (int itemId); // 1 to 16

    // Stores the tracks as a user kit named by the draft.
    KitResult storeUserKit();

    // The "User Kit" and "Delete" flows: prepareUserKitMenu reads the stored kits (the
    // names to list are then userKitNames()); a chosen item id is then applied.
    void prepareUserKitMenu();
    juce::StringArray userKitNames() const;
    KitResult applyUserKitChoice (int itemId);
    KitResult applyDeleteChoice (int itemId);

    // Sets the eight tracks from the kit kits.selectedUserKit.
    void applyUserKit();

    // Kits stored in memory that the settings file has not taken yet.
    bool hasUnwrittenUserKits();

    // Preferences that belong to no kit or session (the settings file).
    float editorScale();
    void setEditorScale (float);
    int kitMemory(); // MB that imported kits may take (KitStore::kitMemoryChoices)
    void setKitMemory (int megabytes);
    juce::File lastSampleFolder();
    void rememberSampleFolder (const juce::File&);

    //==============================================================================
    // Kits of other programs (message thread): a Hydrogen drumkit (its drumkit.xml or
    // folder, or an archive) or an SFZ file. The tracks take the kit's instruments, with
    // their layers, takes and choke groups, and with the kit's volume and pan when
    // `withMixerSettings`; the kit is kept as a user kit when a slot is free. What was
    // left out is said on the track line.

    // Reads and decodes on an import thread; the result applies itself on the message
    // thread when it is ready. A second import stops the first, which is not waited for.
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
    // The state document (any thread: hosts save and restore from threads of their own).
    void writeState (juce::MemoryBlock& destination);
    void readState (const void* data, int sizeInBytes);

    // True when the bytes hold a state document this model accepts.
    bool isAcceptedStateDocument (const void* data, int sizeInBytes) const;

    // The own samples of the last document restored that could not be used (damaged,
    // or not what their hash says): the track number, the file name and the reason.
    struct SampleProblem
    {
        int trackNumber;
        juce::String fileName, reason;
    };

    std::vector<SampleProblem> lastRestoreProblems() const;

    // How many bars a groove dragged out of the editor or exported holds (message thread).
    int grooveExportBars = 4;

    //==============================================================================
    // The parts the model holds. Tests and the renderer read them; the editor does not.
    TrackSetup tracks; // what each track plays
    KitStore kits;     // the settings file: user kits and preferences

    // Serialises every request above and the state restore (see the note above).
    // Never taken on the audio thread.
    juce::CriticalSection modelLock;

private:
    void setStartUpKit();
    KitResult storeCurrentAsUserKit (const juce::String& name);
    bool applyImport (zembatrix::kitimporter::Imported&&, bool withMixerSettings);

    // Shown values: the track labels and routes as the model has them now, or a new kit
    // name. An operation sets what it changed, then announces once, so that the editor
    // never shows half of a change. Callers hold modelLock.
    void showTracks (bool labelsToo = true);
    void showKitName (const juce::String&);
    void announce();

    TrackEngine& engine;
    GroovePlayer& groovePlayer;
    PluginParameters& pluginParameters;
    juce::AudioProcessorValueTreeState& valueTreeState;
    juce::UndoManager& undoManager;
    const bool perTrackOutputs;

    // shownLock guards the shown values alone, so that the editor reads them without
    // waiting for a restore that holds modelLock.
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

    // Message thread: frees sounds no voice plays any more, closes the parameter tree's
    // undo transactions, makes reversed takes, and applies a finished import.
    struct Housekeeping : juce::Timer
    {
        explicit Housekeeping (Session& s) : owner (s) {}
        void timerCallback() override;
        Session& owner;
    };

    Housekeeping housekeeping { *this };

    // The kit-import thread reads a kit of another program and decodes its takes,
    // touching nothing of the model but its own job.
    juce::int64 kitMemoryBytes() { return (juce::int64) kitMemory() * 1024 * 1024; }

    struct ImportJob : juce::Thread
    {
        ImportJob (const juce::File& kit, const juce::File& scratch, bool mixer, juce::int64 budgetBytes);
        ~ImportJob() override;
        void run() override;

        const juce::File path, scratchFolder;
        const juce::int64 budget;
        const bool withMixerSettings;
        std::atomic<float> progress { 0.0f };
        std::atomic<bool> finished { false };
        zembatrix::kitimporter::Imported result;
    };

    // Message thread. A job that is replaced or stopped is told to stop and left to wind
    // down here, never waited for: the housekeeping timer frees it (and its unpack
    // folder) once its thread has ended. Only the destructor waits, and a stopped import
    // ends before its next take.
    void retireImportJob();
    void freeWoundDownImports();

    std::unique_ptr<ImportJob> importJob;
    std::vector<std::unique_ptr<ImportJob>> windingDown;
    zembatrix::kitimport::Kit lastImport;
    juce::File lastImportSource; // the file or folder it was imported from
    juce::File importFolder;     // where the last kit applied was unpacked, until the next
    bool kitsByReference = false;

    // Imported instruments found again in their kits for a state that keeps them by
    // reference: each one's layers as its layout describes them, or none with its problem
    // set (the kit is missing, or not as it was). Each kit is read once; the instruments
    // decode in parallel.
    struct KitReference
    {
        juce::String kit;
        int instrument;
        juce::String layout;
    };

    std::vector<std::shared_ptr<const SampleLayers>> layersFromKits (const std::vector<KitReference>&, std::vector<juce::String>& problems);

    JUCE_DECLARE_NON_COPYABLE (Session)
};
