#pragma once

#include "parameters/PluginParameters.h"
#include "processor/CustomSample.h"
#include "processor/TrackSynthesiser.h"
#include "processor/Tracks.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <optional>
#include <vector>

// Threads. Three kinds of thread meet in this processor:
//  - the message thread: construction, the editor, every menu, kit and state operation,
//    and all sample loading (a recording is decoded into a sound only here);
//  - the audio thread: processBlock and its steps. It allocates nothing, decodes
//    nothing and does no I/O, in real time and offline alike: a pitch change needs no
//    new sound, since each voice takes the track's pitch when its hit starts;
//  - host threads that set parameters (automation). APVTS calls the parameter listeners
//    synchronously on the setting thread (the audio thread included), so each listener
//    is one atomic store.
// Values cross to the audio thread through atomics: the fields of `pluginParameters`,
// `activeNotes` and `loadedPitches`.
//
// Locks, by name:
//  - each track synthesiser's `lock` (juce::Synthesiser): the audio thread holds it for
//    the whole render of that track in a block; the message thread takes it only to
//    swap in a new sound, so a swap may wait for one track's render;
//  - `keyboardState`'s lock: previewTrack takes it to queue a note (message thread) and
//    the audio thread to take the queued notes (at most maxPreviewsPerBlock of them);
//  - `soundPoolLock`: message thread only, around the pool that keeps replaced sounds
//    until no voice plays them, so that none is ever freed on the audio thread;
//  - the parameter tree's lock, inside copyState and replaceState (message thread);
//  - each juce::IIRFilter's spin lock, taken by the audio thread alone;
//  - the host's callback lock around processBlock, which this code never takes.
class MultiOutSynth : public juce::AudioProcessor
{
public:
    using TrackSoundPtr = TrackSound::Ptr;

    // One stereo output ("Zembatrix"), or also one per track ("Zembatrix Multi").
    enum class Outputs
    {
        single,
        perTrack
    };

    // `settingsFolder` is where the user-kit settings file lives; empty means the
    // "Zembatrix" folder of the user's application-data directory.
    explicit MultiOutSynth (const juce::File& settingsFolder = {}, Outputs = Outputs::single);
    ~MultiOutSynth() override;

    //==============================================================================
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

    //==============================================================================
    // Interface objects the editor shows; they live here so that their content survives
    // the editor window being closed and reopened.
    juce::PopupMenu instrumentMenu, noteMenu, factoryKitMenu, userKitMenu;
    juce::Label kitLabel, trackNameLabel;
    juce::TextEditor kitNameEditor;
    std::array<juce::TextButton, zembatrix::numTracks> trackButtons;

    const Outputs outputs;

    juce::MidiKeyboardState keyboardState;

    // Queues a preview hit of a track (index 0 to 7) on keyboardState: channel 1, the
    // track's current note, velocity 0.2. At most maxPreviewsPerBlock wait for one block,
    // so that the render path can take them all without ever growing a buffer.
    void previewTrack (int trackIndex);
    static constexpr int maxPreviewsPerBlock = 64;
    juce::UndoManager undoManager;
    juce::AudioProcessorValueTreeState valueTreeState;
    PluginParameters pluginParameters;

    //==============================================================================
    // Per-track model, indexed 0 to 7.
    std::array<juce::String, zembatrix::numTracks> instrumentNames;
    std::array<int, zembatrix::numTracks> selectedNotes {};
    std::array<std::atomic<int>, zembatrix::numTracks> activeNotes {};
    std::array<std::atomic<int>, zembatrix::numTracks> loadedPitches {};
    std::array<const void*, zembatrix::numTracks> sampleData {};
    std::array<int, zembatrix::numTracks> sampleSizes {};

    // User kits: ten slots of a name, eight instruments and eight notes.
    static constexpr int numUserKitSlots = 10;
    std::array<juce::String, numUserKitSlots> userKitNames;
    std::array<std::array<juce::String, zembatrix::numTracks>, numUserKitSlots> userKitInstruments;
    std::array<std::array<int, zembatrix::numTracks>, numUserKitSlots> userKitNotes {};

    // The own sample of each slot and track, by content hash (empty for the catalogue's);
    // the sample itself is a file in kitSampleFolder.
    std::array<std::array<juce::String, zembatrix::numTracks>, numUserKitSlots> userKitSamples;

