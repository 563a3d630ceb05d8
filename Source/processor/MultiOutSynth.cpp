#include "processor/MultiOutSynth.h"

#include "editor/NewProject2AudioProcessorEditor.h"
#include "processor/FactoryKits.h"
#include "processor/NoteNames.h"

#include <algorithm>

namespace
{
    const juce::Colour orange { 0xffffa500 };

    constexpr int voicesPerTrack = 3;
} // namespace

// "Zembatrix" has one stereo output; "Zembatrix Multi" adds one stereo output per track.
juce::AudioProcessor::BusesProperties MultiOutSynth::busesFor (Outputs outputs)
{
    auto buses = BusesProperties().withOutput ("Output #1", juce::AudioChannelSet::stereo(), true);

    if (outputs == Outputs::perTrack)
        for (int t = 1; t <= zembatrix::numTracks; ++t)
            buses = buses.withOutput ("Track " + juce::String (t), juce::AudioChannelSet::stereo(), true);

    return buses;
}

MultiOutSynth::MultiOutSynth (const juce::File& settingsFolderToUse, Outputs outputsToOffer)
    : juce::AudioProcessor (busesFor (outputsToOffer)),
      outputs (outputsToOffer),
      valueTreeState (*this, &undoManager),
      pluginParameters (valueTreeState),
      settingsFolder (settingsFolderToUse)
{
    // Nothing offers undo, so the history need not keep more than its size limit.
    undoManager.setMaxNumberOfStoredUnits (30000, 1);

    pluginParameters.createParameters();
    valueTreeState.state = juce::ValueTree ("Zembatrix");

    formatManager.registerBasicFormats();

    for (auto* midi : { &mergedMidi, &pieceMidi })
        midi->ensureSize (midiBufferBytes);

    previewMidi.ensureSize (previewBufferBytes);

    for (auto& midi : trackMidi)
        midi.ensureSize (midiBufferBytes);

    reverbParameters.dryLevel = 0.7f;
    reverbParameters.roomSize = 0.8f;
    reverbParameters.damping = 1.0f;

    instrumentMenu = buildInstrumentMenu();
    factoryKitMenu = buildFactoryKitMenu();
    buildNoteMenu();
    openSettingsFile();
    setStartUpKit();
    loadAllTrackSounds();

    for (size_t t = 0; t < trackSynths.size(); ++t)
    {
        auto& synth = trackSynths[t];
        synth.addOneShotVoices (voicesPerTrack, loadedPitches[t]);

        // Every note starts at its own sample, whatever the block size.
        synth.setMinimumRenderingSubdivisionSize (1, true);
    }
}

MultiOutSynth::~MultiOutSynth() { housekeeping.stopTimer(); }

//==============================================================================
void MultiOutSynth::buildNoteMenu()
{
    noteMenu.addColouredItem (zembatrix::noteMenuDefaultItem, "Default", orange);

    for (int note = zembatrix::firstMenuNote; note <= zembatrix::lastMenuNote; ++note)
        noteMenu.addItem (note - zembatrix::noteMenuItemOffset, zembatrix::noteName (note));
}

void MultiOutSynth::setStartUpKit()
{
    const auto& kit = zembatrix::factoryKits[0]; // "Samba Lento"

    for (size_t t = 0; t < (size_t) zembatrix::numTracks; ++t)
        instrumentNames[t] = kit.instruments[t];

    kitLabel.setText (kit.name, juce::sendNotification);
    selectedNotes = zembatrix::defaultNotes;

    for (auto& row : userKitNotes)
        row = zembatrix::defaultNotes;
}

void MultiOutSynth::openSettingsFile()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Zembatrix";
    options.filenameSuffix = ".settings";
    options.osxLibrarySubFolder = "Application Support";
    options.folderName =
        (settingsFolder != juce::File() ? settingsFolder
                                        : juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Zembatrix"))
            .getFullPathName();
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.millisecondsBeforeSaving = 3000;
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;

    setAsideUnsafeSettingsFile (options.getDefaultFile());
    appProperties.setStorageParameters (options);

    if (auto* settings = appProperties.getUserSettings())
    {
        const auto file = settings->getFile();

        if (! file.existsAsFile())
            file.create();
    }
}

