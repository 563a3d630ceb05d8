#include "engine/TrackEngine.h"

#include "engine/MidiEvents.h"

#include <cmath>

namespace
{
    constexpr int voicesPerTrack = 3;

    bool isSoundingNoteOn (const juce::MidiMessageMetadata& meta) noexcept
    {
        return meta.numBytes == 3 && (meta.data[0] & 0xf0) == 0x90 && meta.data[2] != 0;
    }
} // namespace

TrackEngine::TrackEngine (const PluginParameters& mirror) : parameters (mirror)
{
    pieceMidi.ensureSize (zembatrix::midiReserveBytes);

    for (auto& midi : trackMidi)
        midi.ensureSize (zembatrix::midiReserveBytes);

    reverbParameters.dryLevel = 0.7f;
    reverbParameters.roomSize = 0.8f;
    reverbParameters.damping = 1.0f;

    for (size_t t = 0; t < synths.size(); ++t)
    {
        shapes[t] = { &mirror.trackStart[t], &mirror.trackLength[t], &mirror.trackDecay[t], &mirror.trackFine[t], &mirror.trackReverse[t] };

        auto& synth = synths[t];
        synth.addOneShotVoices (voicesPerTrack, hitPitches[t], shapes[t]);

        // Every note starts at its own sample, whatever the block size.
        synth.setMinimumRenderingSubdivisionSize (1, true);
    }
}

void TrackEngine::prepare (double sampleRate, int maximumBlockSize)
{
    for (auto& synth : synths)
        synth.setCurrentPlaybackSampleRate (sampleRate);

    // Every effect track's reverb follows the device rate, so that its delay lines
    // keep their intended lengths at 48 kHz and above.
    for (auto& reverb : fxReverbs)
        reverb.setSampleRate (sampleRate);

    currentSampleRate = sampleRate > 0.0 ? sampleRate : 44100.0;

    if (trackBuffer.getNumChannels() != 2 || trackBuffer.getNumSamples() != maximumBlockSize)
        trackBuffer.setSize (2, juce::jmax (0, maximumBlockSize));
}

void TrackEngine::installSound (int trackIndex, const TrackSound::Ptr& sound)
{
    const auto t = (size_t) trackIndex;
    synths[t].setSound (sound.get());
    sounds[t] = sound;

    // A block running now may have taken the sound replaced; it is done with it once the
    // count of blocks has moved past this.
    blocksDoneAtHandOver.store (blocksDone.load());

    double longest = 0.0;
    for (int l = 0; l < sound->numLayers(); ++l)
        for (int k = 0; k < sound->numTakes (l); ++k)
            longest = juce::jmax (longest, sound->take (l, k).duration());

    soundSeconds[t] = longest;
}

double TrackEngine::tailSeconds() const noexcept
{
    double longest = 0.0;

    for (size_t t = 0; t < (size_t) zembatrix::numTracks; ++t)
    {
        const auto speed = std::pow (2.0, parameters.trackPitch[t].load (std::memory_order_relaxed) / 12.0);
        longest = juce::jmax (longest, soundSeconds[t].load (std::memory_order_relaxed) / speed);
    }

    longest += OneShotVoice::releaseSeconds;

    bool anyEffectTrackOn = false;
    for (const auto& on : parameters.trackFxOn)
        anyEffectTrackOn = anyEffectTrackOn || on.load (std::memory_order_relaxed);

    if (anyEffectTrackOn && parameters.reverbOn.load (std::memory_order_relaxed))
        longest += reverbDecaySeconds();

    return longest;
}

//==============================================================================
bool TrackEngine::replacedSoundsMayBeFreed() const noexcept
{
    // Sequentially consistent: a block that began after the hand-over sees the new sound.
    return ! rendering.load() || blocksDone.load() > blocksDoneAtHandOver.load();
}

juce::uint64 TrackEngine::lockWaits() const noexcept
{
    juce::uint64 total = 0;
    for (const auto& synth : synths)
        total += synth.lockWaits();
    return total;
}

void TrackEngine::finishBlock() noexcept
{
    rendering.store (false);
    blocksDone.fetch_add (1);
}

void TrackEngine::startBlock (juce::AudioBuffer<float>& output) noexcept
{
    rendering.store (true);
    output.clear();

    if (stemBuffer != nullptr)
        stemBuffer->clear();
}

void TrackEngine::routeNotesToTracks (const juce::MidiBuffer& merged) noexcept
{
    // Each track gets the stream on its own, so that one track's volume or mute never
    // changes what another track plays. Everything but note-ons passes unchanged.
    for (auto& midi : trackMidi)
        midi.clear();

    findChokes (merged);
    int nextChoke = 0;

    for (const auto meta : merged)
    {
        // A choke at this moment reaches its tracks before anything else that happens
        // then, so that a hit of their own at the same sample is not cut.
        for (; nextChoke < numChokes && chokes[(size_t) nextChoke].position <= meta.samplePosition; ++nextChoke)
            sendChoke (chokes[(size_t) nextChoke]);

        if (! isSoundingNoteOn (meta))
        {
            for (auto& midi : trackMidi)
                zembatrix::appendWithinReserve (midi, meta.data, meta.numBytes, meta.samplePosition);

            continue;
        }

        for (size_t t = 0; t < (size_t) zembatrix::numTracks; ++t)
            if (activeNotes[t].load (std::memory_order_relaxed) == meta.data[1])
                routeNoteOn (t, meta.data, meta.samplePosition);
    }

    for (; nextChoke < numChokes; ++nextChoke)
        sendChoke (chokes[(size_t) nextChoke]);
}

