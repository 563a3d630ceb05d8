#include "plugin/ZembatrixProcessor.h"

#include "editor/ZembatrixEditor.h"
#include "engine/MidiEvents.h"
#include "state/FactoryKits.h"

#include <algorithm>

// "Zembatrix" has one stereo output; "Zembatrix Multi" adds one stereo output per track.
juce::AudioProcessor::BusesProperties ZembatrixProcessor::busesFor (Outputs outputs)
{
    auto buses = BusesProperties().withOutput ("Output #1", juce::AudioChannelSet::stereo(), true);

    if (outputs == Outputs::perTrack)
        for (int t = 1; t <= zembatrix::numTracks; ++t)
            buses = buses.withOutput ("Track " + juce::String (t), juce::AudioChannelSet::stereo(), true);

    return buses;
}

ZembatrixProcessor::ZembatrixProcessor (const juce::File& settingsFolder, Outputs outputsToOffer)
    : juce::AudioProcessor (busesFor (outputsToOffer)),
      outputs (outputsToOffer),
      valueTreeState (*this, &undoManager),
      pluginParameters (valueTreeState),
      engine (pluginParameters),
      session (engine, groovePlayer, pluginParameters, valueTreeState, undoManager, settingsFolder, outputsToOffer == Outputs::perTrack)
{
    // Nothing offers undo, so the history need not keep more than its size limit.
    undoManager.setMaxNumberOfStoredUnits (30000, 1);

    // The Groove parameter's values name the current style's grooves.
    pluginParameters.grooveName = [this] (int n) {
        const auto index = zembatrix::grooves::nthOfStyle (groovePlayer.styleForParameter(), n);
        return index >= 0 ? juce::String (zembatrix::grooves::groove (index).name) : juce::String (n);
    };

    pluginParameters.createParameters();
    valueTreeState.state = juce::ValueTree ("Zembatrix");

    mergedMidi.ensureSize (zembatrix::midiReserveBytes);
    session.start();
}

ZembatrixProcessor::~ZembatrixProcessor() = default;

//==============================================================================
const juce::String ZembatrixProcessor::getName() const { return "Multi Out Synth PlugIn"; }

void ZembatrixProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    engine.prepare (sampleRate, maximumExpectedSamplesPerBlock);
}

void ZembatrixProcessor::releaseResources() {}

// The road of a note through one block: the host's events and the editor's preview
// notes are merged, each track gets its own copy of the stream with its note-ons scaled
// by its volume (or silenced by its mute), the tracks render in their fixed order into
// the scratch buffer, through their effect chains, and are panned into the mix, and the
// master level scales the result.
void ZembatrixProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    juce::ScopedNoDenormals noDenormals;

    const auto n = buffer.getNumSamples();
    engine.setOffline (isNonRealtime());
    engine.startBlock (buffer);

    // Nothing can be rendered before prepareToPlay has sized the scratch buffer.
    if (n > 0 && engine.maxPieceSize() > 0)
    {
        findTrackOutputs (buffer);
        mergeIncomingMidi (midiMessages, n);
        addGrooveEvents (n);
        engine.routeNotesToTracks (mergedMidi);

        // Hosts may send longer blocks than prepareToPlay announced: those are rendered
        // in pieces that fit the scratch buffer.
        const auto maxPiece = engine.maxPieceSize();

        for (int start = 0; start < n; start += maxPiece)
            engine.renderTracks (buffer, start, juce::jmin (maxPiece, n - start));

        engine.applyMasterLevel (buffer);
    }

    midiMessages.clear();
    engine.finishBlock();
}

void ZembatrixProcessor::mergeIncomingMidi (const juce::MidiBuffer& hostMidi, int numSamples) noexcept
{
    // Only channel messages of up to three bytes matter to a track; sysex and the like
    // are dropped. No buffer ever grows here.
    mergedMidi.clear();
    for (const auto meta : hostMidi)
        if (meta.numBytes <= 3 && meta.data[0] != zembatrix::chokeMarker)
            zembatrix::appendWithinReserve (mergedMidi, meta.data, meta.numBytes, juce::jlimit (0, numSamples - 1, meta.samplePosition));

    // Preview hits, channel 1, velocity 0.2 (25), where their time falls (PreviewQueue).
    previews.popBlock (juce::Time::getMillisecondCounterHiRes(), engine.currentSampleRate, numSamples, [this] (int note, int samplePosition) {
        const juce::uint8 noteOn[] { 0x90, (juce::uint8) (note & 0x7f), 25 };
        zembatrix::insertWithinReserve (mergedMidi, noteOn, 3, samplePosition);
    });
}

void ZembatrixProcessor::chooseGroove (int grooveIndex)
{
    groovePlayer.choose (grooveIndex);
    pluginParameters.request (zembatrix::rowOf (zembatrix::Field::grooveChoice), (float) zembatrix::grooves::placeInStyle (groovePlayer.chosen()));
}