    // The choke group (0 to 4) and output (0 main, 1 own) of each slot and track.
    std::array<std::array<int, zembatrix::numTracks>, numUserKitSlots> userKitChokes {}, userKitOutputs {};

    // Whether each slot plays expressive hits (1) or not (0).
    std::array<int, numUserKitSlots> userKitExpressive {};
    int selectedUserKit = 0;

    // Menu state: the track whose menu was opened last, and the pick before it is applied.
    int selectedTrack = 1;
    juce::String chosenInstrumentName;
    const void* chosenSampleData = nullptr;
    int chosenSampleSize = 0;
    int selectedNoteTrack = 1;
    int pendingNote = 0;

    juce::ApplicationProperties appProperties;

    //==============================================================================
    // Track sample loading (message thread). Virtual only so that tests can observe
    // the order of a reload.
    virtual void loadTrackSound (int trackIndex);
    void loadAllTrackSounds();

    // Own samples: the recording a track plays when it is the user's own (null for the
    // catalogue's). Loading one keeps the track's note, volume, pitch, pan and mute.
    // loadCustomSample takes a track number (1 to 8) and returns false, with the reason
    // shown in trackNameLabel, when the file cannot be a sample.
    std::array<CustomSample::Ptr, zembatrix::numTracks> customSamples;
    bool loadCustomSample (int trackNumber, const juce::File&);
    void showTrackMessage (const juce::String&);

    // Choke groups and outputs belong to each track (not parameters): a hit on a track in
    // group 1 to 4 fades out every voice of the other tracks in its group within a few
    // milliseconds, and a track set to its own output plays there (in the per-track
    // plug-in, and when the host has that output enabled) instead of on the main one.
    static constexpr int numChokeGroups = 4;
    std::array<std::atomic<int>, zembatrix::numTracks> chokeGroups {}; // 0: none
    std::array<std::atomic<bool>, zembatrix::numTracks> ownOutputs {}; // false: the main output
    void setChokeGroup (int trackNumber, int group);
    void setOwnOutput (int trackNumber, bool own);

    // "Expressive hits", for the whole instance: catalogue instruments play velocity
    // layers and take turns among alternate takes, instead of scaling one recording (own
    // samples play as they are). Off by default; kept in the state and in user kits.
    // Switching rebuilds the eight sounds. Message thread.
    bool expressiveHits() const noexcept { return expressive; }
    void setExpressiveHits (bool);

    // Under each track's number button: its choke group and output, in short ("c2 own").
    std::array<juce::Label, zembatrix::numTracks> routeLabels;
    void refreshRouteLabels();

    // The track menu (a right-click on a track's number button): its choke group and,
    // in the per-track plug-in, its output. Item ids: chokeItemBase + group (0 to 4),
    // outputItemBase + 0 (main) or 1 (own).
    static constexpr int chokeItemBase = 100, outputItemBase = 200;
    juce::PopupMenu buildTrackMenu (int trackNumber) const;
    void applyTrackMenuChoice (int trackNumber, int itemId);

    // Stems: when set, each block also adds every track's contribution (after its pan and
    // effects, scaled by the master level) to its own channel pair of `stems` (two
    // channels a track, as many samples as the block). For the offline renderer.
    void captureStems (juce::AudioBuffer<float>* stems) noexcept { stemBuffer = stems; }

    // The audio files a sample can come from, and the folder the user last took one from.
    static juce::String sampleFilePatterns();
    static bool isSampleFile (const juce::File&);
    juce::File lastSampleFolder();
    void rememberSampleFolder (const juce::File&);

    // The editor's size, as a factor of its 720 x 480 layout, chosen by the user and kept
    // in the settings file for every instance that opens later. editorScale() reads the
    // file again (a value that is not one of editorScales reads as 1); setEditorScale()
    // takes only one of editorScales and says whether the file was written.
    static constexpr std::array<float, 5> editorScales { 1.0f, 1.25f, 1.5f, 1.75f, 2.0f };
    float editorScale();
    bool setEditorScale (float);

    // Where user kits keep their own samples, named by content hash: beside the settings file.
    juce::File kitSampleFolder();

    // The menus are built (pure), shown, and their chosen item id applied (all the
    // logic). The editor shows them asynchronously and calls the apply steps; the
    // synchronous show operations (modal loops) are kept only for their interface.

