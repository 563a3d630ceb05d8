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

void MultiOutSynth::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    juce::ScopedNoDenormals noDenormals;

    const auto n = buffer.getNumSamples();
    buffer.clear();

    // Nothing can be rendered before prepareToPlay has sized the scratch buffer.
    if (n <= 0 || trackBuffer.getNumSamples() <= 0)
    {
        midiMessages.clear();
        return;
    }

    // Merge the host's events with the preview notes queued by the editor. The keyboard
    // state hands the preview notes over into a buffer of their own, reserved for as
    // many as previewTrack lets wait, so that no buffer ever grows here. (Only channel
    // messages of up to three bytes matter to a track; sysex and the like are dropped.)
    mergedMidi.clear();
    for (const auto meta : midiMessages)
        if (meta.numBytes <= 3)
            appendInOrder (mergedMidi, meta.data, meta.numBytes, juce::jlimit (0, n - 1, meta.samplePosition), midiBufferBytes);

    previewMidi.clear();
    previewsQueued.store (0);
    keyboardState.processNextMidiBuffer (previewMidi, 0, n, true);

    for (const auto meta : previewMidi)
        insertWithinReserve (mergedMidi, meta.data, meta.numBytes, meta.samplePosition, midiBufferBytes);

    // Rewrite the MIDI for each track on its own, so that one track's volume or mute
    // never changes what another track plays.
    for (auto& midi : trackMidi)
        midi.clear();

    for (const auto meta : mergedMidi)
    {
        const auto* data = meta.data;
        const auto position = meta.samplePosition;
        const bool isNoteOn = meta.numBytes == 3 && (data[0] & 0xf0) == 0x90 && data[2] != 0;

        if (! isNoteOn)
        {
            for (auto& midi : trackMidi)
                appendInOrder (midi, data, meta.numBytes, position, midiBufferBytes);

            continue;
        }

        const int note = data[1];

        for (size_t t = 0; t < (size_t) zembatrix::numTracks; ++t)
        {
            if (activeNotes[t].load (std::memory_order_relaxed) != note)
                continue;

            juce::uint8 rewritten[3] { data[0], (juce::uint8) (note & 0x7f), 0 };

            // A muted track gets a velocity-0 note-on: it releases a ringing hit and
            // starts no new one.
            if (! pluginParameters.trackMuted[t].load (std::memory_order_relaxed))
            {
                // The track's pitch now is the pitch of this hit: the voice that starts
                // for it takes its playback speed from here.
                loadedPitches[t].store (pluginParameters.trackPitch[t].load (std::memory_order_relaxed), std::memory_order_relaxed);

                // Volumes arrive through the parameters as floats: 0.8 may be 0.79999995.
                // The small bias keeps 100 x 0.8 at 80; products of a velocity and a
                // volume on its 0.01 grid are never that close to the next integer.
                const auto volume = pluginParameters.trackVolume[t].load (std::memory_order_relaxed);
                const auto scaled = (int) ((float) data[2] * volume + 1.0e-3f);
                rewritten[1] = (juce::uint8) (activeNotes[t].load (std::memory_order_relaxed) & 0x7f);
                rewritten[2] = (juce::uint8) juce::jlimit (0, 127, scaled);
            }

            appendInOrder (trackMidi[t], rewritten, 3, position, midiBufferBytes);
        }
    }

    // Hosts may send longer blocks than prepareToPlay announced: render those in pieces
    // that fit the scratch buffer.
    const auto maxPiece = trackBuffer.getNumSamples();

    for (int start = 0; start < n; start += maxPiece)
        renderTracks (buffer, start, juce::jmin (maxPiece, n - start));

    if (! buffer.hasBeenCleared())
    {
        const auto master = pluginParameters.masterLevel.load (std::memory_order_relaxed);

        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            buffer.applyGain (ch, 0, n, master);
    }

    midiMessages.clear();
}

void MultiOutSynth::renderTracks (juce::AudioBuffer<float>& output, int startSample, int numSamples) noexcept
{
    const bool wholeBlock = startSample == 0 && numSamples == output.getNumSamples();
    const auto outputChannels = juce::jmin (2, output.getNumChannels());

    for (const auto trackNumber : zembatrix::renderOrder)
    {
        const auto t = (size_t) zembatrix::indexOf (trackNumber);
        const juce::MidiBuffer* midi = &trackMidi[t];

        if (! wholeBlock)
        {
            pieceMidi.clear();

            for (auto it = trackMidi[t].findNextSamplePosition (startSample); it != trackMidi[t].cend(); ++it)
            {
                const auto meta = *it;

                if (meta.samplePosition >= startSample + numSamples)
                    break;

                appendInOrder (pieceMidi, meta.data, meta.numBytes, meta.samplePosition - startSample, midiBufferBytes);
            }

            midi = &pieceMidi;
        }

        const auto k = zembatrix::effectIndexOf (trackNumber);
        const bool effectsOn = zembatrix::isEffectTrack (trackNumber) && pluginParameters.trackFxOn[(size_t) k].load (std::memory_order_relaxed);

        // A track whose sounds are all mono renders channel 0 only, unless its effect
        // chain (which works in stereo) runs.
        trackBuffer.clear();
        const bool stereo = trackSynths[t].renderTrack (trackBuffer, *midi, numSamples, effectsOn);

        if (effectsOn)
            runOrRestEffectChain (k, numSamples);

        if (trackBuffer.hasBeenCleared())
            continue;

        // Linear pan law (0 is all left, 1 all right, 0.5 each at the centre), applied
        // while adding to the mix: one pass per channel.
        const auto pan = pluginParameters.trackPan[t].load (std::memory_order_relaxed);
        const float gains[] { 1.0f - pan, pan };

        for (int ch = 0; ch < outputChannels; ++ch)
            juce::FloatVectorOperations::addWithMultiply (output.getWritePointer (ch, startSample),
                                                          trackBuffer.getReadPointer (stereo ? ch : 0),
                                                          gains[ch], numSamples);

        trackBuffer.clear();
    }
}
