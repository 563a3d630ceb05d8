#include "processor/MidiEvents.h"
#include "processor/MultiOutSynth.h"

namespace
{
    // The audio thread never grows a buffer: an event that does not fit the reserve is
    // dropped. Sources are read in time order, so events go straight to the end.
    void appendInOrder (juce::MidiBuffer& buffer, const juce::uint8* data, int numBytes, int samplePosition, int reservedBytes) noexcept
    {
        if (zembatrix::fitsReserve (buffer, numBytes, reservedBytes))
            zembatrix::appendInOrder (buffer, data, numBytes, samplePosition);
    }

    // Inserts one event at its place in time, within the reserve as above.
    void insertWithinReserve (juce::MidiBuffer& buffer, const juce::uint8* data, int numBytes, int samplePosition, int reservedBytes) noexcept
    {
        if (zembatrix::fitsReserve (buffer, numBytes, reservedBytes))
            buffer.addEvent (data, numBytes, samplePosition);
    }
} // namespace

// The road of a note through one block: the host's events and the editor's preview
// notes are merged, each track gets its own copy of the stream with its note-ons scaled
// by its volume (or silenced by its mute), the tracks render in their fixed order into
// the scratch buffer, through their effect chains, and are panned into the mix, and the
// master level scales the result.
void MultiOutSynth::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    juce::ScopedNoDenormals noDenormals;

    const auto n = buffer.getNumSamples();
    buffer.clear();

    if (stemBuffer != nullptr)
        stemBuffer->clear();

    // Nothing can be rendered before prepareToPlay has sized the scratch buffer.
    if (n > 0 && trackBuffer.getNumSamples() > 0)
    {
        findTrackOutputs (buffer);
        mergeIncomingMidi (midiMessages, n);
        routeNotesToTracks();

        // Hosts may send longer blocks than prepareToPlay announced: those are rendered
        // in pieces that fit the scratch buffer.
        const auto maxPiece = trackBuffer.getNumSamples();

        for (int start = 0; start < n; start += maxPiece)
            renderTracks (buffer, start, juce::jmin (maxPiece, n - start));

        applyMasterLevel (buffer);
    }

    midiMessages.clear();
}

void MultiOutSynth::mergeIncomingMidi (const juce::MidiBuffer& hostMidi, int numSamples) noexcept
{
    // Only channel messages of up to three bytes matter to a track; sysex and the like
    // are dropped. The keyboard state hands the preview notes over into a buffer of
    // their own, reserved for as many as previewTrack lets wait, so that no buffer ever
    // grows here.
    mergedMidi.clear();
    for (const auto meta : hostMidi)
        if (meta.numBytes <= 3 && meta.data[0] != zembatrix::chokeMarker)
            appendInOrder (mergedMidi, meta.data, meta.numBytes, juce::jlimit (0, numSamples - 1, meta.samplePosition), midiBufferBytes);

    previewMidi.clear();
    previewsQueued.store (0);
    keyboardState.processNextMidiBuffer (previewMidi, 0, numSamples, true);

    for (const auto meta : previewMidi)
        insertWithinReserve (mergedMidi, meta.data, meta.numBytes, meta.samplePosition, midiBufferBytes);
}

void MultiOutSynth::findTrackOutputs (const juce::AudioBuffer<float>& output) noexcept
{
    // A track on its own output plays there when the host has it enabled, and on the
    // main output otherwise: nothing falls silent by surprise.
    for (int t = 0; t < zembatrix::numTracks; ++t)
    {
        auto channel = 0;

        if (outputs == Outputs::perTrack && ownOutputs[(size_t) t].load (std::memory_order_relaxed))
        {
            const auto* bus = getBus (false, t + 1);
            const auto first = bus != nullptr && bus->isEnabled() ? getChannelIndexInProcessBlockBuffer (false, t + 1, 0) : -1;

            if (first > 0 && first + 1 < output.getNumChannels())
                channel = first;
        }

        trackChannels[(size_t) t] = channel;
    }
}