    // The instrument menu of a track (1 to 8).
    static juce::PopupMenu buildInstrumentMenu();
    void showInstrumentMenu (int trackNumber);
    void applyInstrumentChoice (int trackNumber, int itemId);

    // The note menu of a track (1 to 8).
    void showNoteMenu (int trackNumber);
    void applyNoteMenuChoice (int trackNumber, int itemId);
    void applyPendingNote();

    // The factory kits (item ids 1 to 16).
    static juce::PopupMenu buildFactoryKitMenu();
    void applyFactoryKit();
    void applyFactoryKitChoice (int itemId);

    // User kits in the settings file. Every flow starts from the file as it is on disk
    // and writes it back at once, so that instances sharing the file keep each other's kits.
    // The flows say how they ended, so that the editor can tell the user.
    enum class KitResult
    {
        done,
        dismissed,        // no kit was chosen
        listFull,         // all ten slots are taken: nothing was stored
        changedElsewhere, // the chosen kit was changed or removed by another instance meanwhile
        notWritten        // the settings file could not be written: the change is kept in memory
    };

    void openSettingsFile();
    void loadUserKitNames();
    void loadUserKitTable();
    void saveUserKitTable();
    void saveUserKitNames();
    KitResult storeUserKit();
    void applyUserKit();
    bool deleteUserKit(); // false when the file could not be written
    bool hasUnwrittenUserKits();

    // The "User Kit" and "Delete" flows: show the menu of stored kits (no menu when
    // there are none) or apply a chosen item id. prepareUserKitMenu reads the kits and
    // remembers what the menu shows, so that a choice reaches the kit it named.
    void prepareUserKitMenu();
    void recallUserKit(); // synchronous, kept for its interface
    KitResult applyUserKitChoice (int itemId);
    bool chooseUserKitToDelete(); // synchronous, kept for its interface; false when no kit is stored
    KitResult applyDeleteChoice (int itemId);

    // True when the bytes hold a state document this processor accepts.
    bool isAcceptedStateDocument (const void* data, int sizeInBytes) const;

    // Reads the leading decimal integer of a text the way atoi does (leading white
    // space and one sign allowed), holding out-of-range values at the int's limits.
    static int readIntegerLikeAtoi (const juce::String& text);

    // The high-pass / low-pass / reverb chain of effect track k (0 for track 3 ... 3 for
    // track 6), in place over the first n samples of both channels. Audio thread.
    void runEffectChain (int k, juce::AudioBuffer<float>& buffer, int n) noexcept;

    //==============================================================================
    // Render and effect objects, read by the tests.
    juce::AudioBuffer<float> trackBuffer;
    std::array<juce::IIRFilter, 16> fxFilters;
    std::array<juce::Reverb, zembatrix::numEffectTracks> fxReverbs;
    juce::Reverb::Parameters reverbParameters;
    juce::AudioFormatManager formatManager;
    std::array<TrackSynthesiser, zembatrix::numTracks> trackSynths;
    std::array<TrackSoundPtr, zembatrix::numTracks> trackSounds;

    // Effect chains rest while their track is silent and every tail has died away (below
    // -120 dBFS); false keeps them running for ever, which only tests want.
    bool effectsMayRest = true;

    // The device rate given to prepareToPlay; the filters are computed for it.
    double currentSampleRate = 44100.0;

private:
    static BusesProperties busesFor (Outputs);
    juce::PropertiesFile* reloadUserSettings();
    static void setAsideUnsafeSettingsFile (const juce::File&);
    int storedKitCount (juce::PropertiesFile&) const;
    bool storeKitSample (const CustomSample&);

    struct StoredKit
    {
        juce::String name;
        std::array<juce::String, zembatrix::numTracks> instruments;
        std::array<int, zembatrix::numTracks> notes;
        std::array<juce::String, zembatrix::numTracks> samples;
        std::array<int, zembatrix::numTracks> chokes, outputs;
        int expressive;

        bool operator== (const StoredKit& other) const
        {
            return name == other.name && instruments == other.instruments && notes == other.notes && samples == other.samples
                   && chokes == other.chokes && outputs == other.outputs && expressive == other.expressive;
        }
    };

    std::vector<StoredKit> currentKitTable() const;
    KitResult selectShownUserKit (int itemId);
    std::vector<StoredKit> shownUserKits;

