#include "engine/TrackSynthesiser.h"

#include "Tracks.h"

void TrackSynthesiser::addOneShotVoices (int count, const std::atomic<int>& trackPitch, const TrackShape& trackShape)
{
    for (int i = 0; i < count; ++i)
        addVoice (new OneShotVoice (trackPitch, trackShape, renderInStereo, readsMayWait));
}

TrackSynthesiser::TrackSynthesiser()
{
    slot = new SoundSlot();
    addSound (slot);
}

bool TrackSynthesiser::anyVoiceSounding() const noexcept
{
    for (auto* voice : voices)
        if (voice->isVoiceActive())
            return true;

    return false;
}

bool TrackSynthesiser::needsStereo() const noexcept
{
    if (auto* sound = slot->playing(); sound != nullptr && sound->isStereo())
        return true;

    for (auto* voice : voices)
        if (static_cast<const OneShotVoice*> (voice)->isPlayingStereoSound())
            return true;

    return false;
}

bool TrackSynthesiser::renderTrack (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi, int numSamples, bool stereo)
{
    // A track with nothing sounding and nothing to start is silent: the buffer stays as
    // it was (cleared), and the synthesiser is not asked at all.
    if (midi.isEmpty() && ! anyVoiceSounding())
        return stereo;

    // The lock is the one renderNextBlock takes (it may be taken again). Only this thread
    // takes it while blocks run, so a try always succeeds; should another thread ever hold
    // it, the track sits this block out (its events are lost, its voices resume next
    // block) and the miss is counted, rather than the audio thread waiting.
    if (! lock.tryEnter())
    {
        waits.fetch_add (1, std::memory_order_relaxed);
        return stereo;
    }

    // The block's hits play the sound in the slot now; one handed over meanwhile plays
    // from the next block on.
    slot->takeForBlock();
    renderInStereo = stereo || needsStereo();
    renderNextBlock (buffer, midi, 0, numSamples);
    slot->endBlock();
    lock.exit();
    return renderInStereo;
}

juce::SynthesiserVoice* TrackSynthesiser::findVoiceToSteal (juce::SynthesiserSound* soundToPlay, int, int midiNoteNumber) const
{
    juce::SynthesiserVoice* oldestOnNote = nullptr;
    juce::SynthesiserVoice* oldestReleased = nullptr;
    juce::SynthesiserVoice* oldest = nullptr;

    const auto older = [] (juce::SynthesiserVoice* candidate, juce::SynthesiserVoice* current) {
        return current == nullptr || candidate->wasStartedBefore (*current);
    };

    for (auto* voice : voices)
    {
        if (! voice->canPlaySound (soundToPlay))
            continue;

        if (voice->getCurrentlyPlayingNote() == midiNoteNumber && older (voice, oldestOnNote))
            oldestOnNote = voice;

        if (voice->isPlayingButReleased() && older (voice, oldestReleased))
            oldestReleased = voice;

        if (older (voice, oldest))
            oldest = voice;
    }

    if (oldestOnNote != nullptr)
        return oldestOnNote;

    return oldestReleased != nullptr ? oldestReleased : oldest;
}

void TrackSynthesiser::handleMidiEvent (const juce::MidiMessage& message)
{
    if (message.getRawDataSize() == 1 && message.getRawData()[0] == zembatrix::chokeMarker)
    {
        for (auto* voice : voices)
            static_cast<OneShotVoice*> (voice)->choke();

        return;
    }

    juce::Synthesiser::handleMidiEvent (message);
}

void TrackSynthesiser::noteOn (int midiChannel, int midiNoteNumber, float velocity)
{
    if (auto* sound = slot->playing(); sound != nullptr && sound->maxHits() > 0 && sound->appliesToNote (midiNoteNumber))
    {
        for (;;)
        {
            int sounding = 0;
            OneShotVoice* oldest = nullptr;

            for (auto* voice : voices)
            {
                auto* oneShot = static_cast<OneShotVoice*> (voice);

                if (! oneShot->isSoundingUnchoked())
                    continue;

                ++sounding;

                if (oldest == nullptr || oneShot->wasStartedBefore (*oldest))
                    oldest = oneShot;
            }

            if (sounding < sound->maxHits() || oldest == nullptr)
                break;

            oldest->choke();
        }
    }

    juce::Synthesiser::noteOn (midiChannel, midiNoteNumber, velocity);
}