void MultiOutSynth::previewTrack (int trackIndex)
{
    if (trackIndex < 0 || trackIndex >= zembatrix::numTracks)
        return;

    if (previewsQueued.fetch_add (1) >= maxPreviewsPerBlock)
    {
        previewsQueued.fetch_sub (1);
        return;
    }

    keyboardState.noteOn (1, activeNotes[(size_t) trackIndex].load(), 0.2f);
}

//==============================================================================
const juce::String MultiOutSynth::getName() const { return "Multi Out Synth PlugIn"; }

void MultiOutSynth::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    for (auto& synth : trackSynths)
        synth.setCurrentPlaybackSampleRate (sampleRate);

    // Every effect track's reverb follows the device rate, so that its delay lines
    // keep their intended lengths at 48 kHz and above.
    for (auto& reverb : fxReverbs)
        reverb.setSampleRate (sampleRate);

    currentSampleRate = sampleRate > 0.0 ? sampleRate : 44100.0;

    if (trackBuffer.getNumChannels() != 2 || trackBuffer.getNumSamples() != maximumExpectedSamplesPerBlock)
        trackBuffer.setSize (2, juce::jmax (0, maximumExpectedSamplesPerBlock));
}

void MultiOutSynth::releaseResources() {}

//==============================================================================
// The per-track plug-in has its nine outputs for good.
bool MultiOutSynth::canAddBus (bool isInput) const
{
    return outputs == Outputs::single && ! isInput && getBusCount (false) < zembatrix::maxOutputBuses;
}

bool MultiOutSynth::canRemoveBus (bool isInput) const { return outputs == Outputs::single && ! isInput && getBusCount (false) > 1; }

bool MultiOutSynth::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    // The render path writes channels 0 and 1 of the main output, so it must be stereo.
    if (! layouts.inputBuses.isEmpty() || layouts.outputBuses.isEmpty() || layouts.getMainOutputChannelSet() != juce::AudioChannelSet::stereo())
        return false;

    // Extra outputs of the single plug-in stay silent and may take any layout; a track's
    // own output is stereo, or disabled (its track then plays on the main output).
    if (outputs == Outputs::single)
        return true;

    return layouts.outputBuses.size() == 1 + zembatrix::numTracks
           && std::all_of (layouts.outputBuses.begin() + 1, layouts.outputBuses.end(),
                           [] (const juce::AudioChannelSet& set) { return set.isDisabled() || set == juce::AudioChannelSet::stereo(); });
}

double MultiOutSynth::getTailLengthSeconds() const { return 0.0; }
bool MultiOutSynth::acceptsMidi() const { return false; }
bool MultiOutSynth::producesMidi() const { return false; }

juce::AudioProcessorEditor* MultiOutSynth::createEditor() { return new NewProject2AudioProcessorEditor (*this); }
bool MultiOutSynth::hasEditor() const { return true; }

int MultiOutSynth::getNumPrograms() { return 1; }
int MultiOutSynth::getCurrentProgram() { return 0; }
void MultiOutSynth::setCurrentProgram (int) {}

// Hosts and the VST3 validator reject a program without a name.
const juce::String MultiOutSynth::getProgramName (int) { return "Default"; }
void MultiOutSynth::changeProgramName (int, const juce::String&) {}

//==============================================================================
// The same code builds both plug-ins; "Zembatrix Multi" is compiled with this defined.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
#if ZEMBATRIX_PER_TRACK_OUTPUTS
    return new MultiOutSynth ({}, MultiOutSynth::Outputs::perTrack);
#else
    return new MultiOutSynth();
#endif
}