    // The steps of processBlock, in the order a note takes them (audio thread).
    void mergeIncomingMidi (const juce::MidiBuffer& hostMidi, int numSamples) noexcept;
    void findTrackOutputs (const juce::AudioBuffer<float>& output) noexcept;
    void routeNotesToTracks() noexcept;
    void routeNoteOn (size_t trackIndex, const juce::uint8* noteOn, int samplePosition) noexcept;
    int velocityFor (size_t trackIndex, int velocity) const noexcept;

    // A hit in a choke group, to be passed on to the other tracks of the group: where in
    // the block, and to which tracks (a bit each).
    struct Choke
    {
        int position;
        unsigned int tracks;
    };

    void findChokes() noexcept;
    void sendChoke (const Choke&) noexcept;
    void renderTracks (juce::AudioBuffer<float>& output, int startSample, int numSamples) noexcept;
    const juce::MidiBuffer& eventsOfPiece (const juce::MidiBuffer& trackEvents, int startSample, int numSamples) noexcept;
    void panIntoMix (size_t trackIndex, bool stereo, juce::AudioBuffer<float>& output, int startSample, int numSamples) noexcept;
    void applyMasterLevel (juce::AudioBuffer<float>& output) noexcept;

    // Runs effect track k's chain for a block the track rendered into trackBuffer (or
    // left clear), or lets it rest. Audio thread.
    void runOrRestEffectChain (int k, int numSamples) noexcept;
    double filterFrequency (const std::atomic<float>& setting) const noexcept;

    void buildNoteMenu();
    void setStartUpKit();

    // Decodes a track's recording (with its expressive set, when expressive hits are on)
    // into a sound for its active note; nullptr when the recording cannot be read.
    // installTrackSound makes it the track's sound. Message thread.
    TrackSoundPtr buildTrackSound (int trackIndex);
    TrackSoundPtr buildExpressiveSound (int trackIndex, int note);
    SampleAudio::Ptr decodeRecording (const void* data, int size);
    void installTrackSound (int trackIndex);
    void rebuildTrackSounds(); // all eight, keeping recordings and notes
    bool expressive = false;

    // Where each track's recording comes from when all eight are reloaded: its name
    // looked up in the catalogue, the own sample already in customSamples, or what it
    // had (for a track whose stored sample was damaged or is missing).
    enum class TrackSource
    {
        byName,
        ownSample,
        keep
    };

    void loadTracks (const std::array<TrackSource, zembatrix::numTracks>& sources);

    // Every sound built is kept here until no synthesiser, voice or pending swap holds
    // it, so that a replaced sound is always freed on the message thread, never by a
    // voice letting go of it on the audio thread.
    void keepSound (const TrackSoundPtr&);
    void releaseUnusedSounds();
    juce::ReferenceCountedArray<TrackSound> soundPool;
    juce::CriticalSection soundPoolLock;

    struct Housekeeping : juce::Timer
    {
        explicit Housekeeping (MultiOutSynth& p) : owner (p) {}
        void timerCallback() override;
        MultiOutSynth& owner;
    };
    Housekeeping housekeeping { *this };

    juce::File settingsFolder;

    // Per-block MIDI: the host's events merged with the preview notes, then one
    // rewritten stream per track. Their storage is reserved once and never grows on the
    // audio thread; events beyond it are dropped.
    static constexpr int midiBufferBytes = 64 * 1024;
    static constexpr int previewBufferBytes = 16 * maxPreviewsPerBlock;
    juce::MidiBuffer mergedMidi, pieceMidi, previewMidi;
    std::atomic<int> previewsQueued { 0 };
    std::array<juce::MidiBuffer, zembatrix::numTracks> trackMidi;

    // Per effect track: how long its chain has had only silence to work on, the loudest
    // sample that entered it since it last rested, and whether it rests now.
    struct EffectRest
    {
        juce::int64 silentSamples = 0;
        float inputPeak = 0.0f;
        bool resting = true;
        std::array<bool, 3> stageUsed {}; // high-pass, low-pass, reverb ran since the last rest
    };

    std::array<EffectRest, zembatrix::numEffectTracks> effectRest;

    // Per block: the first output channel of each track's output, and the chokes found.
    std::array<int, zembatrix::numTracks> trackChannels {};
    std::array<Choke, 1024> chokes {};
    int numChokes = 0;
    juce::AudioBuffer<float>* stemBuffer = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MultiOutSynth)
};