void MultiOutSynth::routeNotesToTracks() noexcept
{
    // Each track gets the stream on its own, so that one track's volume or mute never
    // changes what another track plays. Everything but note-ons passes unchanged.
    for (auto& midi : trackMidi)
        midi.clear();

    findChokes();
    int nextChoke = 0;

    for (const auto meta : mergedMidi)
    {
        // A choke at this moment reaches its tracks before anything else that happens
        // then, so that a hit of their own at the same sample is not cut.
        for (; nextChoke < numChokes && chokes[(size_t) nextChoke].position <= meta.samplePosition; ++nextChoke)
            sendChoke (chokes[(size_t) nextChoke]);

        const auto* data = meta.data;
        const bool isNoteOn = meta.numBytes == 3 && (data[0] & 0xf0) == 0x90 && data[2] != 0;

        if (! isNoteOn)
        {
            for (auto& midi : trackMidi)
                appendInOrder (midi, data, meta.numBytes, meta.samplePosition, midiBufferBytes);

            continue;
        }

        for (size_t t = 0; t < (size_t) zembatrix::numTracks; ++t)
            if (activeNotes[t].load (std::memory_order_relaxed) == data[1])
                routeNoteOn (t, data, meta.samplePosition);
    }

    for (; nextChoke < numChokes; ++nextChoke)
        sendChoke (chokes[(size_t) nextChoke]);
}

int MultiOutSynth::velocityFor (size_t t, int velocity) const noexcept
{
    // A muted track plays nothing. Volumes arrive through the parameters as floats: 0.8
    // may be 0.79999995; the small bias keeps 100 x 0.8 at 80, and products of a
    // velocity and a volume on its 0.01 grid are never that close to the next integer.
    if (pluginParameters.trackMuted[t].load (std::memory_order_relaxed))
        return 0;

    const auto volume = pluginParameters.trackVolume[t].load (std::memory_order_relaxed);
    return juce::jlimit (0, 127, (int) ((float) velocity * volume + 1.0e-3f));
}

void MultiOutSynth::findChokes() noexcept
{
    // Every hit that sounds on a track of a choke group stops the other tracks of that
    // group; a hit that does not sound (muted, or at velocity 0 once scaled) stops nothing.
    numChokes = 0;

    for (const auto meta : mergedMidi)
    {
        const auto* data = meta.data;

        if (meta.numBytes != 3 || (data[0] & 0xf0) != 0x90 || data[2] == 0)
            continue;

        for (size_t t = 0; t < (size_t) zembatrix::numTracks; ++t)
        {
            const auto group = chokeGroups[t].load (std::memory_order_relaxed);

            if (group == 0 || activeNotes[t].load (std::memory_order_relaxed) != data[1] || velocityFor (t, data[2]) == 0)
                continue;

            unsigned int others = 0;
            for (size_t u = 0; u < (size_t) zembatrix::numTracks; ++u)
                if (u != t && chokeGroups[u].load (std::memory_order_relaxed) == group)
                    others |= 1u << u;

            if (others == 0)
                continue;

            if (numChokes > 0 && chokes[(size_t) numChokes - 1].position == meta.samplePosition)
                chokes[(size_t) numChokes - 1].tracks |= others;
            else if (numChokes < (int) chokes.size())
                chokes[(size_t) numChokes++] = { meta.samplePosition, others };
        }
    }
}

void MultiOutSynth::sendChoke (const Choke& choke) noexcept
{
    const juce::uint8 marker[] { zembatrix::chokeMarker };

    for (size_t u = 0; u < (size_t) zembatrix::numTracks; ++u)
        if ((choke.tracks & (1u << u)) != 0)
            appendInOrder (trackMidi[u], marker, 1, choke.position, midiBufferBytes);
}

void MultiOutSynth::routeNoteOn (size_t t, const juce::uint8* noteOn, int samplePosition) noexcept
{
    juce::uint8 rewritten[3] { noteOn[0], (juce::uint8) (noteOn[1] & 0x7f), 0 };

    // A muted track gets a velocity-0 note-on: it releases a ringing hit and starts no
    // new one.
    if (! pluginParameters.trackMuted[t].load (std::memory_order_relaxed))
    {
        // The track's pitch now is the pitch of this hit: the voice that starts for it
        // takes its playback speed from here.
        loadedPitches[t].store (pluginParameters.trackPitch[t].load (std::memory_order_relaxed), std::memory_order_relaxed);

        rewritten[1] = (juce::uint8) (activeNotes[t].load (std::memory_order_relaxed) & 0x7f);
        rewritten[2] = (juce::uint8) velocityFor (t, noteOn[2]);
    }

    appendInOrder (trackMidi[t], rewritten, 3, samplePosition, midiBufferBytes);
}