int TrackEngine::velocityFor (size_t t, int velocity) const noexcept
{
    // A muted track plays nothing. Volumes arrive through the parameters as floats: 0.8
    // may be 0.79999995; the small bias keeps 100 x 0.8 at 80, and products of a
    // velocity and a volume on its 0.01 grid are never that close to the next integer.
    if (parameters.trackMuted[t].load (std::memory_order_relaxed))
        return 0;

    const auto volume = parameters.trackVolume[t].load (std::memory_order_relaxed);
    return juce::jlimit (0, 127, (int) ((float) velocity * volume + 1.0e-3f));
}

void TrackEngine::findChokes (const juce::MidiBuffer& merged) noexcept
{
    // Every hit that sounds on a track of a choke group stops the other tracks of that
    // group; a hit that does not sound (muted, or at velocity 0 once scaled) stops nothing.
    numChokes = 0;

    for (const auto meta : merged)
    {
        if (! isSoundingNoteOn (meta))
            continue;

        for (size_t t = 0; t < (size_t) zembatrix::numTracks; ++t)
        {
            const auto group = chokeGroups[t].load (std::memory_order_relaxed);

            if (group == 0 || activeNotes[t].load (std::memory_order_relaxed) != meta.data[1] || velocityFor (t, meta.data[2]) == 0)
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

void TrackEngine::sendChoke (const Choke& choke) noexcept
{
    const juce::uint8 marker[] { zembatrix::chokeMarker };

    for (size_t u = 0; u < (size_t) zembatrix::numTracks; ++u)
        if ((choke.tracks & (1u << u)) != 0)
            zembatrix::appendWithinReserve (trackMidi[u], marker, 1, choke.position);
}

void TrackEngine::routeNoteOn (size_t t, const juce::uint8* noteOn, int samplePosition) noexcept
{
    juce::uint8 rewritten[3] { noteOn[0], (juce::uint8) (noteOn[1] & 0x7f), 0 };

    // A muted track gets a velocity-0 note-on: it releases a ringing hit and starts no
    // new one.
    if (! parameters.trackMuted[t].load (std::memory_order_relaxed))
    {
        // The track's pitch now is the pitch of this hit: the voice that starts for it
        // takes its playback speed from here.
        hitPitches[t].store (parameters.trackPitch[t].load (std::memory_order_relaxed), std::memory_order_relaxed);

        rewritten[1] = (juce::uint8) (activeNotes[t].load (std::memory_order_relaxed) & 0x7f);
        rewritten[2] = (juce::uint8) velocityFor (t, noteOn[2]);
    }

    zembatrix::appendWithinReserve (trackMidi[t], rewritten, 3, samplePosition);
}

void TrackEngine::renderTracks (juce::AudioBuffer<float>& output, int startSample, int numSamples) noexcept
{
    const bool wholeBlock = startSample == 0 && numSamples == output.getNumSamples();

    for (const auto trackNumber : zembatrix::renderOrder)
    {
        const auto t = (size_t) zembatrix::indexOf (trackNumber);
        const auto& midi = wholeBlock ? trackMidi[t] : eventsOfPiece (trackMidi[t], startSample, numSamples);

        const auto k = zembatrix::effectIndexOf (trackNumber);
        const bool effectsOn = zembatrix::isEffectTrack (trackNumber) && parameters.trackFxOn[(size_t) k].load (std::memory_order_relaxed);

        // A track whose sounds are all mono renders channel 0 only, unless its effect
        // chain (which works in stereo) runs.
        trackBuffer.clear();
        const bool stereo = synths[t].renderTrack (trackBuffer, midi, numSamples, effectsOn);

        if (effectsOn)
            runOrRestEffectChain (k, numSamples);

        if (! trackBuffer.hasBeenCleared())
            panIntoMix (t, stereo, output, startSample, numSamples);
    }
}

const juce::MidiBuffer& TrackEngine::eventsOfPiece (const juce::MidiBuffer& midi, int startSample, int numSamples) noexcept
{
    pieceMidi.clear();

    for (auto it = midi.findNextSamplePosition (startSample); it != midi.cend(); ++it)
    {
        const auto meta = *it;

        if (meta.samplePosition >= startSample + numSamples)
            break;

        zembatrix::appendWithinReserve (pieceMidi, meta.data, meta.numBytes, meta.samplePosition - startSample);
    }

    return pieceMidi;
}

void TrackEngine::panIntoMix (size_t t, bool stereo, juce::AudioBuffer<float>& output, int startSample, int numSamples) noexcept
{
    // Linear pan law (0 is all left, 1 all right, 0.5 each at the centre), applied while
    // adding to the track's output: one pass per channel.
    const auto pan = parameters.trackPan[t].load (std::memory_order_relaxed);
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

void TrackEngine::applyMasterLevel (juce::AudioBuffer<float>& output) noexcept
{
    const auto master = parameters.masterLevel.load (std::memory_order_relaxed);

    if (! output.hasBeenCleared())
        for (int ch = 0; ch < output.getNumChannels(); ++ch)
            output.applyGain (ch, 0, output.getNumSamples(), master);

    // Stems are what each track adds to the mix, master level included.
    if (stemBuffer != nullptr && ! stemBuffer->hasBeenCleared())
        for (int ch = 0; ch < stemBuffer->getNumChannels(); ++ch)
            stemBuffer->applyGain (ch, 0, juce::jmin (stemBuffer->getNumSamples(), output.getNumSamples()), master);
}
