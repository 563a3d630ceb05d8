#pragma once

#include "parameters/PluginParameters.h"
#include "processor/Tracks.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>

// Threads. Three kinds of thread meet in this processor:
//  - the message thread: construction, the editor, every menu, kit and state operation,
//    and all sample loading (decoding recordings into sounds);
//  - the audio thread: processBlock only. It allocates nothing, decodes nothing, does
//    no I/O and holds no lock longer than a pointer swap;
//  - host threads that set parameters (automation). APVTS calls the parameter listeners
//    synchronously on the setting thread, so listener bodies are one atomic store.
// Values cross to the audio thread through the atomic fields of `pluginParameters` and
// of the per-track note and pitch arrays; a track's sound is swapped under its
// synthesiser's own lock.
class MultiOutSynth : public juce::AudioProcessor
{
public:
    // `settingsFolder` is where the user-kit settings file lives; empty means the
    // "Zembatrix" folder of the user's application-data directory.
    explicit MultiOutSynth (const juce::File& settingsFolder = {});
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

    juce::MidiKeyboardState keyboardState;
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
    // Track sample loading (message thread).
    void loadTrackSound (int trackIndex);
    void loadAllTrackSounds();

    // The note menu: show it for a track (1 to 8), or apply a chosen item id directly.
    void showNoteMenu (int trackNumber);
    void applyNoteMenuChoice (int trackNumber, int itemId);
    void applyPendingNote();

    // The settings file that holds the user kits.
    void openSettingsFile();

    //==============================================================================
    // Render and effect objects, read by the tests.
    juce::AudioBuffer<float> trackBuffer;
    std::array<juce::IIRFilter, 16> fxFilters;
    std::array<juce::Reverb, zembatrix::numEffectTracks> fxReverbs;
    juce::Reverb::Parameters reverbParameters;
    juce::AudioFormatManager formatManager;
    std::array<juce::Synthesiser, zembatrix::numTracks> trackSynths;
    std::array<juce::SamplerSound::Ptr, zembatrix::numTracks> trackSounds;

    // The sample rate each reverb is tuned for (juce::Reverb does not report it).
    std::array<double, zembatrix::numEffectTracks> reverbSampleRates {};

private:
    void buildNoteMenu();
    void setStartUpKit();

    juce::File settingsFolder;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MultiOutSynth)
};