void MultiOutSynth::renderTracks (juce::AudioBuffer<float>& output, int startSample, int numSamples) noexcept
{
    const bool wholeBlock = startSample == 0 && numSamples == output.getNumSamples();

    for (const auto trackNumber : zembatrix::renderOrder)
    {
        const auto t = (size_t) zembatrix::indexOf (trackNumber);
        const auto& midi = wholeBlock ? trackMidi[t] : eventsOfPiece (trackMidi[t], startSample, numSamples);

        const auto k = zembatrix::effectIndexOf (trackNumber);
        const bool effectsOn = zembatrix::isEffectTrack (trackNumber) && pluginParameters.trackFxOn[(size_t) k].load (std::memory_order_relaxed);

        // A track whose sounds are all mono renders channel 0 only, unless its effect
        // chain (which works in stereo) runs.
        trackBuffer.clear();
        const bool stereo = trackSynths[t].renderTrack (trackBuffer, midi, numSamples, effectsOn);

        if (effectsOn)
            runOrRestEffectChain (k, numSamples);

        if (! trackBuffer.hasBeenCleared())
            panIntoMix (t, stereo, output, startSample, numSamples);
    }
}

const juce::MidiBuffer& MultiOutSynth::eventsOfPiece (const juce::MidiBuffer& midi, int startSample, int numSamples) noexcept
{
    pieceMidi.clear();

    for (auto it = midi.findNextSamplePosition (startSample); it != midi.cend(); ++it)
    {
        const auto meta = *it;

        if (meta.samplePosition >= startSample + numSamples)
            break;

        appendInOrder (pieceMidi, meta.data, meta.numBytes, meta.samplePosition - startSample, midiBufferBytes);
    }

    return pieceMidi;
}

void MultiOutSynth::panIntoMix (size_t t, bool stereo, juce::AudioBuffer<float>& output, int startSample, int numSamples) noexcept
{
    // Linear pan law (0 is all left, 1 all right, 0.5 each at the centre), applied while
    // adding to the track's output: one pass per channel.
    const auto pan = pluginParameters.trackPan[t].load (std::memory_order_relaxed);
    const float gains[] { 1.0f - pan, pan };
    const auto first = trackChannels[t];

    for (int ch = 0; ch < juce::jmin (2, output.getNumChannels() - first); ++ch)
    {
        const auto* source = trackBuffer.getReadPointer (stereo ? ch : 0);
        juce::FloatVectorOperations::addWithMultiply (output.getWritePointer (first + ch, startSample), source, gains[ch], numSamples);

        if (stemBuffer != nullptr && stemBuffer->getNumChannels() >= 2 * zembatrix::numTracks
            && stemBuffer->getNumSamples() >= startSample + numSamples)
            juce::FloatVectorOperations::addWithMultiply (stemBuffer->getWritePointer (2 * (int) t + ch, startSample), source, gains[ch], numSamples);
    }

    trackBuffer.clear();
}

void MultiOutSynth::applyMasterLevel (juce::AudioBuffer<float>& output) noexcept
{
    const auto master = pluginParameters.masterLevel.load (std::memory_order_relaxed);

    if (! output.hasBeenCleared())
        for (int ch = 0; ch < output.getNumChannels(); ++ch)
            output.applyGain (ch, 0, output.getNumSamples(), master);

    // Stems are what each track adds to the mix, master level included.
    if (stemBuffer != nullptr && ! stemBuffer->hasBeenCleared())
        for (int ch = 0; ch < stemBuffer->getNumChannels(); ++ch)
            stemBuffer->applyGain (ch, 0, juce::jmin (stemBuffer->getNumSamples(), output.getNumSamples()), master);
}