// The groove's parameters, as a host automates them, act at the block they change in: a
// groove number chooses that groove of the current style (the change lands at the next
// bar line, as a menu choice does), Play plays or stops, Fill turning on plays the
// style's fill. A value that asks for what already is changes nothing, so the editor's
// own choices (which set the parameters too) are not taken twice.
void ZembatrixProcessor::followGrooveParameters() noexcept
{
    const auto& p = pluginParameters;

    if (const auto choice = p.grooveChoice.load (std::memory_order_relaxed); choice != seenGrooveChoice)
    {
        seenGrooveChoice = choice;
        const auto index = choice <= 0 ? -1 : zembatrix::grooves::nthOfStyle (groovePlayer.styleForParameter(), choice);

        if ((choice <= 0 || index >= 0) && index != groovePlayer.chosen())
            groovePlayer.choose (index);
    }

    if (const auto play = p.groovePlay.load (std::memory_order_relaxed); play != seenGroovePlay)
    {
        seenGroovePlay = play;

        if (play && ! groovePlayer.isPlaying())
            groovePlayer.play();
        else if (! play && groovePlayer.isPlaying())
            groovePlayer.stop();
    }

    const auto fill = p.grooveFill.load (std::memory_order_relaxed);

    if (fill && ! seenGrooveFill)
        groovePlayer.fill();

    seenGrooveFill = fill;
}

void ZembatrixProcessor::addGrooveEvents (int numSamples) noexcept
{
    followGrooveParameters();

    // The groove's notes join the block's events before they are routed to the tracks.
    // It follows the host's transport when the host has one: a position in quarter notes
    // or a tempo. The stand-alone app's player offers only a sample count, and no
    // transport to follow.
    std::optional<GroovePlayer::Transport> transport;

    if (auto* head = wrapperType != wrapperType_Standalone ? getPlayHead() : nullptr)
    {
        if (const auto position = head->getPosition();
            position.hasValue() && (position->getPpqPosition().hasValue() || position->getBpm().hasValue()))
        {
            const auto bpm = position->getBpm().orFallback (GroovePlayer::defaultTempo);
            const auto seconds = position->getTimeInSeconds().orFallback (0.0);
            transport = GroovePlayer::Transport { position->getIsPlaying(), position->getPpqPosition().orFallback (seconds * bpm / 60.0), bpm };
        }
    }

    const zembatrix::grooves::Playing playing { pluginParameters.grooveIntensity.load (std::memory_order_relaxed),
                                                pluginParameters.grooveHumanise.load (std::memory_order_relaxed),
                                                pluginParameters.grooveFeel.load (std::memory_order_relaxed) };

    groovePlayer.addEvents (mergedMidi, numSamples, engine.currentSampleRate, transport, engine.activeNotes, zembatrix::midiReserveBytes, playing);
}

void ZembatrixProcessor::findTrackOutputs (const juce::AudioBuffer<float>& output) noexcept
{
    // A track on its own output plays there when the host has it enabled, and on the
    // main output otherwise: nothing falls silent by surprise.
    for (int t = 0; t < zembatrix::numTracks; ++t)
    {
        auto channel = 0;

        if (outputs == Outputs::perTrack && engine.ownOutputs[(size_t) t].load (std::memory_order_relaxed))
        {
            const auto* bus = getBus (false, t + 1);
            const auto first = bus != nullptr && bus->isEnabled() ? getChannelIndexInProcessBlockBuffer (false, t + 1, 0) : -1;

            if (first > 0 && first + 1 < output.getNumChannels())
                channel = first;
        }

        engine.setTrackChannel (t, channel);
    }
}

void ZembatrixProcessor::previewTrack (int trackIndex)
{
    if (trackIndex < 0 || trackIndex >= zembatrix::numTracks)
        return;

    previews.push (engine.activeNotes[(size_t) trackIndex].load(), juce::Time::getMillisecondCounterHiRes());
}

//==============================================================================
// The per-track plug-in has its nine outputs for good.
bool ZembatrixProcessor::canAddBus (bool isInput) const
{
    return outputs == Outputs::single && ! isInput && getBusCount (false) < zembatrix::maxOutputBuses;
}

bool ZembatrixProcessor::canRemoveBus (bool isInput) const { return outputs == Outputs::single && ! isInput && getBusCount (false) > 1; }

bool ZembatrixProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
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

// Sounds ring past the last note (own samples up to ten seconds), and so does a
// reverb: a host that trusts this number must not cut them off.
double ZembatrixProcessor::getTailLengthSeconds() const { return engine.tailSeconds(); }
bool ZembatrixProcessor::acceptsMidi() const { return false; }
bool ZembatrixProcessor::producesMidi() const { return false; }

juce::AudioProcessorEditor* ZembatrixProcessor::createEditor() { return new ZembatrixEditor (*this); }
bool ZembatrixProcessor::hasEditor() const { return true; }

int ZembatrixProcessor::getNumPrograms() { return 1; }
int ZembatrixProcessor::getCurrentProgram() { return 0; }
void ZembatrixProcessor::setCurrentProgram (int) {}

// Hosts and the VST3 validator reject a program without a name.
const juce::String ZembatrixProcessor::getProgramName (int) { return "Default"; }
void ZembatrixProcessor::changeProgramName (int, const juce::String&) {}

//==============================================================================
void ZembatrixProcessor::getStateInformation (juce::MemoryBlock& destData) { session.writeState (destData); }

void ZembatrixProcessor::setStateInformation (const void* data, int sizeInBytes) { session.readState (data, sizeInBytes); }

//==============================================================================
// The same code builds both plug-ins; "Zembatrix Multi" is compiled with this defined.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
#if ZEMBATRIX_PER_TRACK_OUTPUTS
    return new ZembatrixProcessor ({}, ZembatrixProcessor::Outputs::perTrack);
#else
    return new ZembatrixProcessor();
#endif
}
